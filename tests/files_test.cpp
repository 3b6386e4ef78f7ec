/*
 * Checks reading and writing of files on a POSIX system: what is refused, what survives a failed
 * save, and which bytes, mode and links remain afterwards. Each test builds its files in a
 * temporary directory, calls the files functions and then looks at the directory itself as well as
 * at the returned value. Calls that could block on a FIFO or an endless device go through
 * returns_promptly, with their results in shared memory. A full disk is imitated by FileSizeLimit,
 * which holds for the whole process while it lives.
 */
#include "system/files.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <csignal>
#include <future>
#include <thread>

#include "test_support.h"

using test_support::read_file;
using test_support::write_file;

namespace {

// 1 MiB, or 1048576 bytes. The rows about the limit are sized from it, so they follow when it
// changes.
constexpr qint64 limit = 1 << 20;

// Runs fn on a thread of its own; false when it has not returned within a few seconds (it is left
// behind then, blocked, so the test reports a failure instead of hanging).
template <typename F>
bool returns_promptly(F fn) {
  // Shared with the thread, which may outlive this call: a promise on the stack would be gone when
  // a late fn returns. For the same reason fn is copied, and must own or share whatever it uses,
  // never refer to the caller's locals.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([fn, done] {
    fn();
    done->set_value();
  }).detach();
  // The future comes from a promise, not from std::async, so destroying it does not wait for the
  // thread.
  return finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

// Writes beyond this many bytes fail in this process, as on a full disk (EFBIG instead of ENOSPC).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // By default this signal ends the process; ignored, it lets the write fail with an error that
    // the code under test can handle. It stays ignored after the destructor.
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit lim = saved_;
    // Lowers the soft limit alone. The hard limit stays, since an unprivileged process could not
    // raise it again and the destructor could not restore the old value.
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
};

// The permission bits of the file, following links, or -1 when there is none to ask, which equals
// no mode a test expects.
int mode(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Refers to the bytes without copying them, so the array must outlive the view.
std::string_view view(const QByteArray& bytes) { return {bytes.constData(), size_t(bytes.size())}; }

}  // namespace

class FilesTest : public QObject {
  Q_OBJECT

 private slots:
  void readsOnlyRegularFilesWithinTheLimit_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("readable");
    QTest::newRow("small regular file") << "regular" << true;
    QTest::newRow("link to a regular file") << "link to regular" << true;
    QTest::newRow("exactly the limit") << "at limit" << true;
    QTest::newRow("one byte over the limit") << "over limit" << false;
    QTest::newRow("10 GiB sparse file") << "sparse" << false;
    QTest::newRow("missing") << "missing" << false;
    QTest::newRow("FIFO without a writer") << "fifo" << false;
    QTest::newRow("link to a FIFO") << "link to fifo" << false;
    QTest::newRow("link to /dev/zero, which never ends") << "zero" << false;
    QTest::newRow("directory") << "directory" << false;
    QTest::newRow("dangling link") << "dangling" << false;
  }
  void readsOnlyRegularFilesWithinTheLimit() {
    QFETCH(QString, kind);
    QFETCH(bool, readable);
    QTemporaryDir tmp;
    const QString path = tmp.filePath("file");
    const QByteArray content = kind == "at limit"     ? QByteArray(limit, 'x')
                               : kind == "over limit" ? QByteArray(limit + 1, 'x')
                                                      : QByteArray("{\"interval_minutes\": 5}");
    const QByteArray native = QFile::encodeName(path);
    if (kind == "regular" || kind == "at limit" || kind == "over limit") {
      write_file(path, content);
    } else if (kind == "link to regular") {
      write_file(tmp.filePath("target"), content);
      QVERIFY(QFile::link(tmp.filePath("target"), path));
    } else if (kind == "sparse") {
      write_file(path, content);
      // Lengthens the file to 10737418240 bytes without writing them, so it takes hardly any disk
      // space but is far over the limit.
      QCOMPARE(::truncate(native.constData(), 10LL << 30), 0);
    } else if (kind == "fifo") {
      // Opening a FIFO for reading normally waits for a writer, and none ever comes here.
      QCOMPARE(::mkfifo(native.constData(), 0600), 0);
    } else if (kind == "link to fifo") {
      QCOMPARE(::mkfifo(QFile::encodeName(tmp.filePath("fifo")).constData(), 0600), 0);
      QVERIFY(QFile::link(tmp.filePath("fifo"), path));
    } else if (kind == "zero") {
      QVERIFY(QFile::link("/dev/zero", path));
    } else if (kind == "directory") {
      QVERIFY(QDir(tmp.path()).mkdir("file"));
    } else if (kind == "dangling") {
      QVERIFY(QFile::link(tmp.filePath("gone"), path));
    }

    // Being regular does not depend on size: "over limit" and "sparse" are regular files although
    // reading them is refused. Links count as what they lead to.
    QCOMPARE(files::is_regular(path), readable || kind.contains("limit") || kind == "sparse");
    // Shared, so that a read still blocked after the test has failed writes into memory that
    // exists. The result may be looked at once returns_promptly has given true, because the thread
    // is then done with it.
    auto result = std::make_shared<std::optional<QByteArray>>();
    QVERIFY(returns_promptly([path, result] { *result = files::read_regular(path, limit); }));
    QCOMPARE(result->has_value(), readable);
    if (readable) QCOMPARE(**result, content);
  }

  void replacesTheFileWholeKeepingItsLinkAndMode() {
    QTemporaryDir tmp;
    const QString target = tmp.filePath("target.json");
    const QString link = tmp.filePath("reminder_config.json");
    write_file(target, "{\n  \"interval_minutes\": 30,\n  \"other\": true\n}");
    QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0600), 0);
    QVERIFY(QFile::link(target, link));
    // Saved through the link: the new bytes must land in the target, with the link still a link
    // and the mode still 0600.
    QVERIFY(files::write_whole(link, "{\n  \"interval_minutes\": 5\n}", limit));
    QCOMPARE(read_file(target), QByteArray("{\n  \"interval_minutes\": 5\n}"));
    QCOMPARE(QFileInfo(link).symLinkTarget(), target);
    QCOMPARE(mode(target), 0600);
    // The target and the link, and no temporary file left over.
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::System | QDir::Hidden).size(), 2);
  }

  // The disk fills up before the new bytes are all written: the old file stays byte for byte.
  void fullDiskKeepsTheOldFile_data() {
    QTest::addColumn<bool>("in_place");
    QTest::addColumn<qint64>("old_size");
    QTest::addColumn<qint64>("new_size");
    QTest::addColumn<qint64>("room");  // the most bytes a file may hold
    QTest::newRow("new file: disk full at once") << false << qint64(30) << qint64(40) << qint64(0);
    QTest::newRow("new file: disk full half-way") << false << qint64(3000) << qint64(40000) << qint64(20000);
    // The old 30 bytes fit and the new 5000 do not: the write can get as far as byte 4096, so a
    // rewrite that had begun must be undone.
    QTest::newRow("in place: grows past a full disk") << true << qint64(30) << qint64(5000) << qint64(4096);
    QTest::newRow("in place: large file grows past a full disk")
        << true << qint64(40000) << qint64(70000) << qint64(65536);
  }
  void fullDiskKeepsTheOldFile() {
    QFETCH(bool, in_place);
    QFETCH(qint64, old_size);
    QFETCH(qint64, new_size);
    QFETCH(qint64, room);
    QTemporaryDir tmp;
    const QString path = tmp.filePath("reminder_config.json");
    // The characters around the filling number 9, seven before it and two after, so a size of 30
    // takes 21 letters. Different letters for old and new show up any mixture of the two.
    const QByteArray old_bytes = "{\"a\": \"" + QByteArray(old_size - 9, 'o') + "\"}";
    const QByteArray new_bytes = "{\"a\": \"" + QByteArray(new_size - 9, 'n') + "\"}";
    write_file(path, old_bytes);
    bool saved = true;
    {
      // Confined to the save, because the limit also holds for the test's own output when that
      // goes to a file.
      FileSizeLimit full{rlim_t(room)};
      saved = in_place ? files::write_in_place(path, view(new_bytes), limit)
                       : files::write_whole(path, view(new_bytes), limit);
    }
    QVERIFY(!saved);
    QCOMPARE(read_file(path), old_bytes);
    // The failed save leaves no partly written file beside the old one.
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
  }

  void inPlaceRewriteEndsWithExactlyTheNewBytes_data() {
    QTest::addColumn<QByteArray>("old_bytes");
    QTest::addColumn<QByteArray>("new_bytes");
    QTest::newRow("longer") << QByteArray("{}") << QByteArray("{\n  \"interval_minutes\": 45\n}");
    // Here the old bytes reach past the new ones, so the file has to be cut to the new length or a
    // tail of the old text would remain.
    QTest::newRow("shorter") << QByteArray("{\n  \"interval_minutes\": 45,\n  \"x\": 1\n}")
                             << QByteArray("{\n  \"interval_minutes\": 5\n}");
    QTest::newRow("same length") << QByteArray("{\n  \"interval_minutes\": 30\n}")
                                 << QByteArray("{\n  \"interval_minutes\": 45\n}");
    QTest::newRow("empty before") << QByteArray() << QByteArray("{\n  \"interval_minutes\": 45\n}");
    // The limit does not stop a rewrite because of the old content: 1048586 bytes, too many for
    // read_regular, are still replaced.
    QTest::newRow("old file over the read limit")
        << QByteArray(limit + 10, '[') << QByteArray("{\n  \"interval_minutes\": 45\n}");
  }
  void inPlaceRewriteEndsWithExactlyTheNewBytes() {
    QFETCH(QByteArray, old_bytes);
    QFETCH(QByteArray, new_bytes);
    QTemporaryDir tmp;
    const QString path = tmp.filePath("reminder_config.json");
    write_file(path, old_bytes);
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    QVERIFY(files::write_in_place(path, view(new_bytes), limit));
    QCOMPARE(read_file(path), new_bytes);
    QCOMPARE(mode(path), 0640);
  }

  void neverWritesWhatIsNotARegularFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing: not created") << "missing";
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("link to a FIFO") << "link to fifo";
    QTest::newRow("directory") << "directory";
  }
  void neverWritesWhatIsNotARegularFile() {
    QFETCH(QString, kind);
    QTemporaryDir tmp;
    const QString path = tmp.filePath("reminder_config.json");
    const QString fifo = tmp.filePath("fifo");
    if (kind.contains("fifo")) QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // For "fifo" the FIFO itself is moved to the path; for "link to fifo" it stays where it is and
    // the path leads to it.
    if (kind == "fifo") QVERIFY(QFile::rename(fifo, path));
    if (kind == "link to fifo") QVERIFY(QFile::link(fifo, path));
    if (kind == "directory") QVERIFY(QDir(tmp.path()).mkdir("reminder_config.json"));
    // Starts as true, so the check below passes only if the call itself reported failure.
    auto saved = std::make_shared<bool>(true);
    // Opening a FIFO for writing can wait for a reader just as reading waits for a writer, hence
    // the time limit here too.
    QVERIFY(returns_promptly([saved, path] { *saved = files::write_in_place(path, "{}", limit); }));
    QVERIFY(!*saved);
    QCOMPARE(QFileInfo(path).exists(), kind != "missing");
    // This follows links, so it also shows that a link to the FIFO has not become a link to a
    // file.
    QVERIFY(!QFileInfo(path).isFile());
    // Nor is it replaced by a new file (a link to a device would lose the device).
    if (kind != "missing") {
      QVERIFY(returns_promptly([saved, path] { *saved = files::write_whole(path, "{}", limit); }));
      QVERIFY(!*saved);
      QVERIFY(!QFileInfo(path).isFile());
      if (kind == "link to fifo") QCOMPARE(QFileInfo(path).symLinkTarget(), fifo);
    }
  }
};

QTEST_MAIN(FilesTest)
#include "files_test.moc"
