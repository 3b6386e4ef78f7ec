#include "fake_beep.h"

#include <atomic>

namespace {
std::atomic<int> beeps{0};
}

void fake_beep::beep() { ++beeps; }

int fake_beep::count() { return beeps; }
void fake_beep::reset() { beeps = 0; }
