/*
 * Runs the recording service's recovery of a recording it already knows against a local REST
 * service and database, and checks what is sent, what is logged and what is left on disk. A test
 * sets the answers of the service, fills a recovery folder, describes it in an
 * ExistingRecordingRecovery and waits for recoverExistingRecording. The description and the folder
 * are separate inputs, so a test has to give both the same note and segments. The cases cover
 * audio that gets uploaded, texts sent without audio, copies on the service that win over the
 * folder, and failures that must leave the folder as it was.
 */
#include "support/TaskWaiting.h"

#include "RecordingServiceFixture.h"
#include "platform/media/AudioPCMBuffer.h"
#include "recording/AudioFileWriter.h"
#include "recording/AudioMixer.h"
#include "recordings/RecordingServiceError.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// One short segment for tests that need segments both on disk and in the recovery; the test that
// compares wording with the service uses its own two.
const QList<RecordingTranscriptSegment> segments { { u"Hi"_s, 0, 800, u"1"_s } };

// A silent capture file of the given length, as the recorder writes it.
void writeSilence(const QString &path, double seconds)
{
    AudioFileWriter writer(path, 48000, 1);
    AudioPCMBuffer buffer(AudioFormat { AudioCommonFormat::float32, 48000, 1, false }, 4800);
    buffer.setFrameLength(4800);
    // Each buffer holds 4800 frames at 48000 Hz, a tenth of a second, so 1.5 seconds takes 15
    // writes. The cast drops any remainder: 1.25 would give 12 writes, or 1.2 seconds.
    for (int written = 0; written < int(seconds * 10); ++written) {
        writer.write(buffer);
    }
    writer.close();
}

// Sorted by name, so that two listings can be compared directly. A folder that does not exist
// gives the same empty list as an empty one, so callers that care check for the folder too.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// "rec-1" as the service holds it: a blank recording unless changed.
QJsonObject serviceCopy(double duration = 0, FirebaseRecordingStatus status = FirebaseRecordingStatus::uploadingAudio,
    bool processed = false, const QString &transcript = QString())
{
    QJsonObject detail = recordingDetailJSON(u"rec-1"_s, std::nullopt, transcript);
    detail.insert(u"duration"_s, duration);
    // The status goes into the JSON as its raw number written out as a string, unlike the duration
    // and the flag beside it.
    detail.insert(u"status"_s, QString::number(rawValue(status)));
    detail.insert(u"is_processed"_s, processed);
    return detail;
}

} // namespace

// Recovery of recordings that already exist on the service, with real recovery folders, M4A
// files made by the application's own mixer, and the loopback REST service and realtime database.
class ExistingRecordingRecoveryTest : public QObject {
    Q_OBJECT

private:
    // Rebuilt by init and dropped by cleanup around each test function and data row, so routes,
    // requests, log entries and folders do not carry over from one row to the next.
    std::unique_ptr<RecordingServiceFixture> m_fixture;

    // A recording folder holding its merged audio of the given length.
    QUrl makeAudio(const QString &path, double seconds)
    {
        // Both capture files go into the fixture's directory under fixed names, not next to the
        // merged file, so they do not turn up among the files of a recovery folder that a test
        // lists afterwards.
        const QString microphone = m_fixture->dir.filePath(u"mic.caf"_s);
        const QString system = m_fixture->dir.filePath(u"system.caf"_s);
        writeSilence(microphone, seconds);
        writeSilence(system, seconds);
        AudioMixer mixer(m_fixture->logger);
        // The mix has to finish before the URL is returned, because callers measure or upload the
        // file right away.
        waitForTask(mixer.mixAudio(microphone, system, path));
        return QUrl::fromLocalFile(path);
    }

    // A recovery folder with the small files the recorder writes.
    QUrl makeFolder(const QString &notes)
    {
        // The service hands back the place for the audio file inside the new directory, so the
        // folder is that path's parent. The audio itself is not written here; tests that need it
        // call makeAudio with a path in this folder.
        const QUrl audio = m_fixture->recovery->createRecordingDirectory();
        const QUrl folder = QUrl::fromLocalFile(QFileInfo(audio.toLocalFile()).absolutePath());
        m_fixture->recovery->saveRecordingId(u"rec-1"_s, folder);
        m_fixture->recovery->saveRecordingType(1, folder);
        m_fixture->recovery->saveNotes(notes, folder);
        return folder;
    }

    // Gives the first matching entry, or an empty string when nothing was logged, so a missing
    // entry shows up as a failed comparison instead of an index out of range.
    QString startLog()
    {
        return m_fixture->logEntries().filter(u"Starting recovery for existing recording"_s).value(0);
    }

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<RecordingServiceFixture>();
        // By default the service holds a blank copy, which does not stop a recovery from sending.
        // Tests that need another answer register the same route again, and they rely on the later
        // answer being the one served.
        m_fixture->api.route("GET", u"/api/recordings/rec-1"_s).respond(HttpResponse::json(serviceCopy()));
    }

    // What went to the service beyond reading the recording.
    QList<RecordedRequest> sentRequests() const
    {
        // Qt Test runs only slots that return void, so this helper is not taken for a test
        // although it stands among them. Reads are filtered out because a recovery may fetch the
        // service's copy before it decides.
        QList<RecordedRequest> sent = m_fixture->api.requests();
        sent.removeIf([](const RecordedRequest &request) { return request.method == "GET"; });
        return sent;
    }
    void cleanup() { m_fixture.reset(); }

    // The rows that are not readable cover three different ways to have no duration: no URL at
    // all, a path without a file, and a file that is not audio.
    void loadsTheAudioDuration_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("readable");
        QTest::newRow("no file") << QString() << false;
        QTest::newRow("missing file") << u"missing.m4a"_s << false;
        QTest::newRow("not audio") << u"garbage.m4a"_s << false;
        QTest::newRow("M4A") << u"audio.m4a"_s << true;
    }

    // Checks that a readable file gives its own length and that everything else gives the fallback
    // passed as the second argument. The fallback of 99'999 is far from the real 1500 ms, so the
    // two cannot be confused.
    void loadsTheAudioDuration()
    {
        QFETCH(QString, file);
        QFETCH(bool, readable);
        std::optional<QUrl> url;
        // The empty name leaves the optional unset, which tests a missing URL rather than a URL
        // with an empty path. The one readable row does name a file, so the dereference further
        // down has a value.
        if (!file.isEmpty()) {
            url = QUrl::fromLocalFile(m_fixture->dir.filePath(file));
        }
        writeFile(m_fixture->dir.filePath(u"garbage.m4a"_s), QByteArray(2048, 'x'));
        if (readable) {
            makeAudio(url->toLocalFile(), 1.5);
        }
        const qint64 duration = waitForTask(RecordingService::loadAudioDurationMs(url, 99'999));
        if (readable) {
            // 1.5 seconds of silence should read as about 1500 ms; the window leaves room for the
            // merged file being slightly shorter or longer than its captures.
            QVERIFY2(duration >= 1450 && duration <= 1600, qPrintable(QString::number(duration)));
        } else {
            QCOMPARE(duration, qint64(99'999));
        }
        // A URL that is not a local file also yields the fallback, here 5, in every row.
        QCOMPARE(
            waitForTask(RecordingService::loadAudioDurationMs(QUrl(u"https://example.com/a.m4a"_s), 5)), qint64(5));
    }

    // Follows a full upload: the upload request returns a storage address, the audio is put there,
    // the completion call carries the note, and then the folder goes and the recording is followed
    // through the database.
    void uploadsTheAudioOfTheFolder()
    {
        const QUrl folder = makeFolder(u"  typed\n"_s);
        makeAudio(folder.toLocalFile() + u"/audio.m4a"_s, 1.5);
        // The address handed out points back to the same local server, so the audio lands on the
        // PUT route registered below.
        m_fixture->api.route("POST", u"/api/recordings/rec-1/upload-audio"_s)
            .respond(HttpResponse::json(
                QJsonObject { { u"url"_s, m_fixture->api.url(u"/storage/existing"_s).toString() } }));
        m_fixture->api.route("POST", u"/api/recordings/rec-1/complete/"_s, PathMatch::Prefix)
            .respond(HttpResponse::json(QJsonObject {}));
        m_fixture->api.route("PUT", u"/storage/existing"_s).respond(HttpResponse::of(200));
        QList<RecordType> types;
        m_fixture->service->setProcessingStatusHandler(
            [&types](FirebaseRecordingStatus, const QString &, RecordType type) { types.append(type); });

        ExistingRecordingRecovery recovery;
        recovery.recordingId = u"rec-1"_s;
        recovery.directoryURL = folder;
        recovery.audioURL = QUrl::fromLocalFile(folder.toLocalFile() + u"/audio.m4a"_s);
        // Deliberately wrong: the request and the log must both show the length measured from the
        // file, about 1500, and not this value.
        recovery.durationMs = 99'999;
        // With 9 handed in here, the status handler must later be given RecordType::note.
        recovery.recordingType = 9;
        recovery.localId = u"local-1"_s;
        recovery.note = u"  typed\n"_s;
        recovery.title = u" Title \n"_s;
        recovery.transcript = u"first line\nsecond line\n"_s;
        QCOMPARE(waitForTask(m_fixture->service->recoverExistingRecording(recovery)),
            (ExistingRecordingRecoveryResult {
                ExistingRecordingRecoveryResult::Kind::sent, u"rec-1"_s, std::nullopt }));

        const QList<RecordedRequest> uploads = m_fixture->apiRequests("POST", u"/api/recordings/rec-1/upload-audio"_s);
        QCOMPARE(uploads.size(), 1);
        const QJsonObject body = uploads.first().jsonBody().object();
        const qint64 duration = body.value(u"duration"_s).toInteger();
        QVERIFY2(duration >= 1450 && duration <= 1600, qPrintable(QString::number(duration)));
        // The title loses its surrounding blanks. The transcript loses its last line break, while
        // the one between the lines becomes a <br> tag; the update without audio keeps plain line
        // breaks instead.
        QCOMPARE(body.value(u"title"_s), QJsonValue(u"Title"_s));
        QCOMPARE(body.value(u"transcript"_s), QJsonValue(u"first line<br>second line"_s));
        // The note travels with the completion call and not with the upload request, and it is
        // trimmed: "  typed\n" arrives as "typed".
        const QList<RecordedRequest> completions
            = m_fixture->apiRequests("POST", u"/api/recordings/rec-1/complete/transcript"_s);
        QCOMPARE(completions.size(), 1);
        QCOMPARE(completions.first().jsonBody().object().value(u"note"_s), QJsonValue(u"typed"_s));
        // Once everything has been accepted, the folder has nothing left to recover and is
        // removed.
        QVERIFY(!QFileInfo::exists(folder.toLocalFile()));

        // The measured duration from the request body is reused here, so the log has to agree with
        // what was sent, to the millisecond.
        QCOMPARE(startLog(),
            u"[INFO] [Recording] Starting recovery for existing recording | directoryPath=%1, durationMs=%2, "
            u"hasAudio=true, hasNote=true, hasTranscript=true, recordingId=rec-1"_s.arg(folder.toLocalFile())
                .arg(duration));
        QCOMPARE(m_fixture->entry(u"rec-1"_s)->status, FirebaseRecordingStatus::formatTranscriptStarted);
        // Tracked as a note, and every status reaches the follow-up once although the upload starts
        // listening again.
        QTRY_COMPARE(m_fixture->database.listenerPaths(), QStringList { statusNode });
        // The database server counts paths being listened to, while this counts observers in the
        // client. Two observers on one path would still show a single path above, yet deliver each
        // status twice.
        QCOMPARE(m_fixture->firebase->databaseRef()->observerCount(), std::size_t(1));
        m_fixture->database.setValue(statusNode, 10);
        // Status changes arrive over a connection, so the test has to wait for them. The list must
        // hold exactly one entry before the second change is made.
        QTRY_COMPARE(types, QList<RecordType> { RecordType::note });
        m_fixture->database.setValue(statusNode, 13);
        QTRY_COMPARE(types.size(), 2);
    }

    // An unset title or transcript is left out of the update, whereas a blank one is sent as an
    // empty string. An empty list of remaining files means that the folder itself must be gone.
    void sendsTheTextsWithoutAudio_data()
    {
        QTest::addColumn<QString>("note");
        QTest::addColumn<std::optional<QString>>("title");
        QTest::addColumn<std::optional<QString>>("transcript");
        QTest::addColumn<bool>("missingAudioFile");
        QTest::addColumn<std::optional<QJsonObject>>("update");
        QTest::addColumn<QStringList>("remaining");

        const QJsonArray segmentsJSON { segments.first().toJSON() };
        // What stays when the segments were not sent: no uploaded.txt, so the folder does not
        // count as delivered. The files for id, type and notes are gone in either case.
        const QStringList segmentsAndOwner { u"transcript-segments.json"_s, u"user-id.txt"_s };
        // Sent, they go with the folder at the next listing.
        const QStringList sentSegmentsAndOwner { u"transcript-segments.json"_s, u"uploaded.txt"_s, u"user-id.txt"_s };
        // A transcript with text lets the whole folder go. Only the outer blanks are cut, so "
        // first\nsecond \n" becomes "first\nsecond".
        QTest::newRow("transcript of several lines")
            << QString() << std::optional<QString>() << std::optional<QString>(u" first\nsecond \n"_s) << false
            << std::optional<QJsonObject>(QJsonObject { { u"transcript"_s, u"first\nsecond"_s },
                   { u"transcript_segments"_s, segmentsJSON }, { u"note"_s, QString() } })
            << QStringList();
        // Without transcript text the segments are sent, but their file stays in the folder, now
        // marked by uploaded.txt.
        QTest::newRow("only a title") << QString() << std::optional<QString>(u" Title "_s) << std::optional<QString>()
                                      << false
                                      << std::optional<QJsonObject>(QJsonObject { { u"title"_s, u"Title"_s },
                                             { u"transcript_segments"_s, segmentsJSON }, { u"note"_s, QString() } })
                                      << sentSegmentsAndOwner;
        // A note of blanks, with no title or transcript, is nothing worth sending, and the
        // segments alone do not cause an update either. The recovery still reports success.
        QTest::newRow("blank note alone") << u" \n\t \n"_s << std::optional<QString>() << std::optional<QString>()
                                          << false << std::optional<QJsonObject>() << segmentsAndOwner;
        // An audio URL whose file does not exist is treated as having no audio, so the texts go
        // out as an update instead of the recovery failing.
        QTest::newRow("blank transcript, missing audio file")
            << u"  kept \n"_s << std::optional<QString>() << std::optional<QString>(u"\n"_s) << true
            << std::optional<QJsonObject>(QJsonObject { { u"note"_s, u"kept"_s }, { u"transcript"_s, QString() },
                   { u"transcript_segments"_s, segmentsJSON } })
            << sentSegmentsAndOwner;
    }

    // Runs the recovery without usable audio and checks the single update, the files left behind,
    // and that nothing is tracked or listened to afterwards, since no processing is awaited.
    void sendsTheTextsWithoutAudio()
    {
        QFETCH(QString, note);
        QFETCH(std::optional<QString>, title);
        QFETCH(std::optional<QString>, transcript);
        QFETCH(bool, missingAudioFile);
        QFETCH(std::optional<QJsonObject>, update);
        QFETCH(QStringList, remaining);
        m_fixture->api.route("PATCH", u"/api/recordings/rec-1"_s)
            .respond(HttpResponse::json(recordingDetailJSON(u"rec-1"_s, std::nullopt, std::nullopt)));
        const QUrl folder = makeFolder(note);
        m_fixture->recovery->saveTranscriptSegments(segments, folder);

        ExistingRecordingRecovery recovery;
        recovery.recordingId = u"rec-1"_s;
        recovery.directoryURL = folder;
        if (missingAudioFile) {
            recovery.audioURL = QUrl::fromLocalFile(folder.toLocalFile() + u"/audio.m4a"_s);
        }
        recovery.durationMs = 4200;
        recovery.note = note;
        recovery.title = title;
        recovery.transcript = transcript;
        recovery.transcriptSegments = segments;
        QCOMPARE(waitForTask(m_fixture->service->recoverExistingRecording(recovery)),
            (ExistingRecordingRecoveryResult {
                ExistingRecordingRecoveryResult::Kind::sent, u"rec-1"_s, std::nullopt }));

        if (update) {
            QCOMPARE(sentRequests().size(), 1);
            QCOMPARE(sentRequests().first().method, QByteArray("PATCH"));
            QCOMPARE(sentRequests().first().jsonBody().object(), *update);
        } else {
            // Looks at all requests, reads included: with nothing to send, the service is not even
            // asked for its copy.
            QVERIFY(m_fixture->api.requests().isEmpty());
        }
        QCOMPARE(filesIn(folder.toLocalFile()), remaining);
        // Needed beside the listing above, which cannot tell an empty folder from a removed one.
        QCOMPARE(QFileInfo::exists(folder.toLocalFile()), !remaining.isEmpty());
        QVERIFY(m_fixture->service->activeRecordings().value().isEmpty());
        QVERIFY(m_fixture->database.listenerPaths().isEmpty());

        // The flags in the log follow the trimmed texts, so a note of " \n\t \n" counts as no
        // note.
        const bool hasNote = !note.trimmed().isEmpty();
        const bool hasTranscript = transcript && !transcript->trimmed().isEmpty();
        // The duration stays at the 4200 passed in, as there is no file to measure. The same text
        // must end both the starting and the completing log entry.
        const QString metadata = u" | directoryPath=%1, durationMs=4200, hasAudio=false, hasNote=%2, hasTranscript=%3, "
                                 u"recordingId=rec-1"_s.arg(folder.toLocalFile(), hasNote ? u"true"_s : u"false"_s,
                                     hasTranscript ? u"true"_s : u"false"_s);
        QCOMPARE(startLog(), u"[INFO] [Recording] Starting recovery for existing recording"_s + metadata);
        QCOMPARE(m_fixture->logEntries().filter(u"Completed recovery"_s),
            QStringList {
                u"[INFO] [Recording] Completed recovery for existing recording without audio upload"_s + metadata });
    }

    // The read still succeeds with the blank copy from init, so the failure comes from the update.
    // The error has to reach the caller, and the files have to stay so that the recovery can be
    // tried again.
    void failedUpdateLeavesTheFolder()
    {
        m_fixture->api.route("PATCH", u"/api/recordings/rec-1"_s).respond(HttpResponse::of(500));
        const QUrl folder = makeFolder(u"typed"_s);
        const QStringList before = filesIn(folder.toLocalFile());
        ExistingRecordingRecovery recovery;
        recovery.recordingId = u"rec-1"_s;
        recovery.directoryURL = folder;
        recovery.note = u"typed"_s;
        QVERIFY(failureOf<APIError>(m_fixture->service->recoverExistingRecording(recovery)));
        QCOMPARE(filesIn(folder.toLocalFile()), before);
        QVERIFY(m_fixture->logEntries().filter(u"Completed recovery"_s).isEmpty());
    }

    // The folder's marks of an earlier upload go with its disk or the temporary folder: the service's
    // copy, read before anything is sent, keeps what the note holds by now from being replaced by the
    // folder's older, shorter audio or its live segments. An upload cut off halfway has announced its
    // length without its audio, which still goes.
    void aRecordingFurtherOnTheServiceGetsNothingFromItsFolder_data()
    {
        QTest::addColumn<bool>("withAudio");
        QTest::addColumn<QJsonObject>("held");
        QTest::addColumn<bool>("sent");
        using Status = FirebaseRecordingStatus;
        // The words of the two live segments used by the test, "Hello there" and "how are you",
        // joined by a space. A service copy with exactly this text has not been edited.
        const QString asWritten = u"Hello there how are you"_s;
        for (const bool withAudio : { true, false }) {
            const QByteArray kind = withAudio ? "audio: " : "texts: ";
            // Here the status says that audio has arrived. The last row has an even larger
            // duration but is still uploading, and it is sent, so a length alone does not hold the
            // folder back.
            QTest::newRow(kind + "longer audio arrived")
                << withAudio << serviceCopy(4000, Status::audioUploaded, false, asWritten) << false;
            QTest::newRow(kind + "processed") << withAudio << serviceCopy(0, Status::processCompleted, true) << false;
            // Differs from the live text only by a comma and a question mark, which is enough to
            // count as an edit that must not be overwritten.
            QTest::newRow(kind + "transcript edited")
                << withAudio << serviceCopy(0, Status::uploadingAudio, false, u"Hello there, how are you?"_s) << false;
            QTest::newRow(kind + "blank") << withAudio << serviceCopy() << true;
            QTest::newRow(kind + "live segments as the service wrote them")
                << withAudio << serviceCopy(0, Status::uploadingAudio, false, asWritten) << true;
            QTest::newRow(kind + "length announced by an upload cut off halfway")
                << withAudio << serviceCopy(99'999, Status::uploadingAudio, false, asWritten) << true;
        }
    }

    // Gives the service the copy of the row, then recovers a folder with the same live segments
    // each time, with or without audio. All the sending routes are answered, so a request that
    // should not happen is recorded and counted.
    void aRecordingFurtherOnTheServiceGetsNothingFromItsFolder()
    {
        QFETCH(bool, withAudio);
        QFETCH(QJsonObject, held);
        QFETCH(bool, sent);
        const QList<RecordingTranscriptSegment> live { { u"Hello there"_s, 0, 800, u"1"_s },
            { u"how are you"_s, 900, 2000, u"2"_s } };
        m_fixture->api.route("GET", u"/api/recordings/rec-1"_s).respond(HttpResponse::json(held));
        m_fixture->api.route("PATCH", u"/api/recordings/rec-1"_s).respond(HttpResponse::json(held));
        m_fixture->api.route("POST", u"/api/recordings/rec-1/upload-audio"_s)
            .respond(HttpResponse::json(
                QJsonObject { { u"url"_s, m_fixture->api.url(u"/storage/existing"_s).toString() } }));
        m_fixture->api.route("POST", u"/api/recordings/rec-1/complete/"_s, PathMatch::Prefix)
            .respond(HttpResponse::json(QJsonObject {}));
        m_fixture->api.route("PUT", u"/storage/existing"_s).respond(HttpResponse::of(200));
        const QUrl folder = makeFolder(u"typed"_s);
        m_fixture->recovery->saveTranscriptSegments(live, folder);
        ExistingRecordingRecovery recovery;
        recovery.recordingId = u"rec-1"_s;
        recovery.directoryURL = folder;
        if (withAudio) {
            recovery.audioURL = makeAudio(folder.toLocalFile() + u"/audio.m4a"_s, 1.5);
        }
        recovery.note = u"typed"_s;
        // This text carries times and speaker labels, so it never equals the service's plain text.
        // The rows with unedited text can match only through the words of the segments.
        recovery.transcript = u"[00:00:00] Speaker 1: Hello there\n\n[00:00:00] Speaker 2: how are you"_s;
        recovery.transcriptSegments = live;
        const ExistingRecordingRecoveryResult result
            = waitForTask(m_fixture->service->recoverExistingRecording(recovery));

        QCOMPARE(result.recordingId, u"rec-1"_s);
        // One read is enough: the copy fetched for the decision is also the one handed back in the
        // result.
        QCOMPARE(m_fixture->apiRequests("GET", u"/api/recordings/rec-1"_s).size(), 1);
        if (sent) {
            QCOMPARE(result.kind, ExistingRecordingRecoveryResult::Kind::sent);
            // With audio the recovery starts with an upload request; with texts alone it sends one
            // update of the recording.
            const QByteArray method = withAudio ? "POST" : "PATCH";
            const QString path = withAudio ? u"/api/recordings/rec-1/upload-audio"_s : u"/api/recordings/rec-1"_s;
            QCOMPARE(m_fixture->apiRequests(method, path).size(), 1);
            return;
        }
        QCOMPARE(result.kind, ExistingRecordingRecoveryResult::Kind::heldByService);
        // The caller receives the service's copy, so it can show the recording as it stands there
        // without another request.
        QCOMPARE(result.recording, std::optional(decodeJSON<RecordingDetail>(QJsonDocument(held).toJson())));
        QCOMPARE(sentRequests().size(), 0);
        // The folder is dropped without being sent, because the service's copy has won; keeping it
        // would only offer the same recovery again.
        QVERIFY(!QFileInfo::exists(folder.toLocalFile()));
        QVERIFY(m_fixture->service->activeRecordings().value().isEmpty());
        QVERIFY(m_fixture->database.listenerPaths().isEmpty());
    }

    // A recording deleted on the service (cancelled, say) takes nothing from its folder, which is settled
    // rather than offered again at every launch; any other failure to read it leaves the folder whole.
    void aRecordingTheServiceNoLongerHasSettlesItsFolder_data()
    {
        QTest::addColumn<bool>("withAudio");
        QTest::addColumn<bool>("notFound");
        QTest::newRow("audio, not found") << true << true;
        QTest::newRow("texts, not found") << false << true;
        QTest::newRow("audio, service failing") << true << false;
    }

    // Separates a definite answer from a failed one. After a 404 the recovery ends normally with
    // notFound and removes the folder; after a 500 it fails with an APIError and the files are
    // untouched. Neither sends anything.
    void aRecordingTheServiceNoLongerHasSettlesItsFolder()
    {
        QFETCH(bool, withAudio);
        QFETCH(bool, notFound);
        m_fixture->api.route("GET", u"/api/recordings/rec-1"_s)
            .respond(notFound ? HttpResponse::json(QJsonObject { { u"message"_s, u"Recording not found."_s } }, 404)
                              : HttpResponse::of(500));
        const QUrl folder = makeFolder(u"typed"_s);
        m_fixture->recovery->saveTranscriptSegments(segments, folder);
        ExistingRecordingRecovery recovery;
        recovery.recordingId = u"rec-1"_s;
        recovery.directoryURL = folder;
        if (withAudio) {
            recovery.audioURL = makeAudio(folder.toLocalFile() + u"/audio.m4a"_s, 0.5);
        }
        recovery.note = u"typed"_s;
        recovery.transcriptSegments = segments;
        // Listed after the audio and segments have been written, so the comparison covers them as
        // well.
        const QStringList before = filesIn(folder.toLocalFile());
        if (notFound) {
            QCOMPARE(waitForTask(m_fixture->service->recoverExistingRecording(recovery)),
                (ExistingRecordingRecoveryResult {
                    ExistingRecordingRecoveryResult::Kind::notFound, u"rec-1"_s, std::nullopt }));
            QVERIFY(!QFileInfo::exists(folder.toLocalFile()));
        } else {
            QVERIFY(failureOf<APIError>(m_fixture->service->recoverExistingRecording(recovery)));
            QCOMPARE(filesIn(folder.toLocalFile()), before);
        }
        QCOMPARE(sentRequests().size(), 0);
        QVERIFY(m_fixture->service->activeRecordings().value().isEmpty());
    }

    // Capture files that their full disk could not merge yet are the recording's audio: nothing is sent
    // over the note, and the folder keeps what joins that audio to it once there is room.
    void audioStillToBeMergedKeepsTheFolderWhole()
    {
        // The capture files lie in the folder and no audio URL is given. Without the flag set
        // below, this would look like a recovery of texts alone and be sent as an update.
        const QUrl folder = makeFolder(u"typed"_s);
        m_fixture->recovery->saveTranscriptSegments(segments, folder);
        writeSilence(folder.toLocalFile() + u"/audio_microphone.caf"_s, 0.5);
        writeSilence(folder.toLocalFile() + u"/audio_system.caf"_s, 0.5);
        const QStringList before = filesIn(folder.toLocalFile());
        ExistingRecordingRecovery recovery;
        recovery.recordingId = u"rec-1"_s;
        recovery.directoryURL = folder;
        recovery.note = u"typed"_s;
        recovery.transcript = u"[00:00:00] Speaker 1: Hi"_s;
        recovery.transcriptSegments = segments;
        // Tells the service that audio exists but cannot be uploaded yet, which has to end in
        // localAudioUnavailable before anything is sent.
        recovery.hasUnmergedAudio = true;
        const std::optional<RecordingServiceError> error
            = failureOf<RecordingServiceError>(m_fixture->service->recoverExistingRecording(recovery));
        QVERIFY(error);
        QCOMPARE(error->kind(), RecordingServiceError::Kind::localAudioUnavailable);
        QVERIFY(sentRequests().isEmpty());
        // The two capture files, the segments and the small files must all survive, since a later
        // merge and upload still need them.
        QCOMPARE(filesIn(folder.toLocalFile()), before);
    }

    // The id becomes one part of the request path. An empty id would leave that part out, and
    // "a/b" would turn it into two, so either would address something other than a recording.
    void refusesIdsThatAreNotOneSegment_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("empty") << QString();
        QTest::newRow("separator") << u"a/b"_s;
    }

    // The id is rejected before any request, even the read, and before the recording is tracked.
    // The audio is valid on purpose, so the id is the only reason to refuse, and it must still be
    // there afterwards.
    void refusesIdsThatAreNotOneSegment()
    {
        QFETCH(QString, id);
        const QUrl folder = makeFolder(u"typed"_s);
        makeAudio(folder.toLocalFile() + u"/audio.m4a"_s, 0.5);
        ExistingRecordingRecovery recovery;
        recovery.recordingId = id;
        recovery.directoryURL = folder;
        recovery.audioURL = QUrl::fromLocalFile(folder.toLocalFile() + u"/audio.m4a"_s);
        const auto failure = failureOf<APIError>(m_fixture->service->recoverExistingRecording(recovery));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), APIError::Kind::invalidURL);
        QVERIFY(m_fixture->api.requests().isEmpty());
        QVERIFY(m_fixture->service->activeRecordings().value().isEmpty());
        QVERIFY(QFileInfo::exists(folder.toLocalFile() + u"/audio.m4a"_s));
    }
};

// The include below brings in the code that Qt's moc generates for this class, which is needed
// here because a Q_OBJECT class is declared in a source file and not in a header.
KESTRELUNE_TEST_CLASS(ExistingRecordingRecoveryTest)
#include "ExistingRecordingRecoveryTest.moc"
