#include "PCMTestBuffers.h"

#include "support/StdoutCapture.h"
#include "support/TestMain.h"
#include "transcription/MultiBufferAccumulator.h"

#include <QTest>

#include <thread>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

const PCMAudioFormat target { 16000, PCMSampleType::int16, 1, PCMLayout::interleaved };
const PCMAudioFormat capture { 48000, PCMSampleType::float32, 2, PCMLayout::planar };

struct Pair {
    std::optional<PCMAudioBuffer> mic;
    std::optional<PCMAudioBuffer> system;
};

} // namespace

// Pairs of chunks from the two streams, converted together for the single-connection pipelines.
class MultiBufferAccumulatorTest : public QObject {
    Q_OBJECT

private:
    std::vector<Pair> m_pairs;

    std::unique_ptr<MultiBufferAccumulator> makeAccumulator(double chunkSeconds)
    {
        auto accumulator = std::make_unique<MultiBufferAccumulator>(chunkSeconds, target);
        accumulator->setOnChunkReady([this](const auto &mic, const auto &system) {
            m_pairs.push_back({ mic, system });
        });
        return accumulator;
    }

private Q_SLOTS:
    void init() { m_pairs.clear(); }

    void pairWaitsForBothStreamsAndDropsWhatOverflows()
    {
        const auto accumulator = makeAccumulator(1.0);
        StdoutCapture output;
        for (int buffer = 0; buffer < 151; ++buffer) {
            accumulator->append(makeBuffer(capture, buffer * 480, 480, sine(440, 48000)), StreamType::microphone);
        }
        QCOMPARE(accumulator->capacity(StreamType::microphone), 72000);
        QCOMPARE(accumulator->framesAccumulated(StreamType::microphone), 72000);
        QVERIFY(m_pairs.empty());

        for (int buffer = 0; buffer < 99; ++buffer) {
            accumulator->append(makeBuffer(capture, buffer * 480, 480, sine(440, 48000)), StreamType::system);
        }
        QVERIFY(m_pairs.empty());
        accumulator->append(makeBuffer(capture, 99 * 480, 480, sine(440, 48000)), StreamType::system);
        QCOMPARE(output.lines(), QStringList { u" Buffer overflow: 72480 > 72000"_s });

        QCOMPARE(m_pairs.size(), 1U);
        const Pair &pair = m_pairs.front();
        QVERIFY(pair.mic && pair.system);
        QCOMPARE(pair.mic->format, target);
        QCOMPARE(pair.system->format, target);
        // 1.5 s and 1 s at 16 kHz, less what the resampler still holds.
        QVERIFY(pair.mic->frameCount() > 24000 - 64 && pair.mic->frameCount() <= 24000);
        QVERIFY(pair.system->frameCount() > 16000 - 64 && pair.system->frameCount() <= 16000);
        QCOMPARE(accumulator->framesAccumulated(StreamType::microphone), 0);
        QCOMPARE(accumulator->framesAccumulated(StreamType::system), 0);
    }

    void flushHandsOverWhatEitherStreamHolds()
    {
        const auto accumulator = makeAccumulator(0.1);
        accumulator->flushRemaining();
        QVERIFY(m_pairs.empty());

        accumulator->append(makeTargetBuffer(QList<qint16>(500, 7)), StreamType::microphone);
        accumulator->flushRemaining();
        QCOMPARE(m_pairs.size(), 1U);
        QVERIFY(m_pairs.front().mic);
        QCOMPARE(samplesOf(m_pairs.front().mic->planes.first()), QList<qint16>(500, 7));
        QVERIFY(!m_pairs.front().system);

        accumulator->flushRemaining();
        QCOMPARE(m_pairs.size(), 1U);
    }

    void captureThreadsAppendBothStreamsAtOnce()
    {
        const auto accumulator = makeAccumulator(0.1);
        const auto feed = [&accumulator](StreamType stream, qint16 value) {
            for (int buffer = 0; buffer < 500; ++buffer) {
                accumulator->append(makeTargetBuffer(QList<qint16>(160, value)), stream);
            }
        };
        std::thread mic(feed, StreamType::microphone, qint16(1));
        std::thread system(feed, StreamType::system, qint16(2));
        mic.join();
        system.join();
        accumulator->flushRemaining();

        qsizetype micFrames = 0;
        for (const Pair &pair : m_pairs) {
            if (pair.mic) {
                const QList<qint16> samples = samplesOf(pair.mic->planes.first());
                QVERIFY(std::all_of(samples.begin(), samples.end(), [](qint16 sample) { return sample == 1; }));
                micFrames += samples.size();
            }
        }
        // Each pair needs a chunk of both, and a stream more than half a chunk ahead drops buffers, so
        // what arrives depends on the interleaving; every frame that does arrive is whole and in place.
        QVERIFY(micFrames > 0 && micFrames <= 500 * 160);
    }
};

KESTRELUNE_TEST_CLASS(MultiBufferAccumulatorTest)
#include "MultiBufferAccumulatorTest.moc"
