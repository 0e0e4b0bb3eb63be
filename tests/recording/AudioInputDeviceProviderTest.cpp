#include "recording/AudioInputDeviceProvider.h"
#include "app/ServiceRegistrations.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "platform/audio/PulseContext.h"
#include "support/PrivatePulseServer.h"
#include "support/TestMain.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <future>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

PulseSourceInfo source(quint32 index, const QString &name, const QString &description, const QString &bus = {})
{
    PulseSourceInfo info;
    info.index = index;
    info.name = name;
    info.description = description;
    info.channels = 1;
    info.sampleRate = 48'000;
    if (!bus.isEmpty()) {
        info.properties.insert(u"device.bus"_s, bus);
    }
    return info;
}

PulseSourceInfo monitor(quint32 index, const QString &name, quint32 sink)
{
    PulseSourceInfo info = source(index, name, u"Monitor of "_s + name, u"pci"_s);
    info.monitorOfSink = sink;
    return info;
}

QStringList uids(const QList<AudioInputDevice> &devices)
{
    QStringList result;
    for (const AudioInputDevice &device : devices) {
        result.append(device.uid);
    }
    return result;
}

} // namespace

class AudioInputDeviceProviderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sortsDefaultThenBuiltInThenByNameAndLeavesMonitorsOut_data()
    {
        QTest::addColumn<QList<PulseSourceInfo>>("sources");
        QTest::addColumn<QString>("defaultSource");
        QTest::addColumn<QStringList>("expected");

        const QList<PulseSourceInfo> machine {
            source(1, u"zeta"_s, u"Zeta Interface"_s),
            source(2, u"builtin"_s, u"Built-in Microphone"_s, u"pci"_s),
            monitor(3, u"speakers.monitor"_s, 0),
            source(4, u"usb"_s, u"USB Microphone"_s, u"usb"_s),
            source(5, u"beta"_s, u"Beta Mic"_s),
            source(6, u"alpha"_s, u"alpha mic"_s),
        };
        QTest::newRow("usb default, built-in next, the rest ignoring case")
            << machine << u"usb"_s << QStringList { u"usb"_s, u"builtin"_s, u"alpha"_s, u"beta"_s, u"zeta"_s };
        QTest::newRow("built-in default")
            << machine << u"builtin"_s << QStringList { u"builtin"_s, u"alpha"_s, u"beta"_s, u"usb"_s, u"zeta"_s };
        QTest::newRow("monitor as default marks nothing")
            << machine << u"speakers.monitor"_s
            << QStringList { u"builtin"_s, u"alpha"_s, u"beta"_s, u"usb"_s, u"zeta"_s };
        QTest::newRow("no default") << machine << QString()
                                    << QStringList { u"builtin"_s, u"alpha"_s, u"beta"_s, u"usb"_s, u"zeta"_s };

        PulseSourceInfo noChannels = source(7, u"silent"_s, u"Silent"_s);
        noChannels.channels = 0;
        QTest::newRow("sources without channels, name or description are left out")
            << QList<PulseSourceInfo> { noChannels, source(8, QString(), u"Nameless"_s),
                   source(9, u"bare"_s, QString()), source(10, u"kept"_s, u"Kept"_s) }
            << QString() << QStringList { u"kept"_s };
        QTest::newRow("equal names keep the server's order")
            << QList<PulseSourceInfo> { source(11, u"second"_s, u"Same"_s), source(12, u"first"_s, u"same"_s) }
            << QString() << QStringList { u"second"_s, u"first"_s };
    }

    void sortsDefaultThenBuiltInThenByNameAndLeavesMonitorsOut()
    {
        QFETCH(QList<PulseSourceInfo>, sources);
        QFETCH(QString, defaultSource);
        QFETCH(QStringList, expected);

        const QList<AudioInputDevice> devices = AudioInputDeviceProvider::inputDevicesFrom(sources, defaultSource);
        QCOMPARE(uids(devices), expected);
        for (const AudioInputDevice &device : devices) {
            QCOMPARE(device.isDefault, device.uid == defaultSource);
        }
    }

    void readsTheServerAndFollowsItsChanges()
    {
        if (!pulseServicesAvailable()) {
            QSKIP("the test services' PulseAudio is not running (PULSE_SERVER unset)");
        }
        PrivatePulseServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const AudioInputDeviceProvider provider(PulseContext::create(server.address()));
        QVERIFY(provider.availableInputDevices().isEmpty());

        QVERIFY(server.loadNullSink(u"speakers"_s, { { u"device.bus"_s, u"pci"_s } }));
        QVERIFY(server.loadPipeSource(u"builtin_mic"_s, server.folder() + u"/builtin.fifo"_s, 1,
            { { u"device.bus"_s, u"pci"_s }, { u"device.description"_s, u"Built-in Microphone"_s } }));
        const auto usbModule = server.loadPipeSource(u"usb_mic"_s, server.folder() + u"/usb.fifo"_s, 1,
            { { u"device.bus"_s, u"usb"_s }, { u"device.description"_s, u"USB Microphone"_s } });
        QVERIFY(usbModule);
        QVERIFY(server.loadPipeSource(
            u"beta_mic"_s, server.folder() + u"/beta.fifo"_s, 1, { { u"device.description"_s, u"Beta external"_s } }));
        QVERIFY(server.loadPipeSource(u"alpha_mic"_s, server.folder() + u"/alpha.fifo"_s, 2,
            { { u"device.description"_s, u"alpha external"_s } }));
        QVERIFY(server.pactl({ u"set-default-source"_s, u"usb_mic"_s }));

        QList<AudioInputDevice> devices = provider.availableInputDevices();
        QCOMPARE(uids(devices), (QStringList { u"usb_mic"_s, u"builtin_mic"_s, u"alpha_mic"_s, u"beta_mic"_s }));
        const AudioInputDevice usb = devices.front();
        QCOMPARE(usb.name, u"USB Microphone"_s);
        QVERIFY(usb.isDefault);
        QVERIFY(!usb.isBuiltIn);
        QCOMPARE(devices.at(1).name, u"Built-in Microphone"_s);
        QVERIFY(devices.at(1).isBuiltIn);
        QVERIFY(!devices.at(1).isDefault);
        QCOMPARE(provider.inputDevice(u"usb_mic"_s), std::optional(usb));
        QCOMPARE(provider.inputDevice(std::nullopt), std::nullopt);
        QCOMPARE(provider.builtInInputDevice()->uid, u"builtin_mic"_s);

        QVERIFY(server.pactl({ u"set-default-source"_s, u"builtin_mic"_s }));
        devices = provider.availableInputDevices();
        QCOMPARE(uids(devices), (QStringList { u"builtin_mic"_s, u"alpha_mic"_s, u"beta_mic"_s, u"usb_mic"_s }));
        QVERIFY(devices.front().isDefault);

        QVERIFY(server.unloadModule(*usbModule));
        QCOMPARE(provider.inputDevice(u"usb_mic"_s), std::nullopt);
        QVERIFY(!uids(provider.availableInputDevices()).contains(u"usb_mic"_s));
    }

    void unreachableServerGivesNoDevices()
    {
        QTemporaryDir folder;
        const AudioInputDeviceProvider provider(PulseContext::create(u"unix:"_s + folder.path() + u"/missing"_s));
        QVERIFY(provider.availableInputDevices().isEmpty());
        QCOMPARE(provider.inputDevice(u"anything"_s), std::nullopt);
        QCOMPARE(provider.builtInInputDevice(), std::nullopt);
    }

    void registeredOncePerProcessForAnyThread()
    {
        QTemporaryDir folder;
        ServiceContainer container;
        registerServices(container, AppPaths(folder.path() + u"/data"_s, folder.path() + u"/config"_s));
        const auto provider = container.resolve(servicekey::audioInputDeviceProvider);
        QVERIFY(provider);
        auto fromWorker
            = std::async(std::launch::async, [&] { return container.resolve(servicekey::audioInputDeviceProvider); });
        QCOMPARE(fromWorker.get(), provider);
    }
};

KESTRELUNE_TEST_CLASS(AudioInputDeviceProviderTest)
#include "AudioInputDeviceProviderTest.moc"
