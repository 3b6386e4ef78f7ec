#include <QApplication>

#ifndef _WIN32
#include <fcntl.h>
#endif
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/reminder_app.h"

int main(int argc, char** argv) {
#ifndef _WIN32
  // Started without a standard output, the first file opened (the X connection, the settings file)
  // would become descriptor 1 and receive the diagnostic lines: give 0 to 2 to /dev/null instead.
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) == -1) open("/dev/null", O_RDWR);
  // The diagnostic lines are best effort: a reader that went away must not end the program.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  QApplication qapp(argc, argv);
  // Never destroyed: detached workers may still be waiting out an interval and read it.
  auto* app = new ReminderApp();
  app->run();
  // End at once: a worker asleep in its interval must not keep the process alive, and no
  // destructor may run under its feet.
  std::fflush(nullptr);
  std::_Exit(EXIT_SUCCESS);
}
