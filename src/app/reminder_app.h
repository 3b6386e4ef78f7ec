#pragma once

#include <QPoint>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "core/app_dirs.h"
#include "core/settings_json.h"
#include "system/tray_host.h"

class QLabel;
class QLineEdit;
class QMenu;
class QMessageBox;
class QPushButton;
class QSystemTrayIcon;
class QWidget;
namespace timed_wait {
class Cancellable;
}

// The whole application: one instance per process, created by main and never destroyed, so that
// detached workers may read it until the process ends. Its operations live beside the subsystem they
// belong to: start-up and settings in app/, the window and the tray in ui/, the schedule and the alert
// in reminder/.
class ReminderApp {
 public:
  enum class DisplayState { not_started, running, stopped };

  // The system's alert sound, for an alert whose clip cannot play; called from any thread.
  using Beep = void (*)();

  // Runs start-up on the calling thread, which becomes the UI thread. Needs a QApplication. main and
  // the benchmarks hand in platform::alert_beep; tests a beep that counts.
  explicit ReminderApp(Beep beep);
  // The same with the directories given, for tests and benchmarks.
  ReminderApp(const app_dirs::Dirs& dirs, Beep beep);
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
  bool is_running() const { return running_; }

  // Alert.
  void show_reminder();
  void play_reminder_sound();
  void test_reminder();
  // 测试提醒 is held down: its click is likely to follow.
  void test_pressed();

  // Tray.
  void setup_tray();
  void hide_to_tray();
  // From any thread: the window comes back to the front, with an open question above it.
  void show_window();
  void quit_app();

  // What tests and benchmarks read: the widgets a user sees, the tray icon once made, and the id of
  // the schedule's current worker (0: none; a new one at each Start).
  struct View {
    QWidget* window;
    QLineEdit* interval_entry;
    QPushButton* start_button;
    QLabel* status_label;
    const QSystemTrayIcon* tray_icon;
    std::uint64_t current_worker;
  };
  View view() const;

 private:
  // The worker's loop: waits out each interval and fires, for as long as it is the current worker.
  // wake ends its wait early, at Stop or at the next Start.
  void reminder_loop(std::uint64_t worker, std::int64_t interval_minutes,
                     std::shared_ptr<timed_wait::Cancellable> wake);
  // Opens the audio output ahead of a clip expected within `within`.
  void prepare_reminder_sound(std::chrono::milliseconds within);
  // On the UI thread: the question, one box per reminder.
  void show_reminder_dialog();
  void show_error(const QString& message);
  // Modal to the main window only, as a dialog of it: the question and the error box.
  static void make_window_modal(QMessageBox* box);

  // The main window's class: every way of asking it to close runs hide_to_tray instead, and its
  // activation runs window_activated.
  class Window;
  // The window became the active one (a dock or a task bar showed it, a click, the window manager).
  void window_activated();
  // The notification area the icon was made for went away.
  void tray_gone();
  // Minimised, also from hidden, where it was left and without taking the keyboard: in the task
  // list and Alt+Tab until the user brings it back.
  void minimise_window();
  // On the UI thread: show_window's work.
  void bring_window_forward();
  // Shows the window again, also from minimised, where it was left.
  void restore_window();
  // Hides the window, noting where it was; before it is mapped again, keep_place puts it back there.
  void hide_keeping_place();
  void keep_place();
  // The newest open question or error box, if any.
  QWidget* newest_box() const;

  Beep beep_ = nullptr;

  QWidget* window_ = nullptr;
  QLineEdit* interval_entry_ = nullptr;
  QPushButton* start_button_ = nullptr;
  QLabel* status_label_ = nullptr;

  // The folder of the program and its resource files, and the settings file's path.
  QString app_dir_;
  QString config_file_;
  settings_json::Json config_;

  // Read by the workers: only the current worker fires, and only while the schedule runs.
  std::atomic<bool> running_{false};
  std::atomic<std::uint64_t> current_worker_{0};
  // Touched on the UI thread only.
  std::uint64_t last_worker_ = 0;
  // The current worker's wait; cancelled when that worker stops being current.
  std::shared_ptr<timed_wait::Cancellable> worker_wait_;

  // The tray icon's menu, made at start; the icon itself is made at the first close at which the
  // desktop has a notification area, and stays bound to that kind of area (tray_host::Kind).
  QMenu* tray_menu_ = nullptr;
  QSystemTrayIcon* tray_icon_ = nullptr;
  tray_host::Kind tray_kind_ = tray_host::Kind::none;
  // Minimised for want of a notification area: closed while there was none, or hidden in one that
  // went away. Qt's own state may forget it: KWin's next configure of a Wayland window clears it
  // while the window stays minimised.
  bool minimised_at_close_ = false;
  // Where the window was as it was hidden into the tray. Not read back from the hidden window: marco
  // withdraws it to where its frame was, and Qt takes that for the window's place.
  QPoint hidden_at_;
};
