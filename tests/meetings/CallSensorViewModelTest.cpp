#include "meetings/CallSensorViewModel.h"
#include "foundation/AppLogger.h"
#include "foundation/DefaultsKeys.h"
#include "foundation/UserDefaults.h"
#include "support/PrivatePulseServer.h"
#include "support/TestMain.h"
#include "support/TranscriptionTestSupport.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A call-sensor entry of the log, comparable.
struct Entry {
    QString message;
    AppLogMetadata metadata;

    bool operator==(const Entry &) const = default;
};

} // namespace

namespace QTest {
template <> inline char *toString(const Entry &entry)
{
    QStringList pairs;
    for (auto item = entry.metadata.cbegin(); item != entry.metadata.cend(); ++item) {
        pairs.append(item.key() + u'=' + item.value());
    }
    return qstrdup(qPrintable(entry.message + u" | "_s + pairs.join(u' ')));
}
} // namespace QTest

// The meeting-detection state over its detector. The detector's events are delivered as the
// detector does, on the main thread; the last case runs the whole road on a sound server of its own.
class CallSensorViewModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        m_defaults = std::make_shared<UserDefaults>(m_folder->filePath(u"defaults.json"_s));
        m_log = std::make_unique<LogCapture>();
    }

    void cleanup()
    {
        m_model.reset();
        m_log.reset();
        m_defaults.reset();
        m_folder.reset();
    }

    void theStoredSettingIsTrustedOnlyAsABoolean_data()
    {
        QTest::addColumn<std::optional<DefaultsValue>>("stored");
        QTest::addColumn<bool>("enabled");

        QTest::newRow("absent") << std::optional<DefaultsValue>() << true;
        QTest::newRow("false") << std::optional(DefaultsValue(false)) << false;
        QTest::newRow("true") << std::optional(DefaultsValue(true)) << true;
        QTest::newRow("text") << std::optional(DefaultsValue(u"false"_s)) << true;
        QTest::newRow("number") << std::optional(DefaultsValue(qint64(0))) << true;
    }

    // Read at creation without being written back: a first start leaves the key absent.
    void theStoredSettingIsTrustedOnlyAsABoolean()
    {
        QFETCH(std::optional<DefaultsValue>, stored);
        QFETCH(bool, enabled);
        if (stored) {
            m_defaults->set(defaultskey::autoDetectMeetings.name.toString(), *stored);
        }

        makeModel();

        QCOMPARE(m_model->isAutoDetectMeetingsEnabled(), enabled);
        QCOMPARE(m_defaults->value(defaultskey::autoDetectMeetings.name.toString()), stored);
        QVERIFY(!m_model->isMonitoring());
    }

    // The toggle stores the choice; off hides a shown prompt and forgets the call, on starts at once.
    void theToggleStoresTheChoiceAndStartsOrStops()
    {
        makeModel();
        m_model->startMonitoring();
        m_model->callDidStart(501, u"Zoom"_s);
        QVERIFY(m_model->showCallDetection());

        m_model->setAutoDetectMeetingsEnabled(false);
        QCOMPARE(m_defaults->get(defaultskey::autoDetectMeetings), std::optional(false));
        QVERIFY(!m_model->isMonitoring());
        QVERIFY(!m_model->showCallDetection());
        QCOMPARE(m_model->callApp(), QString());
        QCOMPARE(m_model->currentPid(), std::nullopt);
        // Events that arrive while off are dropped.
        m_model->callDidStart(501, u"Zoom"_s);
        QVERIFY(!m_model->showCallDetection());

        m_model->setAutoDetectMeetingsEnabled(true);
        QCOMPARE(m_defaults->get(defaultskey::autoDetectMeetings), std::optional(true));
        QVERIFY(m_model->isMonitoring());
    }

    // Each repeated start publishes the same values again and writes another entry.
    void repeatedCallStartsPublishAgain()
    {
        makeModel();
        QSignalSpy shown(m_model.get(), &CallSensorViewModel::showCallDetectionChanged);
        QSignalSpy app(m_model.get(), &CallSensorViewModel::callAppChanged);

        m_model->callDidStart(501, u"Zoom"_s);
        m_model->callDidStart(501, u"Zoom"_s);

        QCOMPARE(shown.size(), 2);
        QCOMPARE(app.size(), 2);
        QCOMPARE(m_model->callApp(), u"Zoom"_s);
        QCOMPARE(m_model->currentPid(), std::optional<qint32>(501));
        const Entry started { u"Call started"_s, { { u"app"_s, u"Zoom"_s }, { u"pid"_s, u"501"_s } } };
        QCOMPARE(loggedEntries(), QList<Entry>({ started, started }));
    }

    // After a dismissal the same meeting prompts no more; once the microphone has been free of
    // meeting applications the next start shows the prompt again.
    void aDismissalSuppressesUntilTheMicrophoneCycles()
    {
        makeModel();
        m_model->callDidStart(501, u"Zoom"_s);
        m_model->dismissCallDetection();
        QVERIFY(!m_model->showCallDetection());
        QVERIFY(m_model->isSuppressingUntilMicCycles());

        m_model->callDidStart(501, u"Zoom"_s);
        QVERIFY(!m_model->showCallDetection());

        m_model->microphoneDidTurnOff();
        m_model->callDidStart(502, u"Zoom"_s);
        QVERIFY(m_model->showCallDetection());
        QVERIFY(!m_model->isSuppressingUntilMicCycles());
        QCOMPARE(m_model->currentPid(), std::optional<qint32>(502));
    }

    // Dismissing with no prompt shown sets no suppression.
    void dismissingNothingSuppressesNothing()
    {
        makeModel();
        m_model->dismissCallDetection();
        m_model->callDidStart(501, u"Zoom"_s);
        QVERIFY(m_model->showCallDetection());
    }

    // A recording started from the prompt: hidden, linked, and at the call's end the entry names the
    // call and the panel's action runs.
    void aLinkedCallsEndRunsThePanelsAction()
    {
        makeModel();
        int ended = 0;
        m_model->setOnCallDidEnd([&ended] { ++ended; });
        m_model->callDidStart(501, u"Zoom"_s);
        m_model->linkMeetingToRecording();
        QVERIFY(!m_model->showCallDetection());
        QCOMPARE(m_model->callApp(), u"Zoom"_s);

        m_model->callDidEnd();

        QCOMPARE(ended, 1);
        QCOMPARE(m_model->callApp(), QString());
        QCOMPARE(m_model->currentPid(), std::nullopt);
        QCOMPARE(loggedEntries().mid(1),
            QList<Entry>({
                { u"Meeting linked to recording"_s, { { u"app"_s, u"Zoom"_s }, { u"pid"_s, u"501"_s } } },
                { u"Call ended"_s, { { u"app"_s, u"Zoom"_s }, { u"pid"_s, u"501"_s } } },
            }));
    }

    // A recording without a detected call only suppresses; an end without a call logs unknowns.
    void aLinkWithoutACallOnlySuppresses()
    {
        makeModel();
        m_model->linkMeetingToRecording();
        QVERIFY(m_model->isSuppressingUntilMicCycles());
        m_model->callDidEnd();

        QCOMPARE(loggedEntries(),
            QList<Entry>({ { u"Call ended"_s, { { u"app"_s, u"unknown"_s }, { u"pid"_s, u"unknown"_s } } } }));
    }

    // While a recording runs, the microphone going quiet is logged and changes nothing.
    void ignoredMicrophoneOffsChangeNothing()
    {
        makeModel();
        m_model->callDidStart(501, u"Zoom"_s);
        m_model->setIgnoreMicOffs(true);

        m_model->microphoneDidTurnOff();

        QVERIFY(m_model->showCallDetection());
        QCOMPARE(m_model->currentPid(), std::optional<qint32>(501));
        QCOMPARE(loggedEntries().last(),
            (Entry { u"Microphone turned off"_s, { { u"ignored"_s, u"true"_s }, { u"suppressed"_s, u"false"_s } } }));

        m_model->setIgnoreMicOffs(false);
        m_model->microphoneDidTurnOff();
        QVERIFY(!m_model->showCallDetection());
        QCOMPARE(m_model->callApp(), QString());
        QCOMPARE(m_model->currentPid(), std::nullopt);
    }

    // The whole road on a sound server: a meeting client prompts, a dismissal holds while it keeps
    // the microphone, and after it left for two polls and came back the prompt reappears.
    void promptsAgainOnlyAfterTheMeetingLeftTheMicrophone()
    {
        if (!pulseServicesAvailable()) {
            QSKIP("the test services' PulseAudio is not running (PULSE_SERVER unset)");
        }
        PrivatePulseServer pulse;
        QVERIFY2(pulse.start(), qPrintable(pulse.errorString()));
        QVERIFY(pulse.loadModule(u"module-null-source"_s, { u"source_name=microphone"_s }));
        QVERIFY(pulse.setDefaultSource(u"microphone"_s));
        const auto context = PulseContext::create(pulse.address());
        CallSensorV2::Dependencies dependencies;
        dependencies.fetchAudioProcesses = [context]() -> std::optional<QList<AudioProcessInfo>> {
            const auto outputs = context->sourceOutputs();
            return outputs ? std::optional(CallSensorV2::audioProcesses(*outputs)) : std::nullopt;
        };
        dependencies.interval = 1h;
        makeModel(std::move(dependencies));
        CallSensorV2 *sensor = m_sensor;
        const auto poll = [sensor] {
            QSignalSpy finished(sensor, &CallSensorV2::pollFinished);
            sensor->checkNow();
            return finished.wait(10'000);
        };

        std::unique_ptr<QProcess> zoom = pulse.startRecordingClient(u"zoom"_s);
        QVERIFY(zoom);
        QSignalSpy firstPoll(sensor, &CallSensorV2::pollFinished);
        m_model->startMonitoring();
        QVERIFY(firstPoll.wait(10'000));
        QVERIFY(m_model->showCallDetection());
        QCOMPARE(m_model->callApp(), u"Zoom"_s);

        m_model->dismissCallDetection();
        QVERIFY(poll());
        QVERIFY(!m_model->showCallDetection());

        zoom->kill();
        zoom->waitForFinished(5000);
        QTRY_COMPARE(pulse.sourceOutputCount(), std::optional(0));
        QVERIFY(poll());
        QVERIFY(poll());
        zoom = pulse.startRecordingClient(u"zoom"_s);
        QVERIFY(zoom);
        QVERIFY(poll());

        QVERIFY(m_model->showCallDetection());
        QCOMPARE(m_model->currentPid(), std::optional(qint32(zoom->processId())));
        zoom->kill();
        zoom->waitForFinished(5000);
    }

private:
    void makeModel(std::optional<CallSensorV2::Dependencies> sensorDependencies = std::nullopt)
    {
        if (!sensorDependencies) {
            // Nothing records: the model's own logic is driven by the test's events.
            sensorDependencies.emplace();
            sensorDependencies->fetchAudioProcesses = [] { return std::optional(QList<AudioProcessInfo>()); };
            sensorDependencies->interval = 1h;
        }
        CallSensorViewModel::Dependencies dependencies;
        dependencies.userDefaults = m_defaults;
        dependencies.appLogger = m_log->logger();
        dependencies.callSensor = std::make_unique<CallSensorV2>(std::move(*sensorDependencies));
        m_sensor = dependencies.callSensor.get();
        m_model = std::make_unique<CallSensorViewModel>(std::move(dependencies));
    }

    QList<Entry> loggedEntries()
    {
        QList<Entry> entries;
        for (const LoggedEntry &entry : m_log->entries()) {
            if (entry.line.contains(u"[CallSensor]"_s)) {
                entries.append({ entry.message, entry.metadata });
            }
        }
        return entries;
    }

    std::unique_ptr<QTemporaryDir> m_folder;
    std::shared_ptr<UserDefaults> m_defaults;
    std::unique_ptr<LogCapture> m_log;
    CallSensorV2 *m_sensor = nullptr;
    std::unique_ptr<CallSensorViewModel> m_model;
};

KESTRELUNE_TEST_CLASS(CallSensorViewModelTest)

#include "CallSensorViewModelTest.moc"
