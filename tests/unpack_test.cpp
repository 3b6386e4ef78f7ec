/*
 * Checks unpack() against tar archives built byte by byte, both sound and damaged. The helpers
 * make headers, files and folders as 512-byte blocks, and a data row joins them into an archive
 * with the expected message and folder contents. The test writes the archive behind some other
 * bytes in a file and hands unpack() open descriptors with the start and end offsets. It then
 * compares the message, what was unpacked, and what lies beside the target folder. Entries
 * unpacked before an error are expected to stay.
 */
#include "launcher/unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>

#include "test_support.h"

namespace {

// A ustar header as tar --format=ustar writes it; size is written as given (octal text), and the
// checksum is computed unless the header is to carry a wrong one.
struct Header {
  QByteArray name{};
  char type = '0';
  // Eleven octal digits; the twelfth byte of the field stays NUL from the zeroed block.
  QByteArray size = "00000000000";
  QByteArray mode = "0000644";
  // A ustar reader puts this before the name with a slash between them.
  QByteArray prefix{};
  bool wrong_checksum = false;
};

QByteArray header(const Header& h) {
  QByteArray block(512, '\0');
  // Copies without checking the field's width, so a value must fit its place; only name and prefix
  // are cut to size below. Bytes not written stay NUL.
  auto put = [&](int at, const QByteArray& field) {
    std::memcpy(block.data() + at, field.constData(), field.size());
  };
  put(0, h.name.left(100));
  put(100, h.mode);
  put(108, "0000000");
  put(116, "0000000");
  put(124, h.size);
  put(136, "14712345670");
  block[156] = h.type;
  // The literal is split because \0 followed directly by 00 would be read as one octal escape. The
  // explicit length keeps the NUL inside the magic.
  put(257, QByteArray("ustar\0"
                      "00",
                      8));
  put(345, h.prefix.left(155));
  // The checksum counts its own eight bytes as spaces, 8 * 32 = 256, so the loop skips bytes 148
  // to 155.
  unsigned sum = 8 * ' ';
  for (int i = 0; i < 512; ++i)
    if (i < 148 || i >= 156) sum += static_cast<unsigned char>(block[i]);
  // Must come last, once all other fields are in place. Six octal digits, a NUL and a space fill
  // the eight bytes.
  put(148, QByteArray::number(sum + (h.wrong_checksum ? 1 : 0), 8).rightJustified(6, '0') + '\0' + ' ');
  return block;
}

// A regular file's header and its data, padded to whole blocks.
QByteArray file(const QByteArray& name, const QByteArray& data, const QByteArray& mode = "0000644") {
  // The size is the unpadded length in octal: "hello" gives 00000000005.
  QByteArray entry = header(
      {.name = name, .size = QByteArray::number(data.size(), 8).rightJustified(11, '0'), .mode = mode});
  // Five bytes of data get 507 of padding. The outer remainder makes the padding 0, not 512, when
  // the data is empty or fills whole blocks.
  return entry + data + QByteArray((512 - data.size() % 512) % 512, '\0');
}

// The default size of zero stands, as a folder entry has no data blocks after it.
QByteArray folder(const QByteArray& name) { return header({.name = name, .type = '5', .mode = "0000755"}); }

// Two zeroed blocks mark the end of a tar archive.
const QByteArray end_blocks(1024, '\0');

// What a folder holds, sorted: "dir/" for a folder, "path mode content" for a file.
QStringList contents(const QString& root) {
  QStringList found;
  // Hidden and system entries are included so that nothing unexpected in the folder escapes the
  // comparison.
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo info = it.nextFileInfo();
    const QString name = QDir(root).relativeFilePath(info.filePath());
    struct stat st {};
    // lstat does not follow links, so a symbolic link would show its own mode and not its
    // target's.
    lstat(QFile::encodeName(info.filePath()).constData(), &st);
    found << (info.isDir() ? name + "/"
                           : QString("%1 %2 %3")
                                 .arg(name)
                                 .arg(st.st_mode & 0777, 0, 8)
                                 .arg(QString::fromUtf8(test_support::read_file(info.filePath()))));
  }
  // The iterator promises no order, so sorting is what makes the lists comparable.
  found.sort();
  return found;
}

}  // namespace

class UnpackTest : public QObject {
  Q_OBJECT

 private slots:
  // The modes below are those of the archive, as the usual umask leaves them.
  void initTestCase() { umask(022); }

  void unpacksOnlyWhatStaysInside_data() {
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<qint64>("missing");  // bytes the caller claims beyond the file's end
    QTest::addColumn<QString>("error");   // what unpack says, or how it begins
    QTest::addColumn<QStringList>("unpacked");
    const QString broken = damaged;
    const QByteArray hello = file("dir/hello.txt", "hello");

    QTest::newRow("a folder and a file") << folder("dir/") + hello + end_blocks << 0ll << QString()
                                         << QStringList{"dir/", "dir/hello.txt 644 hello"};
    // The entry for ./ names the target folder itself and so adds nothing to the expected list.
    QTest::newRow("as scripts/package writes it: ./ first, then ./names")
        << folder("./") + folder("./lib/") + file("./lib/run", "#!", "0000755") + end_blocks << 0ll
        << QString() << QStringList{"lib/", "lib/run 755 #!"};
    // Full blocks have no padding, so the next header follows the data directly.
    QTest::newRow("a data block of exactly 512 bytes")
        << file("full", QByteArray(512, 'x')) + end_blocks << 0ll << QString()
        << QStringList{"full 644 " + QString(512, 'x')};
    QTest::newRow("a name in the prefix field and the name field")
        << folder("long") +
               header({.name = "name", .size = "00000000002", .mode = "0000600", .prefix = "long"}) +
               QByteArray("ok").leftJustified(512, '\0') + end_blocks
        << 0ll << QString() << QStringList{"long/", "long/name 600 ok"};
    // A name that fills its field has no NUL after it; reading on to the next NUL would pull in
    // the mode field.
    QTest::newRow("a name of 100 bytes without its terminator")
        << file(QByteArray(100, 'n'), "") + end_blocks << 0ll << QString()
        << QStringList{QString(100, 'n') + " 644 "};
    QTest::newRow("nothing but the end") << end_blocks << 0ll << QString() << QStringList{};

    QTest::newRow("a wrong checksum")
        << header({.name = "a", .wrong_checksum = true}) + end_blocks << 0ll << broken << QStringList{};
    // Octal 2000 is 1024 bytes, but only 512 follow. The file must not even be created.
    QTest::newRow("a size beyond the archive")
        << header({.name = "a", .size = "00000002000"}) + QByteArray(512, 'x') << 0ll << broken
        << QStringList{};
    // Eleven sevens in octal are 2^33 - 1 bytes, more than 32 bits can hold.
    QTest::newRow("the largest size the field holds")
        << header({.name = "a", .size = "77777777777"}) + end_blocks << 0ll << broken << QStringList{};
    // The high bit of the first byte marks a binary number. Its value is 1, which would fit in the
    // archive, so it is the notation that is refused.
    QTest::newRow("a size in base-256")
        << header({.name = "a", .size = QByteArray("\x80\0\0\0\0\0\0\0\0\0\0\x01", 12)}) + end_blocks << 0ll
        << broken << QStringList{};
    QTest::newRow("a size that is not a number")
        << header({.name = "a", .size = "0000000001x"}) + end_blocks << 0ll << broken << QStringList{};
    // The archive stops at a block boundary after complete entries, so only the absent end mark
    // tells that it was cut.
    QTest::newRow("no end blocks") << folder("dir/") + hello << 0ll << broken
                                   << QStringList{"dir/", "dir/hello.txt 644 hello"};
    QTest::newRow("cut inside a header")
        << folder("dir/") + hello.left(300) << 0ll << broken << QStringList{"dir/"};
    // The claimed range goes on for 2048 bytes, so the end shows only when reading the next header
    // yields nothing.
    QTest::newRow("the file ends before the archive's end")
        << folder("dir/") + hello << 2048ll << broken << QStringList{"dir/", "dir/hello.txt 644 hello"};
    // Octal 1750 is 1000 bytes, which fits the claimed range, so writing begins. Only 100 bytes
    // are there, and they remain in the file.
    QTest::newRow("the file ends inside a file's data")
        << header({.name = "a", .size = "00000001750"}) + QByteArray(100, 'x') << 2048ll
        << QString("cannot write a: ") << QStringList{"a 644 " + QString(100, 'x')};
    QTest::newRow("an empty name") << file("", "x") + end_blocks << 0ll << broken << QStringList{};
    QTest::newRow("an absolute name")
        << file("/tmp/escape", "x") + end_blocks << 0ll << broken << QStringList{};
    QTest::newRow("the parent folder")
        << file("../escape", "x") + end_blocks << 0ll << broken << QStringList{};
    // The path goes down one level and up two. The folder a/ exists by then, so the refusal cannot
    // come from a missing parent.
    QTest::newRow("the parent folder inside the name")
        << folder("a/") + file("a/../../escape", "x") + end_blocks << 0ll << broken << QStringList{"a/"};
    // The name alone is harmless; it leads outside only once joined to the prefix, so the check
    // has to cover the joined path.
    QTest::newRow("the parent folder in the prefix")
        << header({.name = "escape", .prefix = ".."}) + end_blocks << 0ll << broken << QStringList{};
    QTest::newRow("a symbolic link") << header({.name = "link", .type = '2'}) + end_blocks << 0ll << broken
                                     << QStringList{};
    QTest::newRow("a hard link") << header({.name = "link", .type = '1'}) + end_blocks << 0ll << broken
                                 << QStringList{};
    // unpack() does not create parent folders by itself; an archive must list a folder before the
    // files in it.
    QTest::newRow("a file in a folder the archive never made")
        << file("missing/x", "x") + end_blocks << 0ll << QString("cannot create missing/x: ")
        << QStringList{};
  }
  void unpacksOnlyWhatStaysInside() {
    QFETCH(QByteArray, archive);
    QFETCH(qint64, missing);
    QFETCH(QString, error);
    QFETCH(QStringList, unpacked);
    // The archive after other bytes, as in the package (after the launcher), at an offset that is
    // no multiple of a block; the folder to unpack into inside another, which must stay as it was.
    QTemporaryDir tmp;
    const QByteArray before(100, 'L');
    test_support::write_file(tmp.filePath("package"), before + archive);
    QVERIFY(QDir(tmp.path()).mkdir("into"));
    const int package = open(QFile::encodeName(tmp.filePath("package")).constData(), O_RDONLY | O_CLOEXEC);
    const int dir =
        open(QFile::encodeName(tmp.filePath("into")).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(package >= 0 && dir >= 0);
    // Both offsets count from the start of the package file, and the second is where the archive
    // is said to end, not its length.
    const std::string said = unpack(package, before.size(), before.size() + archive.size() + missing, dir);
    close(package);
    close(dir);
    // An expected text ending in a colon and a space is only a beginning, as the reason that
    // follows it is not fixed by the test.
    if (error.endsWith(": "))
      QVERIFY2(QString::fromStdString(said).startsWith(error), said.c_str());
    else
      QCOMPARE(QString::fromStdString(said), error);
    QCOMPARE(contents(tmp.filePath("into")), unpacked);
    // An entry such as ../escape would land here, beside the target folder, and appear as a third
    // name.
    QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{"into", "package"}));
  }
};

// The tests need no application object, as they use only files and descriptors.
QTEST_APPLESS_MAIN(UnpackTest)
#include "unpack_test.moc"
