/*
 * Checks how the sensor turns the window in front and the microphone's state into a call status,
 * and when it tells its delegate. One display and one set of staged windows serve the whole run,
 * while the sensor, the microphone switch and the event log start afresh before each test. Most
 * tests stage windows, ask for a status or trigger a check, and compare the result, the printed
 * lines or the logged events. The microphone test goes past the sensor and drives the audio
 * monitor against a sound server of its own.
 */
#include "meetings/CallSensor.h"
#include "support/PrivatePulseServer.h"
#include "support/PrivateXServer.h"
#include "support/StagedDesktopWindows.h"
#include "support/StdoutCapture.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

#include <memory>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// The fixture shares this object with the sensor, so a test can flip `active` between two checks
// of the same sensor.
class MicrophoneSwitch final : public AudioPowerMonitoring {
public:
    bool active = true;
    [[nodiscard]] bool isMicrophoneActive() override { return active; }
};

class StatusLog final : public CallStatusDelegate {
public:
    void callStarted(const CallStatus &status) override { events.append(u"started "_s + status.activeAppName); }
    void callEnded(const CallStatus &status) override { events.append(u"ended "_s + status.activeAppName); }

    QStringList events;
};

} // namespace

// The front-application sensor over staged windows on a display of the test's own.
class CallSensorTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_display.start(), qPrintable(m_display.errorString()));
        m_windows = std::make_unique<StagedDesktopWindows>(m_display.displayName());
        QVERIFY(m_windows->isOpen());
    }

    void init()
    {
        m_microphone = std::make_shared<MicrophoneSwitch>();
        CallSensor::Dependencies dependencies;
        dependencies.audioPowerMonitor = m_microphone;
        dependencies.applicationMonitor = std::make_shared<ApplicationMonitor>();
        // Both lambdas hold a share of this object, which keeps it alive after init() returns.
        const auto windows = std::make_shared<DesktopWindows>(m_display.displayName());
        dependencies.windowList = [windows] { return windows->clientWindows(); };
        dependencies.activeWindow = [windows] { return windows->activeWindow(); };
        // The fixed time lets a test compare the status's timestamp exactly.
        dependencies.clock = [] { return QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC); };
        m_sensor = std::make_unique<CallSensor>(std::move(dependencies));
        m_sensor->setDelegate(&m_log);
        // Assigned in place, so the address given to the sensor as its delegate stays valid.
        m_log = StatusLog();
    }

    void cleanup()
    {
        if (m_windows) {
            // The staged windows outlive each test; any left over would change the next test's
            // window count or front application.
            m_windows->clear();
        }
    }

    void slackIsInACallByItsWindows_data()
    {
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<bool>("inCall");

        QTest::newRow("one window, no call words") << QStringList { u"general - Acme"_s } << false;
        QTest::newRow("two windows") << QStringList { u"general - Acme"_s, u"random - Acme"_s } << true;
        // This row and the next have a single window, so only the title can make them a call.
        QTest::newRow("a huddle in any case") << QStringList { u"HUDDLE with Sam Doe"_s } << true;
        QTest::newRow("a video call") << QStringList { u"Video call: Sam Doe"_s } << true;
    }

    // The application in front is Slack; its windows decide, and their titles are never printed.
    void slackIsInACallByItsWindows()
    {
        QFETCH(QStringList, titles);
        QFETCH(bool, inCall);
        const qint64 pid = QCoreApplication::applicationPid();
        for (const QString &title : titles) {
            m_windows->add({ u"Slack"_s, title, pid });
        }
        // Hidden windows must not count: with this one included, the first row would have two
        // windows and turn into a call.
        m_windows->add({ u"Slack"_s, u"minimised secret"_s, pid, false });

        StdoutCapture output;
        const CallStatus status = m_sensor->currentCallStatus();
        const QStringList lines = output.lines();

        QCOMPARE(status.activeAppName, u"Slack"_s);
        QCOMPARE(status.isCallApp, inCall);
        // The microphone is active here in every row, so a false value can only come from the
        // windows.
        QCOMPARE(status.likelyOnCall, inCall);
        QVERIFY(lines.contains(u"[ApplicationMonitor-Slack] Slack window count: %1"_s.arg(titles.size())));
        QVERIFY(lines.contains(u"[ApplicationMonitor-Slack] Slack in call: %1"_s.arg(inCall ? u"true"_s : u"false"_s)));
        for (const QString &line : lines) {
            for (const QString &title : titles + QStringList { u"minimised secret"_s }) {
                QVERIFY2(!line.contains(title), qPrintable(line));
            }
        }
    }

    // The topmost on-screen window with a known process names the application; a call application
    // with the microphone running is likely a call.
    void theTopmostKnownWindowNamesTheApplication()
    {
        const qint64 pid = QCoreApplication::applicationPid();
        m_windows->add({ u"Zoom"_s, u"Zoom Meeting"_s, pid });
        // Gedit has no process id and Firefox is not on screen, so both must be passed over, which
        // leaves Zoom.
        m_windows->add({ u"Gedit"_s, u"notes.txt"_s, std::nullopt });
        m_windows->add({ u"Firefox"_s, u"hidden"_s, pid, false });

        const CallStatus status = m_sensor->currentCallStatus();

        QCOMPARE(status.activeAppName, u"Zoom"_s);
        QCOMPARE(status.activeAppBundleId, u"test_meetings"_s);
        QVERIFY(status.isCallApp);
        QVERIFY(status.likelyOnCall);
        QCOMPARE(status.timestamp, 1'700'000'000.0);
        m_microphone->active = false;
        // The windows are unchanged; switching the microphone off is enough to end the likely
        // call.
        QVERIFY(!m_sensor->currentCallStatus().likelyOnCall);
    }

    void nothingInFrontIsUnknown()
    {
        const CallStatus status = m_sensor->currentCallStatus();
        QCOMPARE(status.activeAppName, u"Unknown"_s);
        QCOMPARE(status.activeAppBundleId, u"unknown"_s);
        QVERIFY(!status.isCallApp);
    }

    // The first check always tells the delegate; later ones only when likelyOnCall changes.
    void tellsTheDelegateOnlyOfChanges()
    {
        m_windows->add({ u"Zoom"_s, u"Zoom Meeting"_s, QCoreApplication::applicationPid() });
        // Four checks give two events: the first reports the start, the second finds no change,
        // the third reports the end once the microphone is off, and the fourth is silent again.
        m_sensor->appDidActivate();
        m_sensor->appDidActivate();
        m_microphone->active = false;
        m_sensor->checkCallStatus();
        m_sensor->checkCallStatus();

        QCOMPARE(m_log.events, QStringList({ u"started Zoom"_s, u"ended Zoom"_s }));
    }

    void theStatusRoundTripsThroughJSON()
    {
        // The half second shows that the fraction of the timestamp survives the round trip.
        const CallStatus status { true, u"Zoom"_s, u"zoom"_s, true, true, 1'700'000'000.5 };
        const QByteArray json = QJsonDocument(status.toJSON()).toJson();
        QCOMPARE(decodeJSON<CallStatus>(json), status);

        QJsonObject missing = status.toJSON();
        // A missing key must throw instead of being filled with a default.
        missing.remove(u"timestamp"_s);
        QVERIFY_THROWS_EXCEPTION(DecodingError, decodeJSON<CallStatus>(QJsonDocument(missing).toJson()));
    }

    // The input device is running when a client records from it.
    void theMicrophoneIsActiveWhileAClientRecordsFromIt()
    {
        if (!pulseServicesAvailable()) {
            QSKIP("the test services' PulseAudio is not running (PULSE_SERVER unset)");
        }
        PrivatePulseServer pulse;
        QVERIFY2(pulse.start(), qPrintable(pulse.errorString()));
        // Two sources are needed to show that recording from one does not make the other count as
        // active.
        QVERIFY(pulse.loadModule(u"module-null-source"_s, { u"source_name=microphone"_s }));
        QVERIFY(pulse.loadModule(u"module-null-source"_s, { u"source_name=other"_s }));
        QVERIFY(pulse.setDefaultSource(u"microphone"_s));
        AudioPowerMonitor monitor(PulseContext::create(pulse.address()));
        QVERIFY(!monitor.isMicrophoneActive());

        const auto elsewhere = pulse.startRecordingClient(u"recorder"_s, {}, u"other"_s);
        QVERIFY(elsewhere);
        QVERIFY(!monitor.isMicrophoneActive());
        // With no device id set the monitor follows the default source; naming "other" makes the
        // recorder already running count.
        monitor.inputDeviceID = u"other"_s;
        QVERIFY(monitor.isMicrophoneActive());

        monitor.inputDeviceID.reset();
        // Started without a source, this client records from the default one, "microphone", which
        // the monitor watches again after the reset.
        const auto client = pulse.startRecordingClient(u"recorder"_s);
        QVERIFY(client);
        QVERIFY(monitor.isMicrophoneActive());
        for (QProcess *process : { elsewhere.get(), client.get() }) {
            process->kill();
            process->waitForFinished(5000);
        }
    }

private:
    // Declared first and so destroyed last: the sensor and the staged windows, which use this
    // display, are gone before it ends.
    PrivateXServer m_display;
    std::unique_ptr<StagedDesktopWindows> m_windows;
    std::shared_ptr<MicrophoneSwitch> m_microphone;
    std::unique_ptr<CallSensor> m_sensor;
    StatusLog m_log;
};

KESTRELUNE_TEST_CLASS(CallSensorTest)

#include "CallSensorTest.moc"
