#include "recording/AudioRouteDetector.h"
#include "platform/audio/PulseContext.h"
#include "support/PrivatePulseServer.h"
#include "support/TestMain.h"

#include <QTemporaryDir>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

class AudioRouteDetectorTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answersTheTransportOfEachDefaultDevice()
    {
        if (!pulseServicesAvailable()) {
            QSKIP("the test services' PulseAudio is not running (PULSE_SERVER unset)");
        }
        PrivatePulseServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const AudioRouteDetector detector(PulseContext::create(server.address()));
        // A server without devices has no defaults.
        QCOMPARE(detector.defaultDeviceTransportType(DefaultAudioDevice::output), std::nullopt);
        QCOMPARE(detector.defaultDeviceTransportType(DefaultAudioDevice::input), std::nullopt);

        QVERIFY(server.loadNullSink(u"speakers"_s, { { u"device.bus"_s, u"pci"_s } }));
        QVERIFY(server.loadNullSink(u"headphones"_s, { { u"device.bus"_s, u"bluetooth"_s } }));
        QVERIFY(server.loadPipeSource(
            u"builtin_mic"_s, server.folder() + u"/builtin.fifo"_s, 1, { { u"device.bus"_s, u"pci"_s } }));
        QVERIFY(server.pactl({ u"set-default-sink"_s, u"speakers"_s }));
        QVERIFY(server.pactl({ u"set-default-source"_s, u"builtin_mic"_s }));
        QCOMPARE(detector.defaultDeviceTransportType(DefaultAudioDevice::output), AudioTransportType::builtIn);
        QCOMPARE(detector.defaultDeviceTransportType(DefaultAudioDevice::input), AudioTransportType::builtIn);

        QVERIFY(server.pactl({ u"set-default-sink"_s, u"headphones"_s }));
        QCOMPARE(detector.defaultDeviceTransportType(DefaultAudioDevice::output), AudioTransportType::bluetooth);
        // Recording what the speakers play is no microphone, whatever card it sits on.
        QVERIFY(server.pactl({ u"set-default-source"_s, u"speakers.monitor"_s }));
        QCOMPARE(detector.defaultDeviceTransportType(DefaultAudioDevice::input), AudioTransportType::virtualDevice);
    }

    void unreachableServerGivesNothing()
    {
        QTemporaryDir folder;
        const AudioRouteDetector detector(PulseContext::create(u"unix:"_s + folder.path() + u"/missing"_s));
        QCOMPARE(detector.defaultDeviceTransportType(DefaultAudioDevice::output), std::nullopt);
        QCOMPARE(detector.defaultDeviceTransportType(DefaultAudioDevice::input), std::nullopt);
    }
};

KESTRELUNE_TEST_CLASS(AudioRouteDetectorTest)
#include "AudioRouteDetectorTest.moc"
