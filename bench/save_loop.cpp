// The program's own save (each Start's) in an endless loop, to be killed by bench/kill-saves.
//
//   save_loop prepare OUT_DIR BYTES   writes OUT_DIR/old.json and OUT_DIR/new.json: the file format
//                                     of {"interval_minutes": 30 or 1440, "notes": BYTES of text}
//                                     (of two lengths, so a save both grows and shrinks the file)
//   save_loop run DIR                 starts a ReminderApp whose settings file is
//                                     DIR/reminder_config.json (it must hold old.json), prints
//                                     "ready", then saves new and old in turn (a Start, then a
//                                     Stop) until killed

#include <QApplication>
#include <QLineEdit>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/reminder_app.h"
#include "core/settings_json.h"
#include "system/platform.h"

namespace {

settings_json::Json mapping(int minutes, std::size_t notes_bytes) {
  settings_json::Json config = settings_json::defaults();
  config["interval_minutes"] = minutes;
  config["notes"] = std::string(notes_bytes, 'x');
  return config;
}

bool write(const std::string& path, const settings_json::Json& config) {
  std::ofstream out(path, std::ios::binary);
  out << settings_json::dump(config, platform::line_ending());
  return bool(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "prepare" && argc == 4) {
    const auto bytes = std::size_t(std::strtoull(argv[3], nullptr, 10));
    const std::string dir = argv[2];
    return write(dir + "/old.json", mapping(30, bytes)) && write(dir + "/new.json", mapping(1440, bytes)) ? 0
                                                                                                          : 1;
  }
  if (mode != "run" || argc != 3) {
    std::fprintf(stderr, "usage: save_loop prepare OUT_DIR BYTES | save_loop run DIR\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("SDL_AUDIODRIVER", "dummy");
  const QString dir = QString::fromLocal8Bit(argv[2]);
  QApplication qapp(argc, argv);
  ReminderApp app(app_dirs::Dirs{dir, dir}, platform::alert_beep);
  QLineEdit* entry = app.view().interval_entry;
  if (entry->text() != QStringLiteral("30")) {
    std::fprintf(stderr, "save_loop: the settings file was not read\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  // Start saves the settings as a user's Start does; Stop right after ends its worker at once.
  for (int minutes = 1440;; minutes = minutes == 1440 ? 30 : 1440) {
    entry->setText(QString::number(minutes));
    app.toggle_reminder();
    app.stop_reminder();
  }
}
