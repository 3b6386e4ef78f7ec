#include "system/platform.h"

#include <SDL.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <thread>

class PlatformTest : public QObject {
  Q_OBJECT

 private slots:
  // The clip lives in the program's directory, which users put under names like these.
  void sdlOpensFilesUnderChineseNamesWithSpaces_data() {
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("file");
    QTest::newRow("plain") << "plain"
                           << "ready_go.mp3";
    QTest::newRow("chinese directory with a space") << "定时 提醒器"
                                                    << "ready_go.mp3";
    QTest::newRow("chinese file name") << "sounds"
                                       << "准备 开始.mp3";
  }
  void sdlOpensFilesUnderChineseNamesWithSpaces() {
    QFETCH(QString, dir);
    QFETCH(QString, file);
    QTemporaryDir tmp;
    QVERIFY(QDir(tmp.path()).mkdir(dir));
    const QString path = tmp.path() + "/" + dir + "/" + file;
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write("ID3"), 3);
    f.close();

    SDL_RWops* rw = SDL_RWFromFile(platform::sdl_file_name(path).constData(), "rb");
    QVERIFY2(rw, SDL_GetError());
    char head[3] = {};
    QCOMPARE(SDL_RWread(rw, head, 1, 3), size_t{3});
    SDL_RWclose(rw);
    QCOMPARE(QByteArray(head, 3), QByteArray("ID3"));
  }

  // The sound output waits on one wake-up for clip after clip: sent, it stays sent until reset, and
  // a reset one wakes again at the next send.
  void wakeUpStaysSentUntilReset() {
    platform::WakeUp wake_up;
    wake_up.reset();  // nothing sent yet: nothing to clear
    QVERIFY(!wake_up.wait(0));
    wake_up.send();
    QVERIFY(wake_up.wait(0));
    QVERIFY(wake_up.wait(0));
    wake_up.reset();
    QVERIFY(!wake_up.wait(50));
    std::thread sender([&wake_up] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      wake_up.send();
    });
    const bool woken = wake_up.wait(10'000);  // from another thread, while waiting
    sender.join();
    QVERIFY(woken);
  }
};

QTEST_APPLESS_MAIN(PlatformTest)
#include "platform_test.moc"
