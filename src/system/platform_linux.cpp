#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "system/platform.h"

namespace platform {

void prepare_standard_output() {
  // Started without a standard output, the first file opened (the X connection, the settings file)
  // would become descriptor 1 and receive the diagnostic lines: give 0 to 2 to /dev/null instead.
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) == -1) open("/dev/null", O_RDWR);
  // The diagnostic lines are best effort: a reader that went away must not end the program.
  std::signal(SIGPIPE, SIG_IGN);
}

std::string_view line_ending() { return "\n"; }

// tests/probe/probe.cpp takes the first fwrite() to stdout for the diagnostic lines' moment of
// start-up: keep them written through fwrite().
void print_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fwrite("\n", 1, 1, stdout);
  std::fflush(stdout);
}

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

WakeUp::WakeUp() : handle_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeUp::~WakeUp() {
  if (handle_ >= 0) close(int(handle_));
}

// tests/probe/probe.cpp interposes poll() and nanosleep(): a poll() of one eventfd alone for 40 s or
// more, or a sleep of 10 s or more, is taken for the schedule's interval, shortened and its end
// logged. Keep the interval's wait a poll() of this eventfd, and its fallback a sleep.
bool WakeUp::wait(int ms) {
  pollfd watched{int(handle_), POLLIN, 0};  // without an eventfd (fd < 0) poll() only sleeps
  const int ready = poll(&watched, 1, ms);
  if (ready < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return ready > 0;
}

// Read back only by reset: until then the eventfd stays readable.
void WakeUp::send() {
  if (handle_ >= 0) eventfd_write(int(handle_), 1);
}

void WakeUp::reset() {
  eventfd_t sent = 0;
  if (handle_ >= 0) eventfd_read(int(handle_), &sent);  // non-blocking: nothing sent reads nothing
}

}  // namespace platform
