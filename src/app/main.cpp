#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app/reminder_app.h"
#include "system/platform.h"

int main(int argc, char** argv) {
  platform::prepare_standard_output();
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
