#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app/reminder_app.h"
#include "system/platform.h"

int main(int argc, char** argv) {
  platform::prepare_standard_output();
  // tests/probe/probe.cpp times start-up by interposing Qt functions by their mangled names (Qt 6.4,
  // x86-64): this constructor, QApplication::exec, QWidget::show, the heading's QLabel constructor,
  // QSystemTrayIcon's and QMessageBox's. A change of which of them the program calls breaks it.
  QApplication qapp(argc, argv);
  // The installed desktop entry is reminder.desktop: Wayland desktops find its name and icon by this
  // app id, as X11 ones do by the window class.
  QGuiApplication::setDesktopFileName(QStringLiteral("reminder"));
  // Never destroyed: detached workers may still be waiting out an interval and read it.
  auto* app = new ReminderApp(platform::alert_beep);
  app->run();
  // End at once: a worker asleep in its interval must not keep the process alive, and no
  // destructor may run under its feet.
  std::fflush(nullptr);
  std::_Exit(EXIT_SUCCESS);
}
