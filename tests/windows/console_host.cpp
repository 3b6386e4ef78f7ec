// For the Windows end-to-end test: starts a program from a console of its own, as cmd.exe would
// start it, and writes the text that the console then shows to a file (UTF-8, a line per row).
//   console_host.exe OUTPUT_FILE LAST_LINE PROGRAM [ARGUMENT...]
// It waits until a line of the console begins with LAST_LINE (at most 30 s), ends the program and
// exits 0; 1 if that line never came, 2 and more if it could not even try.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// The console's rows from the top down to the cursor's, without their trailing blanks.
std::string console_text(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(console, &info)) return {};
  std::string text;
  std::wstring row(info.dwSize.X, L' ');
  for (SHORT y = 0; y < info.dwCursorPosition.Y; ++y) {
    DWORD read = 0;
    ReadConsoleOutputCharacterW(console, row.data(), DWORD(row.size()), COORD{0, y}, &read);
    std::wstring line = row.substr(0, read);
    line.erase(line.find_last_not_of(L' ') + 1);
    text += utf8(line) + "\n";
  }
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  const std::string last_line = utf8(argv[2]);
  if (!AllocConsole()) return 3;
  const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  // Wide enough that no line wraps: a row is a line.
  SetConsoleScreenBufferSize(console, COORD{4000, 100});
  std::wstring command;
  for (int i = 3; i < argc; ++i) command += (i > 3 ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &started))
    return 4;
  std::string text;
  bool complete = false;
  for (int waited = 0; waited < 30'000 && !complete; waited += 100) {
    Sleep(100);
    text = console_text(console);
    complete = text.starts_with(last_line) || text.find("\n" + last_line) != std::string::npos;
  }
  TerminateProcess(started.hProcess, 0);
  FILE* out = _wfopen(argv[1], L"wb");
  if (!out) return 5;
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
  return complete ? 0 : 1;
}
