#include "core/tray_image.h"

#include <pixman.h>

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "core/icon_file.h"

namespace tray_image {

namespace {

struct PixmanImageUnref {
  void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using PixmanImage = std::unique_ptr<pixman_image_t, PixmanImageUnref>;

// Wraps the pixels of a premultiplied 32-bit QImage without copying; both lay out a pixel as one
// native-endian 0xAARRGGBB word.
PixmanImage wrap(QImage& image) {
  return PixmanImage(pixman_image_create_bits(PIXMAN_a8r8g8b8, image.width(), image.height(),
                                              reinterpret_cast<uint32_t*>(image.bits()),
                                              int(image.bytesPerLine())));
}

}  // namespace

std::optional<QImage> read_largest_frame(const QString& path) {
  // QImage(path) would stop at the first frame, which in an .ico is usually the smallest.
  std::optional<QImage> largest;
  for (const QImage& frame : icon_file::read_frames(path))
    if (!largest || qint64(frame.width()) * frame.height() > qint64(largest->width()) * largest->height())
      largest = frame;
  return largest;
}

std::optional<QImage> resample_lanczos(const QImage& source, int width, int height) {
  if (source.isNull() || width <= 0 || height <= 0) return std::nullopt;

  QImage src = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QImage dst(width, height, QImage::Format_ARGB32_Premultiplied);
  if (src.isNull() || dst.isNull()) return std::nullopt;

  const PixmanImage src_image = wrap(src);
  const PixmanImage dst_image = wrap(dst);
  if (!src_image || !dst_image) return std::nullopt;

  // The transform maps destination pixels back into the source.
  const double scale_x = double(src.width()) / width;
  const double scale_y = double(src.height()) / height;
  pixman_transform_t transform;
  pixman_transform_init_scale(&transform, pixman_double_to_fixed(scale_x), pixman_double_to_fixed(scale_y));
  if (!pixman_image_set_transform(src_image.get(), &transform)) return std::nullopt;

  // Lanczos-3 stretched over as many source pixels as one destination pixel covers. When
  // enlarging it is kept at its natural width: squeezed below one source pixel it would sample
  // hardly more than the nearest pixel.
  constexpr int subsample_bits = 4;
  int n_values = 0;
  pixman_fixed_t* params = pixman_filter_create_separable_convolution(
      &n_values, pixman_double_to_fixed(std::max(scale_x, 1.0)),
      pixman_double_to_fixed(std::max(scale_y, 1.0)), PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_IMPULSE,
      PIXMAN_KERNEL_LANCZOS3, PIXMAN_KERNEL_LANCZOS3, subsample_bits, subsample_bits);
  if (!params) return std::nullopt;
  // pixman keeps its own copy of the parameters.
  const bool filter_set =
      pixman_image_set_filter(src_image.get(), PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n_values);
  std::free(params);
  if (!filter_set) return std::nullopt;

  // Beyond the edges the kernel sees the edge pixels again rather than transparency, so the
  // border of the result keeps the colour and opacity of the source's border.
  pixman_image_set_repeat(src_image.get(), PIXMAN_REPEAT_PAD);
  pixman_image_composite32(PIXMAN_OP_SRC, src_image.get(), nullptr, dst_image.get(), 0, 0, 0, 0, 0, 0, width,
                           height);
  return dst;
}

QImage drawn() {
  QImage image(size, size, QImage::Format_RGB32);
  image.fill(QColor(0, 0, 255));
  // Filled as a path: for whole-pixel rectangles drawEllipse takes an aliased shortcut that drops
  // the top row, whereas a path fill takes exactly the pixels whose centres lie inside the disc,
  // 16 to 47 on both axes.
  QPainterPath disc;
  disc.addEllipse(QRectF(QPointF(16, 16), QPointF(48, 48)));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.fillPath(disc, Qt::white);
  painter.end();
  return image;
}

QImage make(const QString& ico_path) {
  const std::optional<QImage> frame = read_largest_frame(ico_path);
  if (!frame) return drawn();
  const std::optional<QImage> resampled = resample_lanczos(*frame, size, size);
  return resampled ? *resampled : drawn();
}

}  // namespace tray_image
