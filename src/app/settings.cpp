#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "app/platform.h"
#include "app/reminder_app.h"

void ReminderApp::load_config() {
  config = settings_json::defaults();
  if (!QFileInfo::exists(config_file)) return;
  QFile file(config_file);
  if (!file.open(QIODevice::ReadOnly)) return;
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return;
  if (auto parsed = settings_json::parse(std::string_view(bytes.constData(), bytes.size())))
    config = std::move(*parsed);
}

void ReminderApp::save_config() {
  const std::string text = settings_json::dump(config, platform::line_ending());
  // Write beside the file and rename over it, so a save that dies halfway leaves the old file
  // whole. Only where the directory is not writable is the file rewritten in place.
  QSaveFile file(config_file);
  file.setDirectWriteFallback(true);
  if (!file.open(QIODevice::WriteOnly)) return;
  // A short write (disk full, file size limit) reports no error by itself: check the count.
  const auto size = static_cast<qint64>(text.size());
  if (file.write(text.data(), size) != size) file.cancelWriting();
  file.commit();  // keeps the old file unless everything was written; a failed save stays silent
}
