#include "fake_beep.h"

#include <atomic>

#include "system/platform.h"

namespace {
std::atomic<int> beeps{0};
}

void platform::alert_beep() { ++beeps; }

int fake_beep::count() { return beeps; }
void fake_beep::reset() { beeps = 0; }
