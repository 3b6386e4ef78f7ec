#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

// Reading freedom.ico, for the window icon and the tray image, within bounds that keep any file,
// however hostile, to a fraction of a second and a few MiB: a real icon is a few KiB with frames
// of at most 256 x 256 pixels.
namespace icon_file {

inline constexpr qint64 max_bytes = 4 << 20;
inline constexpr int max_frames = 64;
inline constexpr int max_side = 1024;
inline constexpr qint64 max_pixels = 4 << 20;  // all frames together

// The frames of the file, in file order: empty when it is missing, not a regular file, larger than
// max_bytes, or not an image. Frames beyond max_frames, larger than max_side on a side, or beyond
// max_pixels in all are left out.
QList<QImage> read_frames(const QString& path);

// The same from the file's bytes.
QList<QImage> decode_frames(const QByteArray& bytes);

// False when a PNG stream in the bytes (the whole file, or a frame of an .ico) has a chunk that
// claims more bytes than the stream holds. The PNG reader would reserve and fill what such a chunk
// claims: 1.2 GB and ten seconds for a 63-byte file.
bool png_chunks_fit(const QByteArray& bytes);

}  // namespace icon_file
