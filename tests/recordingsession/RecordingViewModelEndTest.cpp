/*
 * Drives a RecordingViewModel through the ways a recording can end and reads the outcome from the
 * controller's state, the repository's rows, the requests the fake service received, the log and
 * the recovery folder. One private system bus serves the whole class, while init() builds a fresh
 * fixture for each test function. A test sets engine flags and routes first, then makes the
 * controller and starts, since the helpers dereference that controller. Effects that may arrive
 * after a call returns are polled with the QTRY macros. HeldMixer lets one test decide when audio
 * mixes finish while two launches overlap.
 */
#include "recordingsession/RecordingViewModel.h"

#include "platform/media/AudioExportSession.h"
#include "recording/AudioMixer.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/RecordingRecoveryStore.h"
#include "recordings/RecordingsRepository.h"
#include "support/PrivateSystemBus.h"
#include "support/RecordingSessionFixture.h"
#include "support/RecoveryTestSupport.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

#include <cmath>
#include <condition_variable>
#include <mutex>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Tells a whole number from other text: "2000" passes, while "2000.5" and the marker that logged()
// returns for a missing entry do not.
bool isDecimal(const QString &text)
{
    bool ok = false;
    text.toLongLong(&ok);
    return ok;
}

// The application's mixer, whose every export, once written aside, waits until the test lets it go,
// so the test decides which of two mixes of a folder moves its file into place first.
class HeldMixer final : public AudioMixing {
public:
    // Wraps the session that the application's factory makes, so the held export still writes real
    // audio. The lambda captures the gate itself rather than this object, so it stays valid on its
    // own.
    explicit HeldMixer(std::shared_ptr<AppLogger> logger)
        : m_mixer(std::make_shared<AudioMixer>(
            std::move(logger), [gate = m_gate](AudioComposition composition, const QString &preset) {
                return std::make_unique<HeldExport>(makeAudioExportSession(std::move(composition), preset), gate);
            }))
    {
    }

    QCoro::Task<void> mixAudio(QString microphonePath, QString systemAudioPath, QString outputPath) override
    {
        // Counted before the mix begins, so mixes() includes those whose export is still held. The
        // counter lies outside the gate's mutex, so mixAudio() and mixes() belong on the same
        // thread.
        ++m_mixes;
        co_await m_mixer->mixAudio(microphonePath, systemAudioPath, outputPath);
    }

    [[nodiscard]] int mixes() const { return m_mixes; }
    // Exports that have arrived less those released one by one: with three arrived and number 2
    // released, two are waiting. The figure holds for releases of exports that have already
    // arrived, and releaseAll() does not change it.
    [[nodiscard]] int waitingExports() const
    {
        const std::scoped_lock lock(m_gate->mutex);
        return m_gate->arrived - int(m_gate->released.size());
    }
    // The exports count from 0 in the order they were written.
    void release(int index)
    {
        const std::scoped_lock lock(m_gate->mutex);
        m_gate->released.insert(index);
        // Waiting exports look for different numbers, so all of them are woken; waking a single
        // one could pick an export whose number was not released.
        m_gate->changed.notify_all();
    }
    void releaseAll()
    {
        const std::scoped_lock lock(m_gate->mutex);
        // A flag instead of a list of numbers, so an export that arrives later passes through as
        // well.
        m_gate->releasedAll = true;
        m_gate->changed.notify_all();
    }

private:
    // Shared by the mixer, its session factory and each held export, so the mutex and the
    // condition stay alive for an export that is still waiting when the mixer goes. The fields are
    // read and written under the mutex.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        int arrived = 0;
        QSet<int> released;
        bool releasedAll = false;
    };

    class HeldExport final : public AudioExportSession {
    public:
        HeldExport(std::unique_ptr<AudioExportSession> session, std::shared_ptr<Gate> gate)
            : m_session(std::move(session))
            , m_gate(std::move(gate))
        {
        }
        void exportAudio(const QString &outputPath) override
        {
            // The real export runs first and without the lock, so several can write at the same
            // time. If it throws, no number is taken and nothing waits.
            m_session->exportAudio(outputPath);
            std::unique_lock lock(m_gate->mutex);
            // Numbered under the lock as each finished write arrives, which is the order release()
            // refers to; it can differ from the order in which the mixes were started.
            const int index = m_gate->arrived++;
            // Blocks the calling thread, so the export has to run on a thread other than the one
            // that releases it. The condition is checked before sleeping and after each wake, so
            // an early release is not lost and a spurious wake lets nothing through.
            m_gate->changed.wait(lock, [&] { return m_gate->releasedAll || m_gate->released.contains(index); });
        }

    private:
        std::unique_ptr<AudioExportSession> m_session;
        std::shared_ptr<Gate> m_gate;
    };

    // Has to stay declared before m_mixer: members are initialised in declaration order, and the
    // factory given to m_mixer copies this pointer.
    std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
    std::shared_ptr<AudioMixer> m_mixer;
    int m_mixes = 0;
};

// What the application starts when it comes up, once for its window and once for the notes list.
QCoro::Task<void> recoverAtLaunch(RecordingViewModel *model)
{
    // The recovery starts only when the preload is through. The model is used again after this
    // wait, so it must outlive the task.
    co_await model->preloadPendingRecordings();
    co_await model->recoverPendingRecordingsIfNeeded();
}

} // namespace

// The ends of a recording: pause and resume, the stop before the machine sleeps, cancel, the stop
// with its upload, and the recovery of the folders that recordings left behind.
class RecordingViewModelEndTest : public QObject {
    Q_OBJECT

private:
    // Declared before the fixture, which connects to it, so that the bus is also the later of the
    // two to be destroyed.
    std::unique_ptr<PrivateSystemBus> m_bus;
    std::unique_ptr<RecordingSessionFixture> m_fixture;

    // Valid only after makeController(), since the pointer is dereferenced unchecked.
    [[nodiscard]] RecordingViewModel &controller() { return *m_fixture->controller; }
    [[nodiscard]] RecordingsRepository &repository() { return *m_fixture->dependencies.recordingsRepository; }
    [[nodiscard]] QString logged(const QString &message, const QString &key) const
    {
        // Takes the latest entry with this message. When there is none, the marker text makes a
        // failed comparison show that the entry is missing, not that its value is wrong.
        const auto entries = m_fixture->log.entriesWith(message);
        return entries.empty() ? u"<not logged>"_s : entries.back().metadata.value(key);
    }
    [[nodiscard]] QStringList sleepDelayReasons() const
    {
        QStringList reasons;
        for (const QStringList &lock : m_bus->inhibitors()) {
            // The fields follow the login manager's list of inhibitors: what is held at 0, the
            // reason at 2 and the mode at 3. value() gives an empty string for a short entry
            // instead of reading past its end. The match is exact, so a lock that covers sleep
            // along with something else is not counted.
            if (lock.value(0) == u"sleep" && lock.value(3) == u"delay") {
                reasons.append(lock.value(2));
            }
        }
        return reasons;
    }
    // Calls the timer's handler directly, so recorded time advances without waiting: 5 ticks add
    // about half a second. The real timer may add ticks of its own while the event loop runs.
    void tick(int count)
    {
        for (int tick = 0; tick < count; ++tick) {
            controller().handleDurationTimerTick();
        }
    }
    // A recovery folder as a recording leaves it: both capture files and the given side files.
    QUrl makeRecoveryFolder(RecordingSessionFixture &fixture, const std::optional<QString> &recordingId,
        std::optional<qint64> type, const QString &notes)
    {
        const auto &store = fixture.dependencies.recordingRecoveryStore;
        const QUrl audio = store->createRecordingDirectory();
        // The store returns the path of an audio file inside the new folder, so the folder itself
        // is that path's parent.
        const QUrl folder = QUrl::fromLocalFile(QFileInfo(audio.toLocalFile()).absolutePath());
        const QDir directory(folder.toLocalFile());
        // One second of readable audio in each capture file, so the folder has something to merge
        // and upload.
        writeSilence(directory.filePath(recoveryfile::microphoneAudio.toString()), 1.0);
        writeSilence(directory.filePath(recoveryfile::systemAudio.toString()), 1.0);
        // With no id the file is left out, and the folder looks like that of a recording the
        // service never confirmed. The type is left out in the same way.
        if (recordingId) {
            store->saveRecordingId(*recordingId, folder);
        }
        if (type) {
            store->saveRecordingType(*type, folder);
        }
        store->saveNotes(notes, folder);
        // Both segments begin within the first second, at 0 and 900 ms, which is why the
        // transcript expected in recoversEveryFolderItCan() stamps both lines with 00:00:00.
        store->saveTranscriptSegments({ { u"Hello"_s, 0, 800, u"1"_s }, { u"Hi"_s, 900, 1000, u"2"_s } }, folder);
        // Names begin with the second of creation: a second folder of the same second sorts by UUID.
        QTest::qWait(5);
        return folder;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase() skips the whole class, so the tests below need no check of
        // their own.
        if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()) {
            QSKIP("dbus-daemon is not installed");
        }
        m_bus = std::make_unique<PrivateSystemBus>();
        QVERIFY2(m_bus->start(), qPrintable(m_bus->errorString()));
    }

    // Runs before each test function and each data row, so routes, rows, sessions and folders do
    // not carry over. A test that wants another answer sets its route after this.
    void init()
    {
        m_fixture = std::make_unique<RecordingSessionFixture>(*m_bus);
        m_fixture->answerUploads();
    }
    // Runs after a failed test too, so a controller left recording by an early return is gone
    // before the next test begins.
    void cleanup() { m_fixture.reset(); }
    void cleanupTestCase() { m_bus.reset(); }

    void pauseHoldsTheElapsedTimeAndResumeGoesOn()
    {
        RecordingViewModel &model = m_fixture->makeController();
        m_fixture->startRecording();
        tick(5);
        model.pauseRecording();
        QCOMPARE(model.recordingState(), RecordingViewState::paused);
        QVERIFY(!model.isDurationTimerRunning());
        // The subject that views listen to must agree with the controller's own figure. They are
        // compared with each other, not with 0.5 seconds, because the real timer may have ticked
        // besides the five calls.
        QCOMPARE(model.recordingDurationSubject().value(), model.recordingDuration());
        QCOMPARE(model.waveformAmplitudeSubject().value(), 0.0);
        QCOMPARE(logged(u"Recording paused"_s, u"recordingId"_s), u"rec-42"_s);

        model.resumeRecording();
        QCOMPARE(model.recordingState(), RecordingViewState::recording);
        QVERIFY(model.isDurationTimerRunning());
        const double paused = model.recordingDuration();
        tick(1);
        QVERIFY(model.recordingDuration() > paused);
        QCOMPARE(m_fixture->scriptedEngine->pauses, (QStringList { u"pause"_s, u"resume"_s }));
        QCOMPARE(logged(u"Recording resumed"_s, u"recordingId"_s), u"rec-42"_s);
        // Neither acts outside its state.
        model.resumeRecording();
        // The size stays at the earlier pause and resume, so the second resume did not reach the
        // engine.
        QCOMPARE(m_fixture->scriptedEngine->pauses.size(), 2);
        // The recording is still running at this point and is dropped before the fixture is taken
        // down.
        model.resetRecordingSession();
    }

    // State and timer follow the user's request even when the engine reports an error. The error
    // goes to the log in place of the usual "Recording paused" entry.
    void anEngineThatCannotPauseStillLeavesThePauseInPlace()
    {
        m_fixture->scriptedEngine->failPause = true;
        RecordingViewModel &model = m_fixture->makeController();
        m_fixture->startRecording();
        model.pauseRecording();
        QCOMPARE(model.recordingState(), RecordingViewState::paused);
        QVERIFY(!model.isDurationTimerRunning());
        QCOMPARE(
            logged(u"Recording pause failed"_s, u"error"_s), RecordingEngineError::notRecording().errorDescription());
        QVERIFY(m_fixture->log.entriesWith(u"Recording paused"_s).empty());
        model.resetRecordingSession();
    }

    // Before sleep, everything the recording needs goes into its folder and onto its row, and
    // nothing is sent.
    void theStopForSleepKeepsTheRecordingInItsFolder()
    {
        // Gives the capture files a length, so the duration checked at the end comes from the
        // audio and not from the timer.
        m_fixture->scriptedEngine->capturedSeconds = 2.0;
        RecordingViewModel &model = m_fixture->makeController();
        m_fixture->startRecording();
        model.setTitle(u"Planning"_s);
        model.setNotes(u"typed notes"_s);
        m_fixture->scriptedEngine->emitEvent(committed(u"Hello there"_s, 1));
        // The event may reach the segments later than the call that emitted it. Stopping before it
        // has arrived could leave the text out of the folder and the row.
        QTRY_VERIFY(!model.transcriptionSegmentsSubject().value().isEmpty());
        // Read while the recording runs, because the checks look into the folder after the
        // controller has gone back to idle.
        const QDir folder(model.currentRecoveryDirectory()->toLocalFile());
        // Taken after the start, so the blank-recording request is already in the count; one more
        // request by the end would break the equality.
        const int requestsBefore = int(m_fixture->api.requests().size());

        // Stopped from the paused state, so the sleep stop is shown not to depend on a running
        // recording.
        model.pauseRecording();
        waitForTask(model.stopRecordingForSystemSleep());

        QCOMPARE(model.recordingState(), RecordingViewState::idle);
        QCOMPARE(readFile(folder.filePath(recoveryfile::recordingId.toString())), u"rec-42"_s);
        // A recording started without a meeting app name has type 1.
        QCOMPARE(readFile(folder.filePath(recoveryfile::recordingType.toString())), u"1"_s);
        QCOMPARE(readFile(folder.filePath(recoveryfile::notes.toString())), u"typed notes"_s);
        QVERIFY(readFile(folder.filePath(recoveryfile::transcriptSegments.toString())).contains(u"Hello there"_s));
        QVERIFY(QFile::exists(folder.filePath(recoveryfile::microphoneAudio.toString())));
        const auto row = repository().listedRecording(u"rec-42"_s);
        QVERIFY(row);
        QCOMPARE(row->title, std::optional(u"Planning"_s));
        QVERIFY(row->transcript.value_or(QString()).contains(u"Hello there"_s));
        // The length is measured from the audio in milliseconds, so 50 either way is allowed
        // around the 2000 expected.
        QVERIFY2(std::abs(row->duration - 2000) <= 50, qPrintable(QString::number(row->duration)));
        QCOMPARE(m_fixture->api.requests().size(), requestsBefore);
        // The session stays in the store after the stop, unlike after a cancel, because the
        // recording still has to be uploaded.
        QVERIFY(m_fixture->dependencies.activeRecordingSessionStore->session(u"rec-42"_s));
        QCOMPARE(logged(u"Recording stopped for system sleep"_s, u"recordingId"_s), u"rec-42"_s);
        QCOMPARE(logged(u"Recording stopped for system sleep"_s, u"recoveryDirectory"_s), folder.path());
        QCOMPARE(logged(u"Recording stopped for system sleep"_s, u"durationMs"_s), QString::number(row->duration));
    }

    // The timer's time counts whole milliseconds only when no file tells the length; ten ticks of a
    // tenth add up to just under a second.
    void theStopForSleepTruncatesTheTimerDuration()
    {
        RecordingViewModel &model = m_fixture->makeController();
        m_fixture->startRecording();
        // From here on only the test's own ticks add time.
        model.stopDurationTimer();
        // The timer ran while the start was waited for: on a loaded machine it may have ticked already.
        const auto ticked = int(std::llround(model.recordingDuration() * 10));
        QVERIFY2(ticked <= 10, qPrintable(QString::number(ticked)));
        tick(10 - ticked);
        QVERIFY(model.recordingDuration() < 1.0);
        waitForTask(model.stopRecordingForSystemSleep());
        // Ten additions of 0.1 give 0.9999999999999999 in a double, so the milliseconds come to
        // just under 1000 and are cut to 999; rounding would have given 1000.
        QCOMPARE(logged(u"Recording stopped for system sleep"_s, u"durationMs"_s), u"999"_s);
        QCOMPARE(repository().listedRecording(u"rec-42"_s)->duration, qint64(999));
    }

    // The service has not answered yet: the recording is listed under a new local id and its folder
    // gets no service id.
    void theStopForSleepBeforeTheServiceIdListsALocalRow()
    {
        // The delay keeps the answer outstanding while the recording starts and stops.
        m_fixture->api.route("POST", u"/api/recordings/new-blank"_s)
            .respond(HttpResponse::json(QJsonObject { { u"recording"_s,
                                            QJsonObject { { u"id"_s, u"rec-late"_s }, { u"duration"_s, 0 },
                                                { u"created_at"_s, u"2024-06-01T12:00:00Z"_s } } } })
                         .withDelay(300ms));
        RecordingViewModel &model = m_fixture->makeController();
        // Waits for the start alone. The fixture's startRecording() would also wait for the blank
        // recording, and the id would then be known.
        waitForTask(model.startRecording(std::nullopt, std::nullopt));
        const QDir folder(model.currentRecoveryDirectory()->toLocalFile());
        waitForTask(model.stopRecordingForSystemSleep());

        // The local id is not known beforehand, so it is read from the log and then used to find
        // the row.
        const QString id = logged(u"Recording stopped for system sleep"_s, u"recordingId"_s);
        // Text that is not a UUID parses to the null UUID, so both the service's id and the marker
        // for a missing entry fail here.
        QVERIFY2(!QUuid(id).isNull(), qPrintable(id));
        const auto row = repository().listedRecording(id);
        // An empty recordingId marks a row that has no service recording behind it.
        QVERIFY(row && !row->recordingId);
        QCOMPARE(row->recording_type, std::optional<qint64>(1));
        QVERIFY(!QFile::exists(folder.filePath(recoveryfile::recordingId.toString())));
        QCOMPARE(model.recordingState(), RecordingViewState::idle);
    }

    // The login manager's announcement stops the recording; the lock that delayed the sleep goes
    // once the folder holds it, and the wake recovers it.
    void theSleepAnnouncementStopsAndTheWakeRecovers()
    {
        m_fixture->scriptedEngine->capturedSeconds = 1.0;
        RecordingViewModel &model = m_fixture->makeController();
        m_fixture->startRecording();
        // The lock is a delay lock: the login manager holds the sleep back until it is released or
        // a time limit passes. Waiting for it here makes sure it was held before the announcement.
        QTRY_COMPARE(sleepDelayReasons(), QStringList { RecordingViewModel::sleepPreventionReason.toString() });

        // PrepareForSleep carries true before the sleep and false after the wake.
        QVERIFY(m_bus->emitManagerSignal(u"PrepareForSleep"_s, u"b"_s, { true }));
        QTRY_COMPARE(model.recordingState(), RecordingViewState::idle);
        QCOMPARE(logged(u"Recording stopped for system sleep"_s, u"recordingId"_s), u"rec-42"_s);
        QTRY_VERIFY(sleepDelayReasons().isEmpty());
        // Nothing is uploaded before the wake; the stop only stores the recording.
        QVERIFY(m_fixture->apiRequests("POST", u"/api/recordings/rec-42/upload-audio"_s).isEmpty());

        QVERIFY(m_bus->emitManagerSignal(u"PrepareForSleep"_s, u"b"_s, { false }));
        QTRY_COMPARE(m_fixture->apiRequests("POST", u"/api/recordings/rec-42/upload-audio"_s).size(), 1);
        QCOMPARE(logged(u"Recovering pending recordings"_s, u"reason"_s), u"wake"_s);
        QCOMPARE(logged(u"Recovering pending recordings"_s, u"count"_s), u"1"_s);
        // Lets the recovery end before the fixture is destroyed around it.
        QTRY_VERIFY(!model.isRecoveringPendingRecordings());
    }

    // The cancel must clear each place that knows the recording: the controller's fields, the row,
    // the session, the service and the folder. The folder's path is read beforehand, while the
    // recording still has one.
    void aCancelOfAServiceRecordingDeletesItEverywhere()
    {
        RecordingViewModel &model = m_fixture->makeController();
        m_fixture->startRecording();
        model.setTitle(u"Draft"_s);
        const QString folder = model.currentRecoveryDirectory()->toLocalFile();
        waitForTask(model.cancelRecording());

        QCOMPARE(model.recordingState(), RecordingViewState::idle);
        QCOMPARE(model.cancelledRecordingId(), std::optional(u"rec-42"_s));
        QVERIFY(model.title().isEmpty() && model.notes().isEmpty());
        QVERIFY(!repository().listedRecording(u"rec-42"_s));
        QVERIFY(!m_fixture->dependencies.activeRecordingSessionStore->session(u"rec-42"_s));
        QCOMPARE(m_fixture->apiRequests("DELETE", u"/api/recordings/rec-42"_s).size(), 1);
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(logged(u"Recording cancelled"_s, u"recordingId"_s), u"rec-42"_s);
    }

    // Cancelled before the service answered: the late blank recording is deleted by its own task,
    // which the cancel waits for.
    void aCancelBeforeTheServiceIdLeavesNothing()
    {
        m_fixture->api.route("POST", u"/api/recordings/new-blank"_s)
            .respond(HttpResponse::json(QJsonObject { { u"recording"_s,
                                            QJsonObject { { u"id"_s, u"rec-42"_s }, { u"duration"_s, 0 },
                                                { u"created_at"_s, u"2024-06-01T12:00:00Z"_s } } } })
                         .withDelay(300ms));
        RecordingViewModel &model = m_fixture->makeController();
        // Only the start is awaited, so the cancel meets a recording whose id the service has not
        // given yet.
        waitForTask(model.startRecording(std::nullopt, std::nullopt));
        const QString folder = model.currentRecoveryDirectory()->toLocalFile();
        waitForTask(model.cancelRecording());

        QCOMPARE(model.recordingState(), RecordingViewState::idle);
        // No id was known at the time of the cancel, so there is none to report and the log says
        // "pending".
        QCOMPARE(model.cancelledRecordingId(), std::nullopt);
        QCOMPARE(logged(u"Recording cancelled"_s, u"recordingId"_s), u"pending"_s);
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(repository().recordings().isEmpty());
        // The id in this request can only have come from the late answer, so the DELETE shows that
        // the answer was handled and not dropped.
        QTRY_COMPARE(m_fixture->apiRequests("DELETE", u"/api/recordings/rec-42"_s).size(), 1);
    }

    void aCancelOfALocalRecordingSendsNoDelete()
    {
        // With the service failing, the recording goes on under a local id.
        m_fixture->answerBlankRecordings(std::nullopt);
        RecordingViewModel &model = m_fixture->makeController();
        m_fixture->startRecording();
        const QString localId = *model.currentRecordingId();
        waitForTask(model.cancelRecording());
        QCOMPARE(model.cancelledRecordingId(), std::optional(localId));
        QVERIFY(repository().recordings().isEmpty());
        // The path is matched as a prefix, so this rules out a DELETE to any path of the API.
        QVERIFY(m_fixture->apiRequests("DELETE", u"/api/"_s).isEmpty());
    }

    void aWaitingStopWithoutRowOrSessionReportsIt()
    {
        RecordingViewModel &model = m_fixture->makeController();
        m_fixture->startRecording();
        // Takes the recording away from under the running controller, so the stop finds nothing to
        // hand to the upload.
        repository().removeRecordings(u"rec-42"_s, u"rec-42"_s);
        QVERIFY(!waitForTask(model.stopRecording(true)));
        // The failure is reported through the error message and a false result, yet the controller
        // still goes back to idle and is not stuck in the recording.
        QCOMPARE(model.errorMessage(), std::optional(u"Active recording session not found."_s));
        QCOMPARE(model.recordingState(), RecordingViewState::idle);
        QVERIFY(m_fixture->apiRequests("POST", u"/api/recordings/rec-42/upload-audio"_s).isEmpty());
    }

    void aStopWhileIdleDoesNothing()
    {
        RecordingViewModel &model = m_fixture->makeController();
        QVERIFY(!waitForTask(model.stopRecording(true)));
        // This entry belongs to the stop flow, so its absence shows that the call returned before
        // the flow began.
        QVERIFY(m_fixture->log.entriesWith(u"Stop flow captured recording identity"_s).empty());
    }

    // Both ways of stopping must send the same requests; they differ in when stopRecording()
    // returns and in the message logged at the start of the upload.
    void aStopHandsTheRecordingToTheUpload_data()
    {
        QTest::addColumn<bool>("waits");
        QTest::newRow("waiting for the upload") << true;
        QTest::newRow("in the background") << false;
    }

    void aStopHandsTheRecordingToTheUpload()
    {
        QFETCH(bool, waits);
        m_fixture->scriptedEngine->capturedSeconds = 2.0;
        RecordingViewModel &model = m_fixture->makeController();
        m_fixture->startRecording();
        model.setNotes(u"typed notes"_s);
        m_fixture->scriptedEngine->emitEvent(committed(u"Hello there"_s, 1));
        // The upload body is built from the segments the controller holds, so the text has to
        // arrive before the stop.
        QTRY_VERIFY(!model.transcriptionSegmentsSubject().value().isEmpty());

        QVERIFY(waitForTask(model.stopRecording(waits)));
        QCOMPARE(model.recordingState(), RecordingViewState::idle);
        // The controller is cleared for the next recording although the upload may still be
        // running, so the upload has to work from values taken beforehand.
        QVERIFY(model.title().isEmpty() && model.notes().isEmpty() && !model.activeRecordingId());
        QCOMPARE(model.pendingNavigationRecordingId(), std::optional(u"rec-42"_s));
        // In the background case the request may come after stopRecording() has returned, so it is
        // polled.
        QTRY_COMPARE(m_fixture->apiRequests("POST", u"/api/recordings/rec-42/upload-audio"_s).size(), 1);
        const QJsonObject body
            = m_fixture->apiRequests("POST", u"/api/recordings/rec-42/upload-audio"_s).first().jsonBody().object();
        QCOMPARE(body.value(u"transcript_segments"_s).toArray().first().toObject().value(u"text"_s).toString(),
            u"Hello there"_s);
        // The whole path is matched here: the blank-recording request made at the start begins the
        // same way and must not count.
        QVERIFY(m_fixture->api.requestsTo(u"/api/recordings/new"_s).isEmpty());
        // The notes typed while recording go with both completions of the service's recording.
        for (const QString &kind : { u"transcript"_s, u"upload"_s }) {
            // The service recording is completed twice, once with the transcript and once with the
            // upload, and each request has to carry the note.
            const QString completion = u"/api/recordings/rec-42/complete/"_s + kind;
            QTRY_COMPARE(m_fixture->apiRequests("POST", completion).size(), 1);
            QCOMPARE(m_fixture->apiRequests("POST", completion).first().jsonBody().object().value(u"note"_s),
                QJsonValue(u"typed notes"_s));
        }

        // The completion's values, as text.
        const QString duration = logged(u"Recording stopped"_s, u"durationMs"_s);
        QVERIFY2(std::abs(duration.toLongLong() - 2000) <= 50, qPrintable(duration));
        QVERIFY(isDecimal(duration));
        QCOMPARE(logged(u"Recording stopped"_s, u"recordingId"_s), u"rec-42"_s);
        // The time taken varies from run to run, so only its form is checked.
        QVERIFY(isDecimal(logged(u"Recording stopped"_s, u"transcriptionFinalizeMs"_s)));
        QCOMPARE(logged(u"Stop flow captured recording identity"_s, u"hasExistingRecording"_s), u"true"_s);
        const QString started
            = waits ? u"Starting upload task and waiting for completion"_s : u"Starting background upload task"_s;
        QCOMPARE(logged(started, u"localRecordingId"_s), u"rec-42"_s);
        QCOMPARE(logged(started, u"isExisting"_s), u"true"_s);
    }

    // The stop goes on past the engine's error: the failure is logged, the usual "Recording
    // stopped" entry still follows, and the result is true.
    void anEngineThatFailsToStopStillHandsOff()
    {
        m_fixture->scriptedEngine->capturedSeconds = 1.0;
        m_fixture->scriptedEngine->failStop = true;
        RecordingViewModel &model = m_fixture->makeController();
        m_fixture->startRecording();
        QVERIFY(waitForTask(model.stopRecording(true)));
        QCOMPARE(
            logged(u"Recording stop failed"_s, u"error"_s), RecordingEngineError::notRecording().errorDescription());
        QCOMPARE(logged(u"Recording stopped"_s, u"recordingId"_s), u"rec-42"_s);
    }

    // A recording started while an earlier stop waits for its upload is not ended by that stop.
    void aWaitingStopLeavesALaterRecordingRunning()
    {
        // The slow upload answer keeps the first stop waiting while a second recording starts.
        m_fixture->scriptedEngine->capturedSeconds = 1.0;
        m_fixture->api.route("POST", u"/api/recordings/rec-42/upload-audio"_s)
            .respond(
                HttpResponse::json(QJsonObject { { u"url"_s, m_fixture->api.url(u"/storage/existing"_s).toString() } })
                    .withDelay(300ms));
        RecordingViewModel &model = m_fixture->makeController();
        m_fixture->startRecording();
        // The task begins to run at the call and is kept unawaited, so the test can act while it
        // is in progress.
        QCoro::Task<bool> stopping = model.stopRecording(true);
        QTRY_COMPARE(model.recordingState(), RecordingViewState::idle);
        // Set before the second start, so the two recordings can be told apart by id.
        m_fixture->answerBlankRecordings(u"rec-43"_s);
        m_fixture->startRecording();
        QCOMPARE(model.currentRecordingId(), std::optional(u"rec-43"_s));

        QVERIFY(waitForTask(std::move(stopping)));
        // The first stop has finished by now. Had it reset the controller after its upload, rec-43
        // would have been ended here.
        QCOMPARE(model.recordingState(), RecordingViewState::recording);
        QCOMPARE(model.currentRecordingId(), std::optional(u"rec-43"_s));
        model.resetRecordingSession();
    }

    // Three folders: one never created on the service, one of a listed service recording and one
    // whose service recording is not listed.
    void recoversEveryFolderItCan()
    {
        RecordingViewModel &model = m_fixture->makeController();
        const QUrl newFolder = makeRecoveryFolder(*m_fixture, std::nullopt, std::nullopt, u"first"_s);
        // The spaces and the line break around the note are there to be trimmed: the completion is
        // expected to carry just "second".
        makeRecoveryFolder(*m_fixture, u"rec-42"_s, 1, u"  second\n"_s);
        const QUrl unlistedFolder = makeRecoveryFolder(*m_fixture, u"rec-gone"_s, 2, u"third"_s);
        // Only rec-42 gets a row. The folder for rec-gone names a service recording that no row
        // knows.
        Recording listed(u"rec-42"_s, QDateTime::currentDateTime());
        listed.recordingId = u"rec-42"_s;
        listed.title = u"Listed"_s;
        listed.recording_type = 1;
        repository().insertAtFront(listed);

        waitForTask(model.recoverPendingRecordingsIfNeeded());
        QVERIFY(model.hasRecoveredPendingRecordings());
        QVERIFY(!model.isRecoveringPendingRecordings());
        // The count covers the folders found, including the unlisted one that is then left alone.
        QCOMPARE(logged(u"Recovering pending recordings"_s, u"count"_s), u"3"_s);
        QCOMPARE(logged(u"Recovering pending recordings"_s, u"reason"_s), u"launch"_s);

        QTRY_COMPARE(m_fixture->apiRequests("POST", u"/api/recordings/new"_s).size(), 1);
        QTRY_VERIFY(!QFileInfo::exists(newFolder.toLocalFile()));
        const auto uploads = m_fixture->apiRequests("POST", u"/api/recordings/rec-42/upload-audio"_s);
        QCOMPARE(uploads.size(), 1);
        // The title comes from the listed row, since makeRecoveryFolder() writes none into the
        // folder.
        QCOMPARE(uploads.first().jsonBody().object().value(u"title"_s).toString(), u"Listed"_s);
        const auto row = repository().listedRecording(u"rec-42"_s);
        const auto completions = m_fixture->apiRequests("POST", u"/api/recordings/rec-42/complete/"_s);
        QVERIFY(!completions.isEmpty());
        QCOMPARE(completions.first().jsonBody().object().value(u"note"_s).toString(), u"second"_s);
        QCOMPARE(row->transcript, std::optional(u"[00:00:00] Speaker 1: Hello\n\n[00:00:00] Speaker 2: Hi"_s));
        // The unlisted folder stays on disk with its audio, and nothing is sent for it, instead of
        // being uploaded as a new recording.
        QVERIFY(QFileInfo::exists(unlistedFolder.toLocalFile()));
        QVERIFY(m_fixture->apiRequests("POST", u"/api/recordings/rec-gone"_s).isEmpty());

        // Only once per controller.
        waitForTask(model.recoverPendingRecordingsIfNeeded());
        // Still one entry after the second call, so the flag set by the first recovery stops a
        // repeat.
        QCOMPARE(m_fixture->log.entriesWith(u"Recovering pending recordings"_s).size(), std::size_t(1));
    }

    // Killed just after the service made its blank recording and before any audio reached the
    // capture files: that service recording is as empty as one the user cancelled, and goes the same
    // way. A folder that may still hold audio joins its note instead and discards nothing.
    void aRecoveredFolderThatCapturedNothingDiscardsItsBlankRecording_data()
    {
        // The first three columns set the scene and the last is the expected outcome. Only two
        // readable files without audio lead to a discard; files that are missing or can't be read
        // don't prove that nothing was recorded, so those folders are kept.
        QTest::addColumn<QString>("captures");
        QTest::addColumn<bool>("listedByTheService");
        QTest::addColumn<bool>("serviceRefusesDiscard");
        QTest::addColumn<bool>("discarded");
        QTest::newRow("nothing captured") << u"header only"_s << false << false << true;
        QTest::newRow("nothing captured, listed") << u"header only"_s << true << false << true;
        QTest::newRow("nothing captured, discard refused") << u"header only"_s << true << true << true;
        QTest::newRow("microphone captured") << u"microphone audio"_s << false << false << false;
        QTest::newRow("unreadable captures") << u"unreadable"_s << true << false << false;
        QTest::newRow("no capture files") << u"none"_s << true << false << false;
    }

    void aRecoveredFolderThatCapturedNothingDiscardsItsBlankRecording()
    {
        QFETCH(QString, captures);
        QFETCH(bool, listedByTheService);
        QFETCH(bool, serviceRefusesDiscard);
        QFETCH(bool, discarded);
        const auto &store = m_fixture->dependencies.recordingRecoveryStore;
        const QUrl folder
            = QUrl::fromLocalFile(QFileInfo(store->createRecordingDirectory().toLocalFile()).absolutePath());
        const QDir directory(folder.toLocalFile());
        const QString microphone = directory.filePath(recoveryfile::microphoneAudio.toString());
        const QString system = directory.filePath(recoveryfile::systemAudio.toString());
        // The value "none" matches no branch, which leaves the folder without capture files.
        if (captures == u"header only") {
            writeHeaderOnlyCaptureFile(microphone);
            writeHeaderOnlyCaptureFile(system);
        } else if (captures == u"microphone audio") {
            writeCaptureFile(microphone);
            writeHeaderOnlyCaptureFile(system);
        } else if (captures == u"unreadable") {
            writeFile(microphone, "not audio");
            writeFile(system, "not audio");
        }
        // Both side files are written, as for a recording whose blank service recording already
        // existed when the process ended.
        QVERIFY(store->saveRecordingId(u"rec-42"_s, folder));
        QVERIFY(store->saveRecordingType(1, folder));
        if (listedByTheService) {
            const QJsonObject blank { { u"id"_s, u"rec-42"_s }, { u"duration"_s, 0 }, { u"recording_type"_s, 1 },
                { u"created_at"_s, u"2024-06-01T12:00:00Z"_s } };
            m_fixture->api.route("GET", u"/api/recordings"_s)
                .respond(HttpResponse::json(
                    QJsonObject { { u"data"_s, QJsonArray { blank } }, { u"links"_s, QJsonObject {} } }));
            // Loads the list before the controller exists, so the row comes from the service and
            // not from the recovery.
            waitForTask(repository().loadRecordings(std::nullopt));
            QVERIFY(repository().listedRecording(u"rec-42"_s));
        }
        if (serviceRefusesDiscard) {
            m_fixture->api.route("DELETE", u"/api/recordings/rec-42"_s).respond(HttpResponse::of(500));
        }
        RecordingViewModel &model = m_fixture->makeController();

        waitForTask(model.preloadPendingRecordings());
        // The preload adds a row only for a folder worth keeping, and leaves a row the service
        // listed in place. An unlisted folder with nothing captured therefore has no row here,
        // while an unlisted one with microphone audio has.
        QCOMPARE(repository().listedRecording(u"rec-42"_s).has_value(), listedByTheService || !discarded);
        waitForTask(model.recoverPendingRecordingsIfNeeded());

        // A function and not a stored number, so the polling check below counts again on each try.
        const auto discards = [this] { return m_fixture->apiRequests("DELETE", u"/api/recordings/rec-42"_s).size(); };
        if (discarded) {
            QTRY_COMPARE(discards(), 1);
            // A blank recording left on the service is no news to the user.
            QCOMPARE(m_fixture->log.entriesWith(u"Failed to delete blank recovered recording"_s).size(),
                std::size_t(serviceRefusesDiscard ? 1 : 0));
            // A refused DELETE is logged but not shown to the user, and the row, session and
            // folder are removed all the same.
            QCOMPARE(model.errorMessage(), std::nullopt);
            QVERIFY(repository().recordings().isEmpty());
            QVERIFY(!m_fixture->dependencies.activeRecordingSessionStore->session(u"rec-42"_s));
            QVERIFY(!QFileInfo::exists(folder.toLocalFile()));
            QVERIFY(m_fixture->apiRequests("POST", u"/api/recordings/rec-42/upload-audio"_s).isEmpty());
            return;
        }
        // Only this case has audio to send. The unreadable and the missing captures are checked
        // for keeping their row and for causing no DELETE.
        if (captures == u"microphone audio") {
            QTRY_COMPARE(m_fixture->apiRequests("POST", u"/api/recordings/rec-42/upload-audio"_s).size(), 1);
        }
        QVERIFY(repository().listedRecording(u"rec-42"_s));
        QCOMPARE(discards(), 0);
        QVERIFY(m_fixture->apiRequests("POST", u"/api/recordings/new"_s).isEmpty());
    }

    void recoveryWaitsWhileRecording()
    {
        RecordingViewModel &model = m_fixture->makeController();
        m_fixture->startRecording();
        waitForTask(model.recoverPendingRecordingsIfNeeded());
        // The flag stays unset, so the skipped recovery is only put off and a later call can still
        // do it. The same holds for the preload.
        QVERIFY(!model.hasRecoveredPendingRecordings());
        waitForTask(model.preloadPendingRecordings());
        QVERIFY(!model.hasPreloadedPendingRecordings());
        QVERIFY(m_fixture->log.entriesWith(u"Recovering pending recordings"_s).empty());
        model.resetRecordingSession();
    }

    void thePreloadListsEveryFolderWithItsSession()
    {
        RecordingViewModel &model = m_fixture->makeController();
        const QUrl untyped = makeRecoveryFolder(*m_fixture, QString(), std::nullopt, u"first"_s);
        makeRecoveryFolder(*m_fixture, u"rec-42"_s, 1, u"second"_s);
        waitForTask(model.preloadPendingRecordings());
        QVERIFY(model.hasPreloadedPendingRecordings());

        const QList<Recording> rows = repository().recordings();
        QCOMPARE(rows.size(), 2);
        const auto &sessions = *m_fixture->dependencies.activeRecordingSessionStore;
        const auto existing = sessions.session(u"rec-42"_s);
        // The preload has already merged the two capture files, so the session can offer the
        // audio.
        QVERIFY(existing && existing->isExistingRecording && existing->mergedAudioAvailable);
        QCOMPARE(existing->summaryStage, std::optional(ActiveRecordingSummaryStage::finishingTranscript));
        // The id of the local row is made up during the preload, so the row is found as the one
        // that is not rec-42. The size check above ensures that there is a second row to find.
        const auto local
            = std::find_if(rows.cbegin(), rows.cend(), [](const Recording &row) { return row.id != u"rec-42"_s; });
        const auto saved = sessions.session(local->id);
        QVERIFY(saved && !saved->isExistingRecording);
        // The folder holds no type file, and the recording is then taken as type 2.
        QCOMPARE(saved->recordingType, qint64(2));
        QCOMPARE(saved->summaryStage, std::optional(ActiveRecordingSummaryStage::recordingSaved));
        QCOMPARE(saved->audioURL.path(), untyped.path() + u"/audio.m4a"_s);
        // Listing the folders sends no recording to the service; that is left to the recovery.
        QVERIFY(m_fixture->apiRequests("POST", u"/api/recordings/"_s).isEmpty());
    }

    // The window and the list both start the recovery at launch, and the folder is merged while the
    // first of them still lists it. Should a second mix of the folder run, it is the one that ends
    // last, after the upload has removed the folder's files: the recording is sent once and leaves
    // nothing for the next launch, and no row of a recording still being saved.
    void aFolderMergedWhileTheLaunchListsItIsSentOnce()
    {
        LogCapture mixerLog;
        const auto mixer = std::make_shared<HeldMixer>(mixerLog.logger());
        // A failed check returns from the test early, and an export left waiting would block its
        // thread for good.
        const auto releaseAtEnd = qScopeGuard([&mixer] { mixer->releaseAll(); });
        // A fixture of its own, because the held mixer has to be in place when the recovery store
        // is built.
        RecordingSessionFixture fixture(*m_bus, {}, std::nullopt, mixer);
        fixture.answerUploads();
        const QUrl folder = makeRecoveryFolder(fixture, u"rec-42"_s, 1, u"notes"_s);
        Recording listed(u"rec-42"_s, QDateTime::currentDateTime());
        listed.recordingId = u"rec-42"_s;
        fixture.dependencies.recordingsRepository->insertAtFront(listed);
        RecordingViewModel &model = fixture.makeController();

        QCoro::Task<void> window = recoverAtLaunch(&model);
        // The first launch is now stopped inside its merge, with the file written aside but not
        // yet in place.
        QTRY_COMPARE(mixer->waitingExports(), 1);
        QCoro::Task<void> list = recoverAtLaunch(&model);
        // Waits until each mix started so far is held: 1 of 1, or 2 of 2 if the second launch
        // began its own.
        QTRY_COMPARE(mixer->waitingExports(), mixer->mixes());
        // Export numbers count from 0, so this lets the last one written go first: number 0 of one
        // mix, or number 1 of two. An earlier one would stay held until the upload is done.
        mixer->release(mixer->mixes() - 1);
        QTRY_COMPARE(fixture.log.entriesWith(u"Completed upload flow for existing recording"_s).size(), std::size_t(1));
        // A second mix would put its file in place only now, after the upload has removed the
        // folder, and the checks below would find it.
        mixer->releaseAll();
        waitForTask(std::move(window));
        waitForTask(std::move(list));

        QCOMPARE(fixture.apiRequests("PUT", u"/storage/existing"_s).size(), 1);
        const QDir left(folder.toLocalFile());
        QVERIFY2(!left.exists(), qPrintable(left.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u", "_s)));
        // The next launch, on the same disk.
        RecordingRecoveryStore restarted(
            fixture.dependencies.recordingRecoveryStore->recoveryRootDirectory().toLocalFile(), mixer,
            [] { return std::optional<qint64>(7); });
        // A new store on the same root reads only what is on disk, as the next launch would.
        QVERIFY(waitForTask(restarted.loadRecoveryItems()).isEmpty());

        const QList<Recording> rows = fixture.dependencies.recordingsRepository->recordings();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().id, u"rec-42"_s);
        const auto sessions = fixture.dependencies.activeRecordingSessionStore->sessions();
        QCOMPARE(sessions.keys(), QStringList { u"rec-42"_s });
        // The one session left is marked as uploaded, so no row is shown as still being saved.
        QVERIFY(sessions.value(u"rec-42"_s).uploadCompleted);
        // The second launch used the first one's merge and did not start another.
        QCOMPARE(mixer->mixes(), 1);
    }

    // The service created the recording, then the process ended before the upload was through: the
    // next run finishes that recording and creates no second one.
    void aRestartBetweenCreatedAndUploadedMakesNoSecondRecording()
    {
        // Makes the flow fail after the service has created the recording, which stands in for a
        // process that ends between the two steps.
        m_fixture->api.route("PATCH", u"/api/recordings/rec-new"_s).respond(HttpResponse::of(400));
        RecordingViewModel &first = m_fixture->makeController();
        const QUrl folder = makeRecoveryFolder(*m_fixture, std::nullopt, 1, u"notes"_s);
        waitForTask(first.recoverPendingRecordings(u"launch"_s));
        QTRY_COMPARE(m_fixture->log.entriesWith(u"Recording upload failed"_s).size(), std::size_t(1));
        QCOMPARE(m_fixture->apiRequests("POST", u"/api/recordings/new"_s).size(), 1);
        // The id reached the folder although the upload failed. This file lets the next run tell
        // the recording from one the service doesn't know.
        QCOMPARE(readFile(folder.toLocalFile() + u"/recording-id.txt"_s), u"rec-new"_s);

        // The next run: the same disk, a new process.
        RecordingSessionFixture restarted(*m_bus);
        // The second fixture has a database of its own without a row for rec-new, so the service
        // supplies the recording.
        restarted.api.route("GET", u"/api/recordings/rec-new"_s)
            .respond(HttpResponse::json(QJsonObject {
                { u"id"_s, u"rec-new"_s }, { u"duration"_s, 0 }, { u"created_at"_s, u"2024-06-01T12:00:00Z"_s } }));
        restarted.api.route("POST", u"/api/recordings/rec-new/upload-audio"_s)
            .respond(
                HttpResponse::json(QJsonObject { { u"url"_s, restarted.api.url(u"/storage/existing"_s).toString() } }));
        restarted.api.route("POST", u"/api/recordings/rec-new/complete/"_s, PathMatch::Prefix)
            .respond(HttpResponse::json(QJsonObject {}));
        restarted.api.route("PUT", u"/storage/"_s, PathMatch::Prefix);
        // The second fixture also has its own temporary folder, so the recovery folder is moved
        // there under the same name, because the name begins with its time of creation.
        const QString moved = restarted.dependencies.recordingRecoveryStore->recoveryRootDirectory().toLocalFile()
            + u'/' + QFileInfo(folder.toLocalFile()).fileName();
        QVERIFY(QDir().rename(folder.toLocalFile(), moved));
        RecordingViewModel &second = restarted.makeController();
        waitForTask(second.preloadPendingRecordings());
        waitForTask(second.recoverPendingRecordingsIfNeeded());

        // The upload goes to the recording made in the first run, and no request to create another
        // follows.
        QCOMPARE(restarted.apiRequests("POST", u"/api/recordings/rec-new/upload-audio"_s).size(), 1);
        QVERIFY(restarted.apiRequests("POST", u"/api/recordings/new"_s).isEmpty());
        QVERIFY(restarted.apiRequests("GET", u"/api/recordings/signed-url"_s).isEmpty());
    }
};

KESTRELUNE_TEST_CLASS(RecordingViewModelEndTest)
#include "RecordingViewModelEndTest.moc"
