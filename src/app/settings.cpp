#include "app/reminder_app.h"
#include "system/files.h"
#include "system/platform.h"

void ReminderApp::load_config() {
  config_ = settings_json::defaults();
  // Missing, not a regular file (a FIFO would block start-up), too large, unreadable: defaults.
  const std::optional<QByteArray> bytes = files::read_regular(config_file_, settings_json::max_file_bytes);
  if (!bytes) return;
  if (auto parsed = settings_json::parse(std::string_view(bytes->constData(), bytes->size())))
    config_ = std::move(*parsed);
}

void ReminderApp::save_config() {
  const std::string text = settings_json::dump(config_, platform::line_ending());
  // A failed save stays silent, and never leaves less than the old file or the new one.
  files::write_whole(config_file_, text, settings_json::max_file_bytes);
}
