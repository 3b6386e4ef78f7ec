#pragma once

#include <chrono>
#include <string>

// The audio output's life: opened shortly before a clip, played through SDL_mixer's one music
// channel, released once the clip has drained. An output left open keeps a stream running at the
// sound server (and the sound card awake) even in silence, and one opened once goes silent for good
// when the server restarts; opening it anew for each clip avoids both.
//
// All calls are safe from any thread and return at once: opening and closing happen on a thread of
// this unit that exists only while the output is open or being opened.
namespace sound_output {

// How long before a clip the output should be asked for: enough to open it on a loaded machine
// (up to two seconds were measured), so that a scheduled clip starts at once.
inline constexpr std::chrono::milliseconds lead{3000};
// How long a press of a button whose click plays a clip keeps the output open for that click: far
// longer than a click lasts, and all that a press released elsewhere costs.
inline constexpr std::chrono::milliseconds press_hold{2000};

// Start-up: keeps SDL away from SIGINT and SIGTERM, and takes the beep that sounds when a clip
// cannot play (from any thread). Opens nothing.
void init(void (*beep)());

// A clip is expected within `within`: open the output now and keep it open that long at least. If
// no clip comes, it is released then.
void prepare(std::chrono::milliseconds within);

// Loads `file` (a name in the form that SDL takes) anew and plays it once, replacing a clip that
// still plays. When the output is not open yet, the clip starts as soon as it is. Every failure,
// now or on the output's thread, sounds init's beep instead.
void play(const std::string& file);

}  // namespace sound_output
