#include "reminder/timed_wait.h"

#ifdef __linux__
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#else
#include <condition_variable>
#include <mutex>
#endif

namespace timed_wait {

Clock::time_point after(Clock::duration duration) {
  const Clock::time_point now = Clock::now();
  return duration >= Clock::time_point::max() - now ? Clock::time_point::max() : now + duration;
}

#ifdef __linux__

// poll() on an eventfd: the timeout is the wait, the eventfd becoming readable is the cancel.
struct Cancellable::State {
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
};

Cancellable::Cancellable() : state_(std::make_unique<State>()) {}

Cancellable::~Cancellable() {
  if (state_->fd >= 0) close(state_->fd);
}

bool Cancellable::wait_until(Clock::time_point deadline) {
  using namespace std::chrono;
  for (;;) {
    const Clock::duration left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return true;
    // Whole milliseconds, rounded up so that the wait never ends early; at most a day per poll.
    const auto ms = int(std::min<milliseconds::rep>(ceil<milliseconds>(left).count(), 86'400'000));
    pollfd watched{state_->fd, POLLIN, 0};
    const int ready = poll(&watched, 1, ms);  // without an eventfd (fd < 0) a plain sleep
    if (ready > 0) return false;
    if (ready < 0 && errno != EINTR) std::this_thread::sleep_for(left);
  }
}

void Cancellable::cancel() {
  // Never read back: the eventfd stays readable, so every later wait ends at once too.
  if (state_->fd >= 0) eventfd_write(state_->fd, 1);
}

#else

struct Cancellable::State {
  std::mutex mutex;
  std::condition_variable woken;
  bool cancelled = false;
};

Cancellable::Cancellable() : state_(std::make_unique<State>()) {}

Cancellable::~Cancellable() = default;

bool Cancellable::wait_until(Clock::time_point deadline) {
  std::unique_lock lock(state_->mutex);
  return !state_->woken.wait_until(lock, deadline, [this] { return state_->cancelled; });
}

void Cancellable::cancel() {
  {
    std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
  }
  state_->woken.notify_all();
}

#endif

}  // namespace timed_wait
