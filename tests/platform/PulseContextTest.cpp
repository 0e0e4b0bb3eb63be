/*
 * Runs the PulseAudio context and its record streams against a private server that init starts for
 * each test and that the tests fill with made-up devices. Queries are answered directly and
 * changes come to subscribers on the main thread, while audio goes from a writer through a
 * source's FIFO to a stream's handler on another thread. Known signals, a sine and a counting
 * ramp, show whether samples were lost or altered. Events and samples arrive some time after their
 * cause, so checks on them wait, and what the stream handlers write is kept behind a mutex or in
 * an atomic.
 */
#include "platform/audio/PulseContext.h"
#include "platform/audio/PulseRecordStream.h"
#include "support/PrivatePulseServer.h"
#include "support/TestMain.h"

#include <QMutex>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <span>
#include <vector>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// An empty result means either that the query failed or that no item has the name; among equal
// names the first one wins.
template <typename Info> std::optional<Info> named(const std::optional<QList<Info>> &items, const QString &name)
{
    if (!items) {
        return std::nullopt;
    }
    const auto found = std::ranges::find(*items, name, &Info::name);
    return found == items->end() ? std::nullopt : std::optional(*found);
}

// Every change a subscription delivers, in order.
struct ChangeLog {
    // No lock guards this list: it relies on subscriptions calling back on the main thread, which
    // reportsDeviceAndDefaultChangesOnTheMainThread checks.
    QList<PulseChange> changes;

    // Looks at the kind alone, for changes whose index doesn't matter or isn't known.
    [[nodiscard]] bool contains(PulseChange::Kind kind) const
    {
        return std::ranges::any_of(changes, [kind](const PulseChange &change) { return change.kind == kind; });
    }
};

// What a 16-bit record stream of a ramp hands on, from whichever thread: its pieces and their samples.
class ReceivedRamp {
public:
    [[nodiscard]] PulseRecordStream::Int16SamplesHandler handler()
    {
        // The handler keeps a pointer to this object, so declare the object before the stream: it
        // is then destroyed after it.
        return [this](std::span<const qint16> samples, int) {
            const QMutexLocker lock(&m_mutex);
            // One call is one piece, whatever its length, which lets the tests see how much a
            // stream gathered.
            ++m_pieces;
            m_samples.insert(m_samples.end(), samples.begin(), samples.end());
        };
    }

    [[nodiscard]] int pieces() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_pieces;
    }

    // The samples from the ramp's first one on.
    [[nodiscard]] std::vector<qint16> ramp() const
    {
        const QMutexLocker lock(&m_mutex);
        // Leaves out whatever came before the ramp's first value, such as silence. If that value
        // never came, the result is empty. The copy is complete before the lock is let go, so
        // callers can read it without one.
        return { std::ranges::find(m_samples, PipeToneWriter::rampValue(0)), m_samples.end() };
    }

    // Where the ramp first skips or repeats a value; -1 when it never does.
    [[nodiscard]] qsizetype firstBreak() const
    {
        // ramp takes the lock itself. QMutex isn't recursive, so holding it here as well would
        // hang.
        const std::vector<qint16> samples = ramp();
        // An empty ramp or one with a single sample gives -1 too, so the tests compare its size as
        // well.
        for (std::size_t index = 1; index < samples.size(); ++index) {
            // The ramp counts up by one and wraps from 15999 to -16000. After 41 only 42 will do:
            // a second 41 or a 43 is a break, and the index of that sample is returned.
            if (samples[index] != (samples[index - 1] == 15'999 ? -16'000 : samples[index - 1] + 1)) {
                return qsizetype(index);
            }
        }
        return -1;
    }

private:
    // Guards both fields below; mutable so that the const readers can lock it.
    mutable QMutex m_mutex;
    int m_pieces = 0;
    std::vector<qint16> m_samples;
};

} // namespace

class PulseContextTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Asked before each test; a skip here leaves out only the test about to run.
        if (!pulseServicesAvailable()) {
            QSKIP("the test services' PulseAudio is not running (PULSE_SERVER unset)");
        }
        m_server = std::make_unique<PrivatePulseServer>();
        QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
        // The address is given outright: the private server is to be queried, not the one that
        // PULSE_SERVER names.
        m_context = PulseContext::create(m_server->address());
    }

    void cleanup()
    {
        // The context goes first, while its server still runs; the other way round it would see
        // its connection drop. If init stopped early, resetting an empty pointer does nothing.
        m_context.reset();
        m_server.reset();
    }

    void listsSourcesSinksAndDefaultsWithTheirProperties()
    {
        const QString fifo = m_server->folder() + u"/usb.fifo"_s;
        QVERIFY(m_server->loadPipeSource(u"usb_mic"_s, fifo, 2,
            { { u"device.bus"_s, u"usb"_s }, { u"device.description"_s, u"USB Microphone"_s } }));
        QVERIFY(m_server->loadNullSink(
            u"speakers"_s, { { u"device.bus"_s, u"pci"_s }, { u"device.description"_s, u"Built-in Speakers"_s } }));
        QVERIFY(m_server->pactl({ u"set-default-source"_s, u"usb_mic"_s }));
        QVERIFY(m_server->pactl({ u"set-default-sink"_s, u"speakers"_s }));

        const auto sources = m_context->sources();
        QVERIFY(sources);
        // The pipe source and the monitor source that PulseAudio makes along with the speakers
        // sink.
        QCOMPARE(sources->size(), 2);
        const auto microphone = named(sources, u"usb_mic"_s);
        QVERIFY(microphone);
        QCOMPARE(microphone->description, u"USB Microphone"_s);
        QCOMPARE(microphone->channels, 2);
        QCOMPARE(microphone->sampleRate, 48'000U);
        QCOMPARE(microphone->properties.value(u"device.bus"_s), u"usb"_s);
        QVERIFY(!microphone->isMonitor());
        // A device.bus of usb is to read as usb, and the sink's pci below as builtIn.
        QCOMPARE(microphone->transportType(), AudioTransportType::usb);

        const auto sink = named(m_context->sinks(), u"speakers"_s);
        QVERIFY(sink);
        QCOMPARE(sink->description, u"Built-in Speakers"_s);
        QCOMPARE(sink->transportType(), AudioTransportType::builtIn);
        // The link is followed both ways: the sink names its monitor, and the monitor gives the
        // sink's index. The monitor counts as virtual although its sink is built in.
        const auto monitor = named(sources, sink->monitorSourceName);
        QVERIFY(monitor);
        QCOMPARE(monitor->monitorOfSink, std::optional(sink->index));
        QCOMPARE(monitor->transportType(), AudioTransportType::virtualDevice);

        QCOMPARE(m_context->serverInfo(), std::optional(PulseServerInfo { u"usb_mic"_s, u"speakers"_s }));
    }

    void unreachableServerGivesNothing()
    {
        // Nothing listens at this path. create still returns a context, and its queries give an
        // empty optional rather than an empty list, so that no answer and no devices stay apart.
        const auto context = PulseContext::create(u"unix:"_s + m_server->folder() + u"/missing"_s);
        QVERIFY(!context->isReachable());
        QCOMPARE(context->serverInfo(), std::nullopt);
        QCOMPARE(context->sources(), std::nullopt);
        QCOMPARE(context->sinks(), std::nullopt);
        QCOMPARE(context->sourceOutputs(), std::nullopt);
    }

    // Each recording stream with its source and its client's process, and an empty list (not a
    // failure) once they have all stopped.
    void listsRecordingStreamsWithTheirProcess()
    {
        QVERIFY(m_server->loadModule(u"module-null-source"_s, { u"source_name=microphone"_s }));
        // The client is given no source name, so the default has to be set before it starts; the
        // source index checked below depends on it.
        QVERIFY(m_server->setDefaultSource(u"microphone"_s));
        const auto microphone = named(m_context->sources(), u"microphone"_s);
        QVERIFY(microphone);
        std::unique_ptr<QProcess> client = m_server->startRecordingClient(u"zoom"_s, u"Zoom Meeting"_s);
        QVERIFY(client);

        // Asked once without waiting, which relies on startRecordingClient returning only when the
        // client's stream exists.
        const auto outputs = m_context->sourceOutputs();

        QVERIFY(outputs);
        QCOMPARE(outputs->size(), 1);
        const PulseSourceOutputInfo &output = outputs->first();
        QCOMPARE(output.sourceIndex, microphone->index);
        // Corked is PulseAudio's word for paused, so this client is really recording.
        QVERIFY(!output.corked);
        QCOMPARE(output.properties.value(u"application.process.id"_s), QString::number(client->processId()));
        QCOMPARE(output.properties.value(u"application.process.binary"_s), u"zoom"_s);
        QCOMPARE(output.properties.value(u"application.name"_s), u"Zoom Meeting"_s);

        // A killed client can't close its stream itself. The server has to notice that it is gone,
        // so the list is polled below.
        client->kill();
        client->waitForFinished(5000);
        QTRY_COMPARE(m_context->sourceOutputs(), std::optional(QList<PulseSourceOutputInfo>()));
    }

    // A recording stream's opening and closing, with the stream's index.
    void reportsRecordingStreamsOpeningAndClosing()
    {
        QVERIFY(m_server->loadModule(u"module-null-source"_s, { u"source_name=microphone"_s }));
        QVERIFY(m_server->setDefaultSource(u"microphone"_s));
        ChangeLog log;
        // Subscribed before the client starts, so that the opening can't be missed. The log is
        // declared first because the callback refers to it.
        const auto subscription = m_context->subscribe([&](const PulseChange &change) { log.changes.append(change); });

        std::unique_ptr<QProcess> client = m_server->startRecordingClient(u"zoom"_s);
        QVERIFY(client);
        QTRY_VERIFY(log.contains(PulseChange::Kind::sourceOutputAdded));
        // The server picks the stream's index, so it has to be queried before the exact change can
        // be looked for.
        const auto outputs = m_context->sourceOutputs();
        QVERIFY(outputs && outputs->size() == 1);
        QVERIFY(log.changes.contains(PulseChange { PulseChange::Kind::sourceOutputAdded, outputs->first().index }));

        // outputs keeps the index from before the kill; the removal is matched against it, as the
        // stream can't be queried afterwards.
        client->kill();
        client->waitForFinished(5000);
        QTRY_VERIFY(
            log.changes.contains(PulseChange { PulseChange::Kind::sourceOutputRemoved, outputs->first().index }));
    }

    void reportsDeviceAndDefaultChangesOnTheMainThread()
    {
        ChangeLog log;
        bool onMainThread = true;
        auto subscription = m_context->subscribe([&](const PulseChange &change) {
            // Turns false with the first callback on another thread and stays so. thread() is the
            // thread that the test object lives in.
            onMainThread = onMainThread && QThread::currentThread() == thread();
            log.changes.append(change);
        });

        const auto sinkModule = m_server->loadNullSink(u"headphones"_s, { { u"device.bus"_s, u"usb"_s } });
        QVERIFY(sinkModule);
        const auto sink = named(m_context->sinks(), u"headphones"_s);
        QVERIFY(sink);
        QTRY_VERIFY(log.changes.contains(PulseChange { PulseChange::Kind::sinkAdded, sink->index }));
        // The first sink becomes the default by itself.
        QTRY_VERIFY(log.contains(PulseChange::Kind::defaultSinkChanged));

        const auto sourceModule = m_server->loadPipeSource(u"pipe_mic"_s, m_server->folder() + u"/mic.fifo"_s, 1, {});
        QVERIFY(sourceModule);
        const auto source = named(m_context->sources(), u"pipe_mic"_s);
        QVERIFY(source);
        QTRY_VERIFY(log.changes.contains(PulseChange { PulseChange::Kind::sourceAdded, source->index }));

        // Loading the sink logged a change of the default sink, which would upset the check below
        // that it is left alone.
        log.changes.clear();
        // Setting the default that is already in force would change nothing, so the other source
        // is picked: the headphones' monitor if pipe_mic is the default now, otherwise pipe_mic.
        const QString other
            = m_context->serverInfo()->defaultSourceName == u"pipe_mic" ? sink->monitorSourceName : u"pipe_mic"_s;
        QVERIFY(m_server->pactl({ u"set-default-source"_s, other }));
        QTRY_VERIFY(log.contains(PulseChange::Kind::defaultSourceChanged));
        QVERIFY(!log.contains(PulseChange::Kind::defaultSinkChanged));

        QVERIFY(m_server->unloadModule(*sourceModule));
        QTRY_VERIFY(log.changes.contains(PulseChange { PulseChange::Kind::sourceRemoved, source->index }));
        QVERIFY(onMainThread);

        // Cancelled while the sink is still loaded, so that one more change is left for the
        // subscriber not to hear.
        subscription.cancel();
        log.changes.clear();
        // A second subscriber shows when the server's events have been delivered.
        ChangeLog witness;
        const auto witnessSubscription
            = m_context->subscribe([&](const PulseChange &change) { witness.changes.append(change); });
        QVERIFY(m_server->unloadModule(*sinkModule));
        QTRY_VERIFY(witness.contains(PulseChange::Kind::sinkRemoved));
        QVERIFY(log.changes.isEmpty());
    }

    void reconnectsSubscribersWhenTheServerComesBack()
    {
        ChangeLog log;
        const auto subscription = m_context->subscribe([&](const PulseChange &change) { log.changes.append(change); });
        QVERIFY(m_context->isReachable());

        m_server->stop();
        QTRY_VERIFY(log.contains(PulseChange::Kind::connectionLost));
        // Without a server the query gives an empty optional, while the context and its
        // subscription are kept for the server's return.
        QCOMPARE(m_context->sources(), std::nullopt);

        // The context was told the address only once, so the server has to come back at the same
        // one.
        QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
        // Ten seconds instead of QTRY's usual five, as the context has to find the restarted
        // server by itself.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(PulseChange::Kind::connectionEstablished), 10'000);
        // Events flow again on the new connection.
        log.changes.clear();
        QVERIFY(m_server->loadNullSink(u"after_restart"_s, {}));
        QTRY_VERIFY(log.contains(PulseChange::Kind::sinkAdded));
        QVERIFY(named(m_context->sinks(), u"after_restart"_s));
    }

    void recordStreamDeliversFloatFramesOffTheMainThread()
    {
        const QString fifo = m_server->folder() + u"/tone.fifo"_s;
        QVERIFY(m_server->loadPipeSource(u"tone"_s, fifo, 2, {}));
        // The channel count must match the pipe source's: the FIFO carries bare samples, with
        // nothing to tell where a frame starts.
        PipeToneWriter writer(fifo, 2);
        QVERIFY(writer.start(0.5));

        // The handler uses these variables from another thread, so they are declared before the
        // stream and outlive it.
        QMutex mutex;
        std::vector<float> received;
        std::atomic<bool> onMainThread = false;
        PulseRecordStream::Options options;
        options.sourceName = u"tone"_s;
        const auto stream = PulseRecordStream::open(m_context, options, [&](std::span<const float> samples, int) {
            onMainThread = onMainThread || QThread::currentThread() == thread();
            const QMutexLocker lock(&mutex);
            received.insert(received.end(), samples.begin(), samples.end());
        });
        QVERIFY(stream);
        QCOMPARE(stream->channels(), 2);
        QCOMPARE(stream->sampleRate(), 48'000U);
        QCOMPARE(stream->sourceName(), u"tone"_s);

        // The lambda is called for each try, so the lock is held for one look at the size only.
        // Held across the wait, it would keep the handler from adding samples.
        QTRY_VERIFY([&] {
            const QMutexLocker lock(&mutex);
            // 48,000 values are half a second of stereo at 48 kHz.
            return received.size() >= 48'000U;
        }());
        QVERIFY(!onMainThread);
        // Declared after the stream and so released before the stream closes; a handler waiting
        // for the mutex can then finish.
        const QMutexLocker lock(&mutex);
        // The last half second: the stream's start may hold silence from before the tone.
        const std::size_t count = 24'000;
        // The wait above let at least 48,000 values through, so size minus count can't go below
        // zero.
        double sum = 0;
        for (std::size_t i = received.size() - count; i < received.size(); ++i) {
            sum += double(received[i]) * received[i];
        }
        // The root mean square of a sine is its amplitude over the root of 2. For 0.5 that is
        // about 0.354, so 0.334 to 0.373 passes, while silence would give 0.
        QVERIFY2(std::abs(std::sqrt(sum / count) - 0.5 / std::sqrt(2.0)) < 0.02, "a sine of amplitude 0.5");
    }

    void namedStreamEndsWithItsSourceAndUnknownSourcesGiveNoStream()
    {
        const auto module = m_server->loadPipeSource(u"going"_s, m_server->folder() + u"/going.fifo"_s, 1, {});
        QVERIFY(module);
        std::atomic<int> ends = 0;
        PulseRecordStream::Options options;
        options.sourceName = u"going"_s;
        const auto stream = PulseRecordStream::open(
            m_context, options, [](std::span<const float>, int) {}, [&](const PulseRecordStream::End &) { ++ends; });
        QVERIFY(stream);
        // Takes the source away from under the stream. Having asked for it by name, the stream
        // must end rather than go on with another source.
        QVERIFY(m_server->unloadModule(*module));
        QTRY_COMPARE(ends.load(), 1);

        options.sourceName = u"never_there"_s;
        // An unknown name shows at once, as a null result from open.
        QVERIFY(!PulseRecordStream::open(m_context, options, [](std::span<const float>, int) {}));
    }

    void recordStreamDeliversSixteenBitFramesWhenItsHandlerTakesThem()
    {
        const QString fifo = m_server->folder() + u"/ramp.fifo"_s;
        QVERIFY(m_server->loadPipeSource(u"ramp"_s, fifo, 2, {}));
        PipeToneWriter writer(fifo, 2, PipeToneWriter::Signal::ramp);
        QVERIFY(writer.start());

        QMutex mutex;
        std::vector<qint16> received;
        PulseRecordStream::Options options;
        options.sourceName = u"ramp"_s;
        options.channels = 1;
        // The handler's sample type picks the format: a span of qint16 brings integers, a span of
        // float brings floats.
        const auto stream = PulseRecordStream::open(m_context, options, [&](std::span<const qint16> samples, int) {
            const QMutexLocker lock(&mutex);
            received.insert(received.end(), samples.begin(), samples.end());
        });
        QVERIFY(stream);
        QCOMPARE(stream->channels(), 1);

        QTRY_VERIFY([&] {
            const QMutexLocker lock(&mutex);
            return received.size() >= 24'000U;
        }());
        const QMutexLocker lock(&mutex);
        // The server mixes the two equal channels into one and converts to integers without changing a value.
        const auto start = std::ranges::find(received, PipeToneWriter::rampValue(0));
        // Guards the loop below, since start + 1 is valid only if the ramp's first value was
        // found.
        QVERIFY(start != received.end());
        for (auto sample = start + 1; sample < received.end(); ++sample) {
            QCOMPARE(*sample, qint16(*(sample - 1) == 15'999 ? -16'000 : *(sample - 1) + 1));
        }
    }

    void aGatheringStreamHandsOnFewerLargerPiecesAndEverySample()
    {
        const QString fifo = m_server->folder() + u"/ramp.fifo"_s;
        QVERIFY(m_server->loadPipeSource(u"ramp"_s, fifo, 1, {}));
        ReceivedRamp received;
        PulseRecordStream::Options options;
        options.sourceName = u"ramp"_s;
        options.channels = 1;
        options.fragment = 100ms;
        options.gathering = 40ms;
        // Opened before the writer starts, so that the stream gets the ramp from its first value
        // and the counts below can be equal.
        const auto stream = PulseRecordStream::open(m_context, options, received.handler());
        QVERIFY(stream);

        // A second in 10 ms slices, which the source hands on one by one, whatever the fragment.
        PipeToneWriter writer(fifo, 1, PipeToneWriter::Signal::ramp);
        QVERIFY(writer.start());
        QTRY_VERIFY(writer.framesWritten() >= 48'000);
        // Writing has to end before the counts are compared, or framesWritten would run ahead of
        // what has arrived.
        writer.finish();
        QTRY_VERIFY(writer.isDrained());

        // The last pieces add up to less than the gathering: they come once they have waited.
        QTRY_COMPARE(qint64(received.ramp().size()), writer.framesWritten());
        // The size alone wouldn't show one sample lost and another doubled.
        QCOMPARE(received.firstBreak(), -1);
        // 20 ms a piece at the least, where the slices alone would make 10 ms or less.
        QVERIFY2(received.pieces() <= writer.framesWritten() / 960 + 1, qPrintable(QString::number(received.pieces())));
    }

    void closingAGatheringStreamHandsOnWhatItHolds()
    {
        const QString fifo = m_server->folder() + u"/ramp.fifo"_s;
        QVERIFY(m_server->loadPipeSource(u"ramp"_s, fifo, 1, {}));
        PulseRecordStream::Options options;
        options.sourceName = u"ramp"_s;
        options.channels = 1;
        ReceivedRamp witnessed;
        // Opened with the default timing, before the long times are set below. Its samples tell
        // when the ramp has come through the server.
        const auto witness = PulseRecordStream::open(m_context, options, witnessed.handler());
        // Nothing gathered here would go on before the stream closes.
        options.fragment = 5s;
        options.gathering = 5s;
        ReceivedRamp gathered;
        auto gathering = PulseRecordStream::open(m_context, options, gathered.handler());
        QVERIFY(witness && gathering);

        PipeToneWriter writer(fifo, 1, PipeToneWriter::Signal::ramp);
        QVERIFY(writer.start());
        // 4,800 frames are 100 ms at 48 kHz; five seconds of gathering would take 240,000.
        QTRY_VERIFY(writer.framesWritten() >= 4'800);
        writer.finish();
        QTRY_VERIFY(writer.isDrained());
        QTRY_COMPARE(qint64(witnessed.ramp().size()), writer.framesWritten());
        // The server sent the gathering stream its share along with the witness's: once a query made
        // after that is answered, the client has read it.
        QVERIFY(m_context->serverInfo());
        // Shows that the one piece counted after closing was held until then and not handed on
        // earlier.
        QCOMPARE(gathered.pieces(), 0);

        // Closes the stream. The handler must have been called by the time this returns, as the
        // checks below don't wait; gathered was declared earlier and is still there to receive the
        // piece.
        gathering.reset();
        QCOMPARE(gathered.pieces(), 1);
        QCOMPARE(qint64(gathered.ramp().size()), writer.framesWritten());
        QCOMPARE(gathered.firstBreak(), -1);
    }

    void recordStreamReportsSuspensionMoveAndEndWithItsReason()
    {
        QVERIFY(m_server->loadPipeSource(u"first"_s, m_server->folder() + u"/first.fifo"_s, 1, {}));
        const auto secondModule = m_server->loadPipeSource(u"second"_s, m_server->folder() + u"/second.fifo"_s, 1, {});
        QVERIFY(secondModule);
        // The first stream names no source, so the default it will follow has to be set before it
        // opens.
        QVERIFY(m_server->pactl({ u"set-default-source"_s, u"first"_s }));

        QMutex mutex;
        QList<PulseRecordStream::Event> events;
        // Locks for a single look, so that the handler can append between the tries.
        const auto seen = [&](PulseRecordStream::Event event) {
            const QMutexLocker lock(&mutex);
            return events.contains(event);
        };
        // Following the default, the stream may be moved.
        const auto stream = PulseRecordStream::open(
            m_context, {}, [](std::span<const float>, int) {}, {},
            [&](PulseRecordStream::Event event) {
                const QMutexLocker lock(&mutex);
                events.append(event);
            });
        QVERIFY(stream);
        QCOMPARE(stream->sourceName(), u"first"_s);

        // The last argument is the switch: 1 suspends the source, 0 wakes it again.
        QVERIFY(m_server->pactl({ u"suspend-source"_s, u"first"_s, u"1"_s }));
        QTRY_VERIFY(seen(PulseRecordStream::Event::suspended));
        QVERIFY(m_server->pactl({ u"suspend-source"_s, u"first"_s, u"0"_s }));
        QTRY_VERIFY(seen(PulseRecordStream::Event::resumed));
        const auto outputs = m_server->pactl({ u"list"_s, u"short"_s, u"source-outputs"_s });
        QVERIFY(outputs && !outputs->isEmpty());
        // pactl's short list has a line for each stream, with fields parted by tabs and the index
        // first. Only one stream is open, so the first field of the whole text is its index.
        QVERIFY(m_server->pactl({ u"move-source-output"_s, outputs->section(u'\t', 0, 0), u"second"_s }));
        QTRY_VERIFY(seen(PulseRecordStream::Event::moved));

        // A named stream is not moved: it ends, with the server's reason.
        PulseRecordStream::Options named;
        named.sourceName = u"second"_s;
        std::optional<PulseRecordStream::End> namedEnd;
        const auto namedStream = PulseRecordStream::open(
            m_context, named, [](std::span<const float>, int) {},
            [&](const PulseRecordStream::End &reason) {
                const QMutexLocker lock(&mutex);
                namedEnd = reason;
            });
        QVERIFY(namedStream);
        // Takes the source from both streams, as the other was just moved there. Only the named
        // one's end is looked at; the other has no end handler.
        QVERIFY(m_server->unloadModule(*secondModule));
        QTRY_VERIFY([&] {
            const QMutexLocker lock(&mutex);
            return namedEnd.has_value();
        }());
        // The end handler writes namedEnd under this lock, so it is read under it too. The wait
        // above has made sure that it holds a value.
        const QMutexLocker lock(&mutex);
        QVERIFY(namedEnd->errorCode != 0);
        QVERIFY(!namedEnd->errorDescription.isEmpty());
    }

private:
    // Declared before the context, so that it would outlive it even without cleanup.
    std::unique_ptr<PrivatePulseServer> m_server;
    std::shared_ptr<PulseContext> m_context;
};

KESTRELUNE_TEST_CLASS(PulseContextTest)
#include "PulseContextTest.moc"
