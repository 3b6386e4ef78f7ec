#include "core/timed_wait.h"

#include <QTest>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using timed_wait::Clock;

class TimedWaitTest : public QObject {
  Q_OBJECT

 private slots:
  void waitsUntilTheDeadlineUnlessCancelled_data() {
    QTest::addColumn<int>("wait_ms");
    QTest::addColumn<int>("cancel_after_ms");  // -1: never, 0: before the wait begins
    QTest::addColumn<bool>("deadline_came");
    QTest::addColumn<int>("min_ms");
    QTest::addColumn<int>("max_ms");
    QTest::newRow("the deadline comes") << 300 << -1 << true << 300 << 3000;
    QTest::newRow("a deadline already past") << -50 << -1 << true << 0 << 1000;
    QTest::newRow("cancelled during an hour's wait") << 3'600'000 << 200 << false << 200 << 3000;
    QTest::newRow("cancelled before the wait") << 3'600'000 << 0 << false << 0 << 1000;
    QTest::newRow("cancelled after the deadline") << 100 << 1500 << true << 100 << 1400;
  }
  void waitsUntilTheDeadlineUnlessCancelled() {
    QFETCH(int, wait_ms);
    QFETCH(int, cancel_after_ms);
    QFETCH(bool, deadline_came);
    QFETCH(int, min_ms);
    QFETCH(int, max_ms);
    timed_wait::Cancellable wake;
    if (cancel_after_ms == 0) wake.cancel();
    // Taken before the canceller starts its count, so that a cancel can never seem to come early.
    const Clock::time_point start = Clock::now();
    std::thread canceller;
    if (cancel_after_ms > 0)
      canceller = std::thread([&wake, cancel_after_ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(cancel_after_ms));
        wake.cancel();
      });
    const bool came = wake.wait_until(start + std::chrono::milliseconds(wait_ms));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    if (canceller.joinable()) canceller.join();
    QCOMPARE(came, deadline_came);
    QVERIFY2(took >= min_ms && took <= max_ms, qPrintable(QString("took %1 ms").arg(took)));
    // Once cancelled, every later wait ends at once.
    if (cancel_after_ms >= 0) QVERIFY(!wake.wait_until(Clock::now() + 1h));
  }

  void longestIntervalDoesNotOverflow() {
    const auto longest = std::chrono::seconds(153'722'867LL * 60);
    QVERIFY(timed_wait::after(longest) > Clock::now() + std::chrono::hours(24 * 365 * 290));
    QCOMPARE(timed_wait::after(Clock::duration::max()), Clock::time_point::max());
  }
};

QTEST_MAIN(TimedWaitTest)
#include "timed_wait_test.moc"
