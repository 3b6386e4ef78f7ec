#pragma once

#include <chrono>
#include <memory>

// Waiting for a deadline in a way that another thread can end early.
namespace timed_wait {

using Clock = std::chrono::steady_clock;

// now + duration, held at the clock's end instead of overflowing for the longest intervals.
Clock::time_point after(Clock::duration duration);

// One waiter's wake-up: cancel() ends its wait at once, and every later one.
class Cancellable {
 public:
  Cancellable();
  ~Cancellable();
  Cancellable(const Cancellable&) = delete;
  Cancellable& operator=(const Cancellable&) = delete;

  // Sleeps until the deadline. true when the deadline came; false when cancelled (also before).
  // The sleep follows a clock sped up by libfaketime, as sleep_for does and a condition variable's
  // timed wait does not.
  bool wait_until(Clock::time_point deadline);

  // From any thread, any number of times.
  void cancel();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace timed_wait
