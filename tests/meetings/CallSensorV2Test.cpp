#include "meetings/CallSensorV2.h"
#include "support/PrivatePulseServer.h"
#include "support/PrivateXServer.h"
#include "support/StagedDesktopWindows.h"
#include "support/TestMain.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <memory>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Every event in the order the sensor delivered it.
class EventLog final : public CallStatusDelegateV2 {
public:
    void callDidStart(qint32 pid, const QString &appName) override
    {
        events.append(u"start %1 %2"_s.arg(pid).arg(appName));
    }
    void callDidEnd() override { events.append(u"end"_s); }
    void microphoneDidTurnOff() override { events.append(u"off"_s); }

    QStringList events;
};

QString started(const QProcess &client, const QString &appName)
{
    return u"start %1 %2"_s.arg(client.processId()).arg(appName);
}

} // namespace

// The detector on a sound server and a display of the test's own: recording clients stand for the
// call applications (pacat under their program names), staged windows for the one in front. Polls
// are stepped by the test; the 3-second timer does not come round while it runs.
class CallSensorV2Test : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!pulseServicesAvailable()) {
            QSKIP("the test services' PulseAudio is not running (PULSE_SERVER unset)");
        }
        QVERIFY2(m_display.start(), qPrintable(m_display.errorString()));
        m_windows = std::make_unique<StagedDesktopWindows>(m_display.displayName());
        QVERIFY(m_windows->isOpen());
    }

    void init()
    {
        m_pulse = std::make_unique<PrivatePulseServer>();
        QVERIFY2(m_pulse->start(), qPrintable(m_pulse->errorString()));
        QVERIFY(m_pulse->loadModule(u"module-null-source"_s, { u"source_name=microphone"_s }));
        QVERIFY(m_pulse->setDefaultSource(u"microphone"_s));
        m_context = PulseContext::create(m_pulse->address());
        m_failQueries = std::make_shared<std::atomic<bool>>(false);
        m_queries = std::make_shared<std::atomic<int>>(0);
        m_sensor = std::make_unique<CallSensorV2>(dependencies(1h, true));
        m_log = EventLog();
        m_sensor->setDelegate(&m_log);
    }

    void cleanup()
    {
        m_sensor.reset();
        m_pollingSensor.reset();
        for (const auto &client : m_clients) {
            client->kill();
            client->waitForFinished(5000);
        }
        m_clients.clear();
        m_context.reset();
        m_pulse.reset();
        if (m_windows) {
            m_windows->clear();
        }
    }

    // Already in a meeting when monitoring starts: the first poll reports it at once, and every poll
    // after it again while nothing is linked.
    void aMeetingAlreadyUsingTheMicrophoneIsReportedAtOnce()
    {
        QProcess &zoom = startClient(u"zoom"_s);

        m_sensor->startMonitoring();
        QVERIFY(waitForPolls(1));
        poll();

        QCOMPARE(m_log.events, QStringList({ started(zoom, u"Zoom"_s), started(zoom, u"Zoom"_s) }));
    }

    // Another program recording, or a client named after a meeting application, as it is seen.
    void recognisesClientsByNameAndIgnoresOthers()
    {
        startClient(u"gnome-sound-recorder"_s);
        QProcess &named = startClient(u"helper"_s, u"Microsoft Teams"_s);

        m_sensor->startMonitoring();
        QVERIFY(waitForPolls(1));

        QCOMPARE(m_log.events, QStringList({ started(named, u"Microsoft Teams"_s) }));
    }

    // Once the meeting leaves the microphone, the next poll says nothing and each one after that
    // reports the microphone off.
    void microphoneOffComesAtTheSecondQuietPoll()
    {
        QProcess &zoom = startClient(u"zoom"_s);
        m_sensor->startMonitoring();
        QVERIFY(waitForPolls(1));
        stopClient(zoom);

        poll();
        QCOMPARE(m_log.events.size(), 1);
        poll();
        poll();

        QCOMPARE(m_log.events.mid(1), QStringList({ u"off"_s, u"off"_s }));
    }

    // With no meeting at all, even the first poll after a start reports the microphone off.
    void aQuietStartReportsMicrophoneOff()
    {
        startClient(u"gnome-sound-recorder"_s);
        m_sensor->startMonitoring();
        QVERIFY(waitForPolls(1));

        QCOMPARE(m_log.events, QStringList({ u"off"_s }));
    }

    // A linked call goes quiet while it stays primary, and its end is reported once.
    void theLinkedCallsEndIsReportedOnce()
    {
        QProcess &zoom = startClient(u"zoom"_s);
        m_sensor->startMonitoring();
        QVERIFY(waitForPolls(1));
        m_sensor->setCurrentProcessId(qint32(zoom.processId()));
        poll();
        poll();
        QCOMPARE(m_log.events, QStringList({ started(zoom, u"Zoom"_s) }));

        stopClient(zoom);
        poll();
        poll();

        QCOMPARE(m_log.events.mid(1), QStringList({ u"end"_s, u"off"_s }));
    }

    // A second meeting that appears beside the linked one is reported while it is primary: when new,
    // and as long as it is in front. Once both are old the linked one is primary again.
    void anotherMeetingBesideTheLinkedOneIsReported()
    {
        QProcess &zoom = startClient(u"zoom"_s);
        m_sensor->startMonitoring();
        QVERIFY(waitForPolls(1));
        m_sensor->setCurrentProcessId(qint32(zoom.processId()));
        QProcess &firefox = startClient(u"firefox"_s);
        poll();
        poll();
        QCOMPARE(m_log.events.mid(1), QStringList({ started(firefox, u"Firefox"_s) }));

        m_windows->activate(m_windows->add({ u"firefox"_s, u"Meeting"_s, std::nullopt }));
        poll();
        poll();

        QCOMPARE(m_log.events.mid(2), QStringList({ started(firefox, u"Firefox"_s), started(firefox, u"Firefox"_s) }));
    }

    // The application in front wins over the newer and the later one.
    void theFrontmostMeetingApplicationIsPrimary()
    {
        QProcess &firefox = startClient(u"firefox"_s);
        startClient(u"zoom"_s);
        m_windows->activate(m_windows->add({ u"firefox"_s, u"Meeting"_s, std::nullopt }));

        m_sensor->startMonitoring();
        QVERIFY(waitForPolls(1));

        QCOMPARE(m_log.events, QStringList({ started(firefox, u"Firefox"_s) }));
    }

    // A server that does not answer is no reason to end the user's recording: the poll is skipped,
    // and the linked call keeps running once the server answers again.
    void aFailedQuerySkipsThePoll()
    {
        QProcess &zoom = startClient(u"zoom"_s);
        m_sensor->startMonitoring();
        QVERIFY(waitForPolls(1));
        m_sensor->setCurrentProcessId(qint32(zoom.processId()));

        *m_failQueries = true;
        poll();
        poll();
        QCOMPARE(m_log.events.size(), 1);

        *m_failQueries = false;
        poll();
        QCOMPARE(m_log.events.size(), 1);
    }

    // The sound server itself going away is such a failure too.
    void aServerThatWentAwaySkipsThePoll()
    {
        QProcess &zoom = startClient(u"zoom"_s);
        m_sensor->startMonitoring();
        QVERIFY(waitForPolls(1));
        m_sensor->setCurrentProcessId(qint32(zoom.processId()));
        const QString zoomStarted = started(zoom, u"Zoom"_s);

        m_pulse->stop();
        poll();

        QCOMPARE(m_log.events, QStringList({ zoomStarted }));
    }

    // A stop forgets the previous list and the link: the next start treats the meeting as new.
    void aStopForgetsTheLinkAndThePreviousProcesses()
    {
        QProcess &zoom = startClient(u"zoom"_s);
        const QString zoomStarted = started(zoom, u"Zoom"_s);
        m_sensor->startMonitoring();
        m_sensor->startMonitoring();
        QVERIFY(waitForPolls(1));
        m_sensor->setCurrentProcessId(qint32(zoom.processId()));
        m_sensor->stopMonitoring();
        QVERIFY(!m_sensor->isMonitoring());
        stopClient(zoom);

        m_sensor->startMonitoring();
        QVERIFY(waitForPolls(1));

        // No end for a link the stop forgot; the quiet start reports the microphone off.
        QCOMPARE(m_log.events, QStringList({ zoomStarted, u"off"_s }));
    }

    // With nothing taking input, the sensor waits for the server instead of polling: a stream that
    // opens is reported at once (the polls here are an hour apart), and from then on it polls again.
    void aStreamOpeningWhileIdleIsReportedAtOnce()
    {
        m_sensor->startMonitoring();
        QVERIFY(waitForPolls(1));
        QCOMPARE(m_log.events, QStringList({ u"off"_s }));

        QProcess &zoom = startClient(u"zoom"_s);

        QTRY_COMPARE(m_log.events, QStringList({ u"off"_s, started(zoom, u"Zoom"_s) }));
    }

    // With nothing to watch, the sensor reports the microphone off twice and then queries nothing
    // while one that cannot wait polls on; a stream that opens brings its polls back, and once the
    // meeting has gone and the microphone-off is out twice, it waits again.
    void anIdleSensorQueriesNothingUntilAStreamOpens()
    {
        m_sensor = std::make_unique<CallSensorV2>(dependencies(50ms, true));
        m_sensor->setDelegate(&m_log);
        m_sensor->startMonitoring();
        QVERIFY(waitForPolls(2));
        QVERIFY(waitForPollsOfASensorThatCannotWait(5));
        QCOMPARE(m_queries->load(), 2);
        QCOMPARE(m_log.events, QStringList({ u"off"_s, u"off"_s }));

        QProcess &zoom = startClient(u"zoom"_s);
        QTRY_VERIFY(m_queries->load() >= 5);
        QVERIFY(m_log.events.contains(started(zoom, u"Zoom"_s)));

        stopClient(zoom);
        QTRY_COMPARE(m_log.events.mid(m_log.events.size() - 2), QStringList({ u"off"_s, u"off"_s }));
        // The stream's end may still be on its way, and check once more.
        QVERIFY(waitForPollsOfASensorThatCannotWait(5));
        const int queries = m_queries->load();
        QVERIFY(waitForPollsOfASensorThatCannotWait(5));
        QCOMPARE(m_queries->load(), queries);
    }

    // The server going away leaves an idle sensor waiting, and a stream opened once it is back is
    // still reported.
    void detectionResumesWhenTheServerComesBack()
    {
        m_sensor->startMonitoring();
        QVERIFY(waitForPolls(1));

        m_pulse->stop();
        QVERIFY2(m_pulse->start(), qPrintable(m_pulse->errorString()));
        QVERIFY(m_pulse->loadModule(u"module-null-source"_s, { u"source_name=microphone"_s }));
        QVERIFY(m_pulse->setDefaultSource(u"microphone"_s));
        QProcess &zoom = startClient(u"zoom"_s);

        QTRY_VERIFY_WITH_TIMEOUT(m_log.events.contains(started(zoom, u"Zoom"_s)), 15'000);
    }

private:
    // Counts the queries; without `canWait` the sensor gets no change watch and never stops polling.
    CallSensorV2::Dependencies dependencies(std::chrono::milliseconds interval, bool canWait)
    {
        CallSensorV2::Dependencies dependencies;
        dependencies.fetchAudioProcesses
            = [context = m_context, fail = m_failQueries,
                  queries = canWait ? m_queries : nullptr]() -> std::optional<QList<AudioProcessInfo>> {
            if (queries) {
                ++*queries;
            }
            if (*fail) {
                return std::nullopt;
            }
            const auto outputs = context->sourceOutputs();
            return outputs ? std::optional(CallSensorV2::audioProcesses(*outputs)) : std::nullopt;
        };
        dependencies.frontmostApplication
            = [windows = std::make_shared<DesktopWindows>(m_display.displayName())] { return windows->activeWindow(); };
        if (canWait) {
            dependencies.watchAudioInput = CallSensorV2::audioInputWatch(m_context);
        }
        dependencies.interval = interval;
        return dependencies;
    }

    // A witness for "several poll intervals" that waits on polls, not on the clock.
    bool waitForPollsOfASensorThatCannotWait(int count)
    {
        if (!m_pollingSensor) {
            m_pollingSensor = std::make_unique<CallSensorV2>(dependencies(50ms, false));
            m_pollingSensor->startMonitoring();
        }
        QSignalSpy finished(m_pollingSensor.get(), &CallSensorV2::pollFinished);
        return QTest::qWaitFor([&] { return finished.size() >= count; }, 10'000);
    }

    QProcess &startClient(const QString &program, const QString &applicationName = {})
    {
        auto client = m_pulse->startRecordingClient(program, applicationName);
        if (!client) {
            qFatal("the recording client %s did not start", qPrintable(program));
        }
        m_clients.push_back(std::move(client));
        return *m_clients.back();
    }

    void stopClient(QProcess &client)
    {
        const int before = m_pulse->sourceOutputCount().value_or(0);
        client.kill();
        client.waitForFinished(5000);
        QTRY_VERIFY(m_pulse->sourceOutputCount().value_or(before) < before);
    }

    // Waits for `count` polls counted from now, with their events.
    bool waitForPolls(int count)
    {
        QSignalSpy finished(m_sensor.get(), &CallSensorV2::pollFinished);
        return QTest::qWaitFor([&] { return finished.size() >= count; }, 10'000);
    }

    void poll()
    {
        QSignalSpy finished(m_sensor.get(), &CallSensorV2::pollFinished);
        m_sensor->checkNow();
        QVERIFY(finished.wait(10'000));
    }

    PrivateXServer m_display;
    std::unique_ptr<StagedDesktopWindows> m_windows;
    std::unique_ptr<PrivatePulseServer> m_pulse;
    std::shared_ptr<PulseContext> m_context;
    std::shared_ptr<std::atomic<bool>> m_failQueries;
    std::shared_ptr<std::atomic<int>> m_queries;
    std::vector<std::unique_ptr<QProcess>> m_clients;
    std::unique_ptr<CallSensorV2> m_sensor;
    std::unique_ptr<CallSensorV2> m_pollingSensor;
    EventLog m_log;
};

KESTRELUNE_TEST_CLASS(CallSensorV2Test)

#include "CallSensorV2Test.moc"
