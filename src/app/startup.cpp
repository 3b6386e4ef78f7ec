#include <SDL.h>
#include <SDL_mixer.h>

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QWidget>
#include <cstdio>

#include "app/platform.h"
#include "app/reminder_app.h"
#include "ui/icon_file.h"

namespace {

// Frames per audio buffer. An open output wakes its thread once per buffer even when silent, so a
// large buffer keeps the idle program quiet; the cost is up to one buffer of delay before the clip.
constexpr int audio_buffer_frames = 16384;

void print_line(const std::string& line) {
  // Without a standard output (a windowed start) the writes fail and are dropped.
  const std::string_view eol = platform::line_ending();
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fwrite(eol.data(), 1, eol.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

ReminderApp::ReminderApp() : ReminderApp(app_dirs::resolve(QCoreApplication::applicationDirPath())) {}

ReminderApp::ReminderApp(const app_dirs::Dirs& dirs) {
  // Dialogs answered while the window is hidden must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);

  root = new QWidget();
  root->setWindowTitle(QStringLiteral("定时提醒器"));
  root->setFixedSize(300, 200);

  app_dir = dirs.app_dir;

  for (const std::string& line : app_dirs::diagnostic_lines(app_dir)) print_line(line);

  // Every frame of the file, read within bounds; QIcon(path) would read any file however long it
  // takes. A file that cannot be read leaves the toolkit's default icon.
  if (const QList<QImage> frames = icon_file::read_frames(app_dirs::join(app_dir, "freedom.ico"));
      !frames.isEmpty()) {
    QIcon icon;
    for (const QImage& frame : frames) icon.addPixmap(QPixmap::fromImage(frame));
    root->setWindowIcon(icon);
  }

  open_audio();

  config_file = app_dirs::join(dirs.settings_dir, "reminder_config.json");
  load_config();

  reminder_thread = 0;
  is_running = false;
  tray_icon = nullptr;

  setup_ui();
  setup_tray();
  bind_close_to_tray();
}

int ReminderApp::run() {
  root->show();
  return QApplication::exec();
}

void ReminderApp::open_audio() {
  // SDL would otherwise take over SIGINT and SIGTERM, and the program could not be stopped by them.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return;
  // Without a device alerts beep instead, so a failure here is not an error.
  audio_open = Mix_OpenAudio(MIX_DEFAULT_FREQUENCY, MIX_DEFAULT_FORMAT, 2, audio_buffer_frames) == 0;
  // Left initialised without an output, SDL's ALSA hot-plug thread would poll ten times a second.
  if (!audio_open) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
