#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QIcon>
#include <QPixmap>
#include <QWidget>

#include "system/platform.h"
#include "app/reminder_app.h"
#include "system/sound_output.h"
#include "core/icon_file.h"

namespace {

// The single-file package brings a CJK font in fonts/ for systems that have none; where the system
// has a font for Simplified Chinese, that one is used, as by every other program there.
void add_fallback_fonts(const QString& app_dir) {
  if (!QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty()) return;
  const QDir fonts(app_dirs::join(app_dir, "fonts"));
  for (const QString& name : fonts.entryList(QDir::Files))
    QFontDatabase::addApplicationFont(fonts.filePath(name));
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
  add_fallback_fonts(app_dir);

  for (const std::string& line : app_dirs::diagnostic_lines(app_dir)) platform::print_line(line);

  // Every frame of the file, read within bounds; QIcon(path) would read any file however long it
  // takes. A file that cannot be read leaves the toolkit's default icon.
  if (const QList<QImage> frames = icon_file::read_frames(app_dirs::join(app_dir, "freedom.ico"));
      !frames.isEmpty()) {
    QIcon icon;
    for (const QImage& frame : frames) icon.addPixmap(QPixmap::fromImage(frame));
    root->setWindowIcon(icon);
  }

  // The output itself opens shortly before each clip and closes after it (sound_output).
  sound_output::init();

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
