#pragma once

#include <QString>
#include <string>
#include <vector>

// Where the program finds its resource files and its settings file, and the lines it prints at start.
namespace app_dirs {

struct Dirs {
  QString app_dir;       // resource directory: freedom.ico, ready_go.mp3
  QString settings_dir;  // holds reminder_config.json
};

// Name of the file that the single-file package's launcher writes beside the unpacked program. It
// holds the absolute directory of the package file, where the settings live from run to run.
inline constexpr char package_marker[] = "package-origin";

// exe_dir is the absolute directory of the running executable. Outside packaged mode both
// directories are exe_dir.
Dirs resolve(const QString& exe_dir);

QString join(const QString& dir, const char* name);

// "App directory: ...", "Files in app dir: [...]" (or "Directory not found"), "Icon path: ...,
// exists: True|False", without line endings.
std::vector<std::string> diagnostic_lines(const QString& app_dir);

}  // namespace app_dirs
