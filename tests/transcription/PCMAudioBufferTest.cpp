#include "transcription/PCMAudioBuffer.h"
#include "support/TestMain.h"

#include <QTest>

using namespace kestrelune;

// Captured buffers: which shapes are whole, and how many frames they hold.
class PCMAudioBufferTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void countsWholeFramesOfValidBuffers_data()
    {
        QTest::addColumn<PCMAudioBuffer>("buffer");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("frames");

        const PCMAudioFormat monoInt16 { 16000, PCMSampleType::int16, 1, PCMLayout::interleaved };
        const PCMAudioFormat stereoFloat { 48000, PCMSampleType::float32, 2, PCMLayout::interleaved };
        const PCMAudioFormat planarFloat { 48000, PCMSampleType::float32, 2, PCMLayout::planar };
        QTest::newRow("mono 16-bit") << PCMAudioBuffer { monoInt16, { QByteArray(3200, 0) } } << true << qint64(1600);
        QTest::newRow("interleaved stereo float")
            << PCMAudioBuffer { stereoFloat, { QByteArray(800, 0) } } << true << qint64(100);
        QTest::newRow("planar stereo float")
            << PCMAudioBuffer { planarFloat, { QByteArray(400, 0), QByteArray(400, 0) } } << true << qint64(100);
        QTest::newRow("empty mono") << PCMAudioBuffer { monoInt16, { QByteArray() } } << true << qint64(0);
        QTest::newRow("half a frame") << PCMAudioBuffer { stereoFloat, { QByteArray(804, 0) } } << false << qint64(0);
        QTest::newRow("planar planes of different sizes")
            << PCMAudioBuffer { planarFloat, { QByteArray(400, 0), QByteArray(396, 0) } } << false << qint64(0);
        QTest::newRow("planar with one plane")
            << PCMAudioBuffer { planarFloat, { QByteArray(400, 0) } } << false << qint64(0);
        QTest::newRow("interleaved with two planes")
            << PCMAudioBuffer { stereoFloat, { QByteArray(8, 0), QByteArray(8, 0) } } << false << qint64(0);
        QTest::newRow("no channels") << PCMAudioBuffer { { 16000, PCMSampleType::int16, 0, PCMLayout::interleaved },
            { QByteArray(2, 0) } } << false
                                     << qint64(0);
        QTest::newRow("no sample rate") << PCMAudioBuffer { { 0, PCMSampleType::int16, 1, PCMLayout::interleaved },
            { QByteArray(2, 0) } } << false
                                        << qint64(0);
    }

    void countsWholeFramesOfValidBuffers()
    {
        QFETCH(PCMAudioBuffer, buffer);
        QFETCH(bool, valid);
        QFETCH(qint64, frames);
        QCOMPARE(buffer.isValid(), valid);
        QCOMPARE(buffer.frameCount(), frames);
    }
};

KESTRELUNE_TEST_CLASS(PCMAudioBufferTest)
#include "PCMAudioBufferTest.moc"
