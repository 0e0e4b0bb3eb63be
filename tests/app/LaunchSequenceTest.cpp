#include "app/LaunchSequence.h"
#include "foundation/Cancellation.h"
#include "support/TestMain.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace {

// Counts the turns of the event loop as a timer due every millisecond sees them, as the window's
// animations and the bench's stall watch do.
class TurnCounter {
public:
    TurnCounter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { ++m_turns; });
        m_timer.start();
    }

    [[nodiscard]] int turns() const { return m_turns; }

    // Whether that many more turns went by in time.
    [[nodiscard]] bool letPass(int count) const
    {
        const int until = m_turns + count;
        return QTest::qWaitFor([this, until] { return m_turns >= until; });
    }

private:
    QTimer m_timer;
    int m_turns = 0;
};

QCoro::Task<void> untilTimeout(QTimer *timer)
{
    static_cast<void>(co_await waitForSignal(timer, &QTimer::timeout, CancellationToken {}));
}

} // namespace

class LaunchSequenceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Between two steps the event loop takes a turn in which its due timers run, as the window's
    // painting and input are handled: a step never shares a turn with the one before it.
    void runsEachStepInOrderInATurnOfItsOwn()
    {
        const TurnCounter counter;
        LaunchSequence sequence;
        QList<int> order;
        QList<int> turnsSeen;
        for (int step = 0; step < 6; ++step) {
            sequence.then([&, step] {
                order.append(step);
                turnsSeen.append(counter.turns());
                // Long enough for the timer to be due again, as a launch step is.
                QElapsedTimer running;
                running.start();
                while (running.elapsed() < 3) { }
            });
        }
        sequence.start();
        QTRY_COMPARE(order.size(), 6);
        QCOMPARE(order, QList<int>({ 0, 1, 2, 3, 4, 5 }));
        for (int step = 1; step < turnsSeen.size(); ++step) {
            QVERIFY2(turnsSeen.at(step) > turnsSeen.at(step - 1),
                qPrintable(u"steps %1 and %2 ran in one turn"_s.arg(step - 1).arg(step)));
        }
    }

    void anAwaitedStepHoldsTheStepsAfterIt_data()
    {
        QTest::addColumn<bool>("sequenceEndsFirst");
        QTest::addColumn<QStringList>("ranInTheEnd");
        QTest::newRow("until its task ends") << false << QStringList { u"first"_s, u"awaited"_s, u"last"_s };
        // As when the application ends while the keyring is still asked.
        QTest::newRow("dropped with the sequence") << true << QStringList { u"first"_s, u"awaited"_s };
    }

    void anAwaitedStepHoldsTheStepsAfterIt()
    {
        QFETCH(bool, sequenceEndsFirst);
        QFETCH(QStringList, ranInTheEnd);
        const TurnCounter counter;
        QTimer release;
        release.setSingleShot(true);
        release.setInterval(0);
        auto sequence = std::make_unique<LaunchSequence>();
        QStringList ran;
        sequence->then([&ran] { ran.append(u"first"_s); })
            .thenAwait([&ran, &release] {
                ran.append(u"awaited"_s);
                return untilTimeout(&release);
            })
            .then([&ran] { ran.append(u"last"_s); });
        sequence->start();
        QTRY_COMPARE(ran, QStringList({ u"first"_s, u"awaited"_s }));
        QVERIFY(counter.letPass(20));
        QCOMPARE(ran, QStringList({ u"first"_s, u"awaited"_s }));

        if (sequenceEndsFirst) {
            sequence.reset();
        }
        release.start();
        QVERIFY(counter.letPass(20));
        QTRY_COMPARE(ran, ranInTheEnd);
    }
};

KESTRELUNE_TEST_CLASS(LaunchSequenceTest)
#include "LaunchSequenceTest.moc"
