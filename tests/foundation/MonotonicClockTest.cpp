#include "foundation/MonotonicClock.h"
#include "support/ManualClock.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"

#include <QTest>
#include <QTimer>

using namespace kestrelune;
using namespace std::chrono_literals;

namespace {

QCoro::Task<void> sleepThenRecord(
    MonotonicClock &clock, std::chrono::milliseconds duration, CancellationToken token, QList<int> &woken, int name)
{
    co_await clock.sleep(duration, std::move(token));
    woken.append(name);
}

QCoro::Task<void> sleepNotingCancellation(MonotonicClock &clock, CancellationToken token, bool &cancelled)
{
    try {
        co_await clock.sleep(100ms, std::move(token));
    } catch (const CancelledError &) {
        cancelled = true;
    }
}

} // namespace

class MonotonicClockTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void systemSleepEndsAfterItsDuration()
    {
        const auto clock = MonotonicClock::system();
        const auto start = clock->now();
        test::waitForTask(clock->sleep(30ms, {}));
        QVERIFY(clock->now() - start >= 30ms);
    }

    void systemSleepEndsAtOnceWhenCancelled()
    {
        const auto clock = MonotonicClock::system();
        CancellationToken token;
        QTimer::singleShot(10ms, [token]() mutable { token.cancel(); });
        const auto start = clock->now();
        QVERIFY_THROWS_EXCEPTION(CancelledError, test::waitForTask(clock->sleep(60000ms, token)));
        QVERIFY(clock->now() - start < 30000ms);
    }

    void manualClockWakesSleepsInDeadlineOrder()
    {
        test::ManualClock clock;
        QList<int> woken;
        auto late = sleepThenRecord(clock, 300ms, {}, woken, 3);
        auto early = sleepThenRecord(clock, 100ms, {}, woken, 1);
        auto middle = sleepThenRecord(clock, 200ms, {}, woken, 2);
        clock.advance(99ms);
        QVERIFY(woken.isEmpty());
        clock.advance(201ms);
        QCOMPARE(woken, (QList<int> { 1, 2, 3 }));
        QCOMPARE(clock.now(), 300ms);
    }

    void manualClockSleepThrowsWhenCancelled()
    {
        test::ManualClock clock;
        CancellationToken token;
        bool cancelled = false;
        auto task = sleepNotingCancellation(clock, token, cancelled);
        QCOMPARE(clock.pendingSleeps(), 1);
        token.cancel();
        QCOMPARE(clock.pendingSleeps(), 0);
        QTRY_VERIFY(cancelled);
        clock.advance(200ms);
    }
};

KESTRELUNE_TEST_CLASS(MonotonicClockTest)
#include "MonotonicClockTest.moc"
