#include "recording/AdaptiveVoiceLevelNormalizer.h"
#include "ToneFiles.h"
#include "platform/media/AudioPCMBuffer.h"
#include "support/TestMain.h"

#include <QTest>

#include <algorithm>
#include <cmath>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

float peakOf(const AudioPCMBuffer &buffer)
{
    float peak = 0;
    for (quint32 plane = 0; plane < buffer.format().planeCount(); ++plane) {
        for (const float sample : buffer.samples<float>(plane)) {
            peak = std::max(peak, std::abs(sample));
        }
    }
    return peak;
}

AudioPCMBuffer stereoTone(double amplitude)
{
    return toneBuffer(floatFormat(48000, 2), 480, 440, amplitude);
}

} // namespace

class AdaptiveVoiceLevelNormalizerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startsWithTheRecordingSettings()
    {
        const AdaptiveVoiceLevelNormalizer normalizer;
        QCOMPARE(normalizer.settings(), AdaptiveVoiceLevelNormalizer::Settings({ 0.04F, 0.2F, 0.25F, 0.98F }));
        QCOMPARE(normalizer.currentGain(), 1.0F);
    }

    void resetReturnsTheGainToOne()
    {
        AdaptiveVoiceLevelNormalizer normalizer;
        for (int round = 0; round < 4; ++round) {
            AudioPCMBuffer quiet = stereoTone(0.01);
            normalizer.apply(quiet);
        }
        QVERIFY(normalizer.currentGain() > 1.0F);
        normalizer.reset();
        QCOMPARE(normalizer.currentGain(), 1.0F);
        normalizer.reset();
        QCOMPARE(normalizer.currentGain(), 1.0F);
    }

    // The gain moves a quarter of the way towards what brings the peak into 0.04 … 0.2, never beyond
    // the band's width (5×), and every sample is scaled by it.
    void movesThePeakTowardsTheBand_data()
    {
        QTest::addColumn<double>("peak");
        QTest::addColumn<float>("gain");
        QTest::newRow("quiet") << 0.01 << 1.0F + 0.25F * (4.0F - 1.0F);
        QTest::newRow("near silence, capped") << 0.001 << 1.0F + 0.25F * (5.0F - 1.0F);
        QTest::newRow("loud") << 0.8 << 1.0F + 0.25F * (0.25F - 1.0F);
        QTest::newRow("inside the band") << 0.1 << 1.0F;
        QTest::newRow("silence") << 0.0 << 1.0F;
    }

    void movesThePeakTowardsTheBand()
    {
        QFETCH(double, peak);
        QFETCH(float, gain);
        AdaptiveVoiceLevelNormalizer normalizer;
        AudioPCMBuffer buffer = stereoTone(peak);
        const AudioPCMBuffer original = buffer;

        normalizer.apply(buffer);

        QVERIFY2(
            std::abs(normalizer.currentGain() - gain) < 1e-4F, qPrintable(QString::number(normalizer.currentGain())));
        for (quint32 channel = 0; channel < 2; ++channel) {
            for (std::size_t index = 0; index < buffer.samples<float>(channel).size(); ++index) {
                QVERIFY(std::abs(buffer.samples<float>(channel)[index] - original.samples<float>(channel)[index] * gain)
                    < 1e-6F);
            }
        }
    }

    void limitsSamplesToTheCeiling()
    {
        AdaptiveVoiceLevelNormalizer normalizer;
        for (int round = 0; round < 8; ++round) {
            AudioPCMBuffer quiet = stereoTone(0.01);
            normalizer.apply(quiet);
        }
        AudioPCMBuffer loud = stereoTone(0.9);
        normalizer.apply(loud);
        QVERIFY(normalizer.currentGain() > 2.0F);
        QCOMPARE(peakOf(loud), 0.98F);
    }

    void leavesNonFloatBuffersAlone()
    {
        AdaptiveVoiceLevelNormalizer normalizer;
        AudioPCMBuffer buffer = toneBuffer(AudioFormat { AudioCommonFormat::int16, 48000, 1, true }, 480, 440, 0.01);
        const AudioPCMBuffer original = buffer;
        normalizer.apply(buffer);
        QVERIFY(std::ranges::equal(buffer.samples<qint16>(0), original.samples<qint16>(0)));
        QCOMPARE(normalizer.currentGain(), 1.0F);
    }
};

KESTRELUNE_TEST_CLASS(AdaptiveVoiceLevelNormalizerTest)

#include "AdaptiveVoiceLevelNormalizerTest.moc"
