// Schedules over whole minutes, run under libfaketime at sixty times speed: every duration below
// is in (fast) program time, a minute passing in about a real second. The resource directory has
// no clip, so each alert is one beep and one dialog.

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "app_fixture.h"

using namespace fixture;

namespace {

constexpr int second = 1000;  // ms of program time

int threads() {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("Threads:")) return line.mid(8).trimmed().toInt();
  return -1;
}

void start(ReminderApp& app, const char* minutes) {
  app.view().interval_entry->setText(QString::fromLatin1(minutes));
  app.toggle_reminder();
  QVERIFY(app.is_running());
}

}  // namespace

class ScheduleTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { fake_beep::reset(); }

  void firstAlertComesOneIntervalAfterStartThenEveryInterval() {
    // Two-minute intervals: half a minute of program time is half a real second of margin.
    AppDir dir;
    auto app = start_app(dir);
    start(*app, "2");
    QTest::qWait(90 * second);
    QCOMPARE(fake_beep::count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(fake_beep::count(), 1, 60 * second);
    QTRY_COMPARE(open_alert_dialogs(), 1);
    // Left unanswered, the next alert still comes on time, with a dialog of its own.
    QTest::qWait(90 * second);
    QCOMPARE(fake_beep::count(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(fake_beep::count(), 2, 60 * second);
    QTRY_COMPARE(open_alert_dialogs(), 2);
    while (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
      box->button(QMessageBox::Yes)->click();
    QVERIFY(app->is_running());
  }

  void onlyTheNewestScheduleFires_data() {
    QTest::addColumn<bool>("stop_by_dialog");
    QTest::newRow("stopped with the button") << false;
    QTest::newRow("stopped by answering No") << true;
  }
  void onlyTheNewestScheduleFires() {
    QFETCH(bool, stop_by_dialog);
    AppDir dir;
    auto app = start_app(dir);
    start(*app, "2");
    QTest::qWait(20 * second);
    if (stop_by_dialog) {
      SeenBox seen;
      answer_next_box(QMessageBox::No, &seen);
      app->test_reminder();
      QTRY_VERIFY(seen.answered);
      fake_beep::reset();
    } else {
      app->toggle_reminder();
    }
    QVERIFY(!app->is_running());
    // Several Stops and Starts within the first interval; the last Start comes at about one minute.
    for (int i = 0; i < 3; ++i) {
      start(*app, "2");
      QTest::qWait(10 * second);
      app->toggle_reminder();
    }
    QTest::qWait(10 * second);
    start(*app, "2");
    // The first schedule's two minutes run out half-way through this wait: nothing fires then.
    QTest::qWait(90 * second);
    QCOMPARE(fake_beep::count(), 0);
    QCOMPARE(open_alert_dialogs(), 0);
    // The last schedule fires once, one full interval after its own Start.
    QTRY_COMPARE_WITH_TIMEOUT(fake_beep::count(), 1, 60 * second);
    QTest::qWait(30 * second);
    QCOMPARE(fake_beep::count(), 1);
    QCOMPARE(open_alert_dialogs(), 1);
  }

  void stoppedWorkersEndAtOnce() {
    AppDir dir;
    auto app = start_app(dir);
    const int before = threads();
    // Ten hours each: a worker that slept out its interval would outlive this test.
    for (int i = 0; i < 200; ++i) {
      start(*app, "600");
      app->toggle_reminder();
    }
    QTRY_VERIFY_WITH_TIMEOUT(threads() <= before, 60 * second);
    // Stopped as the question's No stops it.
    start(*app, "600");
    const int running = threads();
    app->stop_reminder();
    QTRY_VERIFY_WITH_TIMEOUT(threads() < running, 60 * second);
  }

  void noToAnEarlierDialogStopsTheScheduleRunningNow() {
    AppDir dir;
    auto app = start_app(dir);
    start(*app, "1");
    QTRY_COMPARE_WITH_TIMEOUT(open_alert_dialogs(), 1, 70 * second);
    auto* earlier = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    QVERIFY(earlier);
    // A new schedule starts while the earlier alert's question is still open.
    app->toggle_reminder();
    start(*app, "2");
    const auto current = app->view().current_worker;
    earlier->button(QMessageBox::No)->click();
    QVERIFY(!app->is_running());
    QCOMPARE(app->view().status_label->text(), QStringLiteral("状态: 已停止"));
    QCOMPARE(app->view().current_worker, current);
    fake_beep::reset();
    QTest::qWait(150 * second);
    QCOMPARE(fake_beep::count(), 0);
  }
};

QTEST_MAIN(ScheduleTest)
#include "schedule_test.moc"
