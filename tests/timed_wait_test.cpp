#include "core/timed_wait.h"

#include <QTest>
#include <chrono>
#include <condition_variable>
#include <mutex>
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
    // Ten seconds, which a loaded machine may stall a thread for; the delays asked of the program are
    // the benchmark's (bench/run). A wait that missed its end takes an hour.
    QTest::addColumn<int>("max_ms");
    QTest::newRow("the deadline comes") << 300 << -1 << true << 300 << 10'000;
    QTest::newRow("a deadline already past") << -50 << -1 << true << 0 << 10'000;
    QTest::newRow("cancelled during an hour's wait") << 3'600'000 << 200 << false << 200 << 10'000;
    QTest::newRow("cancelled before the wait") << 3'600'000 << 0 << false << 0 << 10'000;
    // The canceller counts to twice the limit, and cancels at once when the wait has ended: a wait
    // that waited for the cancel would take too long.
    QTest::newRow("cancelled after the deadline") << 100 << 20'000 << true << 100 << 10'000;
  }
  void waitsUntilTheDeadlineUnlessCancelled() {
    QFETCH(int, wait_ms);
    QFETCH(int, cancel_after_ms);
    QFETCH(bool, deadline_came);
    QFETCH(int, min_ms);
    QFETCH(int, max_ms);
    timed_wait::Cancellable wake;
    if (cancel_after_ms == 0) wake.cancel();
    std::mutex lock;
    std::condition_variable ended;
    bool wait_ended = false;
    // Taken before the canceller starts its count, so that a cancel can never seem to come early.
    const Clock::time_point start = Clock::now();
    std::thread canceller;
    if (cancel_after_ms > 0)
      canceller = std::thread([&, cancel_after_ms] {
        std::unique_lock<std::mutex> held(lock);
        ended.wait_for(held, std::chrono::milliseconds(cancel_after_ms), [&] { return wait_ended; });
        wake.cancel();
      });
    const bool came = wake.wait_until(start + std::chrono::milliseconds(wait_ms));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    {
      const std::lock_guard<std::mutex> held(lock);
      wait_ended = true;
    }
    ended.notify_one();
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
