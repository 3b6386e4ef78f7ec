#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QWidget>

#include "app/platform.h"
#include "app/reminder_app.h"
#include "reminder/sound_output.h"
#include "ui/icon_file.h"

ReminderApp::ReminderApp() : ReminderApp(app_dirs::resolve(QCoreApplication::applicationDirPath())) {}

ReminderApp::ReminderApp(const app_dirs::Dirs& dirs) {
  // Dialogs answered while the window is hidden must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);

  root = new QWidget();
  root->setWindowTitle(QStringLiteral("定时提醒器"));
  root->setFixedSize(300, 200);

  app_dir = dirs.app_dir;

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
