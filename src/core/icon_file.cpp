#include "core/icon_file.h"

#include <QBuffer>
#include <QImageReader>
#include <QtEndian>

#include "system/files.h"

namespace icon_file {

namespace {

constexpr char png_signature[] = "\x89PNG\r\n\x1a\n";

bool is_png(const char* data, qint64 size) { return size >= 8 && std::equal(data, data + 8, png_signature); }

bool png_fits(const char* data, qint64 size) {
  // Each chunk: length, type, data, CRC. Only chunks whose length can be read are checked: a
  // stream cut shorter than that fails in the reader at once.
  qint64 pos = 8;
  while (pos + 8 <= size) {
    const qint64 length = qFromBigEndian<quint32>(data + pos);
    if (pos + 12 + length > size) return false;
    const bool end = std::equal(data + pos + 4, data + pos + 8, "IEND");
    pos += 12 + length;
    if (end) break;
  }
  return true;
}

// QImageReader's limit on one image's memory, for this reading only.
class AllocationLimit {
 public:
  explicit AllocationLimit(int mib) : saved_(QImageReader::allocationLimit()) {
    QImageReader::setAllocationLimit(mib);
  }
  ~AllocationLimit() { QImageReader::setAllocationLimit(saved_); }
  AllocationLimit(const AllocationLimit&) = delete;
  AllocationLimit& operator=(const AllocationLimit&) = delete;

 private:
  int saved_;
};

bool within_side(QSize size) { return size.width() <= max_side && size.height() <= max_side; }

}  // namespace

bool png_chunks_fit(const QByteArray& bytes) {
  const char* data = bytes.constData();
  const qint64 size = bytes.size();
  if (is_png(data, size)) return png_fits(data, size);
  // An .ico or .cur: a directory of frames, each of which may be a PNG stream.
  if (size < 6 || qFromLittleEndian<quint16>(data) != 0) return true;
  const int count = std::min<int>(qFromLittleEndian<quint16>(data + 4), max_frames);
  for (int i = 0; i < count && 6 + 16 * (i + 1) <= size; ++i) {
    const char* entry = data + 6 + 16 * i;
    const qint64 length = qFromLittleEndian<quint32>(entry + 8);
    const qint64 offset = qFromLittleEndian<quint32>(entry + 12);
    if (offset >= size) continue;
    const qint64 available = std::min(length, size - offset);
    if (is_png(data + offset, available) && !png_fits(data + offset, available)) return false;
  }
  return true;
}

QList<QImage> decode_frames(const QByteArray& bytes) {
  if (!png_chunks_fit(bytes)) return {};
  QByteArray data = bytes;
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // No single frame may take more than the largest allowed one (with room for its conversions).
  const AllocationLimit limit(int(qint64(max_side) * max_side * 4 >> 20) * 2);
  const int count = std::clamp(reader.imageCount(), 1, max_frames);
  QList<QImage> frames;
  qint64 pixels = 0;
  for (int i = 0; i < count; ++i) {
    // Single-image formats cannot jump at all, not even to the frame they start on.
    if (i > 0 && !reader.jumpToImage(i)) break;
    // The declared size, where the format has one, spares decoding a frame that is too large.
    if (const QSize declared = reader.size(); declared.isValid() && !within_side(declared)) continue;
    const QImage frame = reader.read();
    if (frame.isNull() || !within_side(frame.size())) continue;
    pixels += qint64(frame.width()) * frame.height();
    if (pixels > max_pixels) break;
    frames.append(frame);
  }
  return frames;
}

QList<QImage> read_frames(const QString& path) {
  const std::optional<QByteArray> bytes = files::read_regular(path, max_bytes);
  return bytes ? decode_frames(*bytes) : QList<QImage>();
}

}  // namespace icon_file
