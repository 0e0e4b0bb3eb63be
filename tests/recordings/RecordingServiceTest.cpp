/*
 * Exercises uploads, retries, blank recordings and device information by running a real service
 * against in-process fakes and comparing the requests those fakes recorded. Before each test
 * function or data row, init builds new servers, stores and service; a test then scripts replies
 * by route, makes an audio file in a recovery folder and waits for the service's task. The checks
 * read the recorded requests, the waits asked for by the retry loop, the statuses handed to the
 * handler and what is left on disk. The signed-in user is shared state which the recovery store
 * reads through a callback, so a test can switch users midway. Routes have to be scripted before
 * the call that uses them.
 */
#include "support/StdoutCapture.h"
#include "support/TaskWaiting.h"

#include "foundation/APIClient.h"
#include "foundation/AppInfo.h"
#include "foundation/AppLogger.h"
#include "foundation/TransportError.h"
#include "loopback/FakeHttpService.h"
#include "loopback/FakeRealtimeDatabase.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/FirebaseManager.h"
#include "recordings/RecordingRecoveryStore.h"
#include "recordings/RecordingService.h"
#include "recordings/RecordingServiceError.h"
#include "recordings/RecordingUsageEventBus.h"
#include "support/RecoveryTestSupport.h"
#include "support/TestMain.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// Drops each record, so that the logger built in init leaves only its files for the tests to read.
class SilentSystemLog final : public SystemLogWriter {
public:
    void write(const SystemLogRecord &) override { }
};

// Anchored at both ends and limited to upper-case hex digits, so a lower-case UUID or one in
// braces does not match.
const QRegularExpression upperUUID(u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s);

// Building the reply through the response type's own toJSON keeps its keys in step with that type.
// The realtime token is a recognisable text because uploadsANewRecording later searches the logs
// and printed lines for it.
QJsonObject createdRecording(const QString &id, qint64 type)
{
    CreateRecordingResponse response;
    response.message = u"Created"_s;
    response.recording.id = id;
    response.recording.recording_id = u"svc"_s;
    response.recording.created_at = u"2024-03-05T10:15:30Z"_s;
    response.recording.updated_at = response.recording.created_at;
    response.recording.recorded_at = response.recording.created_at;
    response.recording.recording_type = type;
    response.recording.user_id = 7;
    response.recording.user_name = u"Ada"_s;
    response.recording.firebase_token = u"realtime-token-secret"_s;
    return response.toJSON();
}

// Shared by the PATCH replies and, wrapped in a "recording" key, by the blank-recording reply; its
// id is the one those tests expect back.
const QJsonObject newRecordingDetail { { u"id"_s, u"rec-new"_s }, { u"duration"_s, 0 },
    { u"created_at"_s, u"2024-03-05T10:15:30.000000Z"_s } };

// The text fields of a multipart form body.
QMap<QString, QString> formFields(const QByteArray &body)
{
    QMap<QString, QString> fields;
    // Matches only parts whose name is directly followed by the blank line, so a part with a
    // filename or another header after the name is skipped. The lazy group ends at the first line
    // break followed by two dashes, and the dot option lets a value span several lines.
    static const QRegularExpression part(
        u"name=\"([^\"]*)\"\r\n\r\n(.*?)\r\n--"_s, QRegularExpression::DotMatchesEverythingOption);
    for (auto match = part.globalMatch(QString::fromUtf8(body)); match.hasNext();) {
        const auto found = match.next();
        // A repeated name would keep its last value. QMap sorts its keys, so tests list the
        // expected field names alphabetically.
        fields.insert(found.captured(1), found.captured(2));
    }
    return fields;
}

// A file that cannot be opened gives an empty string, just like a blank first line; the caller
// turns both into "Unknown".
QString firstLineOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readLine()).trimmed() : QString();
}

} // namespace

// The recording service against the loopback REST service, storage and realtime database, with
// real recovery folders.
class RecordingServiceTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeHttpService> m_api;
    std::unique_ptr<FakeRealtimeDatabase> m_database;
    std::shared_ptr<FirebaseManager> m_firebase;
    std::shared_ptr<RecordingRecoveryStore> m_recovery;
    std::shared_ptr<ActiveRecordingSessionStore> m_sessions;
    std::shared_ptr<AppLogger> m_logger;
    std::unique_ptr<RecordingService> m_service;
    // Read by the recovery store's callback at the time of the call, so assigning it in a test
    // takes effect without rebuilding anything.
    std::optional<qint64> m_user = 7;
    // The waits the service asked for, in order. They are recorded instead of slept, so retry
    // tests can check the back-off without taking that long.
    QList<std::chrono::milliseconds> m_sleeps;
    // Counts the signed addresses handed out, and numbers both the storage path and the upload id
    // of each one.
    int m_signedURLs = 0;
    QList<std::tuple<FirebaseRecordingStatus, QString, RecordType>> m_statuses;

    // The recovery store picks the folder and the audio path, and this only fills the file in. The
    // current m_user matters here: a recording made as user 7 is refused once the user is 8.
    QUrl makeRecording(const QByteArray &audio = "m4a audio bytes")
    {
        const QUrl url = m_recovery->createRecordingDirectory();
        writeFile(url.toLocalFile(), audio);
        return url;
    }

    // The recovery folder is the directory that directly holds the audio file.
    static QUrl folderOf(const QUrl &audio)
    {
        return QUrl::fromLocalFile(QFileInfo(audio.toLocalFile()).absolutePath());
    }

    // Every attempt gets its own storage address, so dropped connections that the network stack
    // quietly retries cannot blur which attempt a request belongs to.
    void scriptNewRecording(qint64 type = 1)
    {
        // The counter goes up before it is used, so the first request gets put-1 with upload-1 and
        // a retry gets put-2 with upload-2. The signature in the query is one of the secrets that
        // must stay out of the logs.
        m_api->route("GET", u"/api/recordings/signed-url"_s).respondWith([this](const RecordedRequest &) {
            ++m_signedURLs;
            return HttpResponse::json(QJsonObject {
                { u"message"_s, u"ok"_s },
                { u"url"_s,
                    m_api->url(u"/storage/put-%1?X-Amz-Signature=signature-secret"_s.arg(m_signedURLs)).toString() },
                { u"upload_id"_s, u"upload-%1"_s.arg(m_signedURLs) },
            });
        });
        // The prefix accepts a put address of whatever number; a test that wants one attempt to
        // fail scripts that exact path on top.
        m_api->route("PUT", u"/storage/"_s, PathMatch::Prefix);
        // The type is the one the server reports, independent of the one in the upload. Passing 2
        // while newUpload sends 1 lets a test tell the two apart.
        m_api->route("POST", u"/api/recordings/new"_s)
            .respond(HttpResponse::json(createdRecording(u"rec-new"_s, type)));
        m_api->route("PATCH", u"/api/recordings/rec-new"_s).respond(HttpResponse::json(newRecordingDetail));
    }

    // Keeps the order in which the requests were recorded. The path is compared by prefix, so a
    // longer path under the same start is counted too.
    [[nodiscard]] QList<RecordedRequest> apiRequests(const QByteArray &method, const QString &prefix) const
    {
        QList<RecordedRequest> found;
        for (const RecordedRequest &request : m_api->requests()) {
            if (request.method == method && request.path.startsWith(prefix)) {
                found.append(request);
            }
        }
        return found;
    }

    // Sets both a transcript text and segments, so that a test can see which of them is sent. The
    // note is present but empty, while title and parent are left for the test to set. The session
    // id has to match the session inserted in init.
    NewRecordingUpload newUpload(const QUrl &audio) const
    {
        NewRecordingUpload upload;
        upload.audioURL = audio;
        upload.duration = 61500;
        upload.recordingType = 1;
        upload.note = QString();
        upload.transcript = u"typed live"_s;
        upload.transcriptSegments = QList<RecordingTranscriptSegment> { { u"Hello"_s, 0, 800, u"1"_s } };
        upload.localSessionId = u"local-1"_s;
        upload.recoveryFolderURL = folderOf(audio);
        return upload;
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and again for each data row, so request lists
    // and counters start from zero every time.
    void init()
    {
        // Replacing the pointer deletes the previous test's folder, because cleanup leaves it in
        // place.
        m_dir = std::make_unique<QTemporaryDir>();
        m_api = std::make_unique<FakeHttpService>();
        m_database = std::make_unique<FakeRealtimeDatabase>();
        RealtimeDatabaseConfiguration configuration;
        configuration.databaseURL = m_database->url();
        m_firebase = std::make_shared<FirebaseManager>(std::make_shared<RealtimeDatabase>(configuration));
        // A test that switches users and then fails returns early, so the value has to be restored
        // here and not at the end of that test.
        m_user = 7;
        m_recovery = std::make_shared<RecordingRecoveryStore>(
            m_dir->filePath(u"RecordingRecovery"_s), std::make_shared<FakeAudioMixer>(), [this] { return m_user; });
        m_sessions = std::make_shared<ActiveRecordingSessionStore>();
        ActiveRecordingSession session;
        session.localId = u"local-1"_s;
        // Stored under the id that the uploads name as their local session, so that a finished
        // upload has a session to mark.
        m_sessions->insertSession(u"local-1"_s, session);
        AppLogger::Options options;
        // Log files go into the temporary folder, where uploadsANewRecording can read all of them.
        options.logsFolder = m_dir->filePath(u"Logs"_s);
        options.subsystem = u"test.kestrelune"_s;
        options.systemLog = std::make_shared<SilentSystemLog>();
        m_logger = std::make_shared<AppLogger>(std::move(options));
        m_sleeps.clear();
        m_signedURLs = 0;
        m_statuses.clear();

        RecordingService::Dependencies dependencies;
        // The token provider answers at once with a fixed text, which the tests look for in the
        // logs and printed output.
        dependencies.apiClient
            = std::make_shared<APIClient>(m_api->apiRoot(), HTTPSession::create(SessionConfiguration::standard()),
                []() -> QCoro::Task<std::optional<QString>> { co_return u"bearer-secret"_s; });
        dependencies.firebaseManager = m_firebase;
        dependencies.recordingRecoveryStore = m_recovery;
        dependencies.activeRecordingSessionStore = m_sessions;
        dependencies.recordingUsageEventBus = std::make_shared<RecordingUsageEventBus>();
        dependencies.appLogger = m_logger;
        // Notes the requested wait and finishes without suspending, so the service goes straight
        // on to its next attempt.
        dependencies.sleeper = [this](std::chrono::milliseconds duration) -> QCoro::Task<void> {
            m_sleeps.append(duration);
            co_return;
        };
        m_service = std::make_unique<RecordingService>(std::move(dependencies));
        m_service->setProcessingStatusHandler(
            [this](FirebaseRecordingStatus status, const QString &id, RecordType type) {
                m_statuses.append({ status, id, type });
            });
    }

    void cleanup()
    {
        // The service goes first because it shares ownership of the Firebase manager; resetting
        // m_firebase alone would not release it. The manager can then let go of its database
        // connection before the fake servers are destroyed.
        m_service.reset();
        m_firebase.reset();
        m_database.reset();
        m_api.reset();
    }

    void blankRecordingDescribesThisMachine()
    {
        m_api->route("POST", u"/api/recordings/new-blank"_s)
            .respond(HttpResponse::json(QJsonObject { { u"recording"_s, newRecordingDetail } }));
        // The two calls differ in the parent: no value leaves parent_id out of the body, while an
        // empty string is still sent as an empty parent_id.
        QCOMPARE(waitForTask(m_service->createBlankRecording(2, std::nullopt)), u"rec-new"_s);
        waitForTask(m_service->createBlankRecording(1, QString()));

        const QJsonObject body = m_api->requests().at(0).jsonBody().object();
        QCOMPARE(body.keys(), (QStringList { u"device_info"_s, u"recording_type"_s }));
        QCOMPARE(body.value(u"recording_type"_s), QJsonValue(2));
        // The device information travels as a string that itself contains JSON, not as a nested
        // object, so it is parsed a second time below.
        QVERIFY(body.value(u"device_info"_s).isString());
        const QJsonObject device = QJsonDocument::fromJson(body.value(u"device_info"_s).toString().toUtf8()).object();

        // Works out the expected name from the machine's own file, separately from the service.
        // Without the file or a PRETTY_NAME line the text stays empty and becomes "Unknown" below.
        QString osVersion;
        QFile osRelease(u"/etc/os-release"_s);
        if (osRelease.open(QIODevice::ReadOnly)) {
            const auto match
                = QRegularExpression(u"^PRETTY_NAME=\"?([^\"\n]*)\"?$"_s, QRegularExpression::MultilineOption)
                      .match(QString::fromUtf8(osRelease.readAll()));
            osVersion = match.captured(1);
        }
        const auto orUnknown = [](const QString &text) { return text.isEmpty() ? u"Unknown"_s : text; };
        // Missing or blank hardware files count as "Unknown", so the test also holds on machines
        // and containers that do not expose them.
        const QJsonObject expected {
            { u"platform"_s, u"Linux"_s },
            { u"modelName"_s, orUnknown(firstLineOf(u"/sys/class/dmi/id/product_name"_s)) },
            { u"osVersion"_s, orUnknown(osVersion) },
            { u"appVersion"_s, AppInfo::main().string(appinfokey::shortVersion).value_or(u"Unknown"_s) },
            { u"deviceType"_s, u"desktop"_s },
            { u"manufacturer"_s, orUnknown(firstLineOf(u"/sys/class/dmi/id/sys_vendor"_s)) },
        };
        QCOMPARE(device, expected);

        const QJsonObject withParent = m_api->requests().at(1).jsonBody().object();
        QCOMPARE(withParent.value(u"parent_id"_s), QJsonValue(QString()));
        QVERIFY(m_api->requests().at(0).headers.value("Authorization").startsWith("Bearer "));
    }

    // Feeds prepared files to cover the cases the real machine may not show. The version is the
    // number 3 and not a string, and no product_name file exists, so both come out as "Unknown".
    // The escaped quotes in PRETTY_NAME are resolved to plain ones, and the line break after the
    // vendor is dropped.
    void deviceInfoReadsTheSystemFiles()
    {
        writeFile(
            m_dir->filePath(u"os-release"_s), "NAME=Debian\n# comment\nPRETTY_NAME=\"Debian \\\"GNU\\\"/Linux 12\"\n");
        QDir().mkpath(m_dir->filePath(u"dmi"_s));
        writeFile(m_dir->filePath(u"dmi/sys_vendor"_s), "LENOVO\n");
        const DeviceInfo info = DeviceInfo::current(AppInfo(QJsonObject { { u"CFBundleShortVersionString"_s, 3 } }),
            m_dir->filePath(u"os-release"_s), m_dir->filePath(u"dmi"_s));
        QCOMPARE(info,
            (DeviceInfo {
                u"Linux"_s, u"Unknown"_s, u"Debian \"GNU\"/Linux 12"_s, u"Unknown"_s, u"desktop"_s, u"LENOVO"_s }));
    }

    void uploadsANewRecording()
    {
        // The reply says type 2 while the upload sends type 1: the form must carry 1, and the
        // status callback at the end reports the meeting type.
        scriptNewRecording(2);
        const QUrl audio = makeRecording();
        NewRecordingUpload upload = newUpload(audio);
        // An empty parent is still sent as a form field, whereas an empty title appears neither in
        // the form nor in the PATCH body.
        upload.parentId = QString();
        upload.title = QString();
        // Capturing starts before the upload so that every line printed during it is covered by
        // the search for secrets.
        StdoutCapture capture;
        QCOMPARE(waitForTask(m_service->uploadRecording(upload)), u"rec-new"_s);

        QStringList order;
        for (const RecordedRequest &request : m_api->requests()) {
            order.append(QString::fromLatin1(request.method) + u' ' + request.path);
        }
        // The signed address is needed for the storage upload, its upload id for the creation, and
        // the created id for the PATCH, so this order is fixed by the data each step hands to the
        // next.
        QCOMPARE(order,
            (QStringList { u"GET /api/recordings/signed-url"_s, u"PUT /storage/put-1"_s, u"POST /api/recordings/new"_s,
                u"PATCH /api/recordings/rec-new"_s }));
        const QList<RecordedRequest> &requests = m_api->requests();
        QCOMPARE(requests.at(0).rawQuery, QByteArray("duration=61500&file_extension=m4a"));
        QCOMPARE(requests.at(1).body, QByteArray("m4a audio bytes"));
        QCOMPARE(requests.at(1).headers.value("Content-Type"), QByteArray("audio/m4a"));
        // The bearer token belongs to the API only; the storage address is authorised by its own
        // signature and must not receive it.
        QVERIFY(!requests.at(1).headers.contains("Authorization"));

        const auto fields = formFields(requests.at(2).body);
        QCOMPARE(fields.keys(),
            (QStringList { u"device_info"_s, u"duration"_s, u"note"_s, u"parent_id"_s, u"recorded_at"_s,
                u"recording_identifier"_s, u"recording_type"_s, u"upload_id"_s }));
        QCOMPARE(fields.value(u"upload_id"_s), u"upload-1"_s);
        QVERIFY(upperUUID.match(fields.value(u"recording_identifier"_s)).hasMatch());
        QCOMPARE(fields.value(u"duration"_s), u"61500"_s);
        QCOMPARE(fields.value(u"recording_type"_s), u"1"_s);
        QCOMPARE(fields.value(u"device_info"_s), m_service->deviceInfoJSON());
        // Milliseconds since the epoch; a minute's difference either way is allowed because the
        // exact moment cannot be known here.
        QVERIFY(qAbs(fields.value(u"recorded_at"_s).toLongLong() - QDateTime::currentMSecsSinceEpoch()) < 60'000);

        // Only the segments go: the live transcript text is left out when there are segments.
        QCOMPARE(requests.at(3).jsonBody().object(),
            (QJsonObject { { u"transcript_segments"_s,
                QJsonArray { QJsonObject { { u"text"_s, u"Hello"_s }, { u"start_ms"_s, 0 }, { u"end_ms"_s, 800 },
                    { u"speaker"_s, u"1"_s } } } } }));

        // The recovery folder may go only now that the server has everything, and the session is
        // told that the merged audio is available.
        QVERIFY(!QFileInfo::exists(folderOf(audio).toLocalFile()));
        QVERIFY(m_sessions->session(u"local-1"_s)->mergedAudioAvailable);
        const auto active = m_service->activeRecordings().value();
        QCOMPARE(active.size(), 1);
        QCOMPARE(active.first().status, FirebaseRecordingStatus::formatTranscriptStarted);
        QCOMPARE(active.first().recordingId(), u"rec-new"_s);

        // Statuses of the new recording's node reach the follow-up; numbers without a status do not.
        QTRY_COMPARE(m_database->listenerPaths(), QStringList { u"/processStatuses/recording/rec-new"_s });
        // Values are set only after the listener has shown up in the fake database. Two numbers
        // are sent but a single callback is expected.
        m_database->setValue(u"/processStatuses/recording/rec-new"_s, 20);
        m_database->setValue(u"/processStatuses/recording/rec-new"_s, 15);
        QTRY_COMPARE(m_statuses.size(), 1);
        QCOMPARE(m_statuses.first(),
            std::make_tuple(FirebaseRecordingStatus::processCompleted, u"rec-new"_s, RecordType::meeting));

        // Neither the signed address nor the realtime token reaches a log or a printed line.
        m_logger->flush();
        // Flushing first makes sure the records are in the files before they are read.
        QByteArray logged;
        for (QDirIterator files(m_dir->filePath(u"Logs"_s), QDir::Files, QDirIterator::Subdirectories);
             files.hasNext();) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            logged += file.readAll();
        }
        // Shows that the log files really were written and read; without it, the searches for
        // secrets below would also pass on empty logs.
        QVERIFY(logged.contains("Firebase listener started"));
        const QString printed = capture.lines().join(u'\n');
        for (const QString &secret : { u"signature-secret"_s, u"realtime-token-secret"_s, u"bearer-secret"_s }) {
            QVERIFY(!logged.contains(secret.toUtf8()));
            QVERIFY(!printed.contains(secret));
        }
    }

    // Three attempts have two gaps between them, so the waits are 1 s and 2 s, with none after the
    // last failure. The error of the failed upload reaches the caller, and the audio stays on disk
    // for a later call.
    void retriesThreeTimesWithGrowingWaits()
    {
        m_api->route("GET", u"/api/recordings/signed-url"_s).respond(HttpResponse::of(500));
        const QUrl audio = makeRecording();
        const auto failure = failureOf<APIError>(m_service->uploadRecording(newUpload(audio)));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), APIError::Kind::serverError);
        QCOMPARE(m_api->requests().size(), 3);
        QCOMPARE(m_sleeps, (QList<std::chrono::milliseconds> { std::chrono::seconds(1), std::chrono::seconds(2) }));
        QVERIFY(QFileInfo::exists(audio.toLocalFile()));
    }

    // A rejected form and a missing authorisation would fail the same way again, so neither may
    // cost a second request or a wait.
    void finalErrorsEndTheUploadAtOnce_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("validation") << 422 << QByteArray(R"({"errors":{"duration":["too short"]}})");
        QTest::newRow("unauthorized") << 401 << QByteArray();
    }

    void finalErrorsEndTheUploadAtOnce()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        m_api->route("GET", u"/api/recordings/signed-url"_s)
            .respond(HttpResponse::of(status, body, "application/json"));
        QVERIFY(failureOf<APIError>(m_service->uploadRecording(newUpload(makeRecording()))));
        QCOMPARE(m_api->requests().size(), 1);
        QVERIFY(m_sleeps.isEmpty());
    }

    // Errors are told apart by kind. The server error row carries the text "404" and still counts
    // as retryable, although the bare code 404 does not in tellsRetryableCodes. A missing audio
    // file is retried, but a recording of another user is final.
    void tellsRetryableErrors_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<bool>("retried");
        QTest::newRow("validation") << std::make_exception_ptr(APIError::validationError({})) << false;
        QTest::newRow("unauthorized") << std::make_exception_ptr(APIError::unauthorized()) << false;
        QTest::newRow("invalid URL") << std::make_exception_ptr(APIError::invalidURL()) << false;
        QTest::newRow("server error") << std::make_exception_ptr(APIError::serverError(u"404"_s)) << true;
        QTest::newRow("unknown") << std::make_exception_ptr(APIError::unknown({})) << true;
        QTest::newRow("network") << std::make_exception_ptr(APIError::networkError()) << true;
        QTest::newRow("decoding") << std::make_exception_ptr(APIError::decodingError()) << true;
        QTest::newRow("missing audio") << std::make_exception_ptr(
            RecordingServiceError(RecordingServiceError::Kind::localAudioUnavailable))
                                       << true;
        QTest::newRow("another user's recording")
            << std::make_exception_ptr(RecordingServiceError(RecordingServiceError::Kind::recordingOfAnotherUser))
            << false;
        QTest::newRow("time-out") << std::make_exception_ptr(TransportError(TransportError::Kind::timedOut)) << true;
    }

    void tellsRetryableErrors()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(bool, retried);
        QCOMPARE(RecordingService::isRetryableUploadError(error), retried);
    }

    // Codes from 400 to 499 are final, with 408 and 429 as exceptions. For example 499 ends the
    // upload while 500 is tried again; a negative code such as -1001 is no client error either and
    // is retried.
    void tellsRetryableCodes_data()
    {
        QTest::addColumn<qint64>("code");
        QTest::addColumn<bool>("retried");
        QTest::newRow("404") << qint64(404) << false;
        QTest::newRow("400") << qint64(400) << false;
        QTest::newRow("499") << qint64(499) << false;
        QTest::newRow("408") << qint64(408) << true;
        QTest::newRow("429") << qint64(429) << true;
        QTest::newRow("500") << qint64(500) << true;
        QTest::newRow("negative") << qint64(-1001) << true;
    }

    void tellsRetryableCodes()
    {
        QFETCH(qint64, code);
        QFETCH(bool, retried);
        QCOMPARE(RecordingService::isRetryableErrorCode(code), retried);
    }

    void retryAfterCreationNeverCreatesASecondRecording()
    {
        scriptNewRecording();
        // Replaces the PATCH reply set by scriptNewRecording. The three failures use up all
        // attempts of the first call, so the fourth reply is left for the second call.
        m_api->route("PATCH", u"/api/recordings/rec-new"_s)
            .respondInSequence({ HttpResponse::of(500), HttpResponse::of(500), HttpResponse::of(500),
                HttpResponse::json(newRecordingDetail) });
        const QUrl audio = makeRecording();
        QVERIFY(failureOf<APIError>(m_service->uploadRecording(newUpload(audio))));
        QVERIFY(QFileInfo::exists(audio.toLocalFile()));
        // A later call for the same audio picks up after the creation.
        QCOMPARE(waitForTask(m_service->uploadRecording(newUpload(audio))), u"rec-new"_s);
        // One address and one creation across both calls, against four PATCH requests, show that
        // the attempts after the creation repeat only the PATCH.
        QCOMPARE(apiRequests("POST", u"/api/recordings/new"_s).size(), 1);
        QCOMPARE(apiRequests("GET", u"/api/recordings/signed-url"_s).size(), 1);
        QCOMPARE(apiRequests("PATCH", u"/api/recordings/rec-new"_s).size(), 4);
    }

    void everyAttemptSendsOneRecordingIdentifier()
    {
        scriptNewRecording();
        // The first creation fails with 503, so the second attempt starts again with a new signed
        // address.
        m_api->route("POST", u"/api/recordings/new"_s)
            .respondInSequence({ HttpResponse::of(503), HttpResponse::json(createdRecording(u"rec-new"_s, 1)) });
        waitForTask(m_service->uploadRecording(newUpload(makeRecording())));
        const auto creations = apiRequests("POST", u"/api/recordings/new"_s);
        QCOMPARE(creations.size(), 2);
        // The identifier belongs to the upload and not to the attempt, so it stays the same while
        // the upload id moves from upload-1 to upload-2. A new identifier per attempt would make a
        // repeated creation look like another recording.
        QCOMPARE(formFields(creations.at(0).body).value(u"recording_identifier"_s),
            formFields(creations.at(1).body).value(u"recording_identifier"_s));
        QCOMPARE(formFields(creations.at(1).body).value(u"upload_id"_s), u"upload-2"_s);
        QCOMPARE(m_sleeps, QList<std::chrono::milliseconds> { std::chrono::seconds(1) });
    }

    void droppedStorageUploadKeepsTheFolderUntilAnAttemptCompletes()
    {
        scriptNewRecording();
        // The exact paths put-1 to put-3 break off, one for each attempt of the first call. The
        // second call asks for a fourth address, which falls to the prefix route and succeeds.
        for (int attempt = 1; attempt <= 3; ++attempt) {
            m_api->route("PUT", u"/storage/put-%1"_s.arg(attempt)).respond(HttpResponse::dropAfterPartialHeaders());
        }
        const QByteArray audioBytes(256 * 1024, 'a');
        const QUrl audio = makeRecording(audioBytes);
        const QString folder = folderOf(audio).toLocalFile();
        // Gives the folder a second file, so the test sees that the notes survive the failure as
        // well as the audio.
        m_recovery->saveNotes(u"typed"_s, folderOf(audio));
        bool failed = false;
        // Accepts whichever exception the dropped connection ends in, since only the failure
        // itself matters here.
        try {
            waitForTask(m_service->uploadRecording(newUpload(audio)));
        } catch (const std::exception &) {
            failed = true;
        }
        QVERIFY(failed);
        // No creation may be sent until the storage upload has succeeded, or the server would hold
        // a recording without audio.
        QVERIFY(apiRequests("POST", u"/api/recordings/new"_s).isEmpty());
        QFile kept(audio.toLocalFile());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), audioBytes);
        kept.close();
        QVERIFY(QFileInfo::exists(folder + u"/notes.txt"_s));

        // Nothing had been created, so this call starts from the beginning: it stores the full
        // bytes once under put-4, creates one recording and only then removes the folder.
        QCOMPARE(waitForTask(m_service->uploadRecording(newUpload(audio))), u"rec-new"_s);
        const auto stored = m_api->requestsTo(u"/storage/put-4"_s);
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().body, audioBytes);
        QCOMPARE(apiRequests("POST", u"/api/recordings/new"_s).size(), 1);
        QVERIFY(!QFileInfo::exists(folder));
    }

    void uploadsAnExistingRecordingInOrder()
    {
        const QUrl audio = makeRecording();
        const QUrl folder = folderOf(audio);
        // Fills the folder as a live recording would leave it, with the server's id, notes and
        // segments, so that the test can watch when each is removed.
        m_recovery->saveRecordingId(u"rec-1"_s, folder);
        m_recovery->saveNotes(u"typed"_s, folder);
        m_recovery->saveTranscriptSegments({ { u"Hi"_s, 0, 10, u"1"_s } }, folder);
        // The listener is registered and the segments file gone before the audio goes out.
        bool segmentsGoneBeforeAudio = false;
        m_api->route("POST", u"/api/recordings/rec-1/upload-audio"_s)
            .respond(HttpResponse::json(QJsonObject { { u"url"_s, m_api->url(u"/storage/existing"_s).toString() } }));
        // One prefix route answers both completions, the one for the transcript and the one for
        // the upload.
        m_api->route("POST", u"/api/recordings/rec-1/complete/"_s, PathMatch::Prefix)
            .respond(HttpResponse::json(QJsonObject {}));
        // The order can only be seen while the PUT is being handled, so the checks are made inside
        // the reply. The flag starts as false and therefore also fails the test if no PUT arrives.
        m_api->route("PUT", u"/storage/existing"_s).respondWith([&](const RecordedRequest &) {
            segmentsGoneBeforeAudio = !QFileInfo::exists(folder.toLocalFile() + u"/transcript-segments.json"_s)
                && m_firebase->listeners().contains(u"processStatuses/recording/rec-1"_s);
            return HttpResponse::of(200);
        });

        ExistingRecordingUpload upload;
        upload.recordingId = u"rec-1"_s;
        upload.audioURL = audio;
        upload.duration = 4200;
        upload.recordingType = 2;
        upload.note = u"typed"_s;
        upload.title = QString();
        upload.transcript = u"live text"_s;
        upload.transcriptSegments = QList<RecordingTranscriptSegment> { { u"Hi"_s, 0, 10, u"1"_s } };
        upload.localSessionId = u"local-1"_s;
        upload.recoveryFolderURL = folder;
        StdoutCapture capture;
        QCOMPARE(waitForTask(m_service->uploadExistingRecording(upload)), u"rec-1"_s);

        QStringList order;
        for (const RecordedRequest &request : m_api->requests()) {
            order.append(QString::fromLatin1(request.method) + u' ' + request.path);
        }
        // The transcript is completed before the audio is sent, so its processing does not wait
        // for a long upload; the upload itself is completed last.
        QCOMPARE(order,
            (QStringList { u"POST /api/recordings/rec-1/upload-audio"_s,
                u"POST /api/recordings/rec-1/complete/transcript"_s, u"PUT /storage/existing"_s,
                u"POST /api/recordings/rec-1/complete/upload"_s }));
        // With segments present the type is "real-time" and the live text is left out. The note is
        // not sent here but with the transcript completion.
        QCOMPARE(m_api->requests().at(0).jsonBody().object(),
            (QJsonObject { { u"duration"_s, 4200 }, { u"transcription_type"_s, u"real-time"_s },
                { u"transcript_segments"_s,
                    QJsonArray { QJsonObject { { u"text"_s, u"Hi"_s }, { u"start_ms"_s, 0 }, { u"end_ms"_s, 10 },
                        { u"speaker"_s, u"1"_s } } } } }));
        QCOMPARE(m_api->requests().at(1).jsonBody().object(),
            (QJsonObject { { u"note"_s, u"typed"_s }, { u"duration"_s, 4200 } }));
        QVERIFY(segmentsGoneBeforeAudio);
        QVERIFY(!QFileInfo::exists(folder.toLocalFile()));
        QVERIFY(m_service->activeRecordings().value().contains(u"rec-1"_s));
        // Both completions print a line; the last one must be for the upload and end in a time
        // with milliseconds.
        const QStringList lines = capture.lines().filter(u"completeRecording"_s);
        QCOMPARE(lines.size(), 2);
        QVERIFY(QRegularExpression(u"^completeRecording upload called at: \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$"_s)
                    .match(lines.last())
                    .hasMatch());
    }

    // Without a note or duration the request has no body at all, not even an empty object. With a
    // duration of 5 the body holds just that key, and no empty note.
    void completionWithoutValuesHasNoBody()
    {
        m_api->route("POST", u"/api/recordings/rec-1/complete/upload"_s).respond(HttpResponse::json(QJsonObject {}));
        waitForTask(m_service->completeRecording(
            u"rec-1"_s, std::nullopt, std::nullopt, RecordingService::CompletionKind::upload));
        waitForTask(
            m_service->completeRecording(u"rec-1"_s, std::nullopt, 5, RecordingService::CompletionKind::upload));
        QVERIFY(m_api->requests().at(0).body.isEmpty());
        QCOMPARE(m_api->requests().at(1).jsonBody().object(), (QJsonObject { { u"duration"_s, 5 } }));
    }

    void recordingsOfAnotherUserWait()
    {
        scriptNewRecording();
        const QUrl audio = makeRecording();
        // The recording was made as user 7, so it is refused before a single request goes out, and
        // its audio stays. Switching back to 7 lets the very same upload go through.
        m_user = 8;
        const auto failure = failureOf<RecordingServiceError>(m_service->uploadRecording(newUpload(audio)));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), RecordingServiceError::Kind::recordingOfAnotherUser);
        QVERIFY(m_api->requests().isEmpty());
        QVERIFY(QFileInfo::exists(audio.toLocalFile()));
        m_user = 7;
        QCOMPARE(waitForTask(m_service->uploadRecording(newUpload(audio))), u"rec-new"_s);
    }

    // An id becomes one segment of the request path. An empty id, one with a slash or ".." would
    // address a different resource, such as the whole list.
    void refusesIdsThatAreNotOneSegment_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("empty") << QString();
        QTest::newRow("separator") << u"a/b"_s;
        QTest::newRow("parent") << u".."_s;
    }

    // Fetching and deleting both have to refuse the id before anything is sent; a delete with a
    // wrong path could not be undone.
    void refusesIdsThatAreNotOneSegment()
    {
        QFETCH(QString, id);
        const auto failure = failureOf<APIError>(m_service->fetchRecording(id));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), APIError::Kind::invalidURL);
        QVERIFY(failureOf<APIError>(m_service->deleteRecording(id)));
        QVERIFY(m_api->requests().isEmpty());
    }

    void resolvesTheFileToUpload()
    {
        const QUrl audio = makeRecording();
        const QUrl folder = folderOf(audio);
        // The given path does not exist, so the audio found in the recovery folder is the answer.
        QCOMPARE(waitForTask(m_service->resolveUploadAudioURL(QUrl::fromLocalFile(u"/nowhere.m4a"_s), folder)), audio);

        // With the folder's audio gone, an existing given file is used as it stands.
        QFile::remove(audio.toLocalFile());
        writeFile(m_dir->filePath(u"given.m4a"_s), "x");
        const QUrl given = QUrl::fromLocalFile(m_dir->filePath(u"given.m4a"_s));
        QCOMPARE(waitForTask(m_service->resolveUploadAudioURL(given, folder)), given);
        // Without a folder to fall back on, a missing file, a remote address and an empty URL all
        // end in the same error.
        for (const QUrl &candidate : { QUrl::fromLocalFile(m_dir->filePath(u"missing.m4a"_s)),
                 QUrl(u"https://example.com/audio.m4a"_s), QUrl() }) {
            const auto failure
                = failureOf<RecordingServiceError>(m_service->resolveUploadAudioURL(candidate, std::nullopt));
            QVERIFY(failure);
            QCOMPARE(failure->errorDescription(), u"Local audio file is unavailable for upload."_s);
        }
    }
};

// A Q_OBJECT class defined in a source file needs its moc file included after the class, so the
// include below has to stay behind the definition.
KESTRELUNE_TEST_CLASS(RecordingServiceTest)
#include "RecordingServiceTest.moc"
