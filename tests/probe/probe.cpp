// A preloaded probe for the alert latency and the start-up profile, so that the program carries no
// line of test or benchmark code. Built as alert_probe for the sound tests (tests/CMakeLists.txt)
// and as bench_probe for the benchmark (bench/CMakeLists.txt).
//
//   LD_PRELOAD=libbench_probe.so BENCH_PROBE_LOG=/abs/log [BENCH_SLEEP_DIVISOR=20] program
//
// It appends CLOCK_MONOTONIC times (ns) to the log:
//   "sleep_end <ns>"  a sleep or a poll() timeout has ended on a thread that waits out intervals
//                     (one that has waited at least BENCH_SLEEP_MIN_S seconds, default 10): the
//                     last one before an alert is the moment the interval ran out (the worker
//                     may split its wait, to open the sound output shortly before the end).
//                     Waits that long are shortened by the divisor, so a one-minute interval
//                     passes in about 60 / divisor seconds. A poll() so shortened that times out
//                     moves CLOCK_MONOTONIC forward for the whole process by the time it skipped,
//                     so a wait for a deadline finds the deadline passed. Shorter waits (SDL's
//                     per-buffer waits among them) are left alone, unlike under libfaketime, so
//                     audio keeps real time.
//   "play <ns>"       Mix_PlayMusic was called.
//   "dialog_begin <ns>", "shown <ns>"  a QMessageBox is being constructed; QWidget::show returned.
//   "audible <ns> <frame>"  the first sample above the threshold after a play left the mixer, at
//                     that frame of the buffer: the time is when a device without a queue of its
//                     own would sound it (the buffer's mix time plus the frame's offset).
//   "mark <name> <ns>"  the first call of a library function that starts or ends a step of
//                     start-up (see the hooks at the end), for the start-up profile.
// BENCH_SLEEP_JITTER_MS adds a random delay of up to that many ms to each shortened sleep, so
// that successive alerts meet the audio thread at every phase of its buffer.

#include <SDL_mixer.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using clock_gettime_fn = int (*)(clockid_t, timespec*);

// The real clock: the log is in real time, whatever the program is shown.
std::int64_t now_ns() {
  static const auto real = next<clock_gettime_fn>("clock_gettime");
  timespec ts{};
  real(CLOCK_MONOTONIC, &ts);
  return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// What the program's CLOCK_MONOTONIC is ahead of the real one: the time skipped by shortened polls.
std::atomic<std::int64_t> skipped_ns{0};

void log_line(const char* what, std::int64_t t, long extra = -1, const char* name = nullptr) {
  static const int fd = [] {
    const char* path = std::getenv("BENCH_PROBE_LOG");
    return path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
  }();
  if (fd < 0) return;
  char line[128];
  const int n =
      name != nullptr
          ? std::snprintf(line, sizeof line, "%s %s %lld\n", what, name, static_cast<long long>(t))
      : extra >= 0 ? std::snprintf(line, sizeof line, "%s %lld %ld\n", what, static_cast<long long>(t), extra)
                   : std::snprintf(line, sizeof line, "%s %lld\n", what, static_cast<long long>(t));
  // One write per line: lines from several threads never interleave.
  if (n > 0) (void)!write(fd, line, std::size_t(n));
}

long env_long(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

long divisor() {
  static const long d = env_long("BENCH_SLEEP_DIVISOR", 1) > 0 ? env_long("BENCH_SLEEP_DIVISOR", 1) : 1;
  return d;
}

bool long_sleep(const timespec* req) { return req && req->tv_sec >= env_long("BENCH_SLEEP_MIN_S", 10); }

timespec divided(const timespec& t, long d) {
  static const long jitter_ms = env_long("BENCH_SLEEP_JITTER_MS", 0);
  std::int64_t ns = (std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec) / d;
  if (jitter_ms > 0) {
    // Different on every call and every run; good enough to spread phases.
    static std::atomic<std::uint64_t> state{std::uint64_t(now_ns()) | 1};
    std::uint64_t x = state.load();
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    state = x;
    ns += std::int64_t(x % std::uint64_t(jitter_ms * 1'000'000));
  }
  return {time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
}

timespec multiplied(const timespec& t, long d) {
  const std::int64_t ns = (std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec) * d;
  return {time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
}

bool is_eventfd(int fd) {
  char path[64];
  char target[64] = {};
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(path, target, sizeof target - 1);
  return n > 0 && std::strcmp(target, "anon_inode:[eventfd]") == 0;
}

// Logs the first time only: start-up steps happen once.
void mark(std::atomic<bool>& done, const char* name) {
  if (!done.exchange(true)) log_line("mark", now_ns(), -1, name);
}

// This thread has waited out an interval: it is a schedule's worker.
thread_local bool waits_out_intervals = false;

// A relative sleep of req through sleep(request, remaining): shortened by the divisor when it is long
// and may be, its end logged on a thread that waits out intervals.
template <typename Sleep>
int sleep_shortened(const timespec* req, timespec* rem, bool may_shorten, Sleep sleep) {
  if (!may_shorten || !long_sleep(req)) {
    const int r = sleep(req, rem);
    if (r == 0 && waits_out_intervals) log_line("sleep_end", now_ns(), long(gettid()));
    return r;
  }
  waits_out_intervals = true;
  const long d = divisor();
  const timespec shorter = divided(*req, d);
  timespec left{};
  const int r = sleep(&shorter, &left);
  if (r != 0 && rem) *rem = multiplied(left, d);
  if (r == 0) log_line("sleep_end", now_ns(), long(gettid()));
  return r;
}

std::atomic<bool> armed{false};
int mix_freq = 0;
int mix_channels = 0;
Uint16 mix_format = 0;

void SDLCALL post_mix(void*, Uint8* stream, int len) {
  if (!armed.load(std::memory_order_acquire) || mix_format != AUDIO_S16SYS || mix_channels <= 0) return;
  const std::int64_t t = now_ns();
  const auto* samples = reinterpret_cast<const Sint16*>(stream);
  const int count = len / int(sizeof(Sint16));
  for (int i = 0; i < count; ++i) {
    if (samples[i] > 64 || samples[i] < -64) {
      const long frame = i / mix_channels;
      armed.store(false, std::memory_order_release);
      log_line("audible", t + std::int64_t(frame) * 1'000'000'000 / mix_freq, frame);
      return;
    }
  }
}

}  // namespace

extern "C" {

int nanosleep(const timespec* req, timespec* rem) {
  static const auto real = next<int (*)(const timespec*, timespec*)>("nanosleep");
  return sleep_shortened(req, rem, true, real);
}

int clock_nanosleep(clockid_t clock, int flags, const timespec* req, timespec* rem) {
  static const auto real = next<int (*)(clockid_t, int, const timespec*, timespec*)>("clock_nanosleep");
  return sleep_shortened(
      req, rem, !(flags & TIMER_ABSTIME),
      [clock, flags](const timespec* r, timespec* left) { return real(clock, flags, r, left); });
}

int poll(pollfd* fds, nfds_t count, int timeout_ms) {
  static const auto real = next<int (*)(pollfd*, nfds_t, int)>("poll");
  // The worker's wait watches one eventfd (its cancel); event loops watch more, or other files.
  // Qt's event loops on threads without files poll their eventfd alone too, with timeouts of their
  // timers (D-Bus calls: 25 s): a worker's wait of under BENCH_POLL_MIN_S (default 40) is left alone.
  if (timeout_ms < env_long("BENCH_POLL_MIN_S", 40) * 1000 || count != 1 || !is_eventfd(fds[0].fd)) {
    const int r = real(fds, count, timeout_ms);
    if (r == 0 && timeout_ms > 0 && waits_out_intervals) log_line("sleep_end", now_ns(), long(gettid()));
    return r;
  }
  waits_out_intervals = true;
  const std::int64_t begin = now_ns();
  const timespec shorter =
      divided({time_t(timeout_ms / 1000), long(timeout_ms % 1000) * 1'000'000}, divisor());
  const int r = real(fds, count, int(shorter.tv_sec * 1000 + shorter.tv_nsec / 1'000'000));
  if (r == 0) {
    skipped_ns += std::int64_t(timeout_ms) * 1'000'000 - (now_ns() - begin);
    log_line("sleep_end", now_ns(), long(gettid()));
  }
  return r;
}

int clock_gettime(clockid_t clock, timespec* ts) {
  static const auto real = next<clock_gettime_fn>("clock_gettime");
  const int r = real(clock, ts);
  if (r == 0 && clock == CLOCK_MONOTONIC) {
    const std::int64_t t = std::int64_t(ts->tv_sec) * 1'000'000'000 + ts->tv_nsec + skipped_ns.load();
    ts->tv_sec = time_t(t / 1'000'000'000);
    ts->tv_nsec = long(t % 1'000'000'000);
  }
  return r;
}

int Mix_OpenAudio(int frequency, Uint16 format, int channels, int chunksize) {
  static const auto real = next<int (*)(int, Uint16, int, int)>("Mix_OpenAudio");
  const int r = real(frequency, format, channels, chunksize);
  static std::atomic<bool> done{false};
  mark(done, "audio_end");
  if (r == 0 && Mix_QuerySpec(&mix_freq, &mix_format, &mix_channels) != 0) Mix_SetPostMix(post_mix, nullptr);
  return r;
}

int Mix_PlayMusic(Mix_Music* music, int loops) {
  static const auto real = next<int (*)(Mix_Music*, int)>("Mix_PlayMusic");
  log_line("play", now_ns());
  armed.store(true, std::memory_order_release);
  return real(music, loops);
}

int SDL_InitSubSystem(Uint32 flags) {
  static const auto real = next<int (*)(Uint32)>("SDL_InitSubSystem");
  static std::atomic<bool> done{false};
  mark(done, "audio_begin");
  return real(flags);
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
  static const auto real = next<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite");
  static std::atomic<bool> done{false};
  if (stream == stdout) mark(done, "diagnostics");
  return real(data, size, count, stream);
}

// Qt's functions by their mangled names (Qt 6.4, x86-64): constructors take the object first.
void _ZN12QApplicationC1ERiPPci(void* self, int* argc, char** argv, int flags) {
  static const auto real = next<void (*)(void*, int*, char**, int)>("_ZN12QApplicationC1ERiPPci");
  static std::atomic<bool> begun{false}, ended{false};
  mark(begun, "qapplication_begin");
  real(self, argc, argv, flags);
  mark(ended, "qapplication_end");
}

// QLabel(const QString&, QWidget*, Qt::WindowFlags): the first is the heading, where setup_ui begins.
void _ZN6QLabelC1ERK7QStringP7QWidget6QFlagsIN2Qt10WindowTypeEE(void* self, const void* text, void* parent,
                                                                int f) {
  static const auto real = next<void (*)(void*, const void*, void*, int)>(
      "_ZN6QLabelC1ERK7QStringP7QWidget6QFlagsIN2Qt10WindowTypeEE");
  static std::atomic<bool> done{false};
  mark(done, "first_label");
  real(self, text, parent, f);
}

// The QSystemTrayIcon begins setup_tray. The program builds it without an image (drawn at the first
// close); both constructors are marked, so a build that draws the image first is timed the same way.
std::atomic<bool> tray_begun{false}, tray_ended{false};

void _ZN15QSystemTrayIconC1EP7QObject(void* self, void* parent) {
  static const auto real = next<void (*)(void*, void*)>("_ZN15QSystemTrayIconC1EP7QObject");
  mark(tray_begun, "tray_icon_begin");
  real(self, parent);
  mark(tray_ended, "tray_icon_end");
}

void _ZN15QSystemTrayIconC1ERK5QIconP7QObject(void* self, const void* icon, void* parent) {
  static const auto real =
      next<void (*)(void*, const void*, void*)>("_ZN15QSystemTrayIconC1ERK5QIconP7QObject");
  mark(tray_begun, "tray_icon_begin");
  real(self, icon, parent);
  mark(tray_ended, "tray_icon_end");
}

void _ZN7QWidget4showEv(void* self) {
  static const auto real = next<void (*)(void*)>("_ZN7QWidget4showEv");
  static std::atomic<bool> begun{false}, ended{false};
  mark(begun, "show_begin");
  real(self);
  mark(ended, "show_end");
  log_line("shown", now_ns());
}

// QMessageBox(Icon, const QString&, const QString&, StandardButtons, QWidget*, Qt::WindowFlags): the
// alert's question; its construction begins the dialog's part of the alert.
void _ZN11QMessageBoxC1ENS_4IconERK7QStringS3_6QFlagsINS_14StandardButtonEEP7QWidgetS4_IN2Qt10WindowTypeEE(
    void* self, int icon, const void* title, const void* text, int buttons, void* parent, int flags) {
  static const auto real = next<void (*)(void*, int, const void*, const void*, int, void*, int)>(
      "_ZN11QMessageBoxC1ENS_4IconERK7QStringS3_6QFlagsINS_14StandardButtonEEP7QWidgetS4_"
      "IN2Qt10WindowTypeEE");
  log_line("dialog_begin", now_ns());
  real(self, icon, title, text, buttons, parent, flags);
}

int _ZN12QApplication4execEv() {
  static const auto real = next<int (*)()>("_ZN12QApplication4execEv");
  static std::atomic<bool> done{false};
  mark(done, "exec");
  return real();
}

}  // extern "C"
