#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "app/reminder_app.h"
#include "core/interval.h"
#include "core/timed_wait.h"
#include "system/sound_output.h"
#include "ui/key_guard.h"

void ReminderApp::toggle_reminder() {
  if (running_) {
    stop_reminder();
    return;
  }

  const interval::Parsed parsed = interval::parse(interval_entry_->text());
  if (parsed.check == interval::Check::invalid_number) {
    show_error(QStringLiteral("请输入有效的数字"));
    return;
  }
  if (parsed.check == interval::Check::not_positive) {
    show_error(QStringLiteral("间隔时间必须大于0"));
    return;
  }

  config_["interval_minutes"] = parsed.minutes;
  save_config();

  running_ = true;
  set_display_state(DisplayState::running);

  // The worker is current before it runs, so it can never see itself as outdated.
  const std::uint64_t worker = ++last_worker_;
  current_worker_ = worker;
  if (worker_wait_) worker_wait_->cancel();
  worker_wait_ = std::make_shared<timed_wait::Cancellable>();
  try {
    std::thread([this, worker, minutes = parsed.minutes, wake = worker_wait_] {
      reminder_loop(worker, minutes, wake);
    }).detach();
  } catch (const std::system_error&) {
    // No schedule could start: say so by the display rather than pretend to run.
    stop_reminder();
  }
}

void ReminderApp::stop_reminder() {
  running_ = false;
  // The worker ends now rather than sleep out the rest of its interval.
  if (worker_wait_) worker_wait_->cancel();
  set_display_state(DisplayState::stopped);
}

void ReminderApp::reminder_loop(std::uint64_t worker, std::int64_t interval_minutes,
                                std::shared_ptr<timed_wait::Cancellable> wake) {
  const auto still_current = [&] { return running_ && current_worker_ == worker; };
  const std::chrono::seconds interval(interval_minutes * 60);
  while (still_current()) {
    const timed_wait::Clock::time_point end = timed_wait::after(interval);
    // Cancelled when this worker stops being current: it ends then, without firing. A little before
    // the end the sound output is asked for, so that the clip starts on time. tests/probe/probe.cpp
    // takes the end of this thread's last wait before an alert for the end of the interval.
    if (!wake->wait_until(end - std::min<timed_wait::Clock::duration>(interval, sound_output::lead))) return;
    if (still_current()) prepare_reminder_sound(sound_output::lead + std::chrono::seconds(1));
    if (!wake->wait_until(end)) return;
    if (still_current()) show_reminder();
  }
}

void ReminderApp::show_error(const QString& message) {
  // Shown, not exec()'d, like the question: a box that runs no loop of its own can be mapped anew to
  // get the focus (bring_window_forward).
  auto* box =
      new QMessageBox(QMessageBox::Critical, QStringLiteral("错误"), message, QMessageBox::Ok, window_);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
  make_window_modal(box);  // as the question: the tray stays usable
  key_guard::install(box);
  box->show();
}
