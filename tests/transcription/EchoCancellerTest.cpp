#include "PCMTestBuffers.h"

#include "support/TestMain.h"
#include "transcription/EchoCanceller.h"

#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

PCMAudioBuffer int16Packet(qint16 loudest, int frames = 1600)
{
    QList<qint16> samples(frames, 0);
    samples[frames / 2] = loudest;
    return makeTargetBuffer(samples);
}

PCMAudioBuffer floatPacket(float loudest)
{
    QList<float> samples(1600, 0.0F);
    samples[800] = loudest;
    return PCMAudioBuffer { { 16000, PCMSampleType::float32, 1, PCMLayout::interleaved },
        { QByteArray(
            reinterpret_cast<const char *>(samples.constData()), samples.size() * qsizetype(sizeof(float))) } };
}

} // namespace

// The level gate that silences the microphone while the other side of a call is audible.
class EchoCancellerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void systemAudioCountsAsAudibleAboveTheThreshold_data()
    {
        QTest::addColumn<PCMAudioBuffer>("packet");
        QTest::addColumn<bool>("audible");
        QTest::newRow("silence") << int16Packet(0) << false;
        QTest::newRow("327 is below 0.01") << int16Packet(327) << false;
        QTest::newRow("328 is above 0.01") << int16Packet(328) << true;
        QTest::newRow("negative 328") << int16Packet(-328) << true;
        QTest::newRow("full scale negative") << int16Packet(-32768) << true;
        QTest::newRow("float exactly at the threshold") << floatPacket(0.01F) << false;
        QTest::newRow("float above the threshold") << floatPacket(0.0101F) << true;
        QTest::newRow("float negative above the threshold") << floatPacket(-0.5F) << true;
        QTest::newRow("32-bit integers are never audible")
            << PCMAudioBuffer { { 16000, PCMSampleType::int32, 1, PCMLayout::interleaved }, { QByteArray(64, '\x7f') } }
            << false;
    }

    void systemAudioCountsAsAudibleAboveTheThreshold()
    {
        QFETCH(PCMAudioBuffer, packet);
        QFETCH(bool, audible);
        EchoCanceller gate;
        gate.observeSystemPacket(packet);
        QCOMPARE(gate.lastSpeakerHadAudio(), audible);
        QCOMPARE(gate.silenceFramesRemaining(), audible ? 1920 : 0);
    }

    // Steps: "loud" and "quiet" are system packets, "mic" a 1600-frame microphone packet; the expected
    // list tells, for each microphone packet, whether it was zeroed, and the hold left after it.
    void microphoneIsSilencedWhileAudibleAndForTheHold_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("never audible") << QStringList { u"quiet"_s, u"mic"_s, u"mic"_s }
                                       << QStringList { u"pass 0"_s, u"pass 0"_s };
        QTest::newRow("hold after the system audio went quiet") << QStringList { u"loud"_s, u"quiet"_s, u"mic"_s,
            u"mic"_s, u"mic"_s } << QStringList { u"zero 320"_s, u"zero 0"_s, u"pass 0"_s };
        QTest::newRow("audible until a quiet packet comes") << QStringList { u"loud"_s, u"mic"_s, u"mic"_s, u"mic"_s,
            u"quiet"_s, u"mic"_s } << QStringList { u"zero 320"_s, u"zero 0"_s, u"zero 0"_s, u"pass 0"_s };
        QTest::newRow("a new loud packet restores the whole hold")
            << QStringList { u"loud"_s, u"quiet"_s, u"mic"_s, u"loud"_s, u"quiet"_s, u"mic"_s, u"mic"_s, u"mic"_s }
            << QStringList { u"zero 320"_s, u"zero 320"_s, u"zero 0"_s, u"pass 0"_s };
        QTest::newRow("a quiet packet keeps what is left of the hold") << QStringList { u"loud"_s, u"quiet"_s, u"mic"_s,
            u"quiet"_s, u"mic"_s, u"mic"_s } << QStringList { u"zero 320"_s, u"zero 0"_s, u"pass 0"_s };
    }

    void microphoneIsSilencedWhileAudibleAndForTheHold()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);
        EchoCanceller gate;
        QStringList outcomes;
        for (const QString &step : steps) {
            if (step == u"mic") {
                const PCMAudioBuffer original = makeTargetBuffer(QList<qint16>(1600, 1234));
                PCMAudioBuffer packet = original;
                gate.gateMicrophonePacket(packet);
                QCOMPARE(packet.planes.first().size(), 3200);
                const bool zeroed = packet.planes.first() == QByteArray(3200, '\0');
                QVERIFY(zeroed || packet == original);
                outcomes.append((zeroed ? u"zero "_s : u"pass "_s) + QString::number(gate.silenceFramesRemaining()));
            } else {
                gate.observeSystemPacket(int16Packet(step == u"loud" ? 20000 : 10));
            }
        }
        QCOMPARE(outcomes, expected);
    }
};

KESTRELUNE_TEST_CLASS(EchoCancellerTest)
#include "EchoCancellerTest.moc"
