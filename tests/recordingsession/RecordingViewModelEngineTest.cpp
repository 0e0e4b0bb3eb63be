#include "recordingsession/RecordingViewModel.h"

#include "notes/RecordingRowText.h"
#include "recording/RecordingEngine.h"
#include "recordings/RecordingRecoveryError.h"
#include "recordings/RecordingRecoveryStore.h"
#include "recordings/RecordingsRepository.h"
#include "support/PrivateSystemBus.h"
#include "support/RecordingSessionFixture.h"
#include "support/RecoveryTestSupport.h"
#include "support/SmallFileSystem.h"
#include "support/TaskWaiting.h"
#include "support/TestAudioFiles.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Recordings a test's store makes in "the temporary folder" go to a folder of the test's own.
class PrivateTemporaryFolder {
public:
    PrivateTemporaryFolder()
        : m_saved(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", QFile::encodeName(m_folder.path()));
    }
    ~PrivateTemporaryFolder() { qputenv("TMPDIR", m_saved); }
    PrivateTemporaryFolder(const PrivateTemporaryFolder &) = delete;
    PrivateTemporaryFolder &operator=(const PrivateTemporaryFolder &) = delete;

    [[nodiscard]] QString path() const { return m_folder.path(); }
    // The recording folders the store made there.
    [[nodiscard]] QStringList recordingFolders() const
    {
        return QDir(m_folder.path())
            .entryList({ RecordingRecoveryStore::fallbackFolderPrefix + u'*' },
                QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

private:
    QTemporaryDir m_folder;
    QByteArray m_saved;
};

// The requests that brought the service something, beyond reading from it.
qsizetype sentRequests(const RecordingSessionFixture &fixture)
{
    QList<RecordedRequest> requests = fixture.api.requests();
    requests.removeIf([](const RecordedRequest &request) { return request.method == "GET"; });
    return requests.size();
}

bool servicesRun()
{
    return pulseServicesAvailable() && !QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty();
}

} // namespace

// The controller over the real engine: a private sound server for both captures, the real
// transcription pipeline on the loopback proxy and the real recordings store.
class RecordingViewModelEngineTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aStartReachesTheLiveTranscript()
    {
        if (!pulseServicesAvailable() || QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()) {
            QSKIP("the test services do not run");
        }
        RealEngineRig real;
        QVERIFY2(real.start(), qPrintable(real.errorString));
        PrivateSystemBus bus;
        QVERIFY2(bus.start(), qPrintable(bus.errorString()));
        ProxyEnvironment &proxy = real.proxy;
        const auto engine = real.engine;

        RecordingSessionFixture fixture(bus, engine);
        RecordingViewModel &model = fixture.makeController();
        QList<double> levels;
        const Subscription subscription
            = model.waveformAmplitudeSubject().subscribe([&levels](const double &level) { levels.append(level); });
        fixture.startRecording();
        QCOMPARE(model.recordingState(), RecordingViewState::recording);
        QVERIFY(!model.errorMessage());
        QCOMPARE(engine->currentFilePath(), model.lastRecordedPath());

        FakeWebSocketConnection *microphoneSocket = proxy.connection(0);
        QVERIFY(microphoneSocket && ProxyEnvironment::waitForMessages(microphoneSocket, 3));
        microphoneSocket->sendText(u"{\"tokens\":[{\"text\":\"Hello\",\"is_final\":true,\"speaker\":\"1\"},"
                                   "{\"text\":\" wor\",\"speaker\":\"1\"}]}"_s);
        QTRY_VERIFY(!model.transcriptionSegmentsSubject().value().isEmpty());
        const TranscriptionSegment segment = model.transcriptionSegmentsSubject().value().constFirst();
        QCOMPARE(segment.content, u"Hello"_s);
        QCOMPARE(model.buildTranscriptText(), u"Hello wor"_s);
        // The microphone's tone moves the waveform.
        QTRY_VERIFY(std::any_of(levels.cbegin(), levels.cend(), [](double level) { return level > 0.1; }));
        model.waitForTranscriptSnapshot();
        QFile saved(QDir(model.currentRecoveryDirectory()->toLocalFile())
                        .filePath(recoveryfile::transcriptSegments.toString()));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll().contains("\"text\":\"Hello\""));

        waitForTask(engine->stopRecording());
        waitForTask(engine->waitForTranscriptionFinalization());
        model.stopWaveformTracking();
        model.stopDurationTimer();
        model.resetRecordingSession();
        QVERIFY(model.transcriptionSegmentsSubject().value().isEmpty());
    }

    // With no microphone at all the user is told so and what to do about it, in place of the audio
    // engine's words, which go to the log; nothing is made on the service.
    void aStartWithoutAMicrophoneSaysSoInTheUsersWords()
    {
        if (!servicesRun()) {
            QSKIP("the test services do not run");
        }
        RealEngineRig real;
        QVERIFY2(real.start(RealEngineRig::Microphone::none), qPrintable(real.errorString));
        PrivateSystemBus bus;
        QVERIFY2(bus.start(), qPrintable(bus.errorString()));
        RecordingSessionFixture fixture(bus, real.engine);
        RecordingViewModel &model = fixture.makeController();
        waitForTask(model.startRecording(std::nullopt, std::nullopt));

        QCOMPARE(model.recordingState(), RecordingViewState::idle);
        QCOMPARE(model.errorMessage(),
            std::optional(u"No microphone was found. Connect one, or turn one on in your system’s sound settings, and "
                          "try again."_s));
        const QList<SystemLogRecord> logged = real.rig.logged(u"Recording start found no microphone"_s);
        QCOMPARE(logged.size(), 1);
        QCOMPARE(logged.constFirst().metadata.value(u"error"_s),
            u"Audio engine error: No dictation audio input device is available"_s);
        QVERIFY(fixture.api.requests().isEmpty());
        QVERIFY(!real.engine->currentFilePath());
    }

    // The data folder's disk fills, or turns read-only, while recording: the user is told at once,
    // the recording stops, and what its files held reaches the service from the temporary folder as
    // the one note it was. What the disk took before it failed is on it, not only in the system's
    // cache; that older, shorter copy is never sent over the note at the launches after, whether the
    // disk stays read-only or is repaired, and also when the marks of the upload are lost: the
    // database on the same disk takes none, and a restart empties the temporary folder that kept them.
    // A headset unplugged mid-recording: the recording goes on with the system audio, and says so while
    // it runs; a microphone plugged in again is recorded and the words go.
    void aMicrophoneLostWhileRecordingIsToldAndTheRecordingGoesOn()
    {
        if (!servicesRun()) {
            QSKIP("the test services do not run");
        }
        RealEngineRig real;
        QVERIFY2(real.start(), qPrintable(real.errorString));
        PrivateSystemBus bus;
        QVERIFY2(bus.start(), qPrintable(bus.errorString()));
        RecordingSessionFixture fixture(bus, real.engine);
        fixture.answerUploads();
        RecordingViewModel &model = fixture.makeController();
        QSignalSpy told(&model, &RecordingViewModel::isMicrophoneLostChanged);
        fixture.startRecording();
        QCOMPARE(model.recordingState(), RecordingViewState::recording);
        const QDir folder(model.currentRecoveryDirectory()->toLocalFile());
        const QString microphone = folder.filePath(recoveryfile::microphoneAudio.toString());
        const QString system = folder.filePath(recoveryfile::systemAudio.toString());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(microphone).size() > 48000 * 4 / 2, 10'000);
        QVERIFY(!model.isMicrophoneLost());

        real.microphoneTone.reset();
        QVERIFY(real.rig.server.unloadModule(*real.microphoneModule));
        QTRY_VERIFY_WITH_TIMEOUT(model.isMicrophoneLost(), 10'000);
        QCOMPARE(told.size(), 1);
        QCOMPARE(model.recordingState(), RecordingViewState::recording);
        QVERIFY(!model.errorMessage());
        QCOMPARE(RecordingViewModel::microphoneLostMessage(),
            u"Your microphone was disconnected. Recording continues with system audio only."_s);
        // The system audio goes on into its file.
        const qint64 systemAtLoss = QFileInfo(system).size();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(system).size() > systemAtLoss + 48000, 10'000);
        QVERIFY(model.isMicrophoneLost());

        QVERIFY(real.rig.addPipeSource(u"headset"_s, u"Headset Microphone"_s, u"usb"_s));
        PipeToneWriter headset(real.rig.fifoOf(u"headset"_s), 1);
        QVERIFY(headset.start(0.3));
        QTRY_VERIFY_WITH_TIMEOUT(!model.isMicrophoneLost(), 10'000);
        QCOMPARE(told.size(), 2);
        const qint64 microphoneAtReturn = QFileInfo(microphone).size();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(microphone).size() > microphoneAtReturn + 48000, 10'000);

        QVERIFY(waitForTask(model.stopRecording(true)));
        QCOMPARE(model.recordingState(), RecordingViewState::idle);
        QVERIFY(!model.isMicrophoneLost());
    }

    void aDiskThatRefusesTheRecordingStopsItAndSendsWhatItHeld_data()
    {
        QTest::addColumn<bool>("turnsReadOnly");
        QTest::addColumn<bool>("repaired");
        QTest::addColumn<bool>("marksLost");
        QTest::newRow("disk fills") << false << false << false;
        QTest::newRow("disk turns read-only and stays so") << true << false << false;
        QTest::newRow("disk turns read-only and is repaired") << true << true << false;
        QTest::newRow("disk and database turn read-only, restart, disk repaired") << true << true << true;
    }

    void aDiskThatRefusesTheRecordingStopsItAndSendsWhatItHeld()
    {
        QFETCH(bool, turnsReadOnly);
        QFETCH(bool, repaired);
        QFETCH(bool, marksLost);
        if (!servicesRun()) {
            QSKIP("the test services do not run");
        }
        if (::geteuid() != 0) {
            QSKIP("the failing disks are file systems mounted as root");
        }
        std::optional<SmallFileSystem> fillingDisk;
        std::optional<FailingDisk> failingDisk;
        QString root;
        if (turnsReadOnly) {
            failingDisk.emplace(u"32M"_s);
            QVERIFY2(failingDisk->isMounted(), qPrintable(failingDisk->errorString()));
            root = failingDisk->filePath(u"Kestrelune/RecordingRecovery"_s);
        } else {
            fillingDisk.emplace(u"20m"_s);
            QVERIFY2(fillingDisk->isMounted(), qPrintable(fillingDisk->errorString()));
            root = fillingDisk->filePath(u"Kestrelune/RecordingRecovery"_s);
        }
        const PrivateTemporaryFolder temporary;
        RealEngineRig real;
        QVERIFY2(real.start(), qPrintable(real.errorString));
        PrivateSystemBus bus;
        QVERIFY2(bus.start(), qPrintable(bus.errorString()));
        RecordingSessionFixture fixture(bus, real.engine, root);
        fixture.answerUploads();
        RecordingViewModel &model = fixture.makeController();
        auto stopAtEnd = qScopeGuard([&model] { waitForTask(model.stopRecording(false)); });
        fixture.startRecording();
        QCOMPARE(model.recordingState(), RecordingViewState::recording);
        const QString folder = model.currentRecoveryDirectory()->toLocalFile();
        QCOMPARE(QFileInfo(folder).absolutePath(), root);
        const QString microphone = QDir(folder).filePath(recoveryfile::microphoneAudio.toString());
        // The live transcript the disk keeps; the service's copy of the note moves on from it.
        FakeWebSocketConnection *socket = real.proxy.connection(0);
        QVERIFY(socket && ProxyEnvironment::waitForMessages(socket, 3));
        socket->sendText(u"{\"tokens\":[{\"text\":\"Hello\",\"is_final\":true,\"speaker\":\"1\"}]}"_s);
        QTRY_VERIFY(!model.transcriptionSegmentsSubject().value().isEmpty());
        model.waitForTranscriptSnapshot();
        // Three seconds of the microphone's 48 kHz float samples.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(microphone).size() > 3 * 48000 * 4, 30'000);

        if (turnsReadOnly) {
            fixture.databaseRefusesRecoveryMarks = marksLost;
            QVERIFY(failingDisk->turnReadOnly());
        } else {
            // The recording takes what the filling leaves, a moment later.
            fillingDisk->leaveFree(0);
        }
        // A disk turned read-only refuses what was still being written to it as an I/O error.
        const QList<int> refusals = turnsReadOnly ? QList { EROFS, EIO } : QList { ENOSPC };
        const auto toldTheRefusal = [&model, &refusals] {
            return std::ranges::any_of(refusals, [&model](int refusal) {
                return model.errorMessage() == RecordingEngineError::captureWriteFailed(refusal).errorDescription();
            });
        };
        QTRY_VERIFY2_WITH_TIMEOUT(
            toldTheRefusal(), qPrintable(u"shown: "_s + model.errorMessage().value_or(u"nothing"_s)), 10'000);
        QTRY_COMPARE_WITH_TIMEOUT(model.recordingState(), RecordingViewState::idle, 30'000);
        stopAtEnd.dismiss();
        QTRY_COMPARE_WITH_TIMEOUT(fixture.apiRequests("PUT", u"/storage/existing"_s).size(), 1, 30'000);
        QVERIFY(fixture.apiRequests("PUT", u"/storage/existing"_s).first().bodySize > 0);
        const QList<RecordedRequest> uploads = fixture.apiRequests("POST", u"/api/recordings/rec-42/upload-audio"_s);
        QCOMPARE(uploads.size(), 1);
        const qint64 duration = uploads.first().jsonBody().object().value(u"duration"_s).toInteger();
        QVERIFY2(duration >= 3'000, qPrintable(QString::number(duration)));
        const QList<RecordedRequest> created = fixture.apiRequests("POST", u"/api/recordings/new"_s);
        QVERIFY(std::none_of(created.cbegin(), created.cend(),
            [](const RecordedRequest &request) { return request.path == u"/api/recordings/new"_s; }));
        QCOMPARE(fixture.dependencies.recordingsRepository->recordings().size(), 1);
        QTRY_COMPARE(fixture.log.entriesWith(u"Completed upload flow for existing recording"_s).size(), std::size_t(1));
        // Where neither the disk nor the database takes the mark, a folder in the temporary folder keeps it.
        QCOMPARE(temporary.recordingFolders().size(), marksLost ? 1 : 0);

        // The user edits the note; the service has processed it.
        const QString edited = u"Hello, and what the user wrote after."_s;
        QJsonObject held { { u"id"_s, u"rec-42"_s }, { u"duration"_s, duration },
            { u"created_at"_s, u"2024-06-01T12:00:00Z"_s }, { u"transcript"_s, edited },
            { u"status"_s, QString::number(rawValue(FirebaseRecordingStatus::processCompleted)) },
            { u"is_processed"_s, true } };
        fixture.api.route("GET", u"/api/recordings/rec-42"_s).respond(HttpResponse::json(held));
        if (marksLost) {
            for (const QString &name : temporary.recordingFolders()) {
                QVERIFY(QDir(temporary.path() + u'/' + name).removeRecursively());
            }
            fixture.databaseRefusesRecoveryMarks = false;
        }
        if (repaired) {
            QVERIFY2(failingDisk->remount(), qPrintable(failingDisk->errorString()));
            const double kept = secondsOfAudioIn(microphone);
            QVERIFY2(kept >= 2, qPrintable(QString::number(kept)));
        }
        const qsizetype sentAfterUpload = sentRequests(fixture);
        for (int launch = 0; launch < 3; ++launch) {
            RecordingViewModel &next = fixture.makeController();
            waitForTask(next.preloadPendingRecordings());
            waitForTask(next.recoverPendingRecordingsIfNeeded());
        }
        QCOMPARE(sentRequests(fixture), sentAfterUpload);
        QCOMPARE(fixture.dependencies.recordingsRepository->recordings().size(), 1);
        if (marksLost) {
            // The row shows the note as the service holds it, not the older copy it was read from.
            const Recording row = fixture.dependencies.recordingsRepository->recordings().constFirst();
            QCOMPARE(row.transcript, std::optional(edited));
            QCOMPARE(row.duration, duration);
        }
        if (turnsReadOnly && !repaired) {
            QVERIFY(QFileInfo(microphone).isFile());
        } else {
            // The disk let go of the recording once its audio had left.
            QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        }
    }

    // A recording cancelled as its disk turns read-only: the service's note is deleted and the disk keeps
    // the files. The cancel is remembered, so the folder is never offered again, neither while the disk
    // stays read-only nor once it is repaired, when its files go. Where the database refuses to remember
    // it too, the service's "not found" settles the folder and its row, and nothing is sent to the
    // deleted recording.
    void aRecordingCancelledAsTheDiskTurnsReadOnlyIsNeverOfferedAgain_data()
    {
        QTest::addColumn<bool>("databaseRefuses");
        QTest::newRow("the database remembers the cancel") << false;
        QTest::newRow("the database refuses it too") << true;
    }

    void aRecordingCancelledAsTheDiskTurnsReadOnlyIsNeverOfferedAgain()
    {
        QFETCH(bool, databaseRefuses);
        if (!servicesRun()) {
            QSKIP("the test services do not run");
        }
        if (::geteuid() != 0) {
            QSKIP("the failing disk is a file system mounted as root");
        }
        FailingDisk disk(u"32M"_s);
        QVERIFY2(disk.isMounted(), qPrintable(disk.errorString()));
        const QString root = disk.filePath(u"Kestrelune/RecordingRecovery"_s);
        const PrivateTemporaryFolder temporary;
        PrivateSystemBus bus;
        QVERIFY2(bus.start(), qPrintable(bus.errorString()));
        RecordingSessionFixture fixture(bus, {}, root);
        fixture.answerUploads();
        RecordingViewModel &model = fixture.makeController();
        fixture.startRecording();
        const QDir folder(model.currentRecoveryDirectory()->toLocalFile());
        // What the recording had written when the disk turned.
        writeSilence(folder.filePath(recoveryfile::microphoneAudio.toString()), 2);
        writeSilence(folder.filePath(recoveryfile::systemAudio.toString()), 2);
        fixture.databaseRefusesRecoveryMarks = databaseRefuses;
        QVERIFY(disk.turnReadOnly());
        waitForTask(model.cancelRecording());
        QCOMPARE(fixture.apiRequests("DELETE", u"/api/recordings/rec-42"_s).size(), 1);
        QVERIFY(folder.exists(recoveryfile::microphoneAudio.toString()));
        const HttpResponse notFound
            = HttpResponse::json(QJsonObject { { u"message"_s, u"Recording not found."_s } }, 404);
        fixture.api.route("*", u"/api/recordings/rec-42"_s, PathMatch::Prefix).respond(notFound);

        const auto &repository = fixture.dependencies.recordingsRepository;
        for (const bool repaired : { false, false, true }) {
            if (repaired) {
                QVERIFY2(disk.remount(), qPrintable(disk.errorString()));
                fixture.databaseRefusesRecoveryMarks = false;
            }
            RecordingViewModel &next = fixture.makeController();
            waitForTask(next.preloadPendingRecordings());
            QCOMPARE(repository->listedRecording(u"rec-42"_s).has_value(), databaseRefuses);
            waitForTask(next.recoverPendingRecordingsIfNeeded());
            QVERIFY(!repository->listedRecording(u"rec-42"_s));
            QVERIFY(!fixture.dependencies.activeRecordingSessionStore->session(u"rec-42"_s));
        }
        QVERIFY(fixture.apiRequests("POST", u"/api/recordings/rec-42/"_s).isEmpty());
        QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    // The disk turned read-only before any sound reached the capture files; the recording went on from
    // the temporary folder and became a note, which the user edited. A restart empties the temporary
    // folder and the repaired disk gives back a folder with empty captures and the recording's id.
    // Nothing of that folder deletes or changes the note before the service has said what it holds:
    // only a note it holds blank too is discarded; one it holds anything of stays as it is, and one it
    // no longer has stays gone, both with the folder settled; without an answer nothing changes and
    // the folder waits for a later launch.
    void aBlankFolderOnARepairedDiskDeletesNoNoteTheServiceHolds_data()
    {
        QTest::addColumn<QString>("captures");
        QTest::addColumn<HttpResponse>("held");
        QTest::addColumn<bool>("discarded");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<bool>("folderWaits");
        const auto note = [](bool processed, const QString &title, const QString &transcript) {
            return QJsonObject { { u"id"_s, u"rec-42"_s }, { u"recording_id"_s, u"rec-42"_s }, { u"duration"_s, 800 },
                { u"created_at"_s, u"2024-06-01T12:00:00Z"_s }, { u"recording_type"_s, 1 }, { u"title"_s, title },
                { u"transcript"_s, transcript },
                { u"status"_s,
                    QString::number(rawValue(processed ? FirebaseRecordingStatus::processCompleted
                                                       : FirebaseRecordingStatus::uploadingAudio)) },
                { u"is_processed"_s, processed } };
        };
        const HttpResponse edited
            = HttpResponse::json(note(true, u"Call the plumber"_s, u"Call the plumber on Monday."_s));
        const HttpResponse blank = HttpResponse::json(note(false, QString(), QString()));
        const HttpResponse gone = HttpResponse::json(QJsonObject { { u"message"_s, u"Recording not found."_s } }, 404);
        QTest::newRow("empty captures, note processed and edited") << u"empty"_s << edited << false << true << false;
        QTest::newRow("header-only captures, note processed and edited")
            << u"header only"_s << edited << false << true << false;
        QTest::newRow("empty captures, note titled while it waits for audio")
            << u"empty"_s << HttpResponse::json(note(false, u"Call the plumber"_s, QString())) << false << true
            << false;
        QTest::newRow("empty captures, note blank") << u"empty"_s << blank << true << false << false;
        QTest::newRow("empty captures, note gone") << u"empty"_s << gone << false << false << false;
        QTest::newRow("empty captures, service failing")
            << u"empty"_s << HttpResponse::of(500) << false << true << true;
        QTest::newRow("empty captures, offline")
            << u"empty"_s << HttpResponse::dropConnection() << false << true << true;
    }

    void aBlankFolderOnARepairedDiskDeletesNoNoteTheServiceHolds()
    {
        QFETCH(QString, captures);
        QFETCH(HttpResponse, held);
        QFETCH(bool, discarded);
        QFETCH(bool, listed);
        QFETCH(bool, folderWaits);
        if (::geteuid() != 0) {
            QSKIP("the failing disk is a file system mounted as root");
        }
        FailingDisk disk(u"32M"_s);
        QVERIFY2(disk.isMounted(), qPrintable(disk.errorString()));
        const QString root = disk.filePath(u"Kestrelune/RecordingRecovery"_s);
        // Emptied by the restart: nothing of the copy that went on from there is left.
        const PrivateTemporaryFolder temporary;
        PrivateSystemBus bus;
        QVERIFY2(bus.start(), qPrintable(bus.errorString()));
        RecordingSessionFixture fixture(bus, {}, root);
        fixture.answerUploads();
        const auto &store = fixture.dependencies.recordingRecoveryStore;
        const QDir folder(QFileInfo(store->createRecordingDirectory().toLocalFile()).absolutePath());
        for (const QLatin1StringView name : { recoveryfile::microphoneAudio, recoveryfile::systemAudio }) {
            const QString path = folder.filePath(name.toString());
            if (captures == u"header only") {
                writeHeaderOnlyCaptureFile(path);
            } else {
                writeFile(path, {});
            }
        }
        const QUrl folderURL = QUrl::fromLocalFile(folder.path());
        QVERIFY(store->saveRecordingId(u"rec-42"_s, folderURL));
        QVERIFY(store->saveRecordingType(1, folderURL));
        ::sync();
        QVERIFY(disk.turnReadOnly());
        QVERIFY2(disk.remount(), qPrintable(disk.errorString()));
        QCOMPARE(temporary.recordingFolders(), QStringList());

        // Home lists the note as the service has it.
        const HttpResponse listing = HttpResponse::json(QJsonObject {
            { u"data"_s,
                QJsonArray { QJsonObject { { u"id"_s, u"rec-42"_s }, { u"duration"_s, 800 }, { u"recording_type"_s, 1 },
                    { u"title"_s, u"Call the plumber"_s }, { u"created_at"_s, u"2024-06-01T12:00:00Z"_s } } } },
            { u"links"_s, QJsonObject {} } });
        fixture.api.route("GET", u"/api/recordings"_s).respond(listing);
        fixture.api.route("GET", u"/api/recordings/rec-42"_s).respond(held);
        const auto &repository = fixture.dependencies.recordingsRepository;
        waitForTask(repository->loadRecordings(std::nullopt));
        QVERIFY(repository->listedRecording(u"rec-42"_s));
        RecordingViewModel &model = fixture.makeController();
        waitForTask(model.preloadPendingRecordings());
        waitForTask(model.recoverPendingRecordingsIfNeeded());

        QCOMPARE(fixture.apiRequests("DELETE", u"/api/recordings/rec-42"_s).size(), discarded ? 1 : 0);
        QCOMPARE(sentRequests(fixture), discarded ? 1 : 0);
        QCOMPARE(repository->listedRecording(u"rec-42"_s).has_value(), listed);
        if (listed && !folderWaits) {
            QCOMPARE(repository->listedRecording(u"rec-42"_s)->title, std::optional(u"Call the plumber"_s));
        }
        QCOMPARE(folder.exists(), folderWaits);
        if (folderWaits) {
            QVERIFY(folder.exists(recoveryfile::recordingId.toString()));
            QVERIFY(fixture.log.entriesWith(u"Discarding blank recovered recording"_s).empty());
            // Once the service answers, the next launch settles it.
            fixture.api.route("GET", u"/api/recordings/rec-42"_s)
                .respond(HttpResponse::json(QJsonObject { { u"id"_s, u"rec-42"_s }, { u"duration"_s, 800 },
                    { u"created_at"_s, u"2024-06-01T12:00:00Z"_s }, { u"title"_s, u"Call the plumber"_s },
                    { u"is_processed"_s, true } }));
            RecordingViewModel &next = fixture.makeController();
            waitForTask(next.preloadPendingRecordings());
            waitForTask(next.recoverPendingRecordingsIfNeeded());
            QVERIFY(!folder.exists());
            QVERIFY(fixture.apiRequests("DELETE", u"/api/recordings/rec-42"_s).isEmpty());
            QVERIFY(repository->listedRecording(u"rec-42"_s));
        }
    }

    // The disk turns read-only before the first sound reaches the capture files: the recording stops and
    // goes on from the temporary folder, where its captures mix into a file without a frame. That is no
    // audio: nothing is uploaded as the note, and the recording, in which nothing was typed or
    // transcribed either, is discarded once the service says it holds it blank too. The folder the
    // disk keeps is no news at the launches after, whether the disk stays read-only or is repaired.
    void aDiskThatTurnsReadOnlyBeforeTheFirstSoundLeavesNoNote()
    {
        if (!servicesRun()) {
            QSKIP("the test services do not run");
        }
        if (::geteuid() != 0) {
            QSKIP("the failing disk is a file system mounted as root");
        }
        FailingDisk disk(u"32M"_s);
        QVERIFY2(disk.isMounted(), qPrintable(disk.errorString()));
        const QString root = disk.filePath(u"Kestrelune/RecordingRecovery"_s);
        const PrivateTemporaryFolder temporary;
        RealEngineRig real;
        // No sound until the disk has turned: the microphone never gets any, and the speakers, whose
        // monitor the recording takes, are suspended.
        QVERIFY2(real.start(RealEngineRig::Microphone::silent), qPrintable(real.errorString));
        QVERIFY(real.rig.server.pactl({ u"suspend-sink"_s, u"usb_out"_s, u"1"_s }));
        PrivateSystemBus bus;
        QVERIFY2(bus.start(), qPrintable(bus.errorString()));
        RecordingSessionFixture fixture(bus, real.engine, root);
        fixture.answerUploads();
        RecordingViewModel &model = fixture.makeController();
        auto stopAtEnd = qScopeGuard([&model] { waitForTask(model.stopRecording(false)); });
        fixture.startRecording();
        QCOMPARE(model.recordingState(), RecordingViewState::recording);
        const QDir folder(model.currentRecoveryDirectory()->toLocalFile());
        QCOMPARE(folder.absolutePath(), QDir(root).absoluteFilePath(folder.dirName()));
        QTRY_VERIFY(folder.exists(recoveryfile::microphoneAudio.toString())
            && folder.exists(recoveryfile::systemAudio.toString()));
        QVERIFY(fixture.dependencies.recordingRecoveryStore->capturedNothing(QUrl::fromLocalFile(folder.path())));

        QVERIFY(disk.turnReadOnly());
        QVERIFY(real.rig.server.pactl({ u"suspend-sink"_s, u"usb_out"_s, u"0"_s }));
        QTRY_VERIFY_WITH_TIMEOUT(model.errorMessage().has_value(), 10'000);
        QTRY_COMPARE_WITH_TIMEOUT(model.recordingState(), RecordingViewState::idle, 30'000);
        stopAtEnd.dismiss();
        QCOMPARE(fixture.log.entriesWith(u"Recording moved to the temporary folder"_s).size(), std::size_t(1));
        // The discard is through once the folder it went on from is gone.
        QTRY_COMPARE(temporary.recordingFolders(), QStringList());
        QCOMPARE(fixture.apiRequests("POST", u"/api/recordings/rec-42/upload-audio"_s).size(), 0);
        QCOMPARE(fixture.apiRequests("PUT", u"/storage/"_s).size(), 0);
        QCOMPARE(fixture.apiRequests("DELETE", u"/api/recordings/rec-42"_s).size(), 1);
        QVERIFY(fixture.api.requestsTo(u"/api/recordings/new"_s).isEmpty());
        const auto &repository = fixture.dependencies.recordingsRepository;
        QVERIFY(repository->recordings().isEmpty());

        const HttpResponse notFound
            = HttpResponse::json(QJsonObject { { u"message"_s, u"Recording not found."_s } }, 404);
        fixture.api.route("*", u"/api/recordings/rec-42"_s, PathMatch::Prefix).respond(notFound);
        const qsizetype sentAfterStop = sentRequests(fixture);
        for (const bool repaired : { false, true }) {
            if (repaired) {
                QVERIFY2(disk.remount(), qPrintable(disk.errorString()));
            }
            RecordingViewModel &next = fixture.makeController();
            waitForTask(next.preloadPendingRecordings());
            waitForTask(next.recoverPendingRecordingsIfNeeded());
            QCOMPARE(sentRequests(fixture), sentAfterStop);
            QVERIFY(repository->recordings().isEmpty());
        }
        QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    // The disk fills while recording and the temporary folder is full too: the recording stays in its
    // folder with audio that cannot be merged there. Launches while both stay full send nothing and
    // keep the folder whole; once there is room again, its audio joins the note it was recorded for.
    void aRecordingWithNoRoomAnywhereJoinsItsNoteOnceThereIsRoom()
    {
        if (!servicesRun()) {
            QSKIP("the test services do not run");
        }
        if (::geteuid() != 0) {
            QSKIP("the full disk is a file system mounted as root");
        }
        SmallFileSystem disk(u"20m"_s);
        QVERIFY2(disk.isMounted(), qPrintable(disk.errorString()));
        const QString root = disk.filePath(u"Kestrelune/RecordingRecovery"_s);
        const QString temporaryOnDisk = disk.filePath(u"tmp"_s);
        QVERIFY(QDir().mkpath(temporaryOnDisk));
        const PrivateTemporaryFolder temporary;
        qputenv("TMPDIR", QFile::encodeName(temporaryOnDisk));
        RealEngineRig real;
        QVERIFY2(real.start(), qPrintable(real.errorString));
        PrivateSystemBus bus;
        QVERIFY2(bus.start(), qPrintable(bus.errorString()));
        RecordingSessionFixture fixture(bus, real.engine, root);
        fixture.answerUploads();
        RecordingViewModel &model = fixture.makeController();
        auto stopAtEnd = qScopeGuard([&model] { waitForTask(model.stopRecording(false)); });
        fixture.startRecording();
        QCOMPARE(model.recordingState(), RecordingViewState::recording);
        const QString folder = model.currentRecoveryDirectory()->toLocalFile();
        const QString microphone = QDir(folder).filePath(recoveryfile::microphoneAudio.toString());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(microphone).size() > 3 * 48000 * 4, 30'000);

        disk.leaveFree(0);
        QTRY_COMPARE_WITH_TIMEOUT(model.errorMessage(),
            std::optional(RecordingEngineError::captureWriteFailed(ENOSPC).errorDescription()), 10'000);
        QTRY_COMPARE_WITH_TIMEOUT(model.recordingState(), RecordingViewState::idle, 30'000);
        stopAtEnd.dismiss();
        QTRY_COMPARE_WITH_TIMEOUT(
            fixture.log.entriesWith(u"Upload failed for existing recording"_s).size(), std::size_t(1), 30'000);
        QVERIFY(fixture.apiRequests("PUT", u"/storage/"_s).isEmpty());
        const QStringList kept { recoveryfile::microphoneAudio.toString(), recoveryfile::systemAudio.toString(),
            recoveryfile::recordingId.toString(), recoveryfile::recordingType.toString() };
        const auto holdsItsRecording = [&folder, &kept] {
            const QStringList files = QDir(folder).entryList(QDir::Files);
            return std::all_of(
                kept.cbegin(), kept.cend(), [&files](const QString &name) { return files.contains(name); });
        };
        QVERIFY2(holdsItsRecording(), qPrintable(QDir(folder).entryList(QDir::Files).join(u", ")));

        // Reading the note is all that reaches the service.
        const qsizetype sentWhileFull = sentRequests(fixture);
        RecordingViewModel &whileFull = fixture.makeController();
        waitForTask(whileFull.preloadPendingRecordings());
        waitForTask(whileFull.recoverPendingRecordingsIfNeeded());
        QCOMPARE(sentRequests(fixture), sentWhileFull);
        QVERIFY2(holdsItsRecording(), qPrintable(QDir(folder).entryList(QDir::Files).join(u", ")));
        // The launch's first page brings the service's copy, which announced its length but has no audio:
        // the row still offers Retry, never the processing of that copy.
        const QJsonObject waiting { { u"id"_s, u"rec-42"_s }, { u"duration"_s, 2000 }, { u"recording_type"_s, 1 },
            { u"status"_s, QString::number(rawValue(FirebaseRecordingStatus::uploadingAudio)) },
            { u"is_processed"_s, false }, { u"created_at"_s, u"2024-06-01T12:00:00Z"_s } };
        fixture.api.route("GET", u"/api/recordings"_s)
            .respond(HttpResponse::json(
                QJsonObject { { u"data"_s, QJsonArray { waiting } }, { u"links"_s, QJsonObject {} } }));
        waitForTask(fixture.dependencies.recordingsRepository->loadRecordings(std::nullopt));
        const std::optional<Recording> row = fixture.dependencies.recordingsRepository->listedRecording(u"rec-42"_s);
        QVERIFY(row);
        const recordingRow::SessionFlags session
            = recordingRow::SessionFlags::of(fixture.dependencies.activeRecordingSessionStore->session(u"rec-42"_s));
        QVERIFY(recordingRow::isFailureStatus(row->status));
        QVERIFY(!recordingRow::isReadyToProcess(*row, true, session.hasIncompleteProcessingSession));
        QVERIFY(session.hasFailedUpload);

        QVERIFY(disk.giveBackRoom());
        RecordingViewModel &withRoom = fixture.makeController();
        waitForTask(withRoom.preloadPendingRecordings());
        waitForTask(withRoom.recoverPendingRecordingsIfNeeded());
        QTRY_COMPARE_WITH_TIMEOUT(fixture.apiRequests("PUT", u"/storage/existing"_s).size(), 1, 30'000);
        QVERIFY(fixture.apiRequests("PUT", u"/storage/existing"_s).first().bodySize > 0);
        QCOMPARE(fixture.apiRequests("POST", u"/api/recordings/rec-42/complete/upload"_s).size(), 1);
        const QList<RecordedRequest> created = fixture.apiRequests("POST", u"/api/recordings/new"_s);
        QVERIFY(std::none_of(created.cbegin(), created.cend(),
            [](const RecordedRequest &request) { return request.path == u"/api/recordings/new"_s; }));
        QCOMPARE(fixture.dependencies.recordingsRepository->recordings().size(), 1);
        QTRY_COMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    // A data folder whose disk takes the recording's folder but not its capture files (here: no more
    // files can be made there) records in the temporary folder; when that refuses them too, the user
    // reads why, in words without a path, and no folder is left behind.
    void aFolderThatRefusesTheCaptureFilesRecordsInTheTemporaryFolder_data()
    {
        QTest::addColumn<bool>("temporaryFolderRefusesToo");
        QTest::newRow("temporary folder on another disk") << false;
        QTest::newRow("temporary folder on the same disk") << true;
    }

    void aFolderThatRefusesTheCaptureFilesRecordsInTheTemporaryFolder()
    {
        QFETCH(bool, temporaryFolderRefusesToo);
        if (!servicesRun()) {
            QSKIP("the test services do not run");
        }
        if (::geteuid() != 0) {
            QSKIP("the refusing disk is a file system mounted as root");
        }
        SmallFileSystem disk(u"20m"_s, 64);
        QVERIFY2(disk.isMounted(), qPrintable(disk.errorString()));
        const QString root = disk.filePath(u"Kestrelune/RecordingRecovery"_s);
        const QString temporaryOnDisk = disk.filePath(u"tmp"_s);
        QVERIFY(QDir().mkpath(root) && QDir().mkpath(temporaryOnDisk));
        const PrivateTemporaryFolder temporary;
        RealEngineRig real;
        QVERIFY2(real.start(), qPrintable(real.errorString));
        PrivateSystemBus bus;
        QVERIFY2(bus.start(), qPrintable(bus.errorString()));
        RecordingSessionFixture fixture(bus, real.engine, root);
        RecordingViewModel &model = fixture.makeController();
        // Room for the recording's folder, its owner's file and its type, not for its capture files.
        QVERIFY(disk.leaveFreeFiles(3));

        // Only the store's fallback asks for the temporary folder while the recording starts.
        const QString temporaryPath = temporaryFolderRefusesToo ? temporaryOnDisk : temporary.path();
        qputenv("TMPDIR", QFile::encodeName(temporaryPath));
        waitForTask(model.startRecording(std::nullopt, std::nullopt));
        qputenv("TMPDIR", QFile::encodeName(temporary.path()));
        const QStringList inRoot = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        if (temporaryFolderRefusesToo) {
            QCOMPARE(model.recordingState(), RecordingViewState::idle);
            QCOMPARE(model.errorMessage(), std::optional(RecordingRecoveryError::noSpace().errorDescription()));
            QVERIFY(!real.engine->currentFilePath());
            QCOMPARE(
                QDir(temporaryPath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        } else {
            QCOMPARE(model.recordingState(), RecordingViewState::recording);
            QVERIFY(!model.errorMessage());
            const QString recording = real.engine->currentFilePath().value_or(QString());
            QCOMPARE(QFileInfo(QFileInfo(recording).absolutePath()).absolutePath(), temporaryPath);
            QCOMPARE(model.lastRecordedPath(), std::optional(recording));
            const QString microphone = RecordingEngine::captureFilePaths(recording).microphone;
            QTRY_VERIFY(QFileInfo(microphone).size() > 48000);
            waitForTask(model.blankRecordingFinished());
            waitForTask(real.engine->stopRecording());
            waitForTask(real.engine->waitForTranscriptionFinalization());
            QVERIFY(secondsOfAudioIn(microphone) > 0);
            model.stopWaveformTracking();
            model.stopDurationTimer();
            model.resetRecordingSession();
        }
        QCOMPARE(inRoot, QStringList());
    }
};

KESTRELUNE_TEST_CLASS(RecordingViewModelEngineTest)
#include "RecordingViewModelEngineTest.moc"
