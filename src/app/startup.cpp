#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFontDatabase>
#include <QIcon>
#include <QPixmap>
#include <QWidget>

#include "app/reminder_app.h"
#include "core/icon_file.h"
#include "shared_names.h"
#include "system/platform.h"
#include "system/sound_output.h"

namespace {

// The single-file package brings a CJK font in fonts/ for systems that have none; where the system
// has a font for Simplified Chinese, that one is used, as by every other program there.
void add_fallback_fonts(const QString& app_dir) {
  if (!QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty()) return;
  const QDir fonts(QDir(app_dir).filePath("fonts"));
  for (const QString& name : fonts.entryList(QDir::Files))
    QFontDatabase::addApplicationFont(fonts.filePath(name));
}

}  // namespace

// A plain QWidget but for the two events the tray handles.
class ReminderApp::Window final : public QWidget {
 public:
  explicit Window(ReminderApp& app) : app_(app) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    app_.hide_to_tray();
  }

  bool event(QEvent* event) override {
    if (event->type() == QEvent::WindowActivate) app_.window_activated();
    return QWidget::event(event);
  }

 private:
  ReminderApp& app_;
};

ReminderApp::ReminderApp(Beep beep)
    : ReminderApp(app_dirs::resolve(QCoreApplication::applicationDirPath()), beep) {}

ReminderApp::ReminderApp(const app_dirs::Dirs& dirs, Beep beep) : beep_(beep) {
  // Dialogs answered while the window is hidden must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);

  window_ = new Window(*this);
  window_->setWindowTitle(QStringLiteral(REMINDER_NAME));
  window_->setFixedSize(300, 200);

  app_dir_ = dirs.app_dir;
  add_fallback_fonts(app_dir_);

  for (const std::string& line : app_dirs::diagnostic_lines(app_dir_)) platform::print_line(line);

  // Every frame of the file, read within bounds; QIcon(path) would read any file however long it
  // takes. A file that cannot be read leaves the toolkit's default icon.
  if (const QList<QImage> frames = icon_file::read_frames(QDir(app_dir_).filePath(REMINDER_ICON_FILE));
      !frames.isEmpty()) {
    QIcon icon;
    for (const QImage& frame : frames) icon.addPixmap(QPixmap::fromImage(frame));
    window_->setWindowIcon(icon);
  }

  // The output itself opens shortly before each clip and closes after it (sound_output).
  sound_output::init(beep_);

  config_file_ = QDir(dirs.settings_dir).filePath("reminder_config.json");
  load_config();

  setup_ui();
  setup_tray();
}

ReminderApp::View ReminderApp::view() const {
  return {window_, interval_entry_, start_button_, status_label_, tray_icon_, current_worker_.load()};
}

int ReminderApp::run() {
  // QWidget::show and QApplication::exec: marks of tests/probe/probe.cpp's start-up profile.
  window_->show();
  // The name panels list the tray item by and screen readers announce the program by: Qt gives both
  // the application name. Set once the window exists: Qt's X11 windows take their class from it when
  // the first of them is made, and that stays reminder, as the desktop entry's StartupWMClass says.
  QCoreApplication::setApplicationName(QStringLiteral(REMINDER_NAME));
  return QApplication::exec();
}
