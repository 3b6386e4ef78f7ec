#include "app/platform.h"

#include <QFile>
#include <QFileInfo>
#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::unique_ptr<QFile> open_regular_file(const QString& path, QIODevice::OpenMode mode) {
  // No FIFOs or devices live in a Windows folder.
  if (!QFileInfo(path).isFile()) return nullptr;
  auto file = std::make_unique<QFile>(path);
  if (!file->open(mode | QIODevice::ExistingOnly)) return nullptr;
  return file;
}

bool sync_file(QFileDevice& file) { return file.flush() && _commit(file.handle()) == 0; }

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

std::unique_ptr<QFile> open_regular_file(const QString& path, QIODevice::OpenMode mode) {
  // Checked before opening, so that no device is ever opened: a FIFO would block the open for good.
  if (!QFileInfo(path).isFile()) return nullptr;
  const int access = !(mode & QIODevice::WriteOnly)  ? O_RDONLY
                     : !(mode & QIODevice::ReadOnly) ? O_WRONLY
                                                     : O_RDWR;
  const int fd = open(QFile::encodeName(path).constData(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto file = std::make_unique<QFile>(path);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !file->open(fd, mode, QFileDevice::AutoCloseHandle)) {
    close(fd);
    return nullptr;
  }
  return file;
}

bool sync_file(QFileDevice& file) { return file.flush() && fsync(file.handle()) == 0; }

#endif

}  // namespace platform
