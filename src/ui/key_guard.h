#pragma once

#include <chrono>

class QWidget;

namespace key_guard {

// How long after a box appears its keys are ignored. A box that pops up takes the keyboard from the
// program the user is typing in; it takes about half a second to notice a sudden change on the
// screen and stop typing, and touch typists press a key every 0.1-0.2 s, so the keys that arrive
// before 0.75 s were meant for the other program. Someone who reads the box and answers it takes
// longer than that, so the delay goes unnoticed.
constexpr std::chrono::milliseconds delay{750};

// A press of a key this soon after its release is the key's repeat, not a new press: X11 repeats a
// held key as a release and a press with one timestamp, and a person cannot let go of a key and
// press it again within a few milliseconds.
constexpr std::chrono::milliseconds repeat_pair_gap{5};

// Ignores the keys that reach the box (a question or an error box) within the delay after it is
// shown, and every later event of a key pressed then until it is really let go: its repeats and its
// release, in the box and in whatever window has the keyboard once the box is gone. The same for a
// key held since before a window of the program had the keyboard whose repeats reach it later as
// X11's release and press pairs (a box after its delay; the main window the user comes to with a key
// still held in another program, while a window manager kept the box from the keyboard).
// Clicks work at once.
void install(QWidget* box);

}  // namespace key_guard
