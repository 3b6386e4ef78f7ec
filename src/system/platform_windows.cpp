#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <string>

#include "system/platform.h"

namespace platform {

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
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fwrite("\r\n", 1, 2, stdout);
  std::fflush(stdout);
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

void WakeUp::reset() {
  if (handle_) ResetEvent(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace platform
