#pragma once

#include <QImage>
#include <QString>
#include <optional>

// The 64 x 64 image of the tray icon, built without a window.
namespace tray_image {

inline constexpr int size = 64;

// The largest frame of an icon file (by pixel area) within icon_file's bounds; nullopt when it
// cannot be read.
std::optional<QImage> read_largest_frame(const QString& path);

// Resamples to exactly width x height, whatever the proportions, with a Lanczos-3 filter
// (pixman's separable convolution). nullopt on failure.
std::optional<QImage> resample_lanczos(const QImage& source, int width, int height);

// Opaque blue (0, 0, 255) with a filled white disc, no outline, no antialiasing, whose bounding
// box runs from (16, 16) to (48, 48).
QImage drawn();

// The icon file's largest frame resampled to 64 x 64; the drawn image when the file is missing or
// fails in any way.
QImage make(const QString& ico_path);

}  // namespace tray_image
