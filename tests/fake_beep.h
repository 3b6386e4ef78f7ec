#pragma once

// The beep the tests hand to ReminderApp in place of the system's: it counts instead.
namespace fake_beep {
void beep();
int count();
void reset();
}  // namespace fake_beep
