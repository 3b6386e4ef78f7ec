#include "core/tray_image.h"

#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <memory>

#include "test_support.h"

using test_support::ico_of;
using test_support::write_file;

namespace {

// qRgb sets alpha to 255, so comparing a pixel with these also checks that it is opaque.
const QRgb blue = qRgb(0, 0, 255);
const QRgb white = qRgb(255, 255, 255);

// A QRgb passed as the colour turns into a QColor that ignores its alpha, so the result is opaque
// either way.
QImage filled(int width, int height, QColor colour) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(colour);
  return image;
}

// A grey step from `dark` to `light` halfway across, as a premultiplied opaque image.
QImage step(int width, int height, int dark, int light) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // With a width of 256, columns 0 to 127 are dark and 128 to 255 light.
      const int v = x < width / 2 ? dark : light;
      image.setPixel(x, y, qRgb(v, v, v));
    }
  return image;
}

}  // namespace

class TrayImageTest : public QObject {
  Q_OBJECT

 private slots:
  void init();

  void drawn_is_a_white_disc_on_blue();

  void largest_frame_is_picked_by_area();
  void make_resamples_the_largest_frame();
  void make_reads_the_shipped_icon();
  void make_falls_back_to_the_drawn_image_data();
  void make_falls_back_to_the_drawn_image();

  void resample_keeps_flat_colour_at_any_size_data();
  void resample_keeps_flat_colour_at_any_size();
  void resample_rings_at_a_sharp_edge_data();
  void resample_rings_at_a_sharp_edge();
  void resample_refuses_impossible_requests_data();
  void resample_refuses_impossible_requests();

 private:
  // Null until the first init(). Replacing or destroying it deletes the folder with all its files.
  std::unique_ptr<QTemporaryDir> dir_;
};

void TrayImageTest::init() {
  // A new folder for each run lets tests reuse the name frames.ico and guarantees that missing.ico
  // does not exist.
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
}

// The disc is expected to fill columns and rows 16 to 47, 32 pixels each way, centred in the 64 by
// 64 square.
void TrayImageTest::drawn_is_a_white_disc_on_blue() {
  const QImage image = tray_image::drawn();
  QCOMPARE(image.size(), QSize(64, 64));
  QVERIFY(!image.hasAlphaChannel());

  // Corners, and the corners of the disc's bounding box, which a filled square would cover.
  for (const QPoint p :
       {QPoint(0, 0), QPoint(63, 0), QPoint(0, 63), QPoint(63, 63), QPoint(17, 17), QPoint(46, 46)})
    QCOMPARE(image.pixel(p), blue);
  // The disc reaches the box on all four sides, and not one pixel beyond.
  for (const QPoint p : {QPoint(32, 32), QPoint(16, 32), QPoint(47, 32), QPoint(32, 16), QPoint(32, 47)})
    QCOMPARE(image.pixel(p), white);
  for (const QPoint p :
       {QPoint(15, 32), QPoint(48, 32), QPoint(32, 15), QPoint(32, 48), QPoint(14, 32), QPoint(32, 50)})
    QCOMPARE(image.pixel(p), blue);

  // Round, and centred on the middle of the square.
  QCOMPARE(image.mirrored(true, false), image);
  QCOMPARE(image.mirrored(false, true), image);
  // This matrix swaps x and y. Together with the two mirrorings it shows that the disc looks the
  // same along both axes and both diagonals.
  const QImage transposed = image.transformed(QTransform(0, 1, 1, 0, 0, 0));
  // transformed() may return another pixel format, which could make equal pictures compare as
  // different, so the format is brought back first.
  QCOMPARE(transposed.convertToFormat(image.format()), image);

  // No antialiasing, no outline: nothing but the two colours.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb c = image.pixel(x, y);
      if (c != blue && c != white)
        QFAIL(qPrintable(QString("stray colour %1 at (%2, %3)").arg(c, 8, 16, QChar('0')).arg(x).arg(y)));
    }
}

void TrayImageTest::largest_frame_is_picked_by_area() {
  // The largest frame is neither first nor last, and another frame is wider but smaller.
  const QString path = dir_->filePath("frames.ico");
  // The areas are 128, 20000, 5100 and 1024 pixels. Choosing by width would give the 255 by 20
  // frame, and choosing by position the red or the blue one.
  write_file(path, ico_of({filled(16, 8, Qt::red), filled(200, 100, Qt::green), filled(255, 20, Qt::yellow),
                           filled(32, 32, Qt::blue)}));

  const std::optional<QImage> frame = tray_image::read_largest_frame(path);
  QVERIFY(frame.has_value());
  QCOMPARE(frame->size(), QSize(200, 100));
  QCOMPARE(frame->pixel(100, 50), qRgb(0, 255, 0));
}

void TrayImageTest::make_resamples_the_largest_frame() {
  const QString path = dir_->filePath("frames.ico");
  // Flat frames make the choice visible after scaling: any red in the result would come from the
  // smaller frame.
  write_file(path, ico_of({filled(16, 8, Qt::red), filled(200, 100, Qt::green)}));

  const QImage image = tray_image::make(path);
  QCOMPARE(image.size(), QSize(64, 64));
  // Stretched, not letterboxed: green up to every edge.
  for (const QPoint p : {QPoint(32, 32), QPoint(0, 0), QPoint(63, 63), QPoint(32, 0)})
    QCOMPARE(image.pixel(p), qRgb(0, 255, 0));
}

void TrayImageTest::make_reads_the_shipped_icon() {
  // RESOURCES_DIR must be a string literal defined by the build, as it is joined to the file name
  // at compile time.
  const QString path = QStringLiteral(RESOURCES_DIR "/freedom.ico");
  // Checked first because make() also returns an image for a missing file; a wrong path would
  // otherwise look like a decoding failure.
  QVERIFY(QFileInfo::exists(path));
  const QImage image = tray_image::make(path);
  QCOMPARE(image.size(), QSize(64, 64));
  // make() answers an unreadable file with the drawn image, so a different picture shows that the
  // icon was really read.
  QVERIFY(image != tray_image::drawn());
}

void TrayImageTest::make_falls_back_to_the_drawn_image_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<bool>("create");

  QByteArray noise;
  // A fixed start value gives the same bytes on every run. The unsigned product wraps at 32 bits,
  // and the top byte of each step is kept.
  quint32 x = 12345;
  for (int i = 0; i < 4096; ++i) {
    x = x * 1103515245u + 12345u;
    noise.append(char(x >> 24));
  }
  const QByteArray good = ico_of({filled(48, 48, Qt::green)});

  QTest::newRow("missing file") << "missing.ico" << QByteArray() << false;
  QTest::newRow("empty file") << "empty.ico" << QByteArray() << true;
  QTest::newRow("random bytes") << "noise.ico" << noise << true;
  // The header takes 6 bytes and the single directory entry 16, so 22 bytes keep both and leave
  // the entry pointing at the end of the file.
  QTest::newRow("directory entry but no frame") << "cut.ico" << good.left(22) << true;
  // A PNG is longer than 22 bytes, so half the file still holds the whole directory and ends
  // inside the frame.
  QTest::newRow("frame cut short") << "short.ico" << good.left(good.size() / 2) << true;
  QTest::newRow("frame of garbage") << "garbage.ico" << good.left(22) + noise.left(200) << true;
}

void TrayImageTest::make_falls_back_to_the_drawn_image() {
  QFETCH(QString, name);
  QFETCH(QByteArray, bytes);
  QFETCH(bool, create);

  const QString path = dir_->filePath(name);
  if (create) write_file(path, bytes);
  // Checked apart from make(), so that a reader returning a bad image cannot pass unnoticed behind
  // the fallback.
  QVERIFY(!tray_image::read_largest_frame(path).has_value());
  QCOMPARE(tray_image::make(path), tray_image::drawn());
}

void TrayImageTest::resample_keeps_flat_colour_at_any_size_data() {
  QTest::addColumn<QSize>("from");
  QTest::addColumn<QSize>("to");

  // The two axes shrink by different factors, 200/64 = 3.125 and 100/64 = 1.5625, so mixing them
  // up would matter.
  QTest::newRow("wide to square, shrinking") << QSize(200, 100) << QSize(64, 64);
  QTest::newRow("tall to square, shrinking") << QSize(30, 300) << QSize(64, 64);
  QTest::newRow("enlarging") << QSize(16, 8) << QSize(64, 64);
  QTest::newRow("same size") << QSize(64, 64) << QSize(64, 64);
  QTest::newRow("square to odd shape") << QSize(256, 256) << QSize(7, 30);
  // The filter has only one pixel to draw on here, so its weights must be normalised over what
  // lies inside the source.
  QTest::newRow("single pixel") << QSize(1, 1) << QSize(64, 64);
}

void TrayImageTest::resample_keeps_flat_colour_at_any_size() {
  QFETCH(QSize, from);
  QFETCH(QSize, to);

  // Every pixel, the border included, keeps the colour and stays opaque: the filter is
  // normalised and does not pull in transparency from beyond the edges.
  const QRgb colour = qRgb(30, 140, 220);
  const std::optional<QImage> out =
      tray_image::resample_lanczos(filled(from.width(), from.height(), colour), to.width(), to.height());
  QVERIFY(out.has_value());
  QCOMPARE(out->size(), to);
  for (int y = 0; y < to.height(); ++y)
    for (int x = 0; x < to.width(); ++x)
      if (out->pixel(x, y) != colour)
        QFAIL(qPrintable(
            QString("pixel (%1, %2) is %3").arg(x).arg(y).arg(out->pixel(x, y), 8, 16, QChar('0'))));
}

void TrayImageTest::resample_rings_at_a_sharp_edge_data() {
  QTest::addColumn<int>("from");
  QTest::addColumn<int>("to");

  QTest::newRow("shrinking") << 256 << 64;
  QTest::newRow("enlarging") << 16 << 64;
}

// The step is grey and the same in every row, so the red channel of the top row is enough to judge
// the result.
void TrayImageTest::resample_rings_at_a_sharp_edge() {
  QFETCH(int, from);
  QFETCH(int, to);

  // Lanczos' negative lobes undershoot on the dark side of a grey step and overshoot on the light
  // side. Nearest, bilinear and box filters only average, so they stay within [dark, light].
  const int dark = 32;
  const int light = 224;
  const std::optional<QImage> out = tray_image::resample_lanczos(step(from, 8, dark, light), to, 2);
  QVERIFY(out.has_value());

  // The extremes start at the opposite ends of the range, so the first pixel replaces them.
  int lowest = 255;
  int highest = 0;
  bool in_between = false;
  for (int x = 0; x < out->width(); ++x) {
    const int v = qRed(out->pixel(x, 0));
    lowest = std::min(lowest, v);
    highest = std::max(highest, v);
    // A value strictly between the two greys shows that pixels near the step blend both sides,
    // which nearest-neighbour sampling would not do.
    in_between = in_between || (v > dark && v < light);
  }
  QVERIFY2(lowest < dark, qPrintable(QString("lowest %1").arg(lowest)));
  QVERIFY2(highest > light, qPrintable(QString("highest %1").arg(highest)));
  QVERIFY(in_between);
  // Far from the step the flat regions come through unchanged.
  QCOMPARE(qRed(out->pixel(0, 0)), dark);
  QCOMPARE(qRed(out->pixel(to - 1, 0)), light);
}

// An unusable source and unusable target sizes are tried one at a time, with the other arguments
// valid, so each has to be refused by itself.
void TrayImageTest::resample_refuses_impossible_requests_data() {
  QTest::addColumn<QImage>("source");
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("height");

  QTest::newRow("null source") << QImage() << 64 << 64;
  QTest::newRow("zero width") << filled(8, 8, Qt::red) << 0 << 64;
  QTest::newRow("negative height") << filled(8, 8, Qt::red) << 64 << -1;
}

void TrayImageTest::resample_refuses_impossible_requests() {
  QFETCH(QImage, source);
  QFETCH(int, width);
  QFETCH(int, height);
  QVERIFY(!tray_image::resample_lanczos(source, width, height).has_value());
}

// QImage works without a GUI application, so the tests need no display.
QTEST_GUILESS_MAIN(TrayImageTest)

#include "tray_image_test.moc"
