/*
 * Drives a RecordingViewModel through whole sessions against a scripted engine, a scripted service
 * and a private D-Bus, then checks what it publishes and what it leaves in the repository, the
 * session store, the log and the recovery folder. The bus is started once for the run, while a
 * fixture holding the other parts is built before each test and each data row. A test first
 * scripts the fixture, then calls makeController(), starts a session and feeds transcript events,
 * timer ticks or audio buffers. Results that arrive through tasks, the event loop or the login
 * manager are waited for with waitForTask() or polled with QTRY macros. Tests that start a session
 * end it with a reset, so that its sleep lock does not reach into the next test.
 */
#include "recordingsession/RecordingViewModel.h"

#include "foundation/DefaultsKeys.h"
#include "foundation/UserDefaults.h"
#include "platform/media/AudioPCMBuffer.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/RecordingRecoveryError.h"
#include "recordings/RecordingRecoveryStoreProtocol.h"
#include "recordings/RecordingsRepository.h"
#include "support/PrivateSystemBus.h"
#include "support/RecordingSessionFixture.h"
#include "support/SmallFileSystem.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <cmath>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

// QTest columns travel through Qt's meta-type system, so these optional types are declared to it
// before a data table uses them.
Q_DECLARE_METATYPE(std::optional<DefaultsValue>)
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

} // namespace

// Qt Test finds the private slots by itself: a slot ending in _data fills the table for the slot
// of the same name, which then runs once per row with init() and cleanup() around each run.
class RecordingViewModelTest : public QObject {
    Q_OBJECT

private:
    // Declared before the fixture, which is built on a reference to this bus: members are
    // destroyed in reverse order, so the bus outlives the fixture even if cleanup() never ran.
    std::unique_ptr<PrivateSystemBus> m_bus;
    // Replaced for each test; the small-disk tests swap in one of their own whose recovery root
    // lies on the mounted disk.
    std::unique_ptr<RecordingSessionFixture> m_fixture;

    // Dereferences without a check, so it is usable only once the test has called
    // makeController().
    [[nodiscard]] RecordingViewModel &controller() { return *m_fixture->controller; }
    // Builds a path in the folder of the current session. The folder is an optional that is
    // dereferenced here, so call this only while the view model has one; after a failed start it
    // has none.
    [[nodiscard]] QString recoveryFile(QLatin1StringView name)
    {
        return QDir(controller().currentRecoveryDirectory()->toLocalFile()).filePath(name.toString());
    }
    // Asks the bus for its inhibitor list on every call, so it can be polled inside QTRY macros
    // and shows the login manager's side rather than the view model's own flag.
    [[nodiscard]] QStringList lockReasons() const
    {
        QStringList reasons;
        for (const QStringList &lock : m_bus->inhibitors()) {
            // Only a lock that blocks both sleep and idle counts: one for sleep alone, or one that
            // merely delays, is left out and makes the sleep lock test fail. value() yields an
            // empty string for a short entry, so such an entry simply does not match.
            if (lock.value(0) == u"sleep:idle" && lock.value(3) == u"block") {
                reasons.append(lock.value(2));
            }
        }
        return reasons;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip inside initTestCase() skips the whole class, so a machine without the daemon
        // reports no failures.
        if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()) {
            QSKIP("dbus-daemon is not installed");
        }
        m_bus = std::make_unique<PrivateSystemBus>();
        // A failure here stops the run before any test, so init() can dereference m_bus without a
        // check.
        QVERIFY2(m_bus->start(), qPrintable(m_bus->errorString()));
    }

    void init()
    {
        // A fresh fixture per row keeps stored preferences, log entries and started paths of one
        // row out of the next; several checks below count entries and rely on that.
        m_fixture = std::make_unique<RecordingSessionFixture>(*m_bus);
        QVERIFY(m_fixture->dir.isValid());
    }

    // Also runs after a failed test. The small-disk tests have dropped the fixture by then, and
    // resetting an empty pointer does nothing.
    void cleanup() { m_fixture.reset(); }
    void cleanupTestCase() { m_bus.reset(); }

    // Only booleans and numbers are taken as an answer; an absent key or a text reads as the
    // default, true.
    void readsTheScreenSharePreference_data()
    {
        QTest::addColumn<std::optional<DefaultsValue>>("stored");
        QTest::addColumn<bool>("expected");
        QTest::newRow("absent") << std::optional<DefaultsValue>() << true;
        // The text says false, yet the expected result is true: a string is not parsed as a
        // boolean.
        QTest::newRow("text") << std::optional<DefaultsValue>(u"false"_s) << true;
        QTest::newRow("false") << std::optional<DefaultsValue>(false) << false;
        QTest::newRow("true") << std::optional<DefaultsValue>(true) << true;
        QTest::newRow("number 0") << std::optional<DefaultsValue>(0) << false;
        QTest::newRow("number 1") << std::optional<DefaultsValue>(1) << true;
        // Any number other than 0 is meant to read as true, not just 1.
        QTest::newRow("number 2") << std::optional<DefaultsValue>(2) << true;
    }

    void readsTheScreenSharePreference()
    {
        QFETCH(std::optional<DefaultsValue>, stored);
        QFETCH(bool, expected);
        const QString key = defaultskey::hideFromScreenShare.name.toString();
        // The absent row leaves the key unset, so the last check then compares two empty optionals
        // and fails if the read stored its default.
        if (stored) {
            m_fixture->defaults->set(key, *stored);
        }
        // Made after the preference is written, so the result does not depend on whether the view
        // model reads it when built or when asked.
        RecordingViewModel &model = m_fixture->makeController();
        QCOMPARE(model.hideFromScreenShare(), expected);
        // Reading never writes the key.
        QCOMPARE(m_fixture->defaults->value(key), stored);
    }

    void storesTheScreenSharePreferenceOnEveryChange()
    {
        RecordingViewModel &model = m_fixture->makeController();
        const QString key = defaultskey::hideFromScreenShare.name.toString();
        // An unset key already reads as true, so this call changes nothing visible; it must be
        // stored all the same.
        model.setHideFromScreenShare(true);
        QCOMPARE(m_fixture->defaults->value(key), std::optional<DefaultsValue>(true));
        model.setHideFromScreenShare(false);
        // Reads through the typed key rather than the raw name, so what was written must also have
        // a form that the typed reader accepts.
        QCOMPARE(m_fixture->defaults->get(defaultskey::hideFromScreenShare), std::optional(false));
    }

    void startsIdleWithNothingPublished()
    {
        RecordingViewModel &model = m_fixture->makeController();
        // The subjects hold 0 and an empty list before any session, so a view that subscribes
        // early has something to show.
        QCOMPARE(model.recordingState(), RecordingViewState::idle);
        QVERIFY(!model.activeRecordingId() && !model.activeRecordingType() && !model.errorMessage());
        QCOMPARE(model.waveformAmplitudeSubject().value(), 0.0);
        QCOMPARE(model.recordingDurationSubject().value(), 0.0);
        QVERIFY(model.transcriptionSegmentsSubject().value().isEmpty());
    }

    // The blank recording gives the session its service id, its row, its in-flight session and the
    // recovery folder's id and type files.
    void aStartGetsItsServiceRecording()
    {
        RecordingViewModel &model = m_fixture->makeController();
        model.setTitle(u"Standup"_s);
        // The fixture's helper comes back with the service's answer already handled, which is why
        // the id can be checked without waiting. Tests that need the time before the answer call
        // the view model's own startRecording() instead.
        m_fixture->startRecording();

        QCOMPARE(model.recordingState(), RecordingViewState::recording);
        // Type 1 is a note and 2 a meeting; a recording starts as a note.
        QCOMPARE(model.activeRecordingType(), std::optional<qint64>(1));
        QCOMPARE(model.activeRecordingId(), std::optional(u"rec-42"_s));
        QCOMPARE(model.pendingNavigationRecordingId(), std::optional(u"rec-42"_s));
        QVERIFY(model.currentRecordingHasBackendId());
        // The engine was started once, with the same path that the view model reports.
        QCOMPARE(m_fixture->scriptedEngine->startedPaths, QStringList { *model.lastRecordedPath() });
        QVERIFY(model.lastRecordedPath()->endsWith(u"/audio.m4a"));
        QCOMPARE(readFile(recoveryFile(recoveryfile::recordingId)), u"rec-42"_s);
        QCOMPARE(readFile(recoveryFile(recoveryfile::recordingType)), u"1"_s);

        const QList<Recording> rows = m_fixture->dependencies.recordingsRepository->recordings();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().id, u"rec-42"_s);
        QCOMPARE(rows.first().title, std::optional(u"Standup"_s));
        // The row already stands at the upload status while the recording is still running.
        QCOMPARE(rows.first().status, std::optional(FirebaseRecordingStatus::uploadingAudio));
        const auto session = m_fixture->dependencies.activeRecordingSessionStore->session(u"rec-42"_s);
        QVERIFY(session && session->isExistingRecording);
        QCOMPARE(session->summaryStage, std::optional(ActiveRecordingSummaryStage::finishingTranscript));

        const auto started = m_fixture->log.entriesWith(u"Recording started"_s);
        QCOMPARE(started.size(), std::size_t(1));
        // The start is logged before the service has given an id, so the entry says pending
        // although the session is rec-42 by now.
        QCOMPARE(started.front().metadata.value(u"recordingId"_s), u"pending"_s);
        model.resetRecordingSession();
    }

    // The service unreachable: the recording goes on under a local id, and its folder says its type
    // but holds no service id, so a recovery creates it anew.
    void aFailedBlankRecordingFallsBackToALocalId()
    {
        // No answer is set for the blank recording request, which makes its creation fail.
        m_fixture->answerBlankRecordings(std::nullopt);
        RecordingViewModel &model = m_fixture->makeController();
        m_fixture->startRecording();

        QVERIFY(!model.currentRecordingHasBackendId());
        const QString localId = model.currentRecordingId().value_or(QString());
        // QUuid parses to null for text that is not a UUID, so this also catches the empty string
        // that stands in when there is no id.
        QVERIFY(!QUuid(localId).isNull());
        QCOMPARE(model.activeRecordingId(), std::optional(localId));
        QVERIFY(!QFile::exists(recoveryFile(recoveryfile::recordingId)));
        QCOMPARE(readFile(recoveryFile(recoveryfile::recordingType)), u"1"_s);
        const QList<Recording> rows = m_fixture->dependencies.recordingsRepository->recordings();
        QCOMPARE(rows.size(), 1);
        // The row exists under its local id, but the field for the service's id stays empty.
        QVERIFY(!rows.first().recordingId);
        const auto session = m_fixture->dependencies.activeRecordingSessionStore->session(localId);
        QVERIFY(session && !session->isExistingRecording);
        // The stage differs from that of a session known to the service, which starts at
        // finishingTranscript.
        QCOMPARE(session->summaryStage, std::optional(ActiveRecordingSummaryStage::recordingSaved));
        QCOMPARE(m_fixture->log.entriesWith(u"Blank recording creation failed; falling back to local recording"_s)
                     .front()
                     .metadata.value(u"state"_s),
            u"recording"_s);
        model.resetRecordingSession();
    }

    // The folder says which kind of recording the user started before the engine captures anything,
    // so a recording cut off before the service answers comes back as what it was.
    void aStartSavesItsTypeBeforeTheServiceAnswers()
    {
        // The delay holds open the time between the engine's start and the service's answer, in
        // which the checks below run.
        m_fixture->api.route("POST", u"/api/recordings/new-blank"_s)
            .respond(HttpResponse::json(QJsonObject { { u"recording"_s,
                                            QJsonObject { { u"id"_s, u"rec-late"_s }, { u"duration"_s, 0 },
                                                { u"created_at"_s, u"2024-06-01T12:00:00Z"_s } } } })
                         .withDelay(std::chrono::milliseconds(300)));
        RecordingViewModel &model = m_fixture->makeController();
        // This task ends once the engine runs and does not wait for the service;
        // blankRecordingFinished() is the one that does.
        waitForTask(model.startRecording(std::nullopt, std::nullopt));
        QCOMPARE(model.recordingState(), RecordingViewState::recording);
        QVERIFY(!model.currentRecordingId());
        QCOMPARE(readFile(recoveryFile(recoveryfile::recordingType)), u"1"_s);
        // Without this check a start that waited for the service would pass too, as the id file
        // would simply be there already.
        QVERIFY(!QFile::exists(recoveryFile(recoveryfile::recordingId)));
        waitForTask(model.blankRecordingFinished());
        QCOMPARE(readFile(recoveryFile(recoveryfile::recordingId)), u"rec-late"_s);
        model.resetRecordingSession();
    }

    void aFailedEngineStartReturnsToIdleWithItsMessage()
    {
        m_fixture->scriptedEngine->failStart = true;
        RecordingViewModel &model = m_fixture->makeController();
        // The start reports its failure through state and message; the task itself still
        // completes.
        waitForTask(model.startRecording(std::nullopt, std::nullopt));

        QCOMPARE(model.recordingState(), RecordingViewState::idle);
        QCOMPARE(model.errorMessage(),
            std::optional(RecordingEngineError::setupFailed(u"No microphone"_s).errorDescription()));
        QVERIFY(!model.activeRecordingType() && !model.currentRecoveryDirectory() && !model.lastRecordedPath());
        QVERIFY(!model.isDurationTimerRunning());
        // That a lock does not appear cannot be polled for, so a late request gets a moment to
        // show itself before the check.
        QTest::qWait(100);
        QVERIFY(!model.isSleepPrevented());
        // The service is asked for a recording only after the engine has started; otherwise each
        // failed start would leave an empty recording there.
        QVERIFY(m_fixture->api.requests().isEmpty());
        // Nothing was recorded into the folder made for the attempt: it goes, rather than wait to be
        // recovered.
        QCOMPARE(m_fixture->scriptedEngine->startedPaths.size(), 1);
        QVERIFY(!QFileInfo::exists(QFileInfo(m_fixture->scriptedEngine->startedPaths.constFirst()).absolutePath()));
    }

    // With the data folder's disk full, a start records into the temporary folder; with that disk full
    // too, it tells why nothing records, asks the engine for nothing and leaves no folder behind. A
    // disk with a few kilobytes left would take the folder and the capture files' headers, and then
    // not one second of audio: it counts as full.
    void aStartOnAFullDiskRecordsElsewhereOrSaysWhy_data()
    {
        // The recovery root lies on the small disk in each row. The second column decides whether
        // the temporary folder shares that disk, and only then is the start expected to fail.
        QTest::addColumn<qint64>("freeBytes");
        QTest::addColumn<bool>("temporaryFolderFull");
        QTest::newRow("3 KB free, temporary folder on another disk") << qint64(3 * 1024) << false;
        QTest::newRow("3 KB free, temporary folder on the full disk") << qint64(3 * 1024) << true;
        QTest::newRow("4 KB free, temporary folder on another disk") << qint64(4 * 1024) << false;
        QTest::newRow("12 KB free, temporary folder on another disk") << qint64(12 * 1024) << false;
    }

    void aStartOnAFullDiskRecordsElsewhereOrSaysWhy()
    {
        QFETCH(qint64, freeBytes);
        QFETCH(bool, temporaryFolderFull);
        if (!runsWithSmallDisk(*this)) {
            return;
        }
        // Declared before both guards below, so it is destroyed after them: first TMPDIR comes
        // back, then the fixture goes, then the disk.
        SmallFileSystem disk(u"64k"_s);
        QVERIFY2(disk.isMounted(), qPrintable(disk.errorString()));
        const QString root = disk.filePath(u"Kestrelune/RecordingRecovery"_s);
        // Takes the place of the fixture from init(), whose recovery root is not on the small
        // disk.
        m_fixture = std::make_unique<RecordingSessionFixture>(*m_bus, nullptr, root);
        // Gone before its recovery root is unmounted, and with no session left that holds a sleep lock.
        const auto dropFixture = qScopeGuard([this] {
            // A failed check returns from the test early, perhaps before makeController() or in
            // mid-session, so both the pointer and the state are looked at.
            if (m_fixture->controller && m_fixture->controller->recordingState() != RecordingViewState::idle) {
                m_fixture->controller->resetRecordingSession();
            }
            m_fixture.reset();
        });
        const QString temp = temporaryFolderFull ? disk.filePath(u"tmp"_s) : m_fixture->dir.filePath(u"tmp"_s);
        // Created before the disk is filled: afterwards a folder on it would change the free space
        // or could not be made at all.
        QVERIFY(QDir().mkpath(temp));
        QVERIFY(disk.leaveFree(freeBytes));
        const QByteArray savedTemp = qgetenv("TMPDIR");
        // Set before the view model exists and before the start, so whichever of them looks up the
        // temporary folder finds this one.
        qputenv("TMPDIR", QFile::encodeName(temp));
        // The environment belongs to the whole process: without this, later tests would be pointed
        // at a folder that is deleted or unmounted.
        const auto restoreTemp = qScopeGuard([&savedTemp] { qputenv("TMPDIR", savedTemp); });
        RecordingViewModel &model = m_fixture->makeController();

        waitForTask(model.startRecording(std::nullopt, std::nullopt));
        const QStringList started = m_fixture->scriptedEngine->startedPaths;
        if (temporaryFolderFull) {
            QCOMPARE(model.recordingState(), RecordingViewState::idle);
            QCOMPARE(model.errorMessage(), std::optional(RecordingRecoveryError::noSpace().errorDescription()));
            // The lack of space is noticed before the engine is involved, so no path was ever
            // handed to it.
            QCOMPARE(started, QStringList());
            QVERIFY(!model.currentRecoveryDirectory() && !model.isDurationTimerRunning());
            // Hidden entries are listed too, so a leftover probe file with a leading dot would
            // also fail the test.
            QCOMPARE(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        } else {
            QCOMPARE(model.recordingState(), RecordingViewState::recording);
            QVERIFY(!model.errorMessage());
            QCOMPARE(started.size(), 1);
            // The first absolutePath() gives the recording's folder and the second its parent: for
            // tmp/abc/audio.m4a that is tmp/abc, then tmp. So each recording has a folder of its
            // own directly inside the temporary one.
            QCOMPARE(QFileInfo(QFileInfo(started.constFirst()).absolutePath()).absolutePath(), QDir::cleanPath(temp));
            QCOMPARE(model.currentRecoveryDirectory(),
                std::optional(QUrl::fromLocalFile(QFileInfo(started.constFirst()).absolutePath())));
            waitForTask(model.blankRecordingFinished());
            QCOMPARE(readFile(recoveryFile(recoveryfile::recordingId)), u"rec-42"_s);
            model.resetRecordingSession();
        }
        // Holds in both cases, and also if the root was never made, since listing a folder that
        // does not exist gives an empty list. The attempt on the full disk must leave no half-made
        // folder there.
        QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    // The disk takes no more files when the service answers the start: the recording's id goes into
    // its folder as soon as the disk takes it again, so that a recovery joins the same note.
    void theServiceIdReachesTheFolderOnceTheDiskTakesIt()
    {
        if (!runsWithSmallDisk(*this)) {
            return;
        }
        // Bytes are plentiful on this disk; what the test uses up is the number of files it can
        // hold.
        SmallFileSystem disk(u"20m"_s, 64);
        QVERIFY2(disk.isMounted(), qPrintable(disk.errorString()));
        m_fixture = std::make_unique<RecordingSessionFixture>(
            *m_bus, nullptr, disk.filePath(u"Kestrelune/RecordingRecovery"_s));
        const auto dropFixture = qScopeGuard([this] {
            if (m_fixture->controller && m_fixture->controller->recordingState() != RecordingViewState::idle) {
                m_fixture->controller->resetRecordingSession();
            }
            m_fixture.reset();
        });
        m_fixture->api.route("POST", u"/api/recordings/new-blank"_s)
            .respond(HttpResponse::json(QJsonObject { { u"recording"_s,
                                            QJsonObject { { u"id"_s, u"rec-late"_s }, { u"duration"_s, 0 },
                                                { u"created_at"_s, u"2024-06-01T12:00:00Z"_s } } } })
                         .withDelay(std::chrono::milliseconds(300)));
        RecordingViewModel &model = m_fixture->makeController();
        waitForTask(model.startRecording(std::nullopt, std::nullopt));
        QCOMPARE(model.recordingState(), RecordingViewState::recording);
        // Done after the start, when the folder and its type file exist, but before the delayed
        // answer. The running recording is then unaffected and only the new id file cannot be
        // created.
        QVERIFY(disk.leaveFreeFiles(0));
        waitForTask(model.blankRecordingFinished());
        // The session itself takes the service's id at once; a failed write to the folder does not
        // hold it back.
        QCOMPARE(model.currentRecordingId(), std::optional(u"rec-late"_s));
        QVERIFY(!QFile::exists(recoveryFile(recoveryfile::recordingId)));

        // Nothing tells the view model that there is room again. It has to try once more by
        // itself, hence the polling on the next line.
        QVERIFY(disk.leaveFreeFiles(2));
        QTRY_COMPARE(readFile(recoveryFile(recoveryfile::recordingId)), u"rec-late"_s);
        QCOMPARE(readFile(recoveryFile(recoveryfile::recordingType)), u"1"_s);
    }

    // The machine stays awake while recording: the login manager lists the lock until the session ends.
    void holdsASleepLockWhileRecording()
    {
        RecordingViewModel &model = m_fixture->makeController();
        // The login manager drops an earlier test's lock once it sees its descriptor closed, a moment later.
        QTRY_VERIFY(!lockReasons().contains(RecordingViewModel::sleepPreventionReason.toString()));
        m_fixture->startRecording();
        // The lock is granted by the login manager over the bus, so it may arrive after the
        // recording has begun.
        QTRY_VERIFY(model.isSleepPrevented());
        // Compares the whole list, so a second lock taken for the same session fails as well.
        QCOMPARE(lockReasons(), QStringList { RecordingViewModel::sleepPreventionReason.toString() });

        model.resetRecordingSession();
        // The view model's flag drops within the reset, while the manager's list follows when it
        // notices the closed descriptor, so only the list is polled.
        QVERIFY(!model.isSleepPrevented());
        QTRY_VERIFY(lockReasons().isEmpty());
    }

    void buildsTheTranscriptTextByType_data()
    {
        QTest::addColumn<std::optional<qint64>>("type");
        QTest::addColumn<QString>("expected");
        // A note is plain paragraphs split by a blank line, without times or speakers.
        const QString paragraphs = u"Hello world\n\nHi there"_s;
        QTest::newRow("note") << std::optional<qint64>(1) << paragraphs;
        QTest::newRow("meeting") << std::optional<qint64>(2)
                                 << u"[00:00:00] Speaker 1: Hello world\n\n[01:02:05] Speaker 2: Hi there"_s;
        // A recording of unknown type is written like a meeting, so speakers and times are not
        // lost.
        QTest::newRow("no type") << std::optional<qint64>()
                                 << u"[00:00:00] Speaker 1: Hello world\n\n[01:02:05] Speaker 2: Hi there"_s;
    }

    void buildsTheTranscriptTextByType()
    {
        QFETCH(std::optional<qint64>, type);
        QFETCH(QString, expected);
        // The second start of 3,725,000 ms is 3725 s, or 1 h 2 min 5 s, giving 01:02:05. The
        // first, 900 ms, gives 00:00:00 because parts of a second are cut off, not rounded up. The
        // second segment also shows that a partial text is appended to the committed one.
        const QList<TranscriptionSegment> segments {
            { QUuid::createUuid(), 1, 900, std::nullopt, u"Hello world"_s, QString() },
            { QUuid::createUuid(), 2, 3'725'000, std::nullopt, u"Hi"_s, u" there"_s },
        };
        QCOMPARE(transcriptText(segments, type), expected);
    }

    // An event is a letter, one speaker digit, a colon and the text: c1:Hello is a committed text
    // of speaker 1 and p1:Hel a partial one. An expected turn reads speaker|committed|partial, so
    // 2||Yes has only a partial text.
    void mergesCommittedEventsOfOneSpeaker_data()
    {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("expected");
        // The blank before world is kept here, since it separates the words within the turn; only
        // a text that opens a turn loses it.
        QTest::newRow("same speaker joins the turn")
            << QStringList { u"c1:Hello"_s, u"c1: world"_s } << QStringList { u"1|Hello world|"_s };
        QTest::newRow("a new turn drops its leading blank")
            << QStringList { u"c1:Hi"_s, u"c2:  there"_s } << QStringList { u"1|Hi|"_s, u"2|there|"_s };
        QTest::newRow("blank text changes nothing")
            << QStringList { u"c1:Hi"_s, u"c2:   "_s } << QStringList { u"1|Hi|"_s };
        QTest::newRow("partials then the committed sentence") << QStringList { u"p1:Hel"_s, u"p1:Hello wor"_s,
            u"c1:Hello world"_s } << QStringList { u"1|Hello world|"_s };
        // Speaker 1 never got a committed text, so the turn vanishes when speaker 2 begins instead
        // of staying as an unfinished line.
        QTest::newRow("another speaker's partial drops a partial-only turn")
            << QStringList { u"p1:Hel"_s, u"p2:Yes"_s } << QStringList { u"2||Yes"_s };
        QTest::newRow("an empty partial removes a turn without content")
            << QStringList { u"c1:Hi"_s, u"p2:Ok"_s, u"p2:"_s } << QStringList { u"1|Hi|"_s };
        // The partial um opens a turn for speaker 2 that is never committed. Once it is dropped,
        // speaker 1's turn is the last one again, so the new text joins it rather than starting a
        // third.
        QTest::newRow("a speaker back after a dropped turn continues it")
            << QStringList { u"c1:Hi"_s, u"p2:um"_s, u"c1: again"_s } << QStringList { u"1|Hi again|"_s };
    }

    void mergesCommittedEventsOfOneSpeaker()
    {
        QFETCH(QStringList, events);
        QFETCH(QStringList, expected);
        RecordingViewModel &model = m_fixture->makeController();
        m_fixture->startRecording();
        for (const QString &event : events) {
            // Takes exactly one character, so the tables can only use speakers 0 to 9.
            const qint64 speaker = event.mid(1, 1).toLongLong();
            const QString text = event.mid(3);
            if (event.startsWith(u'c')) {
                model.handleCommittedTranscript(text, speaker, std::nullopt, std::nullopt);
            } else {
                model.handlePartialTranscript(text, speaker);
            }
        }
        QStringList turns;
        for (const TranscriptionSegment &segment : model.transcriptionSegmentsSubject().value()) {
            turns.append(QString::number(segment.speakerNumber) + u'|' + segment.content + u'|' + segment.partial);
        }
        QCOMPARE(turns, expected);
        model.resetRecordingSession();
    }

    // Committed events reach the recovery folder in the file's own form, written off the main thread.
    void keepsTheTranscriptInTheRecoveryFolder()
    {
        RecordingViewModel &model = m_fixture->makeController();
        m_fixture->startRecording();
        model.handleCommittedTranscript(u"Hello"_s, 1, 0, 900);
        model.handlePartialTranscript(u"and"_s, 2);
        model.handleCommittedTranscript(u"Bye"_s, 2, 1000, std::nullopt);
        // Partial texts are not saved: this one is still open when the file is read, yet the array
        // must hold just the two committed entries.
        model.handlePartialTranscript(u"never saved"_s, 3);
        // The write happens on another thread; reading without this wait could find no file or an
        // earlier state of it.
        model.waitForTranscriptSnapshot();

        QFile file(recoveryFile(recoveryfile::transcriptSegments));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonArray saved = QJsonDocument::fromJson(file.readAll()).array();
        QCOMPARE(saved.size(), 2);
        // The saved form has the times as numbers in milliseconds but the speaker as a string.
        QCOMPARE(saved.at(0).toObject(),
            (QJsonObject {
                { u"text"_s, u"Hello"_s }, { u"start_ms"_s, 0 }, { u"end_ms"_s, 900 }, { u"speaker"_s, u"1"_s } }));
        QCOMPARE(saved.at(1).toObject().value(u"text"_s).toString(), u"Bye"_s);
        QCOMPARE(saved.at(1).toObject().value(u"speaker"_s).toString(), u"2"_s);
        model.resetRecordingSession();
    }

    // Notes typed while recording are in the folder as they change, not only once the recording
    // stops: a recording cut short by a crash keeps them for its recovery.
    void keepsTheNotesInTheRecoveryFolderWhileRecording()
    {
        RecordingViewModel &model = m_fixture->makeController();
        // Set before there is a folder, so the start itself has to write the notes; no later
        // change would trigger it.
        model.setNotes(u"- Agenda"_s);
        m_fixture->startRecording();
        const QString notes = recoveryFile(recoveryfile::notes);
        QTRY_COMPARE(readFile(notes), u"- Agenda"_s);
        model.setNotes(u"- Agenda\n- Follow up with finance"_s);
        QTRY_COMPARE(readFile(notes), u"- Agenda\n- Follow up with finance"_s);
        // Notes can still be edited during a pause, and those edits must reach the folder too.
        model.pauseRecording();
        model.setNotes(u"- Follow up with finance"_s);
        QTRY_COMPARE(readFile(notes), u"- Follow up with finance"_s);
        model.resetRecordingSession();
    }

    // Events still on their way when a session ends must not open the next one's transcript.
    void dropsTranscriptEventsOfAnEndedSession()
    {
        RecordingViewModel &model = m_fixture->makeController();
        m_fixture->startRecording();
        m_fixture->scriptedEngine->emitEvent(committed(u"first words"_s, 1));
        QTRY_COMPARE(model.transcriptionSegmentsSubject().value().size(), 1);

        // The reset follows without a turn of the event loop in between, so this event is still on
        // its way when its session ends.
        m_fixture->scriptedEngine->emitEvent(committed(u"last words"_s, 1));
        model.resetRecordingSession();
        m_fixture->startRecording();
        // Gives a leftover event the chance to arrive in the new session, where it would show up
        // as a second segment or as the wrong text.
        QCoreApplication::processEvents();
        m_fixture->scriptedEngine->emitEvent(committed(u"next recording"_s, 2));
        QTRY_COMPARE(model.transcriptionSegmentsSubject().value().size(), 1);
        QCOMPARE(model.transcriptionSegmentsSubject().value().first().content, u"next recording"_s);
        // Speaker 1 of the ended session must be forgotten as well, or a single speaker in the new
        // one would count as the second and turn the note into a meeting.
        QCOMPARE(model.observedSpeakerNumbers(), QSet<qint64> { 2 });
        model.resetRecordingSession();
    }

    // Two speakers early on: the note becomes a meeting on the tick that reaches three minutes, in
    // the list, the in-flight session and the recovery folder.
    void becomesAMeetingOnTheTickAfterThreeMinutesWithTwoSpeakers()
    {
        RecordingViewModel &model = m_fixture->makeController();
        m_fixture->startRecording();
        // Stops the real timer so that the duration moves only through the ticks made by hand
        // below; a stray tick would blur which one made the change.
        model.stopDurationTimer();
        model.handleCommittedTranscript(u"Hi"_s, 1, std::nullopt, std::nullopt);
        model.handleCommittedTranscript(u"Hello"_s, 2, std::nullopt, std::nullopt);
        // Two speakers alone are not enough while the recording is still short.
        QCOMPARE(model.activeRecordingType(), std::optional<qint64>(1));

        // The type is checked before each tick, so a change that came even one tick early fails.
        // The tick that reaches the limit ends the loop, and the new type must be there right
        // after it.
        while (std::llround(model.recordingDuration() * 1000) < RecordingViewModel::meetingReclassificationMs) {
            QCOMPARE(model.activeRecordingType(), std::optional<qint64>(1));
            model.handleDurationTimerTick();
        }
        QCOMPARE(model.activeRecordingType(), std::optional<qint64>(2));
        QCOMPARE(m_fixture->dependencies.recordingsRepository->recordings().first().recording_type,
            std::optional<qint64>(2));
        QCOMPARE(m_fixture->dependencies.activeRecordingSessionStore->session(u"rec-42"_s)->recordingType, 2);
        QCOMPARE(readFile(recoveryFile(recoveryfile::recordingType)), u"2"_s);
        // The in-flight session follows the duration as well, rounded to milliseconds in the same
        // way.
        QCOMPARE(m_fixture->dependencies.activeRecordingSessionStore->session(u"rec-42"_s)->durationMs,
            std::llround(model.recordingDuration() * 1000));
        model.resetRecordingSession();
    }

    // Rounding, not truncation: the 1800th tick of 0.1 s is three minutes.
    void theEighteenHundredthTickReachesThreeMinutes()
    {
        RecordingViewModel &model = m_fixture->makeController();
        // 1799 ticks make 179.9 s, or 179,900 ms, still below the limit. 0.1 has no exact binary
        // form, so a total near 180 may fall a hair short: rounding still gives 180,000 ms where
        // truncation could give 179,999. No recording is started, as the tick handler counts
        // without one.
        for (int tick = 0; tick < 1799; ++tick) {
            model.handleDurationTimerTick();
        }
        QVERIFY(std::llround(model.recordingDuration() * 1000) < RecordingViewModel::meetingReclassificationMs);
        model.handleDurationTimerTick();
        QCOMPARE(std::llround(model.recordingDuration() * 1000), RecordingViewModel::meetingReclassificationMs);
    }

    void oneSpeakerStaysANote()
    {
        RecordingViewModel &model = m_fixture->makeController();
        m_fixture->startRecording();
        model.stopDurationTimer();
        model.handleCommittedTranscript(u"Hi"_s, 1, std::nullopt, std::nullopt);
        // 1900 ticks are 190 s, well past the limit, so the length alone does not make a meeting.
        for (int tick = 0; tick < 1900; ++tick) {
            model.handleDurationTimerTick();
        }
        QCOMPARE(model.activeRecordingType(), std::optional<qint64>(1));
        // Past the limit the second speaker changes the type at once, without another tick. A
        // partial text is enough for that, and 0 counts as a speaker number like any other.
        model.handlePartialTranscript(u"Me too"_s, 0);
        QCOMPARE(model.activeRecordingType(), std::optional<qint64>(2));
        model.resetRecordingSession();
    }

    // The expected level is (0.32 × peak + 0.68 × mean of the absolute samples − 0.004) × 8.6,
    // kept between 0 and 1. Silence would come out below 0 and gives 0; full scale would give
    // about 8.57 and gives 1.
    void measuresTheLevelOfABuffer_data()
    {
        QTest::addColumn<std::shared_ptr<AudioPCMBuffer>>("buffer");
        QTest::addColumn<std::optional<double>>("expected");
        // A buffer without frames has no level at all, which is different from the 0 of silence.
        QTest::newRow("no frames") << floatBuffer({}) << std::optional<double>();
        QTest::newRow("silence") << floatBuffer(std::vector<float>(960, 0.0F)) << std::optional(0.0);
        QTest::newRow("full scale") << floatBuffer(std::vector<float>(960, -1.0F)) << std::optional(1.0);
        // Peak and mean are both 0.05, so the level is 0.046 × 8.6, about 0.396.
        QTest::newRow("quiet steady") << floatBuffer(std::vector<float>(95, 0.05F))
                                      << std::optional(double(0.32F * 0.05F + 0.68F * 0.05F - 0.004F) * 8.6);
        // 16-bit samples are divided by 32768 first: 1638 becomes about 0.05, so the level nearly
        // equals that of the row above. The negative sign has no effect.
        QTest::newRow("16-bit samples") << int16Buffer(std::vector<qint16>(480, -1638))
                                        << std::optional(double(1638.0F / 32768.0F - 0.004F) * 8.6);
        // Only some of the frames are looked at, and frame 5 of 960 is not among them, so even a
        // full-scale sample there leaves the level at 0.
        std::vector<float> between(960, 0.0F);
        between[5] = 1.0F;
        QTest::newRow("a peak between the sampled frames") << floatBuffer(between) << std::optional(0.0);
        // Of 1000 frames every tenth is read, 100 in all, the last being 990. The peak is 0.05 and
        // the mean 0.05 / 100 = 0.0005, so the level is (0.016 + 0.00034 − 0.004) × 8.6, about
        // 0.106. Reading one frame fewer would give 0.
        std::vector<float> sampled(1000, 0.0F);
        sampled[990] = 0.05F;
        QTest::newRow("the last sampled frame of 1000")
            << floatBuffer(sampled) << std::optional(double(0.32F * 0.05F + 0.68F * (0.05F / 100.0F) - 0.004F) * 8.6);
    }

    void measuresTheLevelOfABuffer()
    {
        QFETCH(std::shared_ptr<AudioPCMBuffer>, buffer);
        QFETCH(std::optional<double>, expected);
        const std::optional<double> level = RecordingViewModel::waveformAmplitude(*buffer);
        // Compared first because the next step dereferences the level; a missing one ends the test
        // here.
        QCOMPARE(level.has_value(), expected.has_value());
        if (expected) {
            // The level is worked out partly in float and partly in double, so it is compared
            // within a small tolerance.
            QVERIFY2(std::fabs(*level - *expected) < 1e-6, qPrintable(QString::number(*level)));
        }
    }

    // Levels that come close together are published once, as their largest; nothing while paused
    // or stopped.
    void publishesTheWaveformAtMostFourTimesASecond()
    {
        RecordingViewModel &model = m_fixture->makeController();
        QList<double> published;
        // Subscribing delivers the current value at once, which is the single 0.0 found below; the
        // buffer sent while idle must add nothing to it.
        const Subscription subscription = model.waveformAmplitudeSubject().subscribe(
            [&published](const double &level) { published.append(level); });
        m_fixture->scriptedEngine->emitBuffer(floatBuffer(std::vector<float>(960, 1.0F)));
        QCoreApplication::processEvents();
        QCOMPARE(published, QList<double> { 0.0 });

        m_fixture->startRecording();
        published.clear();
        // 0.01 gives (0.01 − 0.004) × 8.6, about 0.052, and is published straight away as the
        // first level. The loud and the silent buffer after it come too soon and are held back.
        m_fixture->scriptedEngine->emitBuffer(floatBuffer(std::vector<float>(960, 0.01F)));
        m_fixture->scriptedEngine->emitBuffer(floatBuffer(std::vector<float>(960, 1.0F)));
        m_fixture->scriptedEngine->emitBuffer(floatBuffer(std::vector<float>(960, 0.0F)));
        QTRY_COMPARE(published.size(), 1);
        QVERIFY(published.first() > 0 && published.first() < 0.1);
        // Longer than the quarter of a second that must lie between two published levels.
        QTest::qWait(300);
        m_fixture->scriptedEngine->emitBuffer(floatBuffer(std::vector<float>(960, 0.0F)));
        // The second published level is 1.0, the largest of those held back, not the silence that
        // came last; a short loud sound therefore stays visible.
        QTRY_COMPARE(published, (QList<double> { published.first(), 1.0 }));

        model.stopWaveformTracking();
        // Stopping publishes 0 at once, so the waveform does not freeze at its last level.
        QCOMPARE(published.last(), 0.0);
        model.resetRecordingSession();
    }

    void durationsComeFromTheFilesOrTheFallback()
    {
        RecordingViewModel &model = m_fixture->makeController();
        const QString missing = m_fixture->dir.filePath(u"missing.m4a"_s);
        QCOMPARE(waitForTask(model.loadDurationMs(QUrl::fromLocalFile(missing), 1234)), 1234);
        const QString unreadable = m_fixture->dir.filePath(u"unreadable.m4a"_s);
        QFile file(unreadable);
        // The file exists but holds no audio, so it takes another path to the fallback than the
        // missing file above.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("not audio") > 0);
        // Closing flushes the text to disk, so the duration lookup meets a file with content and
        // not an empty one.
        file.close();
        QCOMPARE(
            waitForTask(model.resolveRecordingDurationMs(unreadable, QUrl::fromLocalFile(m_fixture->dir.path()), 50)),
            50);
        const auto failures = m_fixture->log.entriesWith(u"Failed to load recording duration from file"_s);
        // Exactly one entry: the unreadable file is logged, while the missing file before it fell
        // back without this message.
        QCOMPARE(failures.size(), std::size_t(1));
        QCOMPARE(failures.front().metadata.value(u"path"_s), unreadable);
        // Without a path the URL is tried, and as nothing exists there either, the fallback of 77
        // is returned.
        QCOMPARE(waitForTask(model.resolveRecordingDurationMs(std::nullopt, QUrl::fromLocalFile(missing), 77)), 77);
        // A path is turned into a URL without asking whether the file exists; only when path and
        // URL are both absent is the result empty.
        QCOMPARE(waitForTask(model.resolveRecordingAudioURL(missing, std::nullopt)),
            std::optional(QUrl::fromLocalFile(missing)));
        QCOMPARE(waitForTask(model.resolveRecordingAudioURL(std::nullopt, std::nullopt)), std::optional<QUrl>());
    }
};

// The class uses Q_OBJECT inside a .cpp file, so moc's code for it has to be included after the
// class; without that include the meta-object would be missing at link time.
KESTRELUNE_TEST_CLASS(RecordingViewModelTest)
#include "RecordingViewModelTest.moc"
