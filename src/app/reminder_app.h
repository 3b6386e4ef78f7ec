#pragma once

#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "core/app_dirs.h"
#include "core/settings_json.h"

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QWidget;
namespace timed_wait {
class Cancellable;
}

// The whole application: one instance per process, created by main and never destroyed, so that
// detached workers may read it until the process ends.
class ReminderApp {
 public:
  enum class DisplayState { not_started, running, stopped };

  // Runs start-up on the calling thread, which becomes the UI thread. Needs a QApplication.
  ReminderApp();
  // The same with the directories given, for tests.
  explicit ReminderApp(const app_dirs::Dirs& dirs);
  ReminderApp(const ReminderApp&) = delete;
  ReminderApp& operator=(const ReminderApp&) = delete;

  // Shows the window and runs the event loop until quit_app.
  int run();

  // Settings file.
  void load_config();
  void save_config();

  // Main window.
  void setup_ui();
  void set_display_state(DisplayState state);

  // Schedule.
  void toggle_reminder();
  void stop_reminder();
  // wake ends the worker's wait early, at Stop or at the next Start.
  void reminder_loop(std::uint64_t worker, std::int64_t interval_minutes,
                     std::shared_ptr<timed_wait::Cancellable> wake);

  // Alert.
  void show_reminder();
  void play_reminder_sound();
  void _show_reminder_dialog();
  void test_reminder();
  // 测试提醒 is held down: its click is likely to follow.
  void test_pressed();

  // Tray.
  void setup_tray();
  void hide_to_tray();
  void show_window();
  void _show_window();
  void quit_app();

  QWidget* root = nullptr;
  QString app_dir;
  QString config_file;
  settings_json::Json config;
  // Id of the current worker (0: none). Only the current worker fires.
  std::atomic<std::uint64_t> reminder_thread{0};
  std::atomic<bool> is_running{false};
  QSystemTrayIcon* tray_icon = nullptr;
  QLineEdit* interval_var = nullptr;
  QPushButton* start_button = nullptr;
  QLabel* status_label = nullptr;
  // The tray icon has been shown (at the first close of the window).
  bool _tray_started = false;

 private:
  // Every way of asking the window to close runs hide_to_tray instead.
  void bind_close_to_tray();
  // Shows the window again, also from minimised, where it was left.
  void restore_window();
  // The newest open question or error box, if any.
  QWidget* newest_box() const;
  // Opens the audio output ahead of a clip expected within `within`.
  void prepare_reminder_sound(std::chrono::milliseconds within);
  void show_error(const QString& message);

  // The tray icon's menu, made at start; the icon itself is made at the first close at which the
  // desktop has a notification area, and stays bound to that kind of area (tray_host::Kind).
  QMenu* tray_menu = nullptr;
  unsigned tray_kind = 0;
  // Minimised by a close without a notification area. Qt's own state may forget it: KWin's next
  // configure of a Wayland window clears it while the window stays minimised.
  bool minimised_at_close = false;
  std::uint64_t last_worker = 0;
  // The current worker's wait; cancelled when that worker stops being current.
  std::shared_ptr<timed_wait::Cancellable> worker_wait;
};
