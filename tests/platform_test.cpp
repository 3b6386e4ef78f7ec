#include "system/platform.h"

#include <SDL.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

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
};

QTEST_APPLESS_MAIN(PlatformTest)
#include "platform_test.moc"
