// Times ReminderApp::save_config, the program's own code linked as it is, for the default settings
// and for a settings mapping of about 1 MB, and the serialisation alone for comparison.
//
// Usage: save_config_bench DIR [RUNS]
// DIR is where the settings file is written (use a directory on the disk the program lives on:
// the write goes through QSaveFile, whose cost depends on the file system).
// Prints "save_config <name> <bytes> <median_us> <min_us> <dump_median_us>" per case.

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/reminder_app.h"
#include "core/settings_json.h"
#include "system/platform.h"

namespace {

using Clock = std::chrono::steady_clock;
using settings_json::Json;

// Members of every kind the file may carry, with text that needs escapes and text that does not.
Json big_mapping(std::size_t target_bytes) {
  Json config = settings_json::defaults();
  for (int i = 0;; ++i) {
    Json entry = Json::object();
    entry["name"] = "提醒 " + std::to_string(i) + " — 喝水、站起来走走";
    entry["minutes"] = i % 240 + 1;
    entry["ratio"] = i * 0.37 + 0.001;
    entry["flags"] = Json::array({true, false, nullptr, i});
    entry["note"] = "line\twith \"quotes\" / and \\ back\nslash " + std::string(40, char('a' + i % 26));
    config["entry_" + std::to_string(i)] = std::move(entry);
    if (i % 100 == 99 && settings_json::dump(config, "\n").size() >= target_bytes) return config;
  }
}

template <typename F>
std::vector<double> time_runs(int runs, F&& f) {
  for (int i = 0; i < 3; ++i) f();  // warm caches and the file system's metadata
  std::vector<double> us;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    f();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  return us;
}

double median(const std::vector<double>& v) {
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: save_config_bench DIR [RUNS]\n");
    return 2;
  }
  // No display and no sound needed: the offscreen platform and SDL's silent driver.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  if (!qEnvironmentVariableIsSet("SDL_AUDIODRIVER")) qputenv("SDL_AUDIODRIVER", "dummy");
  const QString dir = QString::fromLocal8Bit(argv[1]);
  const int runs = argc > 2 ? std::atoi(argv[2]) : 51;
  QApplication qapp(argc, argv);
  ReminderApp app(app_dirs::Dirs{dir, dir}, platform::alert_beep);

  struct Case {
    const char* name;
    Json config;
  };
  // Just under the largest settings file the program reads.
  const Case cases[] = {{"default", settings_json::defaults()}, {"1MB", big_mapping(1'000'000)}};
  const std::string file = QDir(dir).filePath(QStringLiteral("reminder_config.json")).toStdString();
  for (const Case& c : cases) {
    const std::string text = settings_json::dump(c.config, "\n");
    const std::size_t bytes = text.size();
    // The program holds what it read from its file, as at start.
    std::ofstream(file, std::ios::binary) << text;
    app.load_config();
    app.save_config();
    if (QFileInfo(QString::fromStdString(file)).size() != qint64(bytes)) {
      std::fprintf(stderr, "save_config_bench: the %s settings were not read back\n", c.name);
      return 1;
    }
    const auto save = time_runs(runs, [&] { app.save_config(); });
    const auto dump = time_runs(runs, [&] { (void)settings_json::dump(c.config, "\n"); });
    std::printf("save_config %s %zu %.1f %.1f %.1f\n", c.name, bytes, median(save), save.front(),
                median(dump));
    std::fflush(stdout);
  }
  return 0;
}
