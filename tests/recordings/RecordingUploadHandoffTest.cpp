/*
 * Submits recordings to the upload hand-off and checks what becomes of the listed entry, the
 * session and the recovery folder as the loopback service accepts or refuses each request. A test
 * writes a small audio file, registers the answers it needs on m_api, calls a method of handoff()
 * and then reads the repository, the sessions, the requests received and the log. Routes have to
 * stand before the call that reaches them, and one registered later for the same method and path
 * takes over from the earlier one. An upload may outlast the task that started it, so late results
 * are polled with the QTRY macros.
 */
#include "support/RecordingsRepositoryFixture.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

// The upload hand-off against the loopback REST service, real recovery folders, the real recording
// service and the repository whose list it keeps in step.
class RecordingUploadHandoffTest : public QObject, protected RecordingsRepositoryFixture {
    Q_OBJECT

private:
    // The service accepts a new recording's audio and creates it as "svc-new".
    void routeNewRecordingUpload()
    {
        // The storage address handed out points back at this same loopback server, so the client's
        // PUT of the audio arrives at the /storage/ route registered next.
        m_api->route("GET", u"/api/recordings/signed-url"_s)
            .respond(jsonBody(QJsonDocument(
                QJsonObject { { u"message"_s, u"ok"_s }, { u"url"_s, m_api->url(u"/storage/put"_s).toString() },
                    { u"upload_id"_s, u"upload-1"_s } })
                                  .toJson()));
        // No answer is set here, so the server's default one has to count as a successful upload
        // for the creation step to follow.
        m_api->route("PUT", u"/storage/"_s, PathMatch::Prefix);
        // The id and the recording_id differ on purpose of the check: a hand-off that filed the
        // entry under recording_id would list "svc" and fail the comparisons with "svc-new".
        QJsonObject created { { u"id"_s, u"svc-new"_s }, { u"recording_id"_s, u"svc"_s },
            { u"created_at"_s, u"2024-05-01T10:00:00Z"_s }, { u"updated_at"_s, u"2024-05-01T10:00:00Z"_s },
            { u"recorded_at"_s, u"2024-05-01T10:00:00Z"_s }, { u"transcript"_s, QString() }, { u"duration"_s, 0 },
            { u"tags"_s, QJsonArray() }, { u"attachments"_s, QJsonArray() }, { u"recording_type"_s, 1 },
            { u"user_id"_s, 7 }, { u"user_name"_s, u"Ada"_s }, { u"publication_ids"_s, QJsonArray() },
            { u"has_chat_thread"_s, false }, { u"firebase_token"_s, u"token"_s } };
        m_api->route("POST", u"/api/recordings/new"_s)
            .respond(jsonBody(
                QJsonDocument(QJsonObject { { u"message"_s, u"Created"_s }, { u"recording"_s, created } }).toJson()));
        // Answers the separate request that carries a transcript to the recording once it exists;
        // handOffFromAFileListsItOnceAndStartsTheUpload reads that request's body.
        m_api->route("PATCH", u"/api/recordings/svc-new"_s)
            .respond(jsonBody(QJsonDocument(detailJSON(u"svc-new"_s, u"2024-05-01T10:00:00Z"_s)).toJson()));
    }

    // The merged audio in a new recovery folder, as a failed upload leaves it.
    QUrl recordedAudio()
    {
        // The URL names the audio file to be written inside the new folder, not the folder; tests
        // that need the folder cut the file name off.
        const QUrl audio = m_recovery->createRecordingDirectory();
        writeFile(audio.toLocalFile(), "m4a audio bytes");
        return audio;
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so the accepted and refused
    // rows of one test both start from a new fixture.
    void init() { setUpFixture(); }

    void cleanup() { tearDownFixture(); }

    // Lists a recording under a local id, uploads it, and checks that the entry and its session
    // have both moved to the id the service gave.
    void handOffOfANewRecordingFilesItUnderTheServiceId()
    {
        const QUrl audio = m_recovery->createRecordingDirectory();
        writeFile(audio.toLocalFile(), "m4a audio bytes");
        routeNewRecordingUpload();

        waitForTask(handoff().submitRecording(std::nullopt, 1, false, audio, std::nullopt, u"Hello"_s, 1000));
        // The local id is made during submission and can't be known beforehand, so it is read from
        // the one entry listed.
        const QString localId = repository().recordings().at(0).id;
        ActiveRecordingSession session;
        // The session is filed under the local id, the key from which the hand-off has to move it.
        session.localId = localId;
        m_sessions->insertSession(localId, session);

        RecordingUploadRequest handOff;
        handOff.localId = localId;
        handOff.audioURL = audio;
        handOff.durationMs = 1000;
        handOff.fallbackTranscript = u"Hello"_s;
        handOff.recoveryFolderURL = QUrl::fromLocalFile(QFileInfo(audio.toLocalFile()).absolutePath());
        std::optional<RecordingUploadOutcome> outcome;
        // The list is captured inside the completion, not after it: this shows that the entry
        // already carried the service id when the caller was told, with no moment in which the old
        // id could still be seen.
        QStringList idsAtCompletion;
        waitForTask(handoff().uploadNewRecording(handOff, [&](const RecordingUploadOutcome &result) {
            idsAtCompletion = idsOf(repository().recordings());
            outcome = result;
        }));
        // The end of the task doesn't promise that the completion has run, so this polls. The
        // completion writes to locals by reference, which therefore have to live until it has been
        // called.
        QTRY_VERIFY(outcome.has_value());
        QVERIFY(!outcome->error);
        QCOMPARE(outcome->serviceId, std::optional<QString>(u"svc-new"_s));
        QCOMPARE(idsAtCompletion, QStringList { u"svc-new"_s });
        // Looked up by the service id although it was inserted by the local one, so finding it
        // proves the session was filed anew.
        const auto moved = m_sessions->session(u"svc-new"_s);
        QVERIFY(moved);
        QVERIFY(moved->uploadCompleted);
        QCOMPARE(moved->summaryStage, std::optional(ActiveRecordingSummaryStage::transcribing));
    }

    // Runs two uploads for one listed recording, the first accepted and the second refused with
    // 500, to show that the id stays and that a failure reaches the entry's status.
    void handOffToAnExistingRecordingKeepsTheIdAndFailureMarksTheEntry()
    {
        const QUrl audio = m_recovery->createRecordingDirectory();
        writeFile(audio.toLocalFile(), "m4a audio bytes");
        // The last argument of detailJSON is the raw status. Loading the page puts the recording
        // in the repository's list, where the later failure has to show.
        m_pages.insert(1, page({ detailJSON(u"blank"_s, u"2024-05-01T10:00:00Z"_s, 3) }, false, 1));
        loadFirstPage();
        ActiveRecordingSession session;
        session.localId = u"blank"_s;
        session.isExistingRecording = true;
        m_sessions->insertSession(u"blank"_s, session);

        // An existing recording goes through its own upload-audio and complete requests. The
        // signed-url and creation routes are left out, so a hand-off that treated it as new would
        // get no address to upload to.
        m_api->route("POST", u"/api/recordings/blank/upload-audio"_s)
            .respond(jsonBody(
                QJsonDocument(QJsonObject { { u"url"_s, m_api->url(u"/storage/put"_s).toString() } }).toJson()));
        // Matched by prefix because the path goes on after "complete/" with a part this test
        // doesn't fix.
        m_api->route("POST", u"/api/recordings/blank/complete/"_s, PathMatch::Prefix)
            .respond(jsonBody(QJsonDocument(QJsonObject {}).toJson()));
        m_api->route("PUT", u"/storage/"_s, PathMatch::Prefix);

        RecordingUploadRequest handOff;
        handOff.localId = u"blank"_s;
        handOff.audioURL = audio;
        handOff.durationMs = 1000;
        handOff.isExistingRecording = true;
        std::optional<RecordingUploadOutcome> outcome;
        waitForTask(
            handoff().uploadNewRecording(handOff, [&](const RecordingUploadOutcome &result) { outcome = result; }));
        QTRY_VERIFY(outcome.has_value());
        QCOMPARE(outcome->serviceId, std::optional<QString>(u"blank"_s));
        QCOMPARE(idsOf(repository().recordings()), QStringList { u"blank"_s });
        // A new recording's session is at transcribing after its upload; that of an existing
        // recording goes to finalizingNotes instead.
        QCOMPARE(
            m_sessions->session(u"blank"_s)->summaryStage, std::optional(ActiveRecordingSummaryStage::finalizingNotes));

        // Takes over from the accepting route above, so the second upload is refused at its first
        // request.
        m_api->route("POST", u"/api/recordings/blank/upload-audio"_s).respond(HttpResponse::of(500));
        // The second run gets a folder and audio of its own, and so doesn't depend on what the
        // first left of its file.
        const QUrl second = m_recovery->createRecordingDirectory();
        writeFile(second.toLocalFile(), "m4a audio bytes");
        handOff.audioURL = second;
        // Without this the wait below would be met at once by the result of the first upload.
        outcome.reset();
        waitForTask(
            handoff().uploadNewRecording(handOff, [&](const RecordingUploadOutcome &result) { outcome = result; }));
        QTRY_VERIFY(outcome.has_value());
        QVERIFY(outcome->error);
        QCOMPARE(repository().recordings().at(0).status, std::optional(FirebaseRecordingStatus::uploadedFailed));
        QVERIFY(logText().contains(u"Recording upload failed"_s));
    }

    // A request without an audio URL has nothing to send: the failure comes back as an error in
    // the outcome, and not as an exception out of the task.
    void handOffWithoutAudioReportsOnlyToTheCompletion()
    {
        RecordingUploadRequest handOff;
        handOff.localId = u"local"_s;
        std::optional<RecordingUploadOutcome> outcome;
        waitForTask(
            handoff().uploadNewRecording(handOff, [&](const RecordingUploadOutcome &result) { outcome = result; }));
        // The task has ended but the completion hasn't run yet; it comes in a later turn of the
        // event loop, which the polling line below lets run. A caller can't count on having the
        // outcome when the task returns.
        QVERIFY(!outcome);
        QTRY_VERIFY(outcome.has_value());
        // An exception_ptr shows its type only when thrown again. An error of another type passes
        // this handler and fails the test.
        try {
            std::rethrow_exception(outcome->error);
        } catch (const RecordingsRepositoryError &error) {
            QCOMPARE(error.errorDescription(), u"Audio file not found for upload."_s);
            QCOMPARE(error.code(), -1);
        }
    }

    // The folder holds audio but no saved recording id, so retryUpload has to find it from the
    // local entry and choose the route for new recordings.
    void retryFindsTheFolderOfARecordingWithoutServiceId()
    {
        const QUrl audio = m_recovery->createRecordingDirectory();
        writeFile(audio.toLocalFile(), "m4a audio bytes");
        waitForTask(handoff().submitRecording(std::nullopt, 1, false, audio, std::nullopt, std::nullopt, 1000));
        const QString localId = repository().recordings().at(0).id;
        repository().updateRecordingStatus(localId, FirebaseRecordingStatus::uploadedFailed);
        // Refusing the first request ends the upload there, so no storage or creation route is
        // needed.
        m_api->route("GET", u"/api/recordings/signed-url"_s).respond(HttpResponse::of(422));

        waitForTask(handoff().retryUpload(localId));
        // The folder was found (no recording id in it), so a new-recording upload was attempted.
        QTRY_VERIFY(!requests("GET", u"/api/recordings/signed-url"_s).isEmpty());
        QTRY_COMPARE(repository().recordings().at(0).status, std::optional(FirebaseRecordingStatus::uploadedFailed));
    }

    // Hands the same file off twice, first refused and then accepted, and checks that both calls
    // work on one entry.
    void handOffFromAFileListsItOnceAndStartsTheUpload()
    {
        const QUrl audio = recordedAudio();
        // Removes the file name and then the slash before it, so ".../folder/audio" becomes
        // ".../folder".
        const QUrl folder = audio.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash);
        m_api->route("GET", u"/api/recordings/signed-url"_s).respond(HttpResponse::of(422));

        // The type passed is 1 with the flag true, and the entry is listed with type 2, as checked
        // below.
        waitForTask(handoff().submitRecordingFromFile(
            1, true, folder, audio, u"  typed note \n"_s, u"line one\nline two"_s, std::nullopt, 1000));
        QCOMPARE(repository().recordings().size(), 1);
        const Recording placeholder = repository().recordings().at(0);
        QCOMPARE(placeholder.audioURL, audio);
        QCOMPARE(placeholder.recording_type, std::optional<qint64>(2));
        // The entry keeps the transcript's plain line break; the change to <br> is made only in
        // what is sent to the service.
        QCOMPARE(placeholder.transcript, std::optional<QString>(u"line one\nline two"_s));
        // The upload runs on without being awaited; the service refuses it.
        QTRY_COMPARE(repository().recordings().at(0).status, std::optional(FirebaseRecordingStatus::uploadedFailed));
        // A refused upload changes the status but not the id, which is what lets the second
        // hand-off find the entry again.
        QCOMPARE(repository().recordings().at(0).id, placeholder.id);

        // Handed off again, the same file keeps its entry, and its type, and goes up this time.
        routeNewRecordingUpload();
        // The flag is false this time. The type 2 seen in the creation request below therefore
        // comes from the listed entry and not from these arguments.
        waitForTask(handoff().submitRecordingFromFile(
            1, false, folder, audio, u"typed note"_s, u"line one\nline two"_s, std::nullopt, 1000));
        QTRY_COMPARE(idsOf(repository().recordings()), QStringList { u"svc-new"_s });
        const auto created = requests("POST", u"/api/recordings/new"_s);
        QCOMPARE(created.size(), 1);
        // In a multipart body a field's value stands between an empty line and a line break, so
        // this matches a field whose whole value is the note.
        QVERIFY(created.at(0).body.contains("\r\n\r\ntyped note\r\n"));
        // By the same rule this needs a field that is exactly 2; a 1 or a 12 wouldn't match.
        QVERIFY(created.at(0).body.contains("\r\n\r\n2\r\n"));
        // The transcript follows in a request of its own after the creation, so it may not have
        // arrived when the entry gets its new id.
        QTRY_COMPARE(requests("PATCH", u"/api/recordings/svc-new"_s).size(), 1);
        QCOMPARE(requests("PATCH", u"/api/recordings/svc-new"_s).at(0).jsonBody().object(),
            (QJsonObject { { u"transcript"_s, u"line one<br>line two"_s } }));
    }

    void retryOfAnUploadedRecordingSendsItsAudioAgain_data()
    {
        QTest::addColumn<bool>("accepted");

        QTest::newRow("accepted") << true;
        QTest::newRow("refused") << false;
    }

    // Retries a recording that has a service id and checks that the typed note ends up as its
    // attachment whether or not the audio is accepted.
    void retryOfAnUploadedRecordingSendsItsAudioAgain()
    {
        QFETCH(bool, accepted);

        m_pages.insert(1, page({ detailJSON(u"svc"_s, u"2024-05-01T10:00:00Z"_s, 2) }, false, 1));
        loadFirstPage();
        const QUrl audio = recordedAudio();
        const QUrl folder = audio.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash);
        // The id saved in the folder ties this audio to the listed recording "svc".
        m_recovery->saveRecordingId(u"svc"_s, folder);
        // The spaces around the note are there to be trimmed: the attachment checked below reads
        // "typed note".
        m_recovery->saveNotes(u"  typed note  "_s, folder);
        // Still waiting for its audio.
        m_api->route("GET", u"/api/recordings/svc"_s)
            .respond(jsonBody(QJsonDocument(
                detailJSON(u"svc"_s, u"2024-05-01T10:00:00Z"_s, int(rawValue(FirebaseRecordingStatus::uploadingAudio))))
                                  .toJson()));
        // This one answer separates the two rows: an address to upload to, or a 500 that ends the
        // upload before a PUT.
        m_api->route("POST", u"/api/recordings/svc/upload-audio"_s)
            .respond(accepted ? jsonBody(
                         QJsonDocument(QJsonObject { { u"url"_s, m_api->url(u"/storage/put"_s).toString() } }).toJson())
                              : HttpResponse::of(500));
        m_api->route("POST", u"/api/recordings/svc/complete/"_s, PathMatch::Prefix)
            .respond(jsonBody(QJsonDocument(QJsonObject {}).toJson()));
        m_api->route("PUT", u"/storage/"_s, PathMatch::Prefix);

        // The results are read straight after this without polling, so for an existing recording
        // the task has to last until the upload is decided.
        waitForTask(handoff().retryUpload(u"svc"_s));
        QVERIFY(!requests("POST", u"/api/recordings/svc/upload-audio"_s).isEmpty());
        QCOMPARE(idsOf(repository().recordings()), QStringList { u"svc"_s });
        const Recording entry = repository().recordings().at(0);
        // The fallback list makes a missing attachment list compare as size 0, so the test ends
        // here before the next line dereferences the optional.
        QCOMPARE(entry.attachments.value_or(QList<AttachmentAPI> {}).size(), 1);
        QCOMPARE(entry.attachments->at(0).description, std::optional<QString>(u"typed note"_s));
        if (accepted) {
            QCOMPARE(requests("PUT", u"/storage/put"_s).size(), 1);
            // The service follows the recording's processing from here on.
            QCOMPARE(entry.status, std::optional(FirebaseRecordingStatus::formatTranscriptStarted));
        } else {
            QCOMPARE(entry.status, std::optional(FirebaseRecordingStatus::uploadedFailed));
            QVERIFY(logText().contains(u"Recording upload failed"_s));
        }
    }

    // Retry of a recording deleted on the service (cancelled as its disk turned read-only, say): nothing
    // goes to the deleted id, and the entry and the folder are settled instead of failing again.
    void retryOfADeletedRecordingSettlesItsEntryAndFolder()
    {
        m_pages.insert(1, page({ detailJSON(u"svc"_s, u"2024-05-01T10:00:00Z"_s, 2) }, false, 1));
        loadFirstPage();
        const QUrl audio = recordedAudio();
        const QUrl folder = audio.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash);
        m_recovery->saveRecordingId(u"svc"_s, folder);
        // Matches each method and each path under the recording, so whichever request the retry
        // makes first learns that the recording is gone.
        m_api->route("*", u"/api/recordings/svc"_s, PathMatch::Prefix)
            .respond(HttpResponse::json(QJsonObject { { u"message"_s, u"Recording not found."_s } }, 404));

        waitForTask(handoff().retryUpload(u"svc"_s));
        QVERIFY(requests("POST", u"/api/recordings/svc/upload-audio"_s).isEmpty());
        // Settled means that both are gone: the entry from the list and the folder from the disk,
        // so no further retry is offered for them.
        QVERIFY(!repository().listedRecording(u"svc"_s));
        QVERIFY(!QFileInfo::exists(folder.toLocalFile()));
        QVERIFY(!logText().contains(u"Recording upload failed"_s));
    }
};

KESTRELUNE_TEST_CLASS(RecordingUploadHandoffTest)
#include "RecordingUploadHandoffTest.moc"
