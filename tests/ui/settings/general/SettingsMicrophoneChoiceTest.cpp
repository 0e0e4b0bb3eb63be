/*
 * Checks the rules behind a microphone picker: how devices are sorted and titled, which one counts
 * as chosen for a stored uid, when a device is treated as wireless, and how many level bars light
 * up. Four fixed devices supply the input of the sorting and choice tests. A slot ending in _data
 * fills a table, and Qt Test runs the slot of the same name once per row, where QFETCH reads the
 * columns by name. No state passes from one test to another.
 */
#include "ui/settings/general/SettingsMicrophoneChoice.h"
#include "support/TestMain.h"

#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

using Devices = QList<AudioInputDevice>;
using StoredUID = std::optional<QString>;

// The braces fill AudioInputDevice by position, so this order has to match the order in which its
// fields are declared. The three flags are all bool: swapping two of them would still compile and
// quietly change what a row tests.
AudioInputDevice device(quint32 id, const QString &uid, const QString &name, bool builtIn = false,
    bool isDefault = false, bool bluetooth = false)
{
    return { id, uid, name, builtIn, isDefault, bluetooth };
}

// The two built-in names differ in letter case as well as in the last letter. Compared
// case-sensitively, "Internal Mic B" would come before "internal mic A", because capitals sort
// first, so this pair exposes a sort that looks at case.
const AudioInputDevice builtInB = device(1, u"pci-b"_s, u"Internal Mic B"_s, true);
const AudioInputDevice builtInA = device(2, u"pci-a"_s, u"internal mic A"_s, true);
const AudioInputDevice usbDefault = device(3, u"usb"_s, u"USB Mic"_s, false, true);
const AudioInputDevice headset = device(4, u"headset"_s, u"Zeta Headset"_s);

QStringList uidsOf(const Devices &devices)
{
    QStringList uids;
    for (const AudioInputDevice &each : devices) {
        uids.append(each.uid);
    }
    return uids;
}

} // namespace

class SettingsMicrophoneChoiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listsBuiltInDevicesFirstThenByName()
    {
        // The input is the exact reverse of the expected result, so a sort that did nothing would
        // fail. Being the system default gives the USB device no precedence over the built-in
        // ones; it precedes the headset because U sorts before Z.
        QCOMPARE(uidsOf(SettingsMicrophoneChoice::sortedForPicker({ headset, usbDefault, builtInB, builtInA })),
            (QStringList { u"pci-a"_s, u"pci-b"_s, u"usb"_s, u"headset"_s }));
        // Two built-in devices: both are "recommended", the first by name is the fallback.
        QCOMPARE(SettingsMicrophoneChoice::recommendedBuiltInMicrophone({ builtInB, builtInA })->uid, u"pci-a"_s);
        QCOMPARE(SettingsMicrophoneChoice::cardTitle(builtInB), u"Built-in mic (recommended)"_s);
        QCOMPARE(SettingsMicrophoneChoice::cardTitle(headset), u"Zeta Headset"_s);
    }

    void marksTheEffectiveChoice_data()
    {
        // A value streamed into a row must have exactly the type of its column, which is why the
        // rows write StoredUID() and not a bare std::nullopt.
        QTest::addColumn<Devices>("devices");
        QTest::addColumn<StoredUID>("stored");
        QTest::addColumn<StoredUID>("effective");
        QTest::addColumn<bool>("autoDetectMarked");
        QTest::addColumn<QString>("subtitle");
        const Devices machine { usbDefault, builtInB, headset };
        QTest::newRow("nothing stored: the built-in one")
            << machine << StoredUID() << StoredUID(u"pci-b"_s) << false << u"Built-in mic (recommended)"_s;
        QTest::newRow("system default stored")
            << machine << StoredUID(u"system_default"_s) << StoredUID() << true << u"Auto-detect (USB Mic)"_s;
        QTest::newRow("a listed device") << machine << StoredUID(u"headset"_s) << StoredUID(u"headset"_s) << false
                                         << u"Zeta Headset"_s;
        QTest::newRow("a listed built-in device")
            << machine << StoredUID(u"pci-b"_s) << StoredUID(u"pci-b"_s) << false << u"Built-in mic (recommended)"_s;
        QTest::newRow("an unplugged headset: the built-in one stands in")
            << machine << StoredUID(u"gone"_s) << StoredUID(u"pci-b"_s) << false << u"Built-in mic (recommended)"_s;
        // With nothing stored and no built-in device to fall back on, auto-detect is the choice.
        // An absent effective uid alone does not prove that: the next row, with the uid "gone",
        // has the same absent uid, yet auto-detect stays unmarked.
        QTest::newRow("no built-in device, nothing stored")
            << Devices { headset } << StoredUID() << StoredUID() << true << u"Auto-detect (System Default)"_s;
        QTest::newRow("no built-in device, an unknown uid: nothing marked")
            << Devices { headset } << StoredUID(u"gone"_s) << StoredUID() << false << u"Auto-detect (System Default)"_s;
        QTest::newRow("no devices") << Devices {} << StoredUID() << StoredUID() << true
                                    << u"Auto-detect (System Default)"_s;
    }

    void marksTheEffectiveChoice()
    {
        QFETCH(Devices, devices);
        QFETCH(StoredUID, stored);
        QFETCH(StoredUID, effective);
        QFETCH(bool, autoDetectMarked);
        QFETCH(QString, subtitle);
        QCOMPARE(SettingsMicrophoneChoice::effectiveDictationMicrophoneUID(stored, devices), effective);
        QCOMPARE(SettingsMicrophoneChoice::isSystemDefaultMicrophoneSelected(stored, devices), autoDetectMarked);
        QCOMPARE(SettingsMicrophoneChoice::dictationMicrophoneSubtitle(stored, devices), subtitle);
    }

    void namesTheSystemDefaultDevice_data()
    {
        QTest::addColumn<Devices>("devices");
        QTest::addColumn<QString>("title");
        // The default flag wins over being built-in, even though the built-in device stands first
        // in the list.
        QTest::newRow("the default device") << Devices { builtInB, usbDefault } << u"Auto-detect (USB Mic)"_s;
        // Without a default device the fallback goes by name, not by place: Internal Mic B stands
        // earlier in the list, yet the title shows internal mic A.
        QTest::newRow("no default: the built-in one")
            << Devices { headset, builtInB, builtInA } << u"Auto-detect (internal mic A)"_s;
        QTest::newRow("neither") << Devices { headset } << u"Auto-detect (System Default)"_s;
    }

    void namesTheSystemDefaultDevice()
    {
        QFETCH(Devices, devices);
        QFETCH(QString, title);
        QCOMPARE(SettingsMicrophoneChoice::autoDetectTitle(devices), title);
    }

    void warnsAboutWirelessDevices_data()
    {
        QTest::addColumn<AudioInputDevice>("microphone");
        QTest::addColumn<bool>("wireless");
        QTest::newRow("AirPods Pro") << device(1, u"a"_s, u"AirPods Pro"_s) << true;
        QTest::newRow("Bluetooth Headset") << device(1, u"a"_s, u"Bluetooth Headset"_s) << true;
        QTest::newRow("beatsX") << device(1, u"a"_s, u"beatsX"_s) << true;
        // WIRELESS has to match in capitals and in the middle of the name.
        QTest::newRow("Wireless Mic") << device(1, u"a"_s, u"My WIRELESS mic"_s) << true;
        QTest::newRow("USB Audio") << device(1, u"a"_s, u"USB Audio"_s) << false;
        // A headset the sound server reports on the Bluetooth bus, whatever its name says.
        QTest::newRow("on the Bluetooth bus") << device(1, u"a"_s, u"WH-1000XM4"_s, false, false, true) << true;
    }

    void warnsAboutWirelessDevices()
    {
        QFETCH(AudioInputDevice, microphone);
        QFETCH(bool, wireless);
        QCOMPARE(SettingsMicrophoneChoice::isWirelessMicrophone(microphone), wireless);
        // The warning text is expected for the USB Audio row too, so wirelessWarning does not test
        // the device itself. A caller has to ask isWirelessMicrophone first.
        QCOMPARE(SettingsMicrophoneChoice::wirelessWarning(microphone),
            microphone.name
                + u" may be slow to start and have more errors in dictation. We recommend using the built-in microphone."_s);
    }

    void lightsBarsForTheLevel_data()
    {
        QTest::addColumn<double>("level");
        QTest::addColumn<int>("bars");
        // Two neighbouring values pin the point where the first bar lights: 0.015 gives none,
        // 0.016 gives one. The scale is not simply level times 15: that would make 13.5 of 0.9,
        // yet the row expects the same 15 bars as level 1.0.
        QTest::newRow("0") << 0.0 << 0;
        QTest::newRow("0.015") << 0.015 << 0;
        QTest::newRow("0.016") << 0.016 << 1;
        QTest::newRow("0.5") << 0.5 << 8;
        QTest::newRow("0.9") << 0.9 << 15;
        QTest::newRow("1.0") << 1.0 << 15;
    }

    void lightsBarsForTheLevel()
    {
        QFETCH(double, level);
        QFETCH(int, bars);
        QCOMPARE(SettingsMicrophoneChoice::activeBarCount(level), bars);
    }
};

KESTRELUNE_TEST_CLASS(SettingsMicrophoneChoiceTest)
#include "SettingsMicrophoneChoiceTest.moc"
