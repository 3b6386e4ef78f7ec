#pragma once

#include <chrono>
#include <vector>

// Tests link this in place of the system beep and count the beeps instead.
namespace fake_beep {
int count();
void reset();
// When each beep since the last reset came, on the steady clock (sped up with the program under
// libfaketime).
std::vector<std::chrono::steady_clock::time_point> times();
}  // namespace fake_beep
