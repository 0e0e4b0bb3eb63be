#include "foundation/Publisher.h"
#include "foundation/EventStream.h"
#include "support/TestMain.h"

#include <QTest>
#include <QThread>

#include <algorithm>
#include <memory>
#include <optional>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace {

constexpr int workerEvents = 200;

// Records what a subscriber saw and on which thread.
struct Recorder {
    QList<int> values;
    QList<QThread *> threads;

    std::function<void(const int &)> callback()
    {
        return [this](const int &value) {
            values.append(value);
            threads.append(QThread::currentThread());
        };
    }

    [[nodiscard]] bool allOn(QThread *thread) const
    {
        return std::all_of(threads.cbegin(), threads.cend(), [thread](QThread *seen) { return seen == thread; });
    }
};

QList<int> range(int first, int last)
{
    QList<int> values;
    for (int value = first; value <= last; ++value) {
        values.append(value);
    }
    return values;
}

} // namespace

class PublisherTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void publisherGivesCurrentValueThenChanges()
    {
        Publisher<int> publisher(3);
        Recorder recorder;
        const auto subscription = publisher.subscribe(recorder.callback());
        QCOMPARE(recorder.values, QList<int> { 3 });

        publisher.set(3);
        publisher.set(4);
        publisher.set(4);
        publisher.send(4);
        QCOMPARE(recorder.values, (QList<int> { 3, 4, 4 }));
        QCOMPARE(publisher.value(), 4);
    }

    void subscriptionEndsWithItsOwner()
    {
        EventStream<int> stream;
        Recorder kept;
        Recorder dropped;
        Recorder moved;
        const auto keptSubscription = stream.subscribe(kept.callback());
        std::optional<Subscription> droppedSubscription = stream.subscribe(dropped.callback());
        Subscription movedFrom = stream.subscribe(moved.callback());
        Subscription movedTo = std::move(movedFrom);
        QVERIFY(!movedFrom.isActive());
        QVERIFY(movedTo.isActive());

        stream.send(1);
        droppedSubscription.reset();
        stream.send(2);
        movedTo = Subscription();
        stream.send(3);

        QCOMPARE(kept.values, (QList<int> { 1, 2, 3 }));
        QCOMPARE(dropped.values, QList<int> { 1 });
        QCOMPARE(moved.values, (QList<int> { 1, 2 }));
    }

    void subscriptionOutlivingTheStreamIsHarmless()
    {
        Subscription subscription;
        {
            EventStream<int> stream;
            subscription = stream.subscribe([](const int &) {});
        }
        subscription.cancel();
        QVERIFY(!subscription.isActive());
    }

    void unsubscribingInsideACallbackIsSafe()
    {
        EventStream<int> stream;
        std::optional<Subscription> own;
        std::optional<Subscription> other;
        QList<int> ownValues;
        Recorder otherRecorder;
        // The first subscriber drops itself and the one after it while the first event is delivered.
        own = stream.subscribe([&](const int &value) {
            ownValues.append(value);
            own.reset();
            other.reset();
        });
        other = stream.subscribe(otherRecorder.callback());
        Recorder last;
        const auto lastSubscription = stream.subscribe(last.callback());

        stream.send(1);
        stream.send(2);
        QCOMPARE(ownValues, QList<int> { 1 });
        QVERIFY(otherRecorder.values.isEmpty());
        QCOMPARE(last.values, (QList<int> { 1, 2 }));
    }

    void subscriberAddedDuringDeliveryMissesThatEvent()
    {
        EventStream<int> stream;
        Recorder late;
        std::optional<Subscription> lateSubscription;
        const auto first = stream.subscribe([&](const int &) {
            if (!lateSubscription) {
                lateSubscription = stream.subscribe(late.callback());
            }
        });
        stream.send(1);
        stream.send(2);
        QCOMPARE(late.values, QList<int> { 2 });

        Publisher<int> publisher(0);
        Recorder latePublisher;
        std::optional<Subscription> latePublisherSubscription;
        const auto publisherFirst = publisher.subscribe([&](const int &value) {
            if (value == 1) {
                latePublisherSubscription = publisher.subscribe(latePublisher.callback());
            }
        });
        publisher.set(1);
        publisher.set(2);
        QCOMPARE(latePublisher.values, (QList<int> { 1, 2 }));
    }

    void valueSentDuringDeliveryFollowsIt()
    {
        Publisher<int> publisher(0);
        const auto bumper = publisher.subscribe([&publisher](const int &value) {
            if (value == 1) {
                publisher.set(2);
            }
        });
        Recorder after;
        const auto afterSubscription = publisher.subscribe(after.callback());
        publisher.set(1);
        QCOMPARE(after.values, (QList<int> { 0, 1, 2 }));
        QCOMPARE(publisher.value(), 2);
    }

    void eventsFromAnotherThreadArriveOnTheMainThreadInOrder()
    {
        EventStream<int> stream;
        Recorder recorder;
        const auto subscription = stream.subscribe(recorder.callback());
        std::unique_ptr<QThread> worker(QThread::create([&stream] {
            for (int value = 1; value <= workerEvents; ++value) {
                stream.send(value);
            }
        }));
        worker->start();
        QVERIFY(worker->wait(5000));
        QTRY_COMPARE(recorder.values.size(), workerEvents);
        QCOMPARE(recorder.values, range(1, workerEvents));
        QVERIFY(recorder.allOn(QThread::currentThread()));
    }

    void valuesSetOnAnotherThreadChangeOnTheMainThread()
    {
        Publisher<int> publisher(0);
        Recorder recorder;
        const auto subscription = publisher.subscribe(recorder.callback());
        std::unique_ptr<QThread> worker(QThread::create([&publisher] {
            for (int value = 1; value <= workerEvents; ++value) {
                publisher.set(value);
            }
        }));
        worker->start();
        QVERIFY(worker->wait(5000));
        QCOMPARE(publisher.value(), 0);
        QTRY_COMPARE(publisher.value(), workerEvents);
        QCOMPARE(recorder.values, range(0, workerEvents));
        QVERIFY(recorder.allOn(QThread::currentThread()));
    }

    void queuedEventsForADestroyedStreamAreDropped()
    {
        auto stream = std::make_unique<EventStream<QString>>();
        int calls = 0;
        const auto subscription = stream->subscribe([&calls](const QString &) { ++calls; });
        std::unique_ptr<QThread> worker(QThread::create([&stream] { stream->send(u"late"_s); }));
        worker->start();
        QVERIFY(worker->wait(5000));
        stream.reset();
        QCoreApplication::processEvents();
        QCOMPARE(calls, 0);
    }
};

KESTRELUNE_TEST_CLASS(PublisherTest)

#include "PublisherTest.moc"
