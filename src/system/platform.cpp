#include "system/platform.h"

#include <QFile>
#include <QFileInfo>
#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>
#endif

namespace platform {
namespace {

// The line's bytes and the platform's line ending, flushed; dropped without a standard output.
void write_line_bytes(std::string_view line) {
  const std::string_view eol = line_ending();
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fwrite(eol.data(), 1, eol.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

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

void print_line(std::string_view line) {
  const int fd = _fileno(stdout);
  const auto handle = fd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(fd)) : INVALID_HANDLE_VALUE;
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
    const std::wstring text = QString::fromUtf8(line.data(), qsizetype(line.size())).toStdWString() + L"\r\n";
    DWORD written = 0;
    WriteConsoleW(handle, text.data(), DWORD(text.size()), &written, nullptr);
    return;
  }
  write_line_bytes(line);
}

QByteArray sdl_file_name(const QString& path) { return path.toUtf8(); }

std::unique_ptr<QFile> open_regular_file(const QString& path, QIODevice::OpenMode mode) {
  // No FIFOs or devices live in a Windows folder.
  if (!QFileInfo(path).isFile()) return nullptr;
  auto file = std::make_unique<QFile>(path);
  if (!file->open(mode | QIODevice::ExistingOnly)) return nullptr;
  return file;
}

bool sync_file(QFileDevice& file) { return file.flush() && _commit(file.handle()) == 0; }

// A manual-reset event: once set it stays set.
WakeUp::WakeUp() : handle_(reinterpret_cast<std::intptr_t>(CreateEventW(nullptr, TRUE, FALSE, nullptr))) {}

WakeUp::~WakeUp() {
  if (handle_) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool WakeUp::wait(int ms) {
  if (!handle_) {
    Sleep(DWORD(ms));
    return false;
  }
  return WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), DWORD(ms)) == WAIT_OBJECT_0;
}

void WakeUp::send() {
  if (handle_) SetEvent(reinterpret_cast<HANDLE>(handle_));
}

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

void print_line(std::string_view line) { write_line_bytes(line); }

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

bool WakeUp::wait(int ms) {
  pollfd watched{int(handle_), POLLIN, 0};  // without an eventfd (fd < 0) poll() only sleeps
  const int ready = poll(&watched, 1, ms);
  if (ready < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return ready > 0;
}

// Never read back: the eventfd stays readable.
void WakeUp::send() {
  if (handle_ >= 0) eventfd_write(int(handle_), 1);
}

#endif

}  // namespace platform
