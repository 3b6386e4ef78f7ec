#pragma once

// Tests link this in place of the system beep and count the beeps instead.
namespace fake_beep {
int count();
void reset();
}  // namespace fake_beep
