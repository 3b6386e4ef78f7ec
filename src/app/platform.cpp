#include "app/platform.h"

#include <QFile>
#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>

#include <csignal>
#endif

namespace platform {

#ifdef _WIN32

void prepare_standard_output() {
  // A windowed program gets no standard handles from a console it was started in; borrow the
  // console then. Redirected output (a pipe, a file) arrives as a handle and is used as it is.
  if (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_UNKNOWN &&
      AttachConsole(ATTACH_PARENT_PROCESS))
    std::freopen("CONOUT$", "w", stdout);
  // In text mode the C runtime turns the "\r\n" we write into "\r\r\n".
  if (const int fd = _fileno(stdout); fd >= 0) _setmode(fd, _O_BINARY);
}

std::string_view line_ending() { return "\r\n"; }

QByteArray sdl_file_name(const QString& path) { return path.toUtf8(); }

#else

void prepare_standard_output() {
  // Started without a standard output, the first file opened (the X connection, the settings file)
  // would become descriptor 1 and receive the diagnostic lines: give 0 to 2 to /dev/null instead.
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) == -1) open("/dev/null", O_RDWR);
  // The diagnostic lines are best effort: a reader that went away must not end the program.
  std::signal(SIGPIPE, SIG_IGN);
}

std::string_view line_ending() { return "\n"; }

QByteArray sdl_file_name(const QString& path) { return QFile::encodeName(path); }

#endif

}  // namespace platform
