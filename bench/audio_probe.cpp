// What the audio buffer size costs: for each size, the wake-ups per second of SDL's audio thread
// while the output is open and idle, and the delay from starting the clip (load and play, as the
// program does it) to its first sample leaving the mixer. The plays are spread evenly over the
// phase of the audio thread's buffer, so that their median and extremes are those of an alert
// that comes at any moment.
//
// Usage: audio_probe CLIP SECONDS PLAYS FRAMES...
// Prints one line per size: "buffer <frames> <buffer_ms> <wakeups_per_s> <median_ms> <min_ms> <max_ms>".
// Run it with SDL_AUDIODRIVER=dummy (or disk): it paces itself as a device would, one buffer at a time.

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> armed{false};
std::atomic<std::int64_t> audible_ns{0};
std::atomic<std::int64_t> mixed_ns{0};  // when the buffer that held the first sound was mixed
int freq = 0;
int channels = 0;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void SDLCALL post_mix(void*, Uint8* stream, int len) {
  if (!armed.load()) return;
  const std::int64_t t = now_ns();
  const auto* s = reinterpret_cast<const Sint16*>(stream);
  for (int i = 0; i < len / 2; ++i) {
    if (s[i] > 64 || s[i] < -64) {
      armed = false;
      mixed_ns = t;
      audible_ns = t + std::int64_t(i / channels) * 1'000'000'000 / freq;
      return;
    }
  }
}

// Context switches of SDL's audio threads ("SDLAudio..."), voluntary and involuntary.
long audio_thread_switches() {
  long total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("SDLAudio", 0) != 0) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::atol(line.substr(line.find(':') + 1).c_str());
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: audio_probe CLIP SECONDS PLAYS FRAMES...\n");
    return 2;
  }
  const char* clip = argv[1];
  const double seconds = std::atof(argv[2]);
  const int plays = std::atoi(argv[3]);
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");

  for (int a = 4; a < argc; ++a) {
    const int frames = std::atoi(argv[a]);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0 ||
        Mix_OpenAudio(MIX_DEFAULT_FREQUENCY, MIX_DEFAULT_FORMAT, 2, frames) != 0) {
      std::fprintf(stderr, "audio_probe: cannot open the output: %s\n", SDL_GetError());
      return 1;
    }
    Uint16 format = 0;
    Mix_QuerySpec(&freq, &format, &channels);
    Mix_SetPostMix(post_mix, nullptr);
    const double buffer_s = double(frames) / freq;

    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long before = audio_thread_switches();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double wakeups =
        double(audio_thread_switches() - before) / std::chrono::duration<double>(Clock::now() - t0).count();

    std::vector<double> latencies;
    Mix_Music* music = nullptr;
    // As the program's alert: load, then halt, free and play. Returns ms to the first sound, or -1.
    const auto play = [&]() -> double {
      audible_ns = 0;
      const std::int64_t start = now_ns();
      Mix_Music* loaded = Mix_LoadMUS(clip);
      if (loaded == nullptr) return -1;
      Mix_HaltMusic();
      Mix_FreeMusic(music);
      music = loaded;
      armed = true;
      Mix_PlayMusic(music, 1);
      const auto deadline = Clock::now() + std::chrono::seconds(5);
      while (audible_ns == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      Mix_HaltMusic();
      return audible_ns != 0 ? double(audible_ns - start) / 1e6 : -1;
    };
    mixed_ns = 0;
    if (play() < 0) {  // also finds where the audio thread's buffers begin
      std::fprintf(stderr, "audio_probe: %s did not play: %s\n", clip, Mix_GetError());
      return 1;
    }
    const std::int64_t buffer_ns = std::int64_t(buffer_s * 1e9);
    for (int i = 0; i < plays; ++i) {
      // The i-th play lands (i + 0.5) / plays of a buffer after a buffer was mixed.
      std::int64_t at = mixed_ns + buffer_ns * (2 * i + 1) / (2 * plays);
      while (at < now_ns() + 20'000'000) at += buffer_ns;
      std::this_thread::sleep_for(std::chrono::nanoseconds(at - now_ns()));
      if (const double ms = play(); ms >= 0) latencies.push_back(ms);
    }
    Mix_FreeMusic(music);
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);

    std::sort(latencies.begin(), latencies.end());
    const std::size_t n = latencies.size();
    const double median = n == 0  ? -1
                          : n % 2 ? latencies[n / 2]
                                  : (latencies[n / 2 - 1] + latencies[n / 2]) / 2;
    std::printf("buffer %d %.1f %.2f %.1f %.1f %.1f\n", frames, buffer_s * 1000, wakeups, median,
                n ? latencies.front() : -1, n ? latencies.back() : -1);
    std::fflush(stdout);
  }
  return 0;
}
