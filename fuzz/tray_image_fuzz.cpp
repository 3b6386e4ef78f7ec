// Any bytes as the icon file: never a crash, always a 64 x 64 image, and never more than the
// program can afford at start or at the first close: 0.5 s and 50 MiB beyond what it held before.
#include <sanitizer/allocator_interface.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "core/tray_image.h"

namespace {

constexpr double max_seconds = 0.5;
constexpr std::size_t max_extra_bytes = std::size_t(50) << 20;

// Heap bytes alive and the highest count since the last reset, kept by the sanitizer's hooks.
std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void on_malloc(const volatile void* /*ptr*/, std::size_t size) {
  const std::size_t now = live_bytes.fetch_add(size) + size;
  std::size_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
}

void on_free(const volatile void* ptr) {
  // Still allocated while the hook runs, so its size can be asked.
  live_bytes.fetch_sub(__sanitizer_get_allocated_size(const_cast<const void*>(ptr)));
}

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::unique_ptr<QTemporaryDir> scratch;
QString icon_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The image plugins (ico among them) are found through the application object, as in the program.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Every broken input makes the image readers warn; thousands of lines a second hide the findings.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  static QGuiApplication app(*argc, *argv);
  scratch = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tray_image_fuzz-XXXXXX"));
  // Named as the program names it, so the reader picks its format by the same suffix.
  icon_path = scratch->filePath(QStringLiteral("freedom.ico"));
  __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    QFile file(icon_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(icon_path));
      std::abort();
    }
  }

  const std::size_t before = live_bytes.load();
  peak_bytes.store(before);
  const double start = cpu_seconds();
  const QImage image = tray_image::make(icon_path);
  const double seconds = cpu_seconds() - start;
  const std::size_t extra = peak_bytes.load() - before;

  if (image.width() != tray_image::size || image.height() != tray_image::size) {
    std::fprintf(stderr, "image of %d x %d\n", image.width(), image.height());
    std::abort();
  }
  if (seconds > max_seconds || extra > max_extra_bytes) {
    std::fprintf(stderr, "icon cost %.3f s of CPU and %.1f MiB of heap beyond the bound\n", seconds,
                 double(extra) / (1 << 20));
    std::abort();
  }
  return 0;
}
