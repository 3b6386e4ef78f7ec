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

// exe_dir is the absolute directory of the running executable. Outside packaged mode both
// directories are exe_dir.
Dirs resolve(const QString& exe_dir);

// "App directory: ...", "Files in app dir: [...]" (or "Directory not found"), "Icon path: ...,
// exists: True|False", without line endings.
std::vector<std::string> diagnostic_lines(const QString& app_dir);

}  // namespace app_dirs
