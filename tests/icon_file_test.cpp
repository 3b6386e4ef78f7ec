/*
 * Runs icon_file::read_frames over real, malformed and oversized icons and checks how many frames
 * come back, the largest side among them and the time the call took. It takes a path, so the bytes
 * of each row go through a temporary file first. The chunk check, png_chunks_fit, takes the bytes
 * directly and needs no file.
 */
#include "core/icon_file.h"

#include <sys/stat.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "test_support.h"

using test_support::ico_of;
using test_support::png_of;

namespace {

// The 63-byte PNG whose tEXt chunk claims 1,258,291,237 bytes.
const QByteArray text_bomb = QByteArray::fromHex(
    "89504e470d0a1a0a0000000d49484452000000010000000108000000003a7e9b550000000a49444154789c636000000002"
    "000148afa4714b00002574455874");

QImage grey(int width, int height) {
  QImage image(width, height, QImage::Format_Grayscale8);
  image.fill(128);
  return image;
}

}  // namespace

class IconFileTest : public QObject {
  Q_OBJECT

 private slots:
  void readsRealIconsAndRefusesHostileOnesQuickly_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("largest_side");
    QFile shipped(RESOURCES_DIR "/freedom.ico");
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    QTest::newRow("the shipped icon: 256, 48, 32, 16") << shipped.readAll() << 4 << 256;
    QTest::newRow("PNG whose tEXt claims 1.2 GB") << text_bomb << 0 << 0;
    QTest::newRow(".ico holding that PNG") << ico_of({text_bomb}, 1) << 0 << 0;
    QTest::newRow("5500 x 5500 PNG") << png_of(grey(5500, 5500)) << 0 << 0;
    QTest::newRow("1024 x 1024 PNG: the largest taken") << png_of(grey(1024, 1024)) << 1 << 1024;
    // Only 16,400 pixels in all, so it is the side of 1025 that gets it refused, not the area.
    QTest::newRow("1025 x 16 PNG") << png_of(grey(1025, 16)) << 0 << 0;
    QTest::newRow(".ico declaring 65,535 frames, holding one")
        << ico_of({png_of(grey(16, 16))}, 65535) << 1 << 16;
    const QList<QByteArray> hundred(100, png_of(grey(32, 32)));
    QTest::newRow(".ico of 100 frames: the first 64") << ico_of(hundred, 100) << 64 << 32;
    const QList<QByteArray> large(5, png_of(grey(1024, 1024)));
    // Four frames make 4,194,304 pixels and are kept; the fifth would bring the sum to 5,242,880.
    QTest::newRow("five 1024 x 1024 frames: four fit the pixel budget") << ico_of(large, 5) << 4 << 1024;
    QTest::newRow("not an image") << QByteArray("{\"interval_minutes\": 30}") << 0 << 0;
    QTest::newRow("empty") << QByteArray() << 0 << 0;
  }
  void readsRealIconsAndRefusesHostileOnesQuickly() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, frames);
    QFETCH(int, largest_side);
    QTemporaryDir tmp;
    const QString path = tmp.filePath("freedom.ico");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();
    QElapsedTimer timer;
    timer.start();
    const QList<QImage> read = icon_file::read_frames(path);
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString("took %1 ms").arg(timer.elapsed())));
    QCOMPARE(read.size(), frames);
    // Stays 0 when no frame was read, which is what the refused rows expect.
    int largest = 0;
    for (const QImage& frame : read) largest = std::max({largest, frame.width(), frame.height()});
    QCOMPARE(largest, largest_side);
  }

  void refusesFilesThatAreNotRegularOrTooLarge() {
    QTemporaryDir tmp;
    const QString fifo = tmp.filePath("fifo.ico");
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here: a plain
    // open would hang the test.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QVERIFY(icon_file::read_frames(fifo).isEmpty());
    // A real icon with junk after it, past the size limit.
    QFile shipped(RESOURCES_DIR "/freedom.ico");
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    const QString padded = tmp.filePath("padded.ico");
    QFile out(padded);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(shipped.readAll());
    // One byte past the limit, with the icon still intact at the front, so the size is the reason
    // to refuse it.
    QVERIFY(out.resize(icon_file::max_bytes + 1));
    out.close();
    QVERIFY(icon_file::read_frames(padded).isEmpty());
    QVERIFY(icon_file::read_frames(tmp.filePath("missing.ico")).isEmpty());
  }

  void pngChunksMustFitTheStream_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("fits");
    const QByteArray png = png_of(grey(8, 8));
    QTest::newRow("whole PNG") << png << true;
    QTest::newRow("text bomb") << text_bomb << false;
    // The closing IEND chunk takes 12 bytes, so cutting 20 also removes the last 8 of the data
    // chunk, whose stated length then runs past the end.
    QTest::newRow("PNG cut inside its data chunk") << png.left(png.size() - 20) << false;
    // The signature (8 bytes) and the IHDR chunk (25) end at byte 33. Two bytes of the next length
    // remain, too few to claim anything, so this counts as fitting.
    QTest::newRow("PNG cut inside a chunk's length") << png.left(35) << true;
    QTest::newRow(".ico of whole PNGs") << ico_of({png, png}, 2) << true;
    QTest::newRow(".ico with the bomb second") << ico_of({png, text_bomb}, 2) << false;
    QTest::newRow("not a PNG") << QByteArray("BM....") << true;
  }
  void pngChunksMustFitTheStream() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, fits);
    QCOMPARE(icon_file::png_chunks_fit(bytes), fits);
  }
};

QTEST_MAIN(IconFileTest)
#include "icon_file_test.moc"
