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
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// What the recording process is told by the test that kills it.
constexpr auto recoveryRootVariable = "KESTRELUNE_CRASH_RECOVERY_ROOT";
constexpr auto pulseServerVariable = "KESTRELUNE_CRASH_PULSE_SERVER";
constexpr auto systemBusVariable = "KESTRELUNE_CRASH_SYSTEM_BUS";
// How the recording process runs until it is killed.
constexpr auto runVariable = "KESTRELUNE_CRASH_RUN";
constexpr QByteArrayView startedLine = "recording is running";

enum class Run {
    recording,
    // Killed before the service has answered its start.
    killedAtStart,
    // Notes typed a word every tenth of a second, each word told on a line of its own.
    typingNotes,
};

QString runName(Run run)
{
    switch (run) {
    case Run::recording:
        return u"recording"_s;
    case Run::killedAtStart:
        return u"killed-at-start"_s;
    case Run::typingNotes:
        return u"typing-notes"_s;
    }
    Q_UNREACHABLE();
}

// Starts this executable as the recording process and returns once it says its recording runs; what
// it wrote after that line stays in `output`.
bool startRecorder(QProcess &recorder, const QString &root, const RealEngineRig &sound, const PrivateSystemBus &bus,
    Run run, QByteArray &output)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(recoveryRootVariable), root);
    environment.insert(QString::fromLatin1(pulseServerVariable), sound.rig.server.address());
    environment.insert(QString::fromLatin1(systemBusVariable), bus.address());
    environment.insert(QString::fromLatin1(runVariable), runName(run));
    recorder.setProcessEnvironment(environment);
    recorder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    recorder.start(
        QCoreApplication::applicationFilePath(), { u"RecordingViewModelCrashTest"_s, u"recordsUntilKilled"_s });
    if (!recorder.waitForStarted()) {
        return false;
    }
    // Waiting runs the event loop, which paces the microphone's tone.
    const bool started = QTest::qWaitFor(
        [&] {
            output += recorder.readAllStandardOutput();
            return output.contains(startedLine);
        },
        30'000);
    output.remove(0, output.indexOf(startedLine) + startedLine.size());
    return started;
}

// A recording process of this executable on a sound server, a system bus and a recovery folder of
// its own.
struct RecordingProcess {
    RealEngineRig sound;
    PrivateSystemBus bus;
    QTemporaryDir disk;
    QString root = disk.filePath(u"RecordingRecovery"_s);
    QProcess recorder;
    // What the process wrote after saying its recording runs, not yet read.
    QByteArray output;
    QString failure;

    // Starts the peers, then the process; returns once its recording runs, or says what failed.
    bool start(Run run)
    {
        if (!sound.start()) {
            failure = sound.errorString;
            return false;
        }
        if (!bus.start()) {
            failure = bus.errorString();
            return false;
        }
        failure = u"the recording process did not say that its recording runs"_s;
        return startRecorder(recorder, root, sound, bus, run, output);
    }
};

// The words of notes typed in the recording process: the milliseconds from the first key at which
// each was typed, in order, read from the complete lines of its output so far.
void readTypedWords(QProcess &recorder, QByteArray &output, QList<qint64> &typedAt)
{
    output += recorder.readAllStandardOutput();
    qsizetype end = output.indexOf('\n');
    while (end >= 0) {
        bool isWord = false;
        // The test framework's own lines go to the same output.
        const qint64 at = output.left(end).trimmed().toLongLong(&isWord);
        output.remove(0, end + 1);
        if (isWord) {
            typedAt.append(at);
        }
        end = output.indexOf('\n');
    }
}

// The notes of the typing process once it has typed `count` words.
QString typedWords(qsizetype count)
{
    QStringList words;
    for (qsizetype word = 1; word <= count; ++word) {
        words.append(u"w"_s + QString::number(word));
    }
    return words.join(u' ');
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
        RecordingProcess process;
        QVERIFY2(process.start(Run::recording), qPrintable(process.failure));
        QProcess &recorder = process.recorder;
        const QString &root = process.root;
        // Killed once five seconds are on disk, however long a loaded machine took to capture them.
        QTRY_VERIFY_WITH_TIMEOUT(capturedSeconds(root) >= 5.0, 60'000);
        recorder.kill();
        QVERIFY(recorder.waitForFinished());
        QCOMPARE(recorder.exitStatus(), QProcess::CrashExit);

        RecordingSessionFixture next(process.bus, {}, root);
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

    // Killed while notes are being typed without a pause: the recovered note holds at least every word
    // typed more than two seconds before the kill.
    void notesTypedUntilTheKillAreRecoveredButForTheirLastTwoSeconds()
    {
        if (!pulseServicesAvailable() || QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()) {
            QSKIP("the test services do not run");
        }
        RecordingProcess process;
        QVERIFY2(process.start(Run::typingNotes), qPrintable(process.failure));
        QProcess &recorder = process.recorder;
        const QString &root = process.root;
        QList<qint64> typedAt;
        // Killed with the typing going on for longer than two of the longest waits for a save.
        QTRY_VERIFY_WITH_TIMEOUT(
            (readTypedWords(recorder, process.output, typedAt), !typedAt.isEmpty() && typedAt.last() >= 4'500), 60'000);
        recorder.kill();
        QVERIFY(recorder.waitForFinished());
        QCOMPARE(recorder.exitStatus(), QProcess::CrashExit);
        // The process had typed at least this far by the kill; two seconds, the twentieth of them a
        // coarse timer may fire late, and a margin before it, everything was to be on disk.
        const qint64 keptUpTo = typedAt.last() - 2'250;
        const auto kept
            = std::count_if(typedAt.cbegin(), typedAt.cend(), [keptUpTo](qint64 at) { return at <= keptUpTo; });

        RecordingSessionFixture next(process.bus, {}, root);
        next.answerUploads();
        RecordingViewModel &model = next.makeController();
        waitForTask(model.preloadPendingRecordings());
        waitForTask(model.recoverPendingRecordingsIfNeeded());

        QTRY_VERIFY(!next.apiRequests("POST", u"/api/recordings/rec-42/complete/"_s).isEmpty());
        const QString note = next.apiRequests("POST", u"/api/recordings/rec-42/complete/"_s)
                                 .first()
                                 .jsonBody()
                                 .object()
                                 .value(u"note"_s)
                                 .toString();
        const qsizetype words = note.isEmpty() ? 0 : note.split(u' ').size();
        QCOMPARE(note, typedWords(words));
        QVERIFY2(
            words >= kept, qPrintable(u"%1 of the %2 words typed by %3 ms kept"_s.arg(words).arg(kept).arg(keptUpTo)));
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
        RecordingProcess process;
        QVERIFY2(process.start(Run::killedAtStart), qPrintable(process.failure));
        QProcess &recorder = process.recorder;
        const QString &root = process.root;
        recorder.kill();
        QVERIFY(recorder.waitForFinished());
        QCOMPARE(recorder.exitStatus(), QProcess::CrashExit);

        RecordingSessionFixture next(process.bus, {}, root);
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
        const QString run = qEnvironmentVariable(runVariable);
        if (run == runName(Run::killedAtStart)) {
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
        QElapsedTimer typing;
        QTimer keys;
        keys.setTimerType(Qt::PreciseTimer);
        int words = 0;
        connect(&keys, &QTimer::timeout, &model, [&model, &typing, &words] {
            if (!typing.isValid()) {
                typing.start();
            }
            const qint64 typedAt = typing.elapsed();
            ++words;
            model.setNotes(typedWords(words));
            std::printf("%lld\n", static_cast<long long>(typedAt));
            std::fflush(stdout);
        });
        if (run == runName(Run::typingNotes)) {
            keys.start(100ms);
        }
        QTest::qWait(120'000);
        QFAIL("the recording process was not killed");
    }
};

KESTRELUNE_TEST_CLASS(RecordingViewModelCrashTest)
#include "RecordingViewModelCrashTest.moc"
