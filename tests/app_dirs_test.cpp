/*
 * Checks how the resource and settings directories are chosen and what the diagnostic lines say
 * about a directory. The tests of the choice pass a temporary directory to app_dirs::resolve, two
 * of them after writing a marker file into it with touch, and compare both directories of the
 * result. The tests of the diagnostics read the returned lines by position: directory, entries,
 * icon.
 */
#include "core/app_dirs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "shared_names.h"

namespace {

// A failed open ends this helper alone: the failure is recorded, but the calling test runs on. The
// file is closed on return, so the caller finds the content on disk.
void touch(const QString& path, const QByteArray& content = {}) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(content);
}

}  // namespace

class AppDirsTest : public QObject {
  Q_OBJECT

 private slots:
  void outsidePackageBothDirectoriesAreTheExecutables() {
    QTemporaryDir tmp;
    QVERIFY(QDir(tmp.path()).mkdir("bin"));
    // The "/./" and the trailing slash check that the path comes back cleaned, as "<tmp>/bin".
    const app_dirs::Dirs dirs = app_dirs::resolve(tmp.path() + "/./bin/");
    QCOMPARE(dirs.app_dir, tmp.path() + "/bin");
    QCOMPARE(dirs.settings_dir, dirs.app_dir);
  }

  void packageMarkerMovesOnlyTheSettings_data() {
    QTest::addColumn<QByteArray>("marker");  // %1 stands for an existing directory
    QTest::addColumn<bool>("packaged");
    QTest::newRow("existing absolute directory") << QByteArray("%1\n") << true;
    QTest::newRow("relative path") << QByteArray("somewhere") << false;
    QTest::newRow("directory that does not exist") << QByteArray("%1/gone") << false;
    QTest::newRow("empty") << QByteArray() << false;
  }
  void packageMarkerMovesOnlyTheSettings() {
    QFETCH(QByteArray, marker);
    QFETCH(bool, packaged);
    QTemporaryDir unpacked, origin;
    // With "%1\n" the marker holds origin's path and a line break, which has to be dropped for the
    // comparison below to hold. Markers without %1 are written unchanged.
    touch(unpacked.path() + "/" + REMINDER_PACKAGE_MARKER,
          QString::fromUtf8(marker).arg(origin.path()).toUtf8());
    const app_dirs::Dirs dirs = app_dirs::resolve(unpacked.path());
    QCOMPARE(dirs.app_dir, unpacked.path());
    QCOMPARE(dirs.settings_dir, packaged ? origin.path() : unpacked.path());
  }

  void packageMarkerInUtf16KeepsChineseNames() {
    // The Windows package writes the marker in UTF-16 with a byte-order mark.
    QTemporaryDir unpacked, downloads;
    const QString origin = downloads.path() + "/下载 文件";
    // The directory has to exist, or the marker would be ignored like the "%1/gone" row above.
    QVERIFY(QDir().mkdir(origin));
    QByteArray utf16("\xff\xfe", 2);
    // Low byte first, as the mark FF FE announces: 下 is U+4E0B and becomes 0B 4E.
    for (const QChar c : origin) utf16.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
    touch(unpacked.path() + "/" + REMINDER_PACKAGE_MARKER, utf16);
    QCOMPARE(app_dirs::resolve(unpacked.path()).settings_dir, origin);
  }

  void diagnosticLinesListTheDirectory() {
    // Chinese characters and spaces in the directory and in an entry: Windows users have them.
    QTemporaryDir tmp;
    const QString dir = tmp.path() + "/定时 提醒";
    QVERIFY(QDir().mkdir(dir));
    touch(dir + "/freedom.ico");
    touch(dir + "/提醒 声音.mp3");
    touch(dir + "/.hidden");
    QVERIFY(QDir(dir).mkdir("sub"));
    touch(dir + "/sub/inner.txt");
    const auto lines = app_dirs::diagnostic_lines(dir);
    QCOMPARE(lines.size(), 3u);
    // Paths as the system writes them (backslashes on Windows), in UTF-8.
    const QString native = QDir::toNativeSeparators(dir);
    QCOMPARE(QString::fromStdString(lines[0]), "App directory: " + native);
    const QString files = QString::fromStdString(lines[1]);
    QVERIFY(files.startsWith("Files in app dir: [") && files.endsWith("]"));
    // The prefix "Files in app dir: [" is 19 characters long; taking 20 off the length drops the
    // closing bracket too. Sorting frees the comparison from the order of the listing.
    QStringList names = files.mid(19, files.size() - 20).split(", ");
    names.sort();
    // Entries of the directory itself, hidden ones and subdirectories too, but not their contents.
    QCOMPARE(names, (QStringList{"'.hidden'", "'freedom.ico'", "'sub'", "'提醒 声音.mp3'"}));
    QCOMPARE(QString::fromStdString(lines[2]),
             "Icon path: " + QDir::toNativeSeparators(dir + "/freedom.ico") + ", exists: True");
  }

  void diagnosticLinesForEmptyAndMissingDirectories() {
    QTemporaryDir tmp;
    auto lines = app_dirs::diagnostic_lines(tmp.path());
    QCOMPARE(lines[1], std::string("Files in app dir: []"));
    QCOMPARE(QString::fromStdString(lines[2]),
             "Icon path: " + QDir::toNativeSeparators(tmp.path() + "/freedom.ico") + ", exists: False");
    // A missing directory is told apart from an empty one, which gives "[]", and still yields the
    // icon line.
    lines = app_dirs::diagnostic_lines(tmp.path() + "/missing");
    QCOMPARE(lines[1], std::string("Files in app dir: Directory not found"));
    QVERIFY(lines[2].ends_with(", exists: False"));
  }
};

QTEST_APPLESS_MAIN(AppDirsTest)
#include "app_dirs_test.moc"
