#pragma once

// Small helpers that several unit tests share: whole files in and out, and images as the bytes of
// PNG and .ico files.

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QList>
#include <QString>
#include <QtEndian>
#include <QtGlobal>

namespace test_support {

// The file's bytes; empty when it cannot be read.
inline QByteArray read_file(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A test cannot go on without the file it writes.
inline void write_file(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
    qFatal("cannot write %s", qPrintable(path));
}

inline QByteArray png_of(const QImage& image) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

// An .ico whose frames are stored as PNG streams, as Windows Vista and later allow, and whose header
// declares `declared` frames (by default, as many as it holds). Each directory entry gives the
// size from the stream's PNG header (0 standing for 256 and more), or 0 where there is none.
inline QByteArray ico_of(const QList<QByteArray>& pngs, int declared = -1) {
  QByteArray ico(6, '\0');
  qToLittleEndian<quint16>(1, ico.data() + 2);  // type: icon
  qToLittleEndian<quint16>(quint16(declared < 0 ? pngs.size() : declared), ico.data() + 4);
  quint32 offset = 6 + 16 * quint32(pngs.size());
  for (const QByteArray& png : pngs) {
    QByteArray entry(16, '\0');
    if (png.size() >= 24) {  // the width and height of the IHDR chunk, big-endian
      entry[0] = char(qFromBigEndian<quint32>(png.constData() + 16) & 0xFF);
      entry[1] = char(qFromBigEndian<quint32>(png.constData() + 20) & 0xFF);
    }
    qToLittleEndian<quint16>(1, entry.data() + 4);   // planes
    qToLittleEndian<quint16>(32, entry.data() + 6);  // bits per pixel
    qToLittleEndian<quint32>(quint32(png.size()), entry.data() + 8);
    qToLittleEndian<quint32>(offset, entry.data() + 12);
    offset += quint32(png.size());
    ico += entry;
  }
  for (const QByteArray& png : pngs) ico += png;
  return ico;
}

inline QByteArray ico_of(const QList<QImage>& frames) {
  QList<QByteArray> pngs;
  for (const QImage& frame : frames) pngs.append(png_of(frame));
  return ico_of(pngs);
}

}  // namespace test_support
