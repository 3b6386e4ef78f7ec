#pragma once

#include <chrono>
#include <vector>

// The beep the tests hand to ReminderApp in place of the system's: it counts instead.
namespace fake_beep {
void beep();
int count();
void reset();
// When each beep since the last reset came, on the steady clock (sped up with the program under
// libfaketime).
std::vector<std::chrono::steady_clock::time_point> times();
}  // namespace fake_beep
