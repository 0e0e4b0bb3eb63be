#include "PCMTestBuffers.h"

#include "support/TestMain.h"
#include "transcription/RealtimeAudioPacketizer.h"

#include <QTest>

#include <numeric>

using namespace kestrelune;
using namespace kestrelune::test;

Q_DECLARE_METATYPE(kestrelune::PCMSampleType)
Q_DECLARE_METATYPE(kestrelune::PCMLayout)

namespace {

const PCMAudioFormat packetFormat { 16000, PCMSampleType::int16, 1, PCMLayout::interleaved };

QList<qint16> ramp(int first, int count)
{
    QList<qint16> samples(count);
    std::iota(samples.begin(), samples.end(), qint16(first));
    return samples;
}

} // namespace

// Capture buffers of every format become equal 100 ms packets of 16 kHz mono 16-bit audio.
class RealtimeAudioPacketizerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void packetsHaveOneSizeWhateverTheCaptureFormat_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<PCMSampleType>("sampleType");
        QTest::addColumn<int>("channels");
        QTest::addColumn<PCMLayout>("layout");
        QTest::addColumn<int>("bufferFrames");

        QTest::newRow("48 kHz stereo float planar, 10 ms")
            << 48000.0 << PCMSampleType::float32 << 2 << PCMLayout::planar << 480;
        QTest::newRow("48 kHz stereo float interleaved, 1024")
            << 48000.0 << PCMSampleType::float32 << 2 << PCMLayout::interleaved << 1024;
        QTest::newRow("44.1 kHz mono int16, 441")
            << 44100.0 << PCMSampleType::int16 << 1 << PCMLayout::interleaved << 441;
        QTest::newRow("44.1 kHz stereo int32, 4096")
            << 44100.0 << PCMSampleType::int32 << 2 << PCMLayout::interleaved << 4096;
        QTest::newRow("96 kHz six channels double planar, 333")
            << 96000.0 << PCMSampleType::float64 << 6 << PCMLayout::planar << 333;
        QTest::newRow("8 kHz mono float, 80") << 8000.0 << PCMSampleType::float32 << 1 << PCMLayout::interleaved << 80;
        QTest::newRow("22.05 kHz stereo int16, 7") << 22050.0 << PCMSampleType::int16 << 2 << PCMLayout::planar << 7;
        QTest::newRow("16 kHz stereo int16, 160")
            << 16000.0 << PCMSampleType::int16 << 2 << PCMLayout::interleaved << 160;
        QTest::newRow("16 kHz mono float, 16000")
            << 16000.0 << PCMSampleType::float32 << 1 << PCMLayout::interleaved << 16000;
    }

    void packetsHaveOneSizeWhateverTheCaptureFormat()
    {
        QFETCH(double, rate);
        QFETCH(PCMSampleType, sampleType);
        QFETCH(int, channels);
        QFETCH(PCMLayout, layout);
        QFETCH(int, bufferFrames);

        RealtimeAudioPacketizer packetizer;
        const PCMAudioFormat format { rate, sampleType, channels, layout };
        const auto totalFrames = qint64(2 * rate);
        qint64 packetFrames = 0;
        double peak = 0;
        for (qint64 first = 0; first < totalFrames; first += bufferFrames) {
            const qint64 frames = std::min<qint64>(bufferFrames, totalFrames - first);
            const QList<PCMAudioBuffer> packets
                = packetizer.packetize(makeBuffer(format, first, frames, sine(440, rate)));
            for (const PCMAudioBuffer &packet : packets) {
                QCOMPARE(packet.format, packetFormat);
                QCOMPARE(packet.planes.size(), 1);
                QCOMPARE(packet.planes.first().size(), 3200);
                packetFrames += packet.frameCount();
                for (const qint16 sample : samplesOf(packet.planes.first())) {
                    peak = std::max(peak, std::abs(sample / 32768.0));
                }
            }
            QVERIFY(packetizer.pendingFrameCount() < 1600);
        }
        const QList<PCMAudioBuffer> rest = packetizer.flush();
        QVERIFY(rest.size() <= 1);
        if (!rest.isEmpty()) {
            QVERIFY(rest.first().frameCount() < 1600);
            packetFrames += rest.first().frameCount();
        }
        QCOMPARE(packetizer.pendingFrameCount(), 0);
        // Two seconds come out as 32000 frames, less only what the resampler's filter still holds.
        QVERIFY2(packetFrames <= 32000 && packetFrames > 32000 - 64, qPrintable(QString::number(packetFrames)));
        // The signal survives the conversion: a 0.5 sine stays near 0.5 in every channel mix.
        QVERIFY2(peak > 0.45 && peak < 0.55, qPrintable(QString::number(peak)));
    }

    void targetFormatIsCutWithoutConversion()
    {
        RealtimeAudioPacketizer packetizer;
        QVERIFY(packetizer.packetize(makeTargetBuffer(ramp(0, 1000))).isEmpty());
        QCOMPARE(packetizer.pendingFrameCount(), 1000);

        const QList<PCMAudioBuffer> packets = packetizer.packetize(makeTargetBuffer(ramp(1000, 1000)));
        QCOMPARE(packets.size(), 1);
        QCOMPARE(samplesOf(packets.first().planes.first()), ramp(0, 1600));
        QCOMPARE(packetizer.pendingFrameCount(), 400);
        QVERIFY(!packetizer.converterSourceFormat());

        const QList<PCMAudioBuffer> rest = packetizer.flush();
        QCOMPARE(rest.size(), 1);
        QCOMPARE(rest.first().format, packetFormat);
        QCOMPARE(samplesOf(rest.first().planes.first()), ramp(1600, 400));
        QVERIFY(packetizer.flush().isEmpty());
    }

    void oneBufferCanCompleteSeveralPackets()
    {
        RealtimeAudioPacketizer packetizer;
        const QList<PCMAudioBuffer> packets = packetizer.packetize(makeTargetBuffer(ramp(0, 3200)));
        QCOMPARE(packets.size(), 2);
        QCOMPARE(samplesOf(packets.at(0).planes.first()), ramp(0, 1600));
        QCOMPARE(samplesOf(packets.at(1).planes.first()), ramp(1600, 1600));
        QCOMPARE(packetizer.pendingFrameCount(), 0);
        QVERIFY(packetizer.flush().isEmpty());
    }

    void outputRoomIsTheExpectedLengthPlusAMarginAtLeastOnePacket_data()
    {
        QTest::addColumn<qint64>("frames");
        QTest::addColumn<double>("rate");
        QTest::addColumn<qint64>("capacity");
        QTest::newRow("100 ms at 48 kHz") << qint64(4800) << 48000.0 << qint64(1632);
        QTest::newRow("20 ms at 48 kHz") << qint64(960) << 48000.0 << qint64(1600);
        QTest::newRow("truncated toward zero") << qint64(44101) << 44100.0 << qint64(16000 + 32);
        QTest::newRow("upsampled") << qint64(1600) << 8000.0 << qint64(3232);
    }

    void outputRoomIsTheExpectedLengthPlusAMarginAtLeastOnePacket()
    {
        QFETCH(qint64, frames);
        QFETCH(double, rate);
        QFETCH(qint64, capacity);
        QCOMPARE(RealtimeAudioPacketizer().outputFrameCapacity(frames, rate), capacity);
    }

    void converterIsKeptWhileTheFormatStaysAndReplacedWhenItChanges()
    {
        RealtimeAudioPacketizer packetizer;
        const PCMAudioFormat at48k { 48000, PCMSampleType::float32, 2, PCMLayout::planar };
        qint64 frames = 0;
        for (int buffer = 0; buffer < 100; ++buffer) {
            for (const PCMAudioBuffer &packet :
                packetizer.packetize(makeBuffer(at48k, buffer * 480, 480, sine(300, 48000)))) {
                frames += packet.frameCount();
            }
        }
        QCOMPARE(packetizer.converterSourceFormat(), std::optional(at48k));
        // A converter rebuilt (or drained) per buffer would lose its filter delay a hundred times over.
        QVERIFY2(frames + packetizer.pendingFrameCount() > 16000 - 64, qPrintable(QString::number(frames)));

        const PCMAudioFormat at44k { 44100, PCMSampleType::float32, 2, PCMLayout::planar };
        (void)packetizer.packetize(makeBuffer(at44k, 0, 441, sine(300, 44100)));
        QCOMPARE(packetizer.converterSourceFormat(), std::optional(at44k));
    }

    void bufferThatCannotBeConvertedIsDroppedAndPendingSamplesStay_data()
    {
        QTest::addColumn<PCMAudioBuffer>("buffer");
        const PCMAudioFormat stereo { 48000, PCMSampleType::float32, 2, PCMLayout::planar };
        QTest::newRow("planes of different sizes")
            << PCMAudioBuffer { stereo, { QByteArray(16, '\1'), QByteArray(8, '\1') } };
        QTest::newRow("missing plane") << PCMAudioBuffer { stereo, { QByteArray(16, '\1') } };
        QTest::newRow("no rate") << PCMAudioBuffer { { 0, PCMSampleType::int16, 1, PCMLayout::interleaved },
            { QByteArray(4, '\1') } };
        QTest::newRow("rate beyond the libraries")
            << PCMAudioBuffer { { 1e12, PCMSampleType::int16, 1, PCMLayout::interleaved }, { QByteArray(4, '\1') } };
    }

    void bufferThatCannotBeConvertedIsDroppedAndPendingSamplesStay()
    {
        QFETCH(PCMAudioBuffer, buffer);
        RealtimeAudioPacketizer packetizer;
        QVERIFY(packetizer.packetize(makeTargetBuffer(ramp(0, 100))).isEmpty());
        QVERIFY(packetizer.packetize(buffer).isEmpty());
        QCOMPARE(packetizer.pendingFrameCount(), 100);
        const QList<PCMAudioBuffer> rest = packetizer.flush();
        QCOMPARE(rest.size(), 1);
        QCOMPARE(samplesOf(rest.first().planes.first()), ramp(0, 100));
    }
};

KESTRELUNE_TEST_CLASS(RealtimeAudioPacketizerTest)
#include "RealtimeAudioPacketizerTest.moc"
