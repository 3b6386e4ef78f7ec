// Schedules over whole minutes, run under libfaketime at sixty times speed: every duration below
// is in (fast) program time, a minute passing in about a real second. The resource directory has
// no clip, so each alert is one beep and one dialog.
//
// A loaded two-core machine may stall the test or the program for seconds, which are minutes here.
// So no check rests on when the test happens to look: each beep's own time is checked, never early
// to the millisecond and late by at most `late`; intervals are long enough for the test's own steps
// within them; a wait for an event gives it a real minute more than it needs.

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <chrono>

#include "app_fixture.h"

using namespace fixture;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;  // the program's clock, sped up with it

constexpr int second = 1000;  // ms of program time
// Ten real seconds: room for the test's steps within an interval, and longer than `late`, so that an
// alert one interval late is caught.
constexpr std::chrono::minutes interval{10};
constexpr const char* interval_text = "10";
constexpr int interval_ms = int(std::chrono::milliseconds(interval).count());
// How late an alert may come on a loaded machine (five real seconds); the delays asked for are the
// benchmark's (bench/run).
constexpr Clock::duration late = 5min;
constexpr int real_minute = 60 * 60 * second;  // beyond what a wait for an event should ever need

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

// Empty when a beep at `beep` came one interval after `from`, not a millisecond early and at most
// `late` after; otherwise what it was.
QByteArray off_time(Clock::time_point beep, Clock::time_point from) {
  const auto after = beep - from;
  if (after >= interval && after <= interval + late) return {};
  return "a beep " + QByteArray::number(std::chrono::duration<double>(after).count(), 'f', 3) +
         " program seconds after its start, for an interval of " +
         QByteArray::number(std::chrono::duration<double>(interval).count(), 'f', 0);
}

}  // namespace

class ScheduleTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { fake_beep::reset(); }

  void firstAlertComesOneIntervalAfterStartThenEveryInterval() {
    AppDir dir;
    auto app = start_app(dir);
    const auto started = Clock::now();
    start(*app, interval_text);
    QTRY_VERIFY_WITH_TIMEOUT(fake_beep::count() >= 1, interval_ms + real_minute);
    QTRY_COMPARE_WITH_TIMEOUT(open_alert_dialogs(), fake_beep::count(), real_minute);
    // Left unanswered, the next alert still comes on time, with a dialog of its own.
    QTRY_VERIFY_WITH_TIMEOUT(fake_beep::count() >= 2, interval_ms + real_minute);
    QTRY_COMPARE_WITH_TIMEOUT(open_alert_dialogs(), fake_beep::count(), real_minute);
    const auto beeps = fake_beep::times();
    const QByteArray first = off_time(beeps[0], started);
    QVERIFY2(first.isEmpty(), first.constData());
    const QByteArray next = off_time(beeps[1], beeps[0]);
    QVERIFY2(next.isEmpty(), next.constData());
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
    start(*app, interval_text);
    QTest::qWait(20 * second);
    if (stop_by_dialog) {
      SeenBox seen;
      answer_next_box(QMessageBox::No, &seen);
      app->test_reminder();
      QTRY_VERIFY_WITH_TIMEOUT(seen.answered, real_minute);
      fake_beep::reset();
    } else {
      app->toggle_reminder();
    }
    QVERIFY(!app->is_running());
    // Several Stops and Starts within the first interval; the last Start comes about a minute later.
    for (int i = 0; i < 3; ++i) {
      start(*app, interval_text);
      QTest::qWait(10 * second);
      app->toggle_reminder();
    }
    QTest::qWait(10 * second);
    const auto last_start = Clock::now();
    start(*app, interval_text);
    // The earlier schedules' intervals run out first, the first one's a minute before this one's:
    // nothing fires then. The last schedule fires one full interval after its own Start.
    QTRY_VERIFY_WITH_TIMEOUT(fake_beep::count() >= 1, interval_ms + real_minute);
    QTest::qWait(30 * second);
    const auto beeps = fake_beep::times();
    const QByteArray first = off_time(beeps[0], last_start);
    QVERIFY2(first.isEmpty(), first.constData());
    // And once: a later beep is its next alert, an interval later (the test may have been stalled).
    for (std::size_t i = 1; i < beeps.size(); ++i) QVERIFY(beeps[i] - beeps[i - 1] >= interval);
    QTRY_COMPARE_WITH_TIMEOUT(open_alert_dialogs(), int(beeps.size()), real_minute);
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
    // A real minute is an hour here, still far below the ten hours a worker would sleep.
    QTRY_VERIFY_WITH_TIMEOUT(threads() <= before, real_minute);
    // Stopped as the question's No stops it.
    start(*app, "600");
    const int running = threads();
    app->stop_reminder();
    QTRY_VERIFY_WITH_TIMEOUT(threads() < running, real_minute);
  }

  void noToAnEarlierDialogStopsTheScheduleRunningNow() {
    AppDir dir;
    auto app = start_app(dir);
    // Long enough that its next alert cannot come while the test answers this one.
    start(*app, interval_text);
    QTRY_COMPARE_WITH_TIMEOUT(open_alert_dialogs(), 1, interval_ms + real_minute);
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
