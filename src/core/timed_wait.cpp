#include "core/timed_wait.h"

#include <algorithm>

#include "system/platform.h"

namespace timed_wait {

Clock::time_point after(Clock::duration duration) {
  const Clock::time_point now = Clock::now();
  return duration >= Clock::time_point::max() - now ? Clock::time_point::max() : now + duration;
}

struct Cancellable::State {
  platform::WakeUp wake_up;
};

Cancellable::Cancellable() : state_(std::make_unique<State>()) {}

Cancellable::~Cancellable() = default;

bool Cancellable::wait_until(Clock::time_point deadline) {
  using namespace std::chrono;
  // tests/probe/probe.cpp shortens the interval's waits and moves clock_gettime(CLOCK_MONOTONIC)
  // ahead by what they skipped: keep the deadline on steady_clock, read again after every wait.
  for (;;) {
    const Clock::duration left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return true;
    // Whole milliseconds, rounded up so that the wait never ends early; at most a day per wait.
    const auto ms = int(std::min<milliseconds::rep>(ceil<milliseconds>(left).count(), 86'400'000));
    if (state_->wake_up.wait(ms)) return false;
  }
}

void Cancellable::cancel() { state_->wake_up.send(); }

}  // namespace timed_wait
