/*
 * Counts beeps and keeps their times under a lock, so that beeps may come from several threads.
 */
#include "fake_beep.h"

#include <atomic>
#include <mutex>

namespace {
std::atomic<int> beeps{0};
std::mutex times_lock;
std::vector<std::chrono::steady_clock::time_point> beep_times;
}  // namespace

void fake_beep::beep() {
  const auto now = std::chrono::steady_clock::now();
  {
    const std::lock_guard<std::mutex> lock(times_lock);
    beep_times.push_back(now);
  }
  // Counted after its time is stored: whoever sees the new count also finds the time, unless reset
  // comes between.
  ++beeps;
}

int fake_beep::count() { return beeps; }

void fake_beep::reset() {
  const std::lock_guard<std::mutex> lock(times_lock);
  beep_times.clear();
  beeps = 0;
}

std::vector<std::chrono::steady_clock::time_point> fake_beep::times() {
  const std::lock_guard<std::mutex> lock(times_lock);
  return beep_times;
}
