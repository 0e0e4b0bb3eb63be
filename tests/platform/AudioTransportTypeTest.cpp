#include "platform/audio/AudioTransportType.h"
#include "support/TestMain.h"

#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

class AudioTransportTypeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void transportTypeFromProperties_data()
    {
        QTest::addColumn<PulseProperties>("properties");
        QTest::addColumn<bool>("isMonitor");
        QTest::addColumn<AudioTransportType>("expected");
        QTest::newRow("pci") << PulseProperties { { u"device.bus"_s, u"pci"_s } } << false
                             << AudioTransportType::builtIn;
        QTest::newRow("platform") << PulseProperties { { u"device.bus"_s, u"platform"_s } } << false
                                  << AudioTransportType::builtIn;
        QTest::newRow("usb") << PulseProperties { { u"device.bus"_s, u"usb"_s } } << false << AudioTransportType::usb;
        QTest::newRow("bluetooth") << PulseProperties { { u"device.bus"_s, u"bluetooth"_s } } << false
                                   << AudioTransportType::bluetooth;
        QTest::newRow("hdmi on the graphics card")
            << PulseProperties { { u"device.bus"_s, u"pci"_s }, { u"device.profile.name"_s, u"hdmi-stereo"_s } }
            << false << AudioTransportType::hdmi;
        QTest::newRow("internal webcam on usb")
            << PulseProperties { { u"device.bus"_s, u"usb"_s }, { u"device.form_factor"_s, u"internal"_s } } << false
            << AudioTransportType::builtIn;
        QTest::newRow("monitor of a built-in output")
            << PulseProperties { { u"device.bus"_s, u"pci"_s } } << true << AudioTransportType::virtualDevice;
        QTest::newRow("no bus") << PulseProperties { { u"device.class"_s, u"filter"_s } } << false
                                << AudioTransportType::unknown;
    }

    void transportTypeFromProperties()
    {
        QFETCH(PulseProperties, properties);
        QFETCH(bool, isMonitor);
        QFETCH(AudioTransportType, expected);
        QCOMPARE(audioTransportType(properties, isMonitor), expected);
    }
};

KESTRELUNE_TEST_CLASS(AudioTransportTypeTest)
#include "AudioTransportTypeTest.moc"
