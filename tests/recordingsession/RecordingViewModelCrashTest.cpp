#include "recordingsession/RecordingViewModel.h"

#include "recordings/RecordingRecoveryStoreProtocol.h"
#include "recordings/RecordingsRepository.h"
#include "support/PrivateSystemBus.h"
#include "support/RecordingSessionFixture.h"
#include "support/TaskWaiting.h"
#include "support/TestAudioFiles.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// What the recording process is told by the test that kills it.
constexpr auto recoveryRootVariable = "KESTRELUNE_CRASH_RECOVERY_ROOT";
constexpr auto pulseServerVariable = "KESTRELUNE_CRASH_PULSE_SERVER";
constexpr auto systemBusVariable = "KESTRELUNE_CRASH_SYSTEM_BUS";
// Set when the recording is killed before the service has answered its start.
constexpr auto atStartVariable = "KESTRELUNE_CRASH_AT_START";
constexpr QByteArrayView startedLine = "recording is running";

// Starts this executable as the recording process and returns once it says its recording runs.
bool startRecorder(
    QProcess &recorder, const QString &root, const RealEngineRig &sound, const PrivateSystemBus &bus, bool atStart)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(recoveryRootVariable), root);
    environment.insert(QString::fromLatin1(pulseServerVariable), sound.rig.server.address());
    environment.insert(QString::fromLatin1(systemBusVariable), bus.address());
    if (atStart) {
        environment.insert(QString::fromLatin1(atStartVariable), u"1"_s);
    }
    recorder.setProcessEnvironment(environment);
    recorder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    recorder.start(
        QCoreApplication::applicationFilePath(), { u"RecordingViewModelCrashTest"_s, u"recordsUntilKilled"_s });
    if (!recorder.waitForStarted()) {
        return false;
    }
    // Waiting runs the event loop, which paces the microphone's tone.
    QByteArray output;
    return QTest::qWaitFor(
        [&] {
            output += recorder.readAllStandardOutput();
            return output.contains(startedLine);
        },
        30'000);
}

// The seconds of audio that both capture files of the one recording folder under `root` read back,
// the shorter of the two; none while either is missing or has no readable start yet.
double capturedSeconds(const QString &root)
{
    QDirIterator found(root, { QString(recoveryfile::microphoneAudio) }, QDir::Files, QDirIterator::Subdirectories);
    if (!found.hasNext()) {
        return 0;
    }
    const QDir folder = QFileInfo(found.next()).dir();
    try {
        return std::min(secondsOfAudioIn(folder.filePath(QString(recoveryfile::microphoneAudio))),
            secondsOfAudioIn(folder.filePath(QString(recoveryfile::systemAudio))));
    } catch (const std::exception &) {
        return 0;
    }
}

} // namespace

// A recording whose process is killed: the next run finds its folder, merges what the captures
// wrote and hands it to the service. The recording runs in a second process of this executable
// on the test's own sound server and system bus, so nothing of it outlives the kill.
class RecordingViewModelCrashTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aKilledRecordingIsRecoveredAndUploaded()
    {
        if (!pulseServicesAvailable() || QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()) {
            QSKIP("the test services do not run");
        }
        RealEngineRig sound;
        QVERIFY2(sound.start(), qPrintable(sound.errorString));
        PrivateSystemBus bus;
        QVERIFY2(bus.start(), qPrintable(bus.errorString()));
        QTemporaryDir disk;
        const QString root = disk.filePath(u"RecordingRecovery"_s);

        QProcess recorder;
        QVERIFY(startRecorder(recorder, root, sound, bus, false));
        // Killed once five seconds are on disk, however long a loaded machine took to capture them.
        QTRY_VERIFY_WITH_TIMEOUT(capturedSeconds(root) >= 5.0, 60'000);
        recorder.kill();
        QVERIFY(recorder.waitForFinished());
        QCOMPARE(recorder.exitStatus(), QProcess::CrashExit);

        RecordingSessionFixture next(bus, {}, root);
        next.answerUploads();
        RecordingViewModel &model = next.makeController();
        waitForTask(model.preloadPendingRecordings());
        waitForTask(model.recoverPendingRecordingsIfNeeded());

        // The killed run had its service recording; the next one finishes it.
        const QList<RecordedRequest> uploads = next.apiRequests("POST", u"/api/recordings/rec-42/upload-audio"_s);
        QCOMPARE(uploads.size(), 1);
        const qint64 duration = uploads.first().jsonBody().object().value(u"duration"_s).toInteger();
        QVERIFY2(duration >= 4'000, qPrintable(QString::number(duration)));
        QTRY_COMPARE(next.apiRequests("PUT", u"/storage/existing"_s).size(), 1);
        QVERIFY(next.apiRequests("PUT", u"/storage/existing"_s).first().bodySize > 0);
        QVERIFY(next.apiRequests("POST", u"/api/recordings/new"_s).isEmpty());
    }

    // Killed as soon as it runs, before the service has answered its start: the next run finds a
    // folder with little or nothing captured and no service recording. It becomes at most one note,
    // of the kind the user started and with its audio; a folder in which nothing was captured leaves
    // no note, and nothing for the run after.
    void aRecordingKilledAtItsStartComesBackAsWhatItWasOrNotAtAll()
    {
        if (!pulseServicesAvailable() || QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()) {
            QSKIP("the test services do not run");
        }
        RealEngineRig sound;
        QVERIFY2(sound.start(), qPrintable(sound.errorString));
        PrivateSystemBus bus;
        QVERIFY2(bus.start(), qPrintable(bus.errorString()));
        QTemporaryDir disk;
        const QString root = disk.filePath(u"RecordingRecovery"_s);

        QProcess recorder;
        QVERIFY(startRecorder(recorder, root, sound, bus, true));
        recorder.kill();
        QVERIFY(recorder.waitForFinished());
        QCOMPARE(recorder.exitStatus(), QProcess::CrashExit);

        RecordingSessionFixture next(bus, {}, root);
        next.answerUploads();
        RecordingViewModel &model = next.makeController();
        waitForTask(model.preloadPendingRecordings());
        waitForTask(model.recoverPendingRecordingsIfNeeded());

        const QList<Recording> rows = next.dependencies.recordingsRepository->recordings();
        QVERIFY2(rows.size() <= 1, qPrintable(QString::number(rows.size())));
        // The new recording's creation, not the blank one's.
        const auto created = [&next] {
            QList<RecordedRequest> requests = next.apiRequests("POST", u"/api/recordings/new"_s);
            requests.removeIf([](const RecordedRequest &request) { return request.path != u"/api/recordings/new"_s; });
            return requests;
        };
        if (!rows.isEmpty()) {
            QCOMPARE(rows.first().recording_type, std::optional<qint64>(1));
            QTRY_COMPARE(next.apiRequests("PUT", u"/storage/new"_s).size(), 1);
            QVERIFY(next.apiRequests("PUT", u"/storage/new"_s).first().bodySize > 0);
            QTRY_COMPARE(created().size(), 1);
            QVERIFY(created().first().body.contains("name=\"recording_type\"\r\n\r\n1\r\n"));
        }
        QTRY_COMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        QCOMPARE(created().size(), rows.size());
    }

    // The process the tests above kill; it does nothing when started on its own.
    void recordsUntilKilled()
    {
        const QString root = qEnvironmentVariable(recoveryRootVariable);
        if (root.isEmpty()) {
            QSKIP("runs only as the recording process of the tests above");
        }
        RealEngineRig sound;
        sound.attach(qEnvironmentVariable(pulseServerVariable));
        const QDBusConnection bus
            = QDBusConnection::connectToBus(qEnvironmentVariable(systemBusVariable), u"recorder"_s);
        RecordingSessionFixture fixture(bus, sound.engine, root);
        RecordingViewModel &model = fixture.makeController();
        if (qEnvironmentVariableIsSet(atStartVariable)) {
            fixture.api.route("POST", u"/api/recordings/new-blank"_s)
                .respond(HttpResponse::of(500).withDelay(std::chrono::milliseconds(60'000)));
            waitForTask(model.startRecording(std::nullopt, std::nullopt));
        } else {
            fixture.startRecording();
            QCOMPARE(model.currentRecordingId(), std::optional(u"rec-42"_s));
        }
        QCOMPARE(model.recordingState(), RecordingViewState::recording);
        std::fwrite(startedLine.data(), 1, std::size_t(startedLine.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        QTest::qWait(120'000);
        QFAIL("the recording process was not killed");
    }
};

KESTRELUNE_TEST_CLASS(RecordingViewModelCrashTest)
#include "RecordingViewModelCrashTest.moc"
