#include "foundation/Cancellation.h"
#include "foundation/AsyncQueue.h"
#include "support/TestMain.h"

#include <QCoroTask>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace kestrelune;
using namespace std::chrono_literals;

namespace {

// Long enough that a test only passes when the wait is cut short.
constexpr auto anHour = std::chrono::milliseconds(std::chrono::hours(1));

class Emitter : public QObject {
    Q_OBJECT

Q_SIGNALS:
    void fired(int value);
};

enum class SignalOutcome { emitted, senderDestroyed, cancelled };

enum class TaskEnding { completes, fails, isCancelled };

// A coroutine function rather than a lambda: a detached task outlives any temporary lambda object.
QCoro::Task<void> endAfterAWait(TaskEnding ending, std::shared_ptr<bool> reachedEnd)
{
    co_await sleepFor(1ms, CancellationToken {});
    *reachedEnd = true;
    if (ending == TaskEnding::fails) {
        throw std::runtime_error("disk full");
    }
    if (ending == TaskEnding::isCancelled) {
        throw CancelledError();
    }
}

// QCoro::waitFor never returns from a task that throws, so the failure is caught inside a coroutine.
template <typename T> QCoro::Task<bool> endsCancelled(QCoro::Task<T> task)
{
    try {
        co_await task;
    } catch (const CancelledError &) {
        co_return true;
    }
    co_return false;
}

} // namespace

class CancellationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void callbacksRunOnceForEveryCopyOfTheToken()
    {
        CancellationToken token;
        CancellationToken copy = token;
        int calls = 0;
        int unregisteredCalls = 0;
        const auto registration = token.onCancel([&calls] { ++calls; });
        {
            const auto dropped = token.onCancel([&unregisteredCalls] { ++unregisteredCalls; });
        }
        QVERIFY(!token.isCancelled());
        token.throwIfCancelled();

        copy.cancel();
        copy.cancel();
        QVERIFY(token.isCancelled());
        QCOMPARE(calls, 1);
        QCOMPARE(unregisteredCalls, 0);
        QVERIFY_THROWS_EXCEPTION(CancelledError, token.throwIfCancelled());

        int lateCalls = 0;
        const auto late = token.onCancel([&lateCalls] { ++lateCalls; });
        QCOMPARE(lateCalls, 1);
        QVERIFY(CancellationToken() != token);
    }

    void sleepEndsAfterItsDuration()
    {
        CancellationToken token;
        QCoro::waitFor(sleepFor(5ms, token));
        QVERIFY(!token.isCancelled());
    }

    void sleepWakesAtOnceWhenCancelled()
    {
        bool sawCancellation = false;
        TaskHandle handle([&sawCancellation](CancellationToken token) -> QCoro::Task<void> {
            try {
                co_await sleepFor(anHour, token);
            } catch (const CancelledError &) {
                sawCancellation = true;
                throw;
            }
        });
        QVERIFY(!handle.isFinished());
        QTimer::singleShot(0, [&handle] { handle.cancel(); });
        QTRY_VERIFY(handle.isFinished());
        QVERIFY(sawCancellation);
        QVERIFY(handle.isCancelled());
    }

    void sleepWithCancelledTokenThrowsWithoutWaiting()
    {
        CancellationToken token;
        token.cancel();
        QVERIFY(QCoro::waitFor(endsCancelled(sleepFor(anHour, token))));
    }

    void cancellationFromAnotherThreadResumesOnTheWaitingThread()
    {
        CancellationToken token;
        QThread *resumedOn = nullptr;
        TaskHandle handle(
            [&resumedOn](CancellationToken token) -> QCoro::Task<void> {
                try {
                    co_await sleepFor(anHour, token);
                } catch (const CancelledError &) {
                    resumedOn = QThread::currentThread();
                }
            },
            token);
        std::unique_ptr<QThread> canceller(QThread::create([token]() mutable { token.cancel(); }));
        canceller->start();
        QVERIFY(canceller->wait(5000));
        QTRY_VERIFY(handle.isFinished());
        QCOMPARE(resumedOn, QThread::currentThread());
    }

    void waitForSignalEndsWithTheFirstOutcome_data()
    {
        QTest::addColumn<SignalOutcome>("outcome");
        QTest::newRow("signal emitted") << SignalOutcome::emitted;
        QTest::newRow("sender destroyed") << SignalOutcome::senderDestroyed;
        QTest::newRow("token cancelled") << SignalOutcome::cancelled;
    }

    void waitForSignalEndsWithTheFirstOutcome()
    {
        QFETCH(SignalOutcome, outcome);
        auto emitter = std::make_unique<Emitter>();
        std::optional<bool> result;
        bool cancelled = false;
        TaskHandle handle([&, sender = emitter.get()](CancellationToken token) -> QCoro::Task<void> {
            try {
                result = co_await waitForSignal(sender, &Emitter::fired, token);
            } catch (const CancelledError &) {
                cancelled = true;
            }
        });
        switch (outcome) {
        case SignalOutcome::emitted:
            Q_EMIT emitter->fired(1);
            break;
        case SignalOutcome::senderDestroyed:
            emitter.reset();
            break;
        case SignalOutcome::cancelled:
            handle.cancel();
            break;
        }
        // The waiter is resumed from the event loop, never from inside the emission or cancel().
        QVERIFY(!handle.isFinished());
        QTRY_VERIFY(handle.isFinished());
        QCOMPARE(cancelled, outcome == SignalOutcome::cancelled);
        if (outcome != SignalOutcome::cancelled) {
            QCOMPARE(result, std::optional<bool>(outcome == SignalOutcome::emitted));
        }
    }

    void waitForSignalFromAnotherThreadResumesOnTheWaitingThread()
    {
        QThread worker;
        Emitter emitter;
        emitter.moveToThread(&worker);
        worker.start();
        QThread *resumedOn = nullptr;
        TaskHandle handle([&](CancellationToken token) -> QCoro::Task<void> {
            if (co_await waitForSignal(&emitter, &Emitter::fired, token)) {
                resumedOn = QThread::currentThread();
            }
        });
        QMetaObject::invokeMethod(&emitter, [&emitter] { Q_EMIT emitter.fired(7); });
        QTRY_VERIFY(handle.isFinished());
        QCOMPARE(resumedOn, QThread::currentThread());
        worker.quit();
        QVERIFY(worker.wait(5000));
    }

    void handleCanBeAwaitedBeforeAndAfterTheTaskEnds()
    {
        int steps = 0;
        TaskHandle handle([&steps](CancellationToken token) -> QCoro::Task<void> {
            co_await sleepFor(5ms, token);
            ++steps;
        });
        QVERIFY(!handle.isFinished());
        auto firstWaiter = handle.finished();
        QCoro::waitFor(handle.finished());
        QCOMPARE(steps, 1);
        QVERIFY(handle.isFinished());
        QCoro::waitFor(firstWaiter);
        QCoro::waitFor(handle.finished());

        TaskHandle synchronous([](CancellationToken) -> QCoro::Task<void> { co_return; });
        QVERIFY(synchronous.isFinished());
        QCoro::waitFor(synchronous.finished());
        QCoro::waitFor(TaskHandle().finished());
    }

    void cancelledTokenNeverStartsTheTask()
    {
        CancellationToken token;
        token.cancel();
        bool started = false;
        TaskHandle handle(
            [&started](CancellationToken) -> QCoro::Task<void> {
                started = true;
                co_return;
            },
            token);
        QVERIFY(handle.isFinished());
        QVERIFY(handle.isCancelled());
        QCoro::waitFor(handle.finished());
        QVERIFY(!started);
    }

    void destroyingTheHandleLeavesTheTaskRunning()
    {
        auto completed = std::make_shared<bool>(false);
        auto handle = std::make_optional<TaskHandle>([completed](CancellationToken token) -> QCoro::Task<void> {
            co_await sleepFor(5ms, token);
            *completed = true;
        });
        auto ending = handle->finished();
        handle.reset();
        QCoro::waitFor(ending);
        QVERIFY(*completed);
    }

    void taskFailureIsLoggedNotThrown()
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("task ended with an error.*disk full")));
        TaskHandle handle([](CancellationToken token) -> QCoro::Task<void> {
            co_await sleepFor(1ms, token);
            throw std::runtime_error("disk full");
        });
        QCoro::waitFor(handle.finished());
        QVERIFY(handle.isFinished());
    }

    void detachedTaskRunsToItsEndAndKeepsItsFailure_data()
    {
        QTest::addColumn<TaskEnding>("ending");
        QTest::addColumn<bool>("logged");
        QTest::newRow("completes") << TaskEnding::completes << false;
        QTest::newRow("fails") << TaskEnding::fails << true;
        QTest::newRow("is cancelled") << TaskEnding::isCancelled << false;
    }

    void detachedTaskRunsToItsEndAndKeepsItsFailure()
    {
        QFETCH(TaskEnding, ending);
        QFETCH(bool, logged);
        if (logged) {
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(QStringLiteral("task ended with an error.*disk full")));
        } else {
            QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        }
        const auto reachedEnd = std::make_shared<bool>(false);
        startDetached(endAfterAWait(ending, reachedEnd));
        QVERIFY(!*reachedEnd);
        QTRY_VERIFY(*reachedEnd);
    }

    void queueDeliversValuesInOrder()
    {
        AsyncQueue<int> queue;
        queue.push(1);
        CancellationToken token;
        QCOMPARE(QCoro::waitFor(queue.receive(token)), 1);

        QList<int> received;
        TaskHandle consumer([&](CancellationToken token) -> QCoro::Task<void> {
            while (received.size() < 3) {
                received.append(co_await queue.receive(token));
            }
        });
        QTimer::singleShot(0, [&queue] {
            queue.push(2);
            queue.push(3);
            queue.push(4);
        });
        QCoro::waitFor(consumer.finished());
        QCOMPARE(received, (QList<int> { 2, 3, 4 }));
        QVERIFY(queue.isEmpty());
    }

    void cancelledReceiveLosesNoValue()
    {
        AsyncQueue<QString> queue;
        bool cancelled = false;
        TaskHandle waiting([&](CancellationToken token) -> QCoro::Task<void> {
            try {
                const auto unexpected = co_await queue.receive(token);
                Q_UNUSED(unexpected);
            } catch (const CancelledError &) {
                cancelled = true;
            }
        });
        waiting.cancel();
        queue.push(QStringLiteral("kept"));
        QCoro::waitFor(waiting.finished());
        QVERIFY(cancelled);
        QCOMPARE(queue.size(), std::size_t(1));
        QCOMPARE(queue.tryReceive(), std::optional<QString>(QStringLiteral("kept")));
        QCOMPARE(queue.tryReceive(), std::nullopt);
    }

    void destroyingTheQueueEndsWaitingReceives()
    {
        auto queue = std::make_unique<AsyncQueue<int>>();
        auto receiving = queue->receive(CancellationToken());
        queue.reset();
        QVERIFY(QCoro::waitFor(endsCancelled(std::move(receiving))));
    }
};

KESTRELUNE_TEST_CLASS(CancellationTest)

#include "CancellationTest.moc"
