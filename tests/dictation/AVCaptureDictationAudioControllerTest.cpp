/*
 * Checks which microphone the capture controller picks, the format and latency it records with,
 * and how it carries on when sources change, vanish or are suspended. The choice itself is tested
 * as a plain function over a table of inputs. The other tests run real captures on a private sound
 * server, mostly with pipe sources fed by tone writers. Sources and settings are put in place
 * first, then a capture starts with a BufferCollector. Tones of different loudness, the server's
 * own listing of streams and the log lines then tell which source is being recorded and why.
 */
#include "dictation/AVCaptureDictationAudioController.h"
#include "dictation/DictationAudioStreamer.h"
#include "platform/audio/PulseContext.h"
#include "recording/MicrophoneSettingsStore.h"
#include "support/CaptureTestRig.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

using DeviceSelection = AVCaptureDictationAudioController::DeviceSelection;
using SelectionInputs = AVCaptureDictationAudioController::SelectionInputs;

namespace {

// A source for one row of the server tests. The rows expect the source on the pci bus to be
// reported as a built-in microphone and the one on usb as an external one.
struct PipeSourceSetup {
    QString name;
    QString description;
    QString bus;
};

// This and external() make devices as the capture platform reports them, while listed() makes
// entries of the separate input device list. The two sides may disagree on uid or name, and the
// fallback rows are built on such differences.
CaptureDevice builtIn(const QString &uid, const QString &name)
{
    return { uid, name, CaptureDeviceType::builtInMicrophone };
}

CaptureDevice external(const QString &uid, const QString &name)
{
    return { uid, name, CaptureDeviceType::externalMicrophone };
}

// The first and last fields are the same in all rows, so what differs between entries is the uid,
// the name and whether the device is built in.
AudioInputDevice listed(const QString &uid, const QString &name, bool isBuiltIn = false)
{
    return { 0, uid, name, isBuiltIn, false };
}

// The last two arguments are what the input device list knows about the preferred and the built-in
// device. Left out, they mean that the list has no such entry.
SelectionInputs inputs(DeviceSelection selection, std::optional<QString> preferredUID, QList<CaptureDevice> devices,
    std::optional<QString> defaultUID, std::optional<AudioInputDevice> preferredInputDevice = std::nullopt,
    std::optional<AudioInputDevice> builtInInputDevice = std::nullopt)
{
    SelectionInputs result;
    result.deviceSelection = selection;
    result.preferredUID = std::move(preferredUID);
    // A preferredUID equal to this marker asks for the default device and is not looked up as a
    // uid.
    result.systemDefaultMarker = u"system_default"_s;
    result.platformDevices.devices = std::move(devices);
    // The default is looked up among the devices stored just above, so they have to be assigned
    // first and defaultUID has to name one of them.
    if (defaultUID) {
        result.platformDevices.defaultDevice = result.platformDevices.device(*defaultUID);
    }
    result.preferredInputDevice = std::move(preferredInputDevice);
    result.builtInInputDevice = std::move(builtInInputDevice);
    return result;
}

// The source the server records the only stream of the test from.
std::optional<QString> recordedSource(const CaptureTestRig &rig)
{
    // The short listings have one line per entry with fields split by tabs: a stream's line starts
    // with its own index and then its source's, a source's line with its index and then its name.
    const auto outputs = rig.server.pactl({ u"list"_s, u"short"_s, u"source-outputs"_s });
    const auto sources = rig.server.pactl({ u"list"_s, u"short"_s, u"sources"_s });
    // An empty listing means no stream and a line break means several; both give nullopt. A test
    // with two captures running can therefore not use this function.
    if (!outputs || !sources || outputs->isEmpty() || outputs->contains(u'\n')) {
        return std::nullopt;
    }
    // The index joins the two listings: a stream line starting "7, 2" and a source line starting
    // "2, loud" give "loud".
    const QString sourceIndex = outputs->section(u'\t', 1, 1);
    for (const QString &line : sources->split(u'\n')) {
        if (line.section(u'\t', 0, 0) == sourceIndex) {
            return line.section(u'\t', 1, 1);
        }
    }
    return std::nullopt;
}

// The latency the server has set a source to: what its streams asked for, for a source that can keep to it.
std::optional<std::chrono::microseconds> configuredLatency(const CaptureTestRig &rig, const QString &sourceName)
{
    // The JSON form is asked for because the short listing used above does not carry the latency.
    const auto sources = rig.server.pactl({ u"--format=json"_s, u"list"_s, u"sources"_s });
    if (!sources) {
        return std::nullopt;
    }
    for (const QJsonValue &source : QJsonDocument::fromJson(sources->toUtf8()).array()) {
        if (source[u"name"_s].toString() == sourceName) {
            // The figure is in microseconds. A missing one reads as 0 and so falls below the
            // shortest latency a row allows.
            return std::chrono::microseconds(qint64(source[u"latency"_s][u"configured"_s].toDouble()));
        }
    }
    return std::nullopt;
}

} // namespace

class AVCaptureDictationAudioControllerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before each row of each test. Only choosesTheDevice does without a sound server, so it
    // still runs where the others are skipped. The name is wrapped in a QByteArray because
    // comparing two plain char pointers would compare addresses.
    void init()
    {
        if (!pulseServicesAvailable() && QByteArray(QTest::currentTestFunction()) != "choosesTheDevice") {
            QSKIP("the test services' PulseAudio is not running (PULSE_SERVER unset)");
        }
    }

    void choosesTheDevice_data()
    {
        // An empty expectedUID means that no device may be chosen. The text nil is what the
        // metadata holds where there is no name or uid.
        QTest::addColumn<SelectionInputs>("selectionInputs");
        QTest::addColumn<QString>("expectedUID");
        QTest::addColumn<QString>("expectedSelection");
        QTest::addColumn<QString>("expectedSelectedName");

        // The order counts: the built-in device is not the first, so a row that expects it cannot
        // pass by simply taking the front of the list.
        const QList<CaptureDevice> machine {
            external(u"usb"_s, u"USB Microphone"_s),
            builtIn(u"builtin"_s, u"Built-in Microphone"_s),
            external(u"headset"_s, u"Headset"_s),
        };
        const AudioInputDevice builtInListed = listed(u"builtin"_s, u"Built-in Microphone"_s, true);

        // The headset is the setting but usb, the default, is recorded. The setting still shows in
        // selected_name, so the log tells what was passed over.
        QTest::newRow("recording takes the default whatever the setting")
            << inputs(
                   DeviceSelection::systemDefault, u"headset"_s, machine, u"usb"_s, listed(u"headset"_s, u"Headset"_s))
            << u"usb"_s << u"recording_system_default"_s << u"Headset"_s;
        QTest::newRow("the marker takes the default")
            << inputs(DeviceSelection::dictationPreference, u"system_default"_s, machine, u"usb"_s) << u"usb"_s
            << u"system_default"_s << u"nil"_s;
        // With no default there is still a device to take: usb, the front of the list.
        QTest::newRow("the marker without a default takes the first device")
            << inputs(DeviceSelection::dictationPreference, u"system_default"_s, machine, std::nullopt) << u"usb"_s
            << u"system_default"_s << u"nil"_s;
        QTest::newRow("a known uid") << inputs(
            DeviceSelection::dictationPreference, u"headset"_s, machine, u"usb"_s, listed(u"headset"_s, u"Headset"_s))
                                     << u"headset"_s << u"settings_preferred"_s << u"Headset"_s;
        // No platform device has the uid old-headset, but the listed name "Headset (Bluetooth)"
        // contains "Headset", which leads to the third device. The log keeps the listed name, and
        // the fallback suffix shows that the uid did not match.
        QTest::newRow("a uid the platform lacks is found by the listed name")
            << inputs(DeviceSelection::dictationPreference, u"old-headset"_s, machine, u"usb"_s,
                   listed(u"old-headset"_s, u"Headset (Bluetooth)"_s))
            << u"headset"_s << u"settings_preferred_fallback"_s << u"Headset (Bluetooth)"_s;
        // No listed entry means no name to compare either, so the default is all that is left.
        QTest::newRow("a uid nobody knows falls back to the default")
            << inputs(DeviceSelection::dictationPreference, u"gone"_s, machine, u"usb"_s) << u"usb"_s
            << u"settings_preferred_fallback"_s << u"nil"_s;
        // The uid of the listed built-in device matches a platform device directly, hence no
        // fallback suffix.
        QTest::newRow("no setting takes the built-in device, not the default") << inputs(
            DeviceSelection::dictationPreference, std::nullopt, machine, u"usb"_s, std::nullopt,
            builtInListed) << u"builtin"_s << u"recommended_builtin"_s << u"nil"_s;
        // The uids differ, yet equal names apart from case count as a full match, so there is no
        // fallback suffix here either.
        QTest::newRow("the same name in another case counts as the built-in device")
            << inputs(DeviceSelection::dictationPreference, std::nullopt,
                   { external(u"usb"_s, u"USB Microphone"_s), builtIn(u"other-uid"_s, u"BUILT-IN MICROPHONE"_s) },
                   u"usb"_s, std::nullopt, builtInListed)
            << u"other-uid"_s << u"recommended_builtin"_s << u"nil"_s;
        // "Built-in" is only a part of "Built-in Microphone". That is enough to choose the device
        // but not to call it a full match.
        QTest::newRow("a name containing the other is used, but only as a fallback") << inputs(
            DeviceSelection::dictationPreference, std::nullopt,
            { external(u"usb"_s, u"USB Microphone"_s), builtIn(u"other-uid"_s, u"Built-in"_s) }, u"usb"_s, std::nullopt,
            builtInListed) << u"other-uid"_s << u"recommended_builtin_fallback"_s << u"nil"_s;
        // The second device has the very uid looked for, but the first one's name, "Microphone",
        // is contained in "Built-in Microphone". As the first device goes through all the tests
        // before the second is looked at, the weaker match wins.
        QTest::newRow("each device is tried against every test before the next one") << inputs(
            DeviceSelection::dictationPreference, std::nullopt,
            { external(u"first"_s, u"Microphone"_s), builtIn(u"builtin"_s, u"Other"_s) }, std::nullopt, std::nullopt,
            builtInListed) << u"first"_s << u"recommended_builtin_fallback"_s << u"nil"_s;
        // With nothing to compare uids or names with, the device type decides.
        QTest::newRow("without a listed built-in device, the first built-in one")
            << inputs(DeviceSelection::dictationPreference, std::nullopt, machine, u"usb"_s) << u"builtin"_s
            << u"recommended_builtin_fallback"_s << u"nil"_s;
        // The default is the second device here, so taking the first one instead would show.
        QTest::newRow("nothing built in takes the default")
            << inputs(DeviceSelection::dictationPreference, std::nullopt,
                   { external(u"usb"_s, u"USB Microphone"_s), external(u"headset"_s, u"Headset"_s) }, u"headset"_s)
            << u"headset"_s << u"recommended_builtin_fallback"_s << u"nil"_s;
        QTest::newRow("no device at all") << inputs(DeviceSelection::systemDefault, std::nullopt, {}, std::nullopt)
                                          << QString() << QString() << QString();
    }

    void choosesTheDevice()
    {
        QFETCH(SelectionInputs, selectionInputs);
        QFETCH(QString, expectedUID);
        QFETCH(QString, expectedSelection);
        QFETCH(QString, expectedSelectedName);

        const auto selection = AVCaptureDictationAudioController::selectInputDevice(selectionInputs);
        // Nothing chosen leaves no metadata to look at, so the row ends here.
        if (expectedUID.isEmpty()) {
            QCOMPARE(selection.has_value(), false);
            return;
        }
        QVERIFY(selection);
        QCOMPARE(selection->device.uniqueID, expectedUID);
        QCOMPARE(selection->metadata.value(u"selection"_s), expectedSelection);
        QCOMPARE(selection->metadata.value(u"selected_name"_s), expectedSelectedName);
        // This is the setting as it was given, even when another device was chosen: the marker
        // itself, a uid that is gone, or nil when unset.
        QCOMPARE(selection->metadata.value(u"selected_uid"_s), selectionInputs.preferredUID.value_or(u"nil"_s));
        QCOMPARE(selection->metadata.value(u"device_uid"_s), expectedUID);
        QCOMPARE(selection->metadata.value(u"device_name"_s), selection->device.localizedName);
        QCOMPARE(
            selection->metadata.value(u"device_type"_s), captureDeviceTypeIdentifier(selection->device.deviceType));
        // The six values above are all there is; a seventh key would fail here although no line
        // above looks for it.
        QCOMPARE(selection->metadata.size(), 6);
    }

    // The same rules as in choosesTheDevice, now through a running server: the rows name sources
    // and a setting, and the expected metadata is what the log has to hold.
    void recordsTheChosenSourceAndLogsWhy_data()
    {
        QTest::addColumn<QList<PipeSourceSetup>>("sources");
        QTest::addColumn<QString>("defaultSource");
        QTest::addColumn<DeviceSelection>("deviceSelection");
        QTest::addColumn<std::optional<QString>>("setting");
        QTest::addColumn<AppLogMetadata>("expected");

        const QList<PipeSourceSetup> machine {
            { u"builtin_mic"_s, u"Built-in Microphone"_s, u"pci"_s },
            { u"usb_mic"_s, u"USB Microphone"_s, u"usb"_s },
        };
        // Builds the expected log metadata from the uid of the source recorded. Any uid but
        // builtin_mic is described as the USB microphone, so a row can expect only those two
        // sources.
        const auto metadata = [](const QString &selection, const QString &selectedUID, const QString &selectedName,
                                  const QString &device) {
            const bool isBuiltIn = device == u"builtin_mic";
            return AppLogMetadata {
                { u"selection"_s, selection },
                { u"selected_uid"_s, selectedUID },
                { u"selected_name"_s, selectedName },
                { u"device_name"_s, isBuiltIn ? u"Built-in Microphone"_s : u"USB Microphone"_s },
                { u"device_uid"_s, device },
                { u"device_type"_s, isBuiltIn ? u"builtInMicrophone"_s : u"externalMicrophone"_s },
            };
        };
        // Setting and default differ, so a recording that followed the dictation setting would
        // show at once.
        QTest::newRow("recording: the default, the setting only logged")
            << machine << u"usb_mic"_s << DeviceSelection::systemDefault << std::optional(u"builtin_mic"_s)
            << metadata(u"recording_system_default"_s, u"builtin_mic"_s, u"Built-in Microphone"_s, u"usb_mic"_s);
        QTest::newRow("dictation set to the system default")
            << machine << u"usb_mic"_s << DeviceSelection::dictationPreference << std::optional(u"system_default"_s)
            << metadata(u"system_default"_s, u"system_default"_s, u"nil"_s, u"usb_mic"_s);
        QTest::newRow("dictation set to a device")
            << machine << u"usb_mic"_s << DeviceSelection::dictationPreference << std::optional(u"builtin_mic"_s)
            << metadata(u"settings_preferred"_s, u"builtin_mic"_s, u"Built-in Microphone"_s, u"builtin_mic"_s);
        // No source has this uid and so no name is known for it; usb_mic is taken because it is
        // the default.
        QTest::newRow("dictation set to a device that is gone")
            << machine << u"usb_mic"_s << DeviceSelection::dictationPreference << std::optional(u"gone_mic"_s)
            << metadata(u"settings_preferred_fallback"_s, u"gone_mic"_s, u"nil"_s, u"usb_mic"_s);
        QTest::newRow("dictation unset: the built-in microphone, not the default")
            << machine << u"usb_mic"_s << DeviceSelection::dictationPreference << std::optional<QString>()
            << metadata(u"recommended_builtin"_s, u"nil"_s, u"nil"_s, u"builtin_mic"_s);
        // Neither source is expected to count as built in, so the default is taken, and the suffix
        // tells that the recommended kind was not found.
        QTest::newRow("dictation unset without a built-in microphone: the default")
            << QList<PipeSourceSetup> { { u"usb_mic"_s, u"USB Microphone"_s, u"usb"_s },
                   { u"other_mic"_s, u"Other Microphone"_s, u"bluetooth"_s } }
            << u"usb_mic"_s << DeviceSelection::dictationPreference << std::optional<QString>()
            << metadata(u"recommended_builtin_fallback"_s, u"nil"_s, u"nil"_s, u"usb_mic"_s);
    }

    void recordsTheChosenSourceAndLogsWhy()
    {
        QFETCH(QList<PipeSourceSetup>, sources);
        QFETCH(QString, defaultSource);
        QFETCH(DeviceSelection, deviceSelection);
        QFETCH(std::optional<QString>, setting);
        QFETCH(AppLogMetadata, expected);

        CaptureTestRig rig;
        QVERIFY2(rig.start(), qPrintable(rig.errorString()));
        for (const PipeSourceSetup &source : sources) {
            QVERIFY(rig.addPipeSource(source.name, source.description, source.bus));
        }
        // Sources, default and setting are all in place before the controller starts, since a
        // later change could make it configure its device again and log a second line.
        QVERIFY(rig.setDefaultSource(defaultSource));
        rig.settings->setDictationMicrophoneUID(setting);
        rig.settle();

        const auto controller = rig.makeController(deviceSelection);
        BufferCollector collector;
        controller->start(collector.handler());
        QVERIFY(controller->isRunning());
        // The server is asked as well, so that the log cannot name one source while another is
        // being recorded.
        QCOMPARE(recordedSource(rig), expected.value(u"device_uid"_s));

        // "Test" in these messages is the controller's label; another controller logs under its
        // own. A single line means that the device was configured once, without a recovery in
        // between.
        const auto configuring = rig.logged(u"Configuring Test AVCapture input device"_s);
        QCOMPARE(configuring.size(), 1);
        QCOMPARE(configuring.front().metadata, expected);
        QCOMPARE(configuring.front().category, AppLogCategory::dictation);
        // The line about the applied device repeats the same metadata, so either line alone
        // explains the choice.
        const auto applied = rig.logged(u"Test AVCapture input device applied"_s);
        QCOMPARE(applied.size(), 1);
        QCOMPARE(applied.front().metadata, expected);
    }

    // The rows vary what the source delivers; what the collector receives has to be the same for
    // all of them.
    void deliversFortyEightKilohertzMonoSixteenBitBuffers_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("sampleRate");
        QTest::newRow("mono, 48 kHz") << 1 << 48'000;
        QTest::newRow("stereo, 48 kHz") << 2 << 48'000;
        QTest::newRow("four channels, 44.1 kHz") << 4 << 44'100;
        QTest::newRow("stereo, 16 kHz") << 2 << 16'000;
    }

    void deliversFortyEightKilohertzMonoSixteenBitBuffers()
    {
        QFETCH(int, channels);
        QFETCH(int, sampleRate);

        CaptureTestRig rig;
        QVERIFY2(rig.start(), qPrintable(rig.errorString()));
        QVERIFY(rig.addPipeSource(u"mic"_s, u"Microphone"_s, {}, channels, sampleRate));
        // The writer has to know the channel count of the source, as its samples go into the pipe
        // interleaved.
        PipeToneWriter writer(rig.fifoOf(u"mic"_s), channels);
        QVERIFY(writer.start(0.5));

        const auto controller = rig.makeController(DeviceSelection::systemDefault);
        BufferCollector collector;
        controller->start(collector.handler());
        // Half a second of sound at the output rate of 48 kHz, whatever the source's own rate.
        QTRY_VERIFY(collector.frameCount() >= 24'000);
        controller->stop();

        const QList<AudioFormat> expected { AVCaptureDictationAudioController::outputFormat() };
        QCOMPARE(collector.formats(), expected);
        // The format is also compared with plain values. Otherwise a change of outputFormat()
        // would go unnoticed, as both sides of the check above would change with it.
        QCOMPARE(expected.front(), (AudioFormat { AudioCommonFormat::int16, 48'000, 1, true }));
        // No buffer may arrive on the main thread, so a handler has to guard whatever it shares
        // with that thread.
        QVERIFY(collector.allOffMainThread());
        // The same tone in every channel comes through as that tone, whatever the source's rate.
        QVERIFY2(std::abs(collector.recentLevel() - sineLevel(0.5)) < 0.03,
            qPrintable(QString::number(collector.recentLevel())));
    }

    // The two ranges, 1 to 20 ms and 40 to 100 ms, do not touch, so a capture with the other
    // kind's latency fails its row.
    void aRecordingAsksForLongFragmentsAndDictationForShortOnes_data()
    {
        QTest::addColumn<bool>("recording");
        QTest::addColumn<int>("shortestMs");
        QTest::addColumn<int>("longestMs");
        // Dictated words show as they are spoken.
        QTest::newRow("dictation") << false << 1 << 20;
        // The live transcript of a recording may come a little later; every delivery saved is a wake-up less.
        QTest::newRow("recording") << true << 40 << 100;
    }

    void aRecordingAsksForLongFragmentsAndDictationForShortOnes()
    {
        QFETCH(bool, recording);
        QFETCH(int, shortestMs);
        QFETCH(int, longestMs);

        CaptureTestRig rig;
        QVERIFY2(rig.start(), qPrintable(rig.errorString()));
        // A null source keeps to the latency its one stream asks for, as a sound card's driver does.
        QVERIFY(rig.server.loadModule(
            u"module-null-source"_s, { u"source_name=quiet"_s, u"description=\"Quiet Microphone\""_s }));
        QVERIFY(rig.setDefaultSource(u"quiet"_s));
        rig.settle();

        // The captures come from the functions that make them for recording and for dictation, not
        // from the rig's makeController(), because the latency has to be the one those two ask
        // for.
        const std::unique_ptr<DictationAudioCapturing> capture = recording
            ? AVCaptureDictationAudioController::makeRecordingMicrophoneCapture(rig.dependencies())
            : DictationAudioStreamer::makeDictationAudioCapture(rig.dependencies());
        BufferCollector collector;
        capture->start(collector.handler());
        QCOMPARE(recordedSource(rig), u"quiet"_s);
        // Read while the capture still runs: the latency is set for the stream, and after stop()
        // there would be none asking for it.
        const auto latency = configuredLatency(rig, u"quiet"_s);
        QVERIFY(latency);
        // The limits are in milliseconds and the latency in microseconds; chrono converts them, so
        // 20 ms is compared as 20000 µs.
        QVERIFY2(*latency >= std::chrono::milliseconds(shortestMs) && *latency <= std::chrono::milliseconds(longestMs),
            qPrintable(QString::number(latency->count()) + u" µs"_s));
        capture->stop();
    }

    void failsWithoutAnyInputDevice()
    {
        CaptureTestRig rig;
        QVERIFY2(rig.start(), qPrintable(rig.errorString()));
        // The monitor of an output is the server's default source here, and no microphone.
        QVERIFY(rig.server.loadNullSink(u"speakers"_s, {}));
        // The marker leads straight to the default source, so the monitor would be recorded if it
        // were taken for a microphone.
        rig.settings->setDictationMicrophoneUID(u"system_default"_s);

        const auto controller = rig.makeController(DeviceSelection::dictationPreference);
        BufferCollector collector;
        try {
            // start() reports a missing device by throwing, so the line after it is reached only
            // if a capture began.
            controller->start(collector.handler());
            QFAIL("started without a device");
        } catch (const AVCaptureDictationAudioController::CaptureError &error) {
            QCOMPARE(error.kind(), AVCaptureDictationAudioController::CaptureError::Kind::noInputDevice);
            QCOMPARE(error.errorDescription(), u"No dictation audio input device is available"_s);
        }
        // A start that failed has to leave nothing behind: the controller is not running and the
        // server has no stream.
        QVERIFY(!controller->isRunning());
        QCOMPARE(recordedSource(rig), std::nullopt);
    }

    void recordingContinuesAcrossADefaultChangeAndASourceRemoval()
    {
        CaptureTestRig rig;
        QVERIFY2(rig.start(), qPrintable(rig.errorString()));
        QVERIFY(rig.addPipeSource(u"quiet"_s, u"Quiet Microphone"_s));
        const auto loudModule = rig.addPipeSource(u"loud"_s, u"Loud Microphone"_s);
        QVERIFY(loudModule);
        QVERIFY(rig.setDefaultSource(u"quiet"_s));
        // The two tones differ in loudness, 0.1 against 0.6, with tolerances far smaller than the
        // distance between them. The level of the latest buffers therefore tells which source is
        // being heard.
        PipeToneWriter quiet(rig.fifoOf(u"quiet"_s), 1);
        QVERIFY(quiet.start(0.1));
        // Held by pointer so that it can be taken away in the middle of the test, while the quiet
        // writer lasts to the end.
        auto loud = std::make_unique<PipeToneWriter>(rig.fifoOf(u"loud"_s), 1);
        QVERIFY(loud->start(0.6));
        rig.settle();

        const auto controller = rig.makeController(DeviceSelection::systemDefault);
        BufferCollector collector;
        controller->start(collector.handler());
        QTRY_VERIFY(std::abs(collector.recentLevel() - sineLevel(0.1)) < 0.02);

        // Both sources keep running, so nothing is wrong with the stream itself; the controller
        // has to move because it follows the default.
        QVERIFY(rig.setDefaultSource(u"loud"_s));
        QTRY_VERIFY(std::abs(collector.recentLevel() - sineLevel(0.6)) < 0.03);
        QCOMPARE(recordedSource(rig), u"loud"_s);

        // The writer goes first: a FIFO without its reader would end the test process.
        loud.reset();
        QVERIFY(rig.server.unloadModule(*loudModule));
        // The removed source was the default. The quiet one is the only microphone left, and the
        // capture has to return to it without a new start().
        QTRY_VERIFY(std::abs(collector.recentLevel() - sineLevel(0.1)) < 0.02);
        // Tried repeatedly, since the level can settle before the server lists exactly one stream
        // again.
        QTRY_COMPARE(recordedSource(rig), u"quiet"_s);
        QVERIFY(controller->isRunning());

        const auto recovered = rig.logged(u"Recovered Test AVCapture session after device change"_s);
        QVERIFY(!recovered.isEmpty());
        // A removed source can be noticed as a change of devices or as the end of the stream,
        // whichever comes first, so both reasons are accepted.
        for (const SystemLogRecord &record : recovered) {
            QVERIFY(record.metadata.value(u"reason"_s) == u"input_device_changed"
                || record.metadata.value(u"reason"_s) == u"session_runtime_error");
        }
        // The capture must not have gone through a failed attempt on the way, even if a later one
        // succeeded.
        QVERIFY(rig.logged(u"Failed to recover Test AVCapture session after device change"_s).isEmpty());
    }

    void anEndedStreamIsARuntimeErrorAndTheSettingsFallbackTakesOver()
    {
        CaptureTestRig rig;
        QVERIFY2(rig.start(), qPrintable(rig.errorString()));
        QVERIFY(rig.addPipeSource(u"quiet"_s, u"Quiet Microphone"_s));
        const auto loudModule = rig.addPipeSource(u"loud"_s, u"Loud Microphone"_s);
        QVERIFY(loudModule);
        QVERIFY(rig.setDefaultSource(u"quiet"_s));
        PipeToneWriter quiet(rig.fifoOf(u"quiet"_s), 1);
        QVERIFY(quiet.start(0.1));
        auto loud = std::make_unique<PipeToneWriter>(rig.fifoOf(u"loud"_s), 1);
        QVERIFY(loud->start(0.6));
        // The setting names the loud source while the default is the quiet one, so the removal
        // below takes away the preferred device and leaves the default untouched.
        rig.settings->setDictationMicrophoneUID(u"loud"_s);
        rig.settle();

        const auto controller = rig.makeController(DeviceSelection::dictationPreference);
        BufferCollector collector;
        controller->start(collector.handler());
        QTRY_VERIFY(std::abs(collector.recentLevel() - sineLevel(0.6)) < 0.03);

        loud.reset();
        QVERIFY(rig.server.unloadModule(*loudModule));
        QTRY_VERIFY(std::abs(collector.recentLevel() - sineLevel(0.1)) < 0.02);
        // The level alone would also fit a quiet switch of devices; the log has to show that the
        // ended stream was reported as an error.
        QTRY_VERIFY(!rig.logged(u"Test AVCapture session runtime error"_s).isEmpty());
        const SystemLogRecord runtimeError = rig.logged(u"Test AVCapture session runtime error"_s).front();
        QCOMPARE(runtimeError.level, AppLogLevel::error);
        QVERIFY(runtimeError.metadata.value(u"error"_s) != u"nil");
        // toInt() gives 0 for a missing or unreadable number, so this also demands that a code is
        // there.
        QVERIFY(runtimeError.metadata.value(u"code"_s).toInt() > 0);
        // The last configuring line belongs to the recovery. The setting still says loud, but no
        // device has that uid any more, so the choice falls back to the default, quiet.
        const auto configuring = rig.logged(u"Configuring Test AVCapture input device"_s);
        QCOMPARE(configuring.back().metadata.value(u"selection"_s), u"settings_preferred_fallback"_s);
        QCOMPARE(configuring.back().metadata.value(u"device_uid"_s), u"quiet"_s);
    }

    // The rows differ only in how long the test thread is kept from its event loop after the next
    // device starts to sound.
    void aFailedRecoveryStaysSilentUntilTheNextChange_data()
    {
        QTest::addColumn<int>("keptFromEventsMs");
        QTest::newRow("the next device's samples handed on at once") << 0;
        QTest::newRow("handed on a loaded machine's 0.3 s late") << 300;
    }

    // A recovery that finds no device waits silently for the next change. The next device ends the gap
    // where its first samples were heard, also when the application was kept from its events while they
    // came in and got them all at once later, as a loaded machine does.
    void aFailedRecoveryStaysSilentUntilTheNextChange()
    {
        using Clock = std::chrono::steady_clock;
        QFETCH(int, keptFromEventsMs);
        CaptureTestRig rig;
        QVERIFY2(rig.start(), qPrintable(rig.errorString()));
        const auto onlyModule = rig.addPipeSource(u"only"_s, u"Only Microphone"_s);
        QVERIFY(onlyModule);
        auto only = std::make_unique<PipeToneWriter>(rig.fifoOf(u"only"_s), 1);
        QVERIFY(only->start(0.1));
        rig.settle();

        const auto controller = rig.makeController(DeviceSelection::systemDefault);
        // The gap handler may be called from another thread than the one that checks the list, so
        // both take this lock.
        std::mutex gapsLock;
        std::vector<std::pair<Clock::time_point, Clock::time_point>> gaps;
        controller->setOnCaptureGap([&gapsLock, &gaps](Clock::time_point from, Clock::time_point to) {
            const std::lock_guard lock(gapsLock);
            gaps.emplace_back(from, to);
        });
        BufferCollector collector;
        controller->start(collector.handler());
        QTRY_VERIFY(collector.frameCount() > 0);

        // Here too the writer goes before its source. This was the only microphone, so the
        // recovery that follows finds nothing to record.
        only.reset();
        QVERIFY(rig.server.unloadModule(*onlyModule));
        QTRY_VERIFY(!rig.logged(u"Failed to recover Test AVCapture session after device change"_s).isEmpty());
        const auto failed = rig.logged(u"Failed to recover Test AVCapture session after device change"_s).front();
        QCOMPARE(failed.metadata.value(u"error"_s), u"No dictation audio input device is available"_s);
        // Running means started and not stopped: the controller stays so without any source, and
        // that is why it can pick up the next one by itself.
        QVERIFY(controller->isRunning());

        QVERIFY(rig.addPipeSource(u"next"_s, u"Next Microphone"_s));
        // The tone is tied to this moment, which makes it the true end of the gap to compare with
        // later.
        const Clock::time_point heardFrom = Clock::now();
        PipeToneWriter next(rig.fifoOf(u"next"_s), 1);
        QVERIFY(next.startOnClock(heardFrom, 0.6));
        // Sleeping blocks the event loop, unlike a Qt wait, so the news of the device and what
        // follows from it are handled late. Were the gap ended at the time of handling, the second
        // row would be off by about 0.3 s, far over the 0.06 s allowed below.
        std::this_thread::sleep_for(std::chrono::milliseconds(keptFromEventsMs));
        QTRY_VERIFY(std::abs(collector.recentLevel() - sineLevel(0.6)) < 0.03);
        QCOMPARE(recordedSource(rig), u"next"_s);

        // Takes the lock anew at each look. Holding it across the wait could block the handler
        // that is to fill the list.
        const auto gapTold = [&gapsLock, &gaps] {
            const std::lock_guard lock(gapsLock);
            return !gaps.empty();
        };
        QTRY_VERIFY_WITH_TIMEOUT(gapTold(), 5'000);
        const std::lock_guard lock(gapsLock);
        // The failed recovery must not report a gap of its own: the silence from the removal to
        // the next device is one gap.
        QCOMPARE(gaps.size(), std::size_t(1));
        // Positive when the gap is said to end after the first samples were heard, negative when
        // before; either may be off by 60 ms at most.
        const double offBy = std::chrono::duration<double>(gaps.front().second - heardFrom).count();
        QVERIFY2(std::abs(offBy) <= 0.06,
            qPrintable(u"the gap ends %1 s after the next device's first samples were heard"_s.arg(offBy, 0, 'f', 3)));
    }

    void aResumedSourceEndsTheInterruption()
    {
        CaptureTestRig rig;
        QVERIFY2(rig.start(), qPrintable(rig.errorString()));
        QVERIFY(rig.addPipeSource(u"mic"_s, u"Microphone"_s));
        PipeToneWriter writer(rig.fifoOf(u"mic"_s), 1);
        QVERIFY(writer.start(0.3));
        rig.settle();

        const auto controller = rig.makeController(DeviceSelection::systemDefault);
        BufferCollector collector;
        controller->start(collector.handler());
        QTRY_VERIFY(collector.frameCount() > 0);
        // Nothing has been recovered up to here, so a recovery logged further down has to come
        // from the suspension.
        QVERIFY(rig.logged(u"Recovering Test AVCapture session after device change"_s).isEmpty());

        // Suspending leaves the source in place but stops its sound, unlike the removals in the
        // tests above.
        QVERIFY(rig.server.pactl({ u"suspend-source"_s, u"mic"_s, u"1"_s }));
        QTRY_COMPARE(rig.logged(u"Test AVCapture session interrupted"_s).size(), 1);
        QCOMPARE(rig.logged(u"Test AVCapture session interrupted"_s).front().metadata,
            (AppLogMetadata { { u"name"_s, u"source_suspended"_s } }));
        // An interruption alone starts no recovery: there is nothing to gain before the source is
        // resumed.
        QVERIFY(rig.logged(u"Recovering Test AVCapture session after device change"_s).isEmpty());

        QVERIFY(rig.server.pactl({ u"suspend-source"_s, u"mic"_s, u"0"_s }));
        // Exactly one recovery, for the reason of the ended interruption and not as a change of
        // devices.
        QTRY_COMPARE(rig.logged(u"Recovered Test AVCapture session after device change"_s).size(), 1);
        QCOMPARE(rig.logged(u"Recovered Test AVCapture session after device change"_s).front().metadata,
            (AppLogMetadata { { u"reason"_s, u"session_interruption_ended"_s } }));
        // Counted only after the recovery; 4800 more frames are a tenth of a second at 48 kHz, so
        // sound has to be flowing again.
        const qint64 before = collector.frameCount();
        QTRY_VERIFY(collector.frameCount() > before + 4'800);
    }

    void nothingArrivesOrRecoversOnceStopped()
    {
        CaptureTestRig rig;
        QVERIFY2(rig.start(), qPrintable(rig.errorString()));
        QVERIFY(rig.addPipeSource(u"mic"_s, u"Microphone"_s));
        PipeToneWriter writer(rig.fifoOf(u"mic"_s), 1);
        QVERIFY(writer.start(0.3));
        rig.settle();

        const auto controller = rig.makeController(DeviceSelection::systemDefault);
        BufferCollector stopped;
        controller->start(stopped.handler());
        QTRY_VERIFY(stopped.frameCount() > 0);
        controller->stop();
        QVERIFY(!controller->isRunning());
        // The count to hold on to: a single buffer delivered after stop() would change it.
        const int buffersAtStop = stopped.bufferCount();

        // A second capture of the same source shows the audio that went on after the stop, and then a
        // device change while the first is stopped: a new default source, which it follows.
        const auto witness = rig.makeController(DeviceSelection::systemDefault, u"Witness"_s);
        BufferCollector witnessed;
        witness->start(witnessed.handler());
        // Half a second of sound has reached the witness, time enough for a late buffer to show up
        // in the stopped collector.
        QTRY_VERIFY(witnessed.frameCount() > 24'000);
        QVERIFY(rig.addPipeSource(u"other"_s, u"Other Microphone"_s));
        QVERIFY(rig.setDefaultSource(u"other"_s));
        // The witness proves that the change of default took place and was noticed. Without that,
        // the missing line for the stopped controller would prove nothing.
        QTRY_VERIFY(!rig.logged(u"Recovered Witness AVCapture session after device change"_s).isEmpty());

        QCOMPARE(stopped.bufferCount(), buffersAtStop);
        // The label keeps the two apart: the witness logs its recovery under its own name, so any
        // line with Test in it would be the stopped controller's.
        QVERIFY(rig.logged(u"Recovering Test AVCapture session after device change"_s).isEmpty());

        // A new start with a new handler, on the source that sounds: nothing queued for the old one
        // reaches it.
        QVERIFY(rig.setDefaultSource(u"mic"_s));
        rig.settle();
        BufferCollector restarted;
        // The same controller is started again, so stop() is not final.
        controller->start(restarted.handler());
        QTRY_VERIFY(restarted.frameCount() > 4'800);
        // The old handler stays cut off after the restart as well: the new buffers go to the new
        // one alone.
        QCOMPARE(stopped.bufferCount(), buffersAtStop);
    }
};

KESTRELUNE_TEST_CLASS(AVCaptureDictationAudioControllerTest)
#include "AVCaptureDictationAudioControllerTest.moc"
