#include "system/sound_output.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "shared_names.h"
#include "system/platform.h"

namespace sound_output {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Frames per mixing buffer (23 ms at 44.1 kHz): short enough that a clip starts within one buffer,
// long enough not to run dry on a busy machine. While no clip plays the output is closed, so its
// wake-ups cost nothing then.
constexpr int buffer_frames = 1024;
// The longest single wait of the output's thread: tests/probe/probe.cpp takes a poll() of a lone
// eventfd for 40 s or more for the schedule's interval and shortens it.
constexpr auto longest_wait = 10s;
// After the last sample has left the mixer, SDL's buffer and the server's queue still hold up to
// a few buffers of it: close only when that has reached the speakers.
constexpr auto drain = 500ms;

enum class Output { closed, opening, open, closing };

// Guards everything below. The output's thread opens and closes the output without holding it (the
// state says so), so a caller never waits for the sound server.
std::mutex mutex;
Output output = Output::closed;
// A clip asked for while the output was not open: played as soon as it is.
std::optional<std::string> pending;
Clock::time_point held_until;
Mix_Music* music = nullptr;
void (*beep)() = nullptr;

// Sent when a clip ends, whether by itself or replaced; ends the output's thread's wait.
platform::WakeUp& clip_ended() {
  static platform::WakeUp wake_up;
  return wake_up;
}

// SDL_mixer's music-finished hook. It runs on the audio thread, or inside Mix_HaltMusic with SDL's
// audio lock held while our lock may be held too: so it only sends, and takes no lock.
void SDLCALL on_clip_ended() { clip_ended().send(); }

// Under the lock, with the output open. False if the clip cannot be played.
bool start(const std::string& file) {
  Mix_Music* loaded = Mix_LoadMUS(file.c_str());
  if (loaded == nullptr) return false;
  Mix_HaltMusic();
  Mix_FreeMusic(music);
  music = loaded;
  return Mix_PlayMusic(music, 1) == 0;
}

// tests/probe/probe.cpp interposes SDL_InitSubSystem, Mix_OpenAudio (where it sets its own post-mix
// hook, to hear the clip: keep Mix_SetPostMix unused) and Mix_PlayMusic.
bool open_device() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  if (Mix_OpenAudio(MIX_DEFAULT_FREQUENCY, MIX_DEFAULT_FORMAT, 2, buffer_frames) == 0) {
    Mix_HookMusicFinished(on_clip_ended);
    return true;
  }
  // Left initialised without an output, SDL's ALSA hot-plug thread would poll ten times a second.
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return false;
}

void close_device(Mix_Music* last) {
  Mix_HaltMusic();
  Mix_FreeMusic(last);
  Mix_CloseAudio();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// The output's thread: opens, waits for the clip's end, closes once it has drained and nothing else
// is expected, then ends.
void run() {
  std::unique_lock lock(mutex);
  Clock::time_point quiet_since = Clock::now();
  for (;;) {
    if (output == Output::opening) {
      lock.unlock();
      // A clip that waited starts as soon as the output is open: the server keeps what is written
      // to a fresh stream until its sink has woken (a wait here only delayed the clip, measured
      // through PipeWire with the sink suspended).
      const bool opened = open_device();
      lock.lock();
      output = opened ? Output::open : Output::closed;
      quiet_since = Clock::now();
      if (pending) {
        if (!opened || !start(*pending)) beep();
        pending.reset();
      }
      if (!opened) return;
      continue;
    }
    // Cleared before the look, so that a clip that ends after it still ends the wait.
    clip_ended().reset();
    const bool playing = Mix_PlayingMusic();
    const Clock::time_point now = Clock::now();
    const Clock::time_point until = std::max(quiet_since + drain, held_until);
    if (playing || now < until) {
      const auto wait = playing ? longest_wait : std::min<Clock::duration>(longest_wait, until - now);
      lock.unlock();
      clip_ended().wait(int(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
      lock.lock();
      // The clip ended now, or plays on and is looked at again.
      if (playing) quiet_since = Clock::now();
      continue;
    }
    output = Output::closing;
    Mix_Music* last = std::exchange(music, nullptr);
    lock.unlock();
    close_device(last);
    lock.lock();
    // Asked for again while it was closing.
    if (pending || Clock::now() < held_until) {
      output = Output::opening;
      continue;
    }
    output = Output::closed;
    return;
  }
}

// Under the lock: make sure the output is open or on its way.
void request_open() {
  if (output != Output::closed) return;  // open, or its thread will see the request
  output = Output::opening;
  try {
    std::thread(run).detach();
  } catch (const std::system_error&) {
    output = Output::closed;
  }
}

}  // namespace

void init(void (*alert_beep)()) {
  {
    std::lock_guard lock(mutex);
    beep = alert_beep;
  }
  // SDL would otherwise take over SIGINT and SIGTERM, and the program could not be stopped by them.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The name a sound mixer lists the clip's stream under (else the file's name, reminder).
  SDL_SetHint(SDL_HINT_APP_NAME, REMINDER_NAME);
}

void prepare(std::chrono::milliseconds within) {
  std::lock_guard lock(mutex);
  held_until = std::max(held_until, Clock::now() + within);
  request_open();
}

void play(const std::string& file) {
  std::unique_lock lock(mutex);
  if (output == Output::open) {
    if (!start(file)) beep();
    return;
  }
  // A later clip replaces one that still waits for the output.
  pending = file;
  request_open();
  if (output == Output::closed) {  // no thread could start
    pending.reset();
    beep();
  }
}

}  // namespace sound_output
