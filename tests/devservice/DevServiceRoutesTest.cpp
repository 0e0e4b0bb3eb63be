/*
 * Drives the local service through the app's own REST client and services, and through plain HTTP
 * requests, and compares the answers with what the app reads from them. A test builds a fixture,
 * usually signs in, then sends requests and waits for their tasks; two helpers carry a recording
 * through upload and processing for tests that start from a finished note. The fixture's token
 * decides who is calling, so a test changes accounts by signing in again or by putting an earlier
 * token back. A restart replaces the service and its client on the same folder, so both must be
 * taken from the fixture again afterwards. The last table checks the title and summary rules on
 * the digest itself, with no service running.
 */
#include "DevServiceFailures.h"
#include "DevServiceFixture.h"
#include "NoteDigest.h"

#include "support/PasteTargetProcess.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"

#include "foundation/APIError.h"
#include "model/CreateRecordingResponse.h"
#include "model/Dictation.h"
#include "model/EmailAuthResponse.h"
#include "model/FirebaseRecordingStatus.h"
#include "model/Recording.h"
#include "model/RecordingDetail.h"
#include "model/User.h"
#include "recordings/CreationService.h"
#include "recordings/FirebaseManager.h"
#include "recordings/RecordingService.h"
#include "settings/service/SettingsService.h"

#include <QBuffer>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <QXmlStreamReader>

#include <sys/stat.h>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// Replaces whatever the file held and hands the path back, so the call can stand directly in the
// argument list of an upload. The QFile goes out of scope before the caller continues, which
// closes it and writes out its buffer; the upload therefore reads the complete content. The path
// is returned even when the file could not be opened.
QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes);
    }
    return path;
}

// What the tests look at in a plain HTTP answer. The status stays 0 when no HTTP answer arrived,
// because the missing attribute converts to 0, and a header the answer does not carry is an empty
// byte array, which is how the tests check that one is absent.
struct PageAnswer {
    int status = 0;
    QByteArray body;
    QByteArray location;
    QByteArray contentRange;
    QByteArray acceptRanges;
};

// With a Range field when one is given.
PageAnswer get(const QUrl &url, const QByteArray &range = {})
{
    // The manager is declared before the reply so that it is destroyed after it: the reply is a
    // child of the manager, and the unique_ptr must delete it while the manager still exists. This
    // request goes around the app's client and carries no token, so what it can fetch is open to
    // whoever holds the address.
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    // Qt 6 follows redirects by default. The browser sign-in ends in a redirect to the app's own
    // URL scheme, which a network manager cannot fetch, so the redirect has to come back as it is
    // for the test to read its status and Location.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!range.isEmpty()) {
        request.setRawHeader("Range", range);
    }
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    // The reply's signals arrive through the event loop, which does not run between sending the
    // request and this line, so the spy cannot come too late. The wait runs that loop, for ten
    // seconds at the longest.
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    finished.wait(10000);
    return PageAnswer { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
        reply->rawHeader("Location"), reply->rawHeader("Content-Range"), reply->rawHeader("Accept-Ranges") };
}

// Two segments that hold three sentences, so a summary with three bullets shows that the text is
// split by sentence and not by segment. The small first letter makes the capital in the title and
// summary visible as the service's work. The second segment ends at 6100, which is the duration
// the tests send with it.
const QList<RecordingTranscriptSegment> spokenSegments {
    { u"remember to buy oat milk and lemons."_s, 0, 2400, u"0"_s },
    { u"Call the printer about the proofs. Then book the train."_s, 2400, 6100, u"0"_s },
};

QJsonArray segmentsJSON(const QList<RecordingTranscriptSegment> &segments)
{
    QJsonArray array;
    for (const RecordingTranscriptSegment &segment : segments) {
        array.append(segment.toJSON());
    }
    return array;
}

// The descriptions of the note's added notes, which the app shows in its Notes tab.
QStringList addedNotesOf(const RecordingDetail &detail)
{
    // A note without an attachment list counts as one with an empty list, and an added note
    // without a description still gives an entry, an empty string. The size of the result is
    // therefore the number of added notes, and comparing it with a list of one also rules out a
    // duplicate.
    QStringList notes;
    for (const AttachmentAPI &attachment : detail.attachments.value_or(QList<AttachmentAPI>())) {
        if (attachment.type == AttachmentType::added_note) {
            notes.append(attachment.description.value_or(QString()));
        }
    }
    return notes;
}

// A note recorded the way the app records one when the service was reachable at the start: a blank
// recording filled with the transcript and the audio; `transcriptCompletion` and `uploadCompletion`
// are the bodies that end each of the two steps. Returns once the note is processed.
QString recordIntoBlankRecording(
    DevServiceFixture &local, const QJsonObject &transcriptCompletion, const QJsonObject &uploadCompletion)
{
    // The steps depend on each other: the blank recording gives the id that the later paths are
    // built from, the upload request gives the address for the file, and the file must be there
    // before the upload is declared complete.
    auto &client = *local.client;
    const auto blank = waitForTask(client.request<BlankRecordingResponse>(u"/recordings/new-blank"_s, HTTPMethod::post,
        QJsonObject { { u"device_info"_s, u"{}"_s }, { u"recording_type"_s, 1 } }, false));
    const QString path = u"/recordings/"_s + blank.recording.id;
    // This one request does two things: it hands over the transcript segments and gets the address
    // the audio goes to. The title and summary are later made from these segments, since the
    // uploaded bytes are only the word "audio" and hold no speech.
    const auto target = waitForTask(client.request<UploadAudioURLResponse>(path + u"/upload-audio"_s, HTTPMethod::post,
        QJsonObject { { u"duration"_s, 6100 }, { u"transcript_segments"_s, segmentsJSON(spokenSegments) },
            { u"transcription_type"_s, u"real-time"_s } }));
    waitForTask(client.request<RecordingService::EmptyResponse>(
        path + u"/complete/transcript"_s, HTTPMethod::post, transcriptCompletion));
    waitForTask(client.uploadToS3(
        target.url, writeFile(local.folder.filePath(u"blank.m4a"_s), "audio"), u"audio/m4a"_s, false));
    // A spy records only what is emitted after it was made, so it is set up before the request
    // that completes the upload and lets processing begin. Made after that request, it could miss
    // the signal of a note that is processed quickly.
    QSignalSpy finished(local.service.get(), &devservice::DevService::processingFinished);
    waitForTask(client.request<RecordingService::EmptyResponse>(
        path + u"/complete/upload"_s, HTTPMethod::post, uploadCompletion));
    finished.wait(10000);
    return blank.recording.id;
}

// A note recorded while the service could not be reached at the start: created whole from an
// uploaded file with the form's `note`. Returns once the note is processed.
QString recordAsNewRecording(DevServiceFixture &local, const QString &note)
{
    auto &client = *local.client;
    // The answer holds both the address to upload to and an upload id. The file is sent first, and
    // the id in the form below then tells the service which uploaded file the new recording is
    // made from.
    const auto signedURL = waitForTask(client.request<SignedUrlResponse>(
        u"/recordings/signed-url?duration=4000&file_extension=m4a"_s, HTTPMethod::get));
    waitForTask(client.uploadToS3(
        signedURL.url, writeFile(local.folder.filePath(u"new.m4a"_s), "audio"), u"audio/m4a"_s, false));
    QSignalSpy finished(local.service.get(), &devservice::DevService::processingFinished);
    // Form fields are text, so the numbers travel as strings here, unlike in the JSON bodies of
    // the blank recording. The note field is sent even when the text is empty, and the service has
    // to treat that as no notes. Type 1 matters to the test that toggles it to 2.
    const FormFields fields { { u"upload_id"_s, signedURL.upload_id }, { u"recording_identifier"_s, u"ID-1"_s },
        { u"duration"_s, u"4000"_s }, { u"recorded_at"_s, u"1700000000000"_s }, { u"device_info"_s, u"{}"_s },
        { u"recording_type"_s, u"1"_s }, { u"note"_s, note } };
    const auto created = waitForTask(client.uploadFormData<CreateRecordingResponse>(u"/recordings/new"_s, fields));
    finished.wait(10000);
    return created.recording.id;
}

// The file's inode, which a file removed and made anew does not keep; nothing when there is no file.
std::optional<ino_t> inodeOf(const QString &path)
{
    // The word struct is needed because the function stat has the same name as the type. Any
    // failure of the call gives nothing, not only a missing file, so a caller that compares two
    // results must first make sure that both hold a value: two empty ones compare equal.
    struct stat status { };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return std::nullopt;
    }
    return status.st_ino;
}

// Two lines, so that the comparisons also show that the line break comes through the form field,
// the JSON bodies and the database unchanged.
const QString meetingNotes = u"- Follow up with finance\n- Send the slides"_s;

} // namespace

// Qt Test calls the private slots as tests; one whose name ends in _data fills the table for the
// slot of the same name, which then runs once for each row. Tests that talk to the service build
// their own fixture, so accounts, notes and printed lines do not pass from one test or row to the
// next. The class is declared in a source file, which is why the generated .moc is included at the
// end.
class DevServiceRoutesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Follows an account from an unknown address to a second sign-in. Registering gives a token at
    // once, but an unverified one; asking for the code and sending it back use the same path, told
    // apart by whether the body has an otp.
    void signUpWaitsForTheCodePrintedInTheConsole()
    {
        DevServiceFixture local;
        auto &client = *local.client;
        const QJsonObject address { { u"email"_s, u"ada@example.org"_s } };
        QVERIFY(
            !waitForTask(client.request<CheckEmailResponse>(u"/auth/check-email"_s, HTTPMethod::post, address)).exists);
        const QJsonObject registration { { u"name"_s, u"Ada"_s }, { u"email"_s, u"ada@example.org"_s },
            { u"password"_s, u"pw-1"_s }, { u"source"_s, u"ios"_s }, { u"signup-version"_s, u"v2"_s } };
        const auto signedUp
            = waitForTask(client.request<EmailAuthResponse>(u"/auth/register"_s, HTTPMethod::post, registration));
        QCOMPARE(signedUp.user.email, u"ada@example.org"_s);
        QCOMPARE(signedUp.user.isEmailVerified, std::optional(false));
        local.token = signedUp.authorisation.token;

        // Until the code comes back the token opens nothing but the code step.
        const auto early = apiFailure(client.requestList<QList<RecordingDetail>>(u"/recordings/all"_s));
        QVERIFY(early);
        QCOMPARE(early->message(), u"Enter the code sent to your e-mail first."_s);

        // Registration alone prints no code; only the request for one does. Checking this first
        // makes sure that the code read afterwards is the answer to that request.
        QVERIFY(!local.codeFor(u"ada@example.org"_s));
        const auto sent = waitForTask(client.request<VerifyEmailResponse>(u"/auth/verify-email"_s, HTTPMethod::post));
        QCOMPARE(sent.otpGenerated, std::optional(true));
        const std::optional<QString> code = local.codeFor(u"ada@example.org"_s);
        QVERIFY(code);
        QVERIFY(QRegularExpression(u"\\A[0-9]{6}\\z"_s).match(*code).hasMatch());

        // A fixed wrong code could by chance be the right one, so a second value stands ready: if
        // 000000 was printed, 000001 is sent, otherwise 000000. The failed try does not use up the
        // code, since the right one is accepted straight after it.
        const QString wrong = *code == u"000000"_s ? u"000001"_s : u"000000"_s;
        const auto refused = apiFailure(client.request<VerifyEmailResponse>(
            u"/auth/verify-email"_s, HTTPMethod::post, QJsonObject { { u"otp"_s, wrong } }));
        QVERIFY(refused);
        QCOMPARE(refused->message(), u"The code is invalid or has expired."_s);

        waitForTask(client.request<VerifyEmailResponse>(
            u"/auth/verify-email"_s, HTTPMethod::post, QJsonObject { { u"otp"_s, *code } }));
        const User me = waitForTask(client.request<User>(u"/auth/me"_s, HTTPMethod::get));
        QCOMPARE(me.email, u"ada@example.org"_s);
        QCOMPARE(me.isEmailVerified, std::optional(true));
        QCOMPARE(waitForTask(client.requestList<QList<RecordingDetail>>(u"/recordings/all"_s)).size(), 0);
        // Nothing the service prints carries the token.
        for (const QString &line : local.console) {
            QVERIFY(!line.contains(signedUp.authorisation.token));
        }

        // The token stays set in the fixture until the reset further down, so the next request is
        // refused because the service has ended the session, and not because the request came
        // without a token.
        waitForTask(client.request<RecordingService::EmptyResponse>(u"/auth/logout"_s, HTTPMethod::post));
        const auto afterLogout = apiFailure(client.request<User>(u"/auth/me"_s, HTTPMethod::get));
        QVERIFY(afterLogout);
        QCOMPARE(afterLogout->kind(), APIError::Kind::unauthorized);

        local.token.reset();
        QVERIFY(
            waitForTask(client.request<CheckEmailResponse>(u"/auth/check-email"_s, HTTPMethod::post, address)).exists);
        const auto badPassword = apiFailure(client.request<EmailAuthResponse>(u"/auth/login"_s, HTTPMethod::post,
            QJsonObject { { u"email"_s, u"ada@example.org"_s }, { u"password"_s, u"nope"_s } }));
        QVERIFY(badPassword);
        QCOMPARE(badPassword->message(), u"These credentials do not match our records."_s);
        // The address is matched without regard to case, so ADA@ finds the account made as ada@.
        // Verification belongs to the session and not to the account: this account has confirmed a
        // code before, yet a new sign-in with the password starts unverified again.
        const auto signedIn = waitForTask(client.request<EmailAuthResponse>(u"/auth/login"_s, HTTPMethod::post,
            QJsonObject { { u"email"_s, u"ADA@example.org"_s }, { u"password"_s, u"pw-1"_s } }));
        QCOMPARE(signedIn.user.id, me.id);
        QCOMPARE(signedIn.user.isEmailVerified, std::optional(false));
    }

    // Walks the three pages of the browser sign-in as a browser would: the landing page, the page
    // that prints a code and holds a session value, and the check that redirects to the app. The
    // state must come back to the app exactly as it was given, since that is how an app recognises
    // the answer to its own request.
    void browserSignInRedirectsToTheAppWithTokenAndState()
    {
        DevServiceFixture local;
        const QUrl root = local.service->webAppURL();
        // The state is st+1, written with %2B because a bare plus in a query is often read as a
        // space. Finding "st+1" in the page shows that the service decodes the value once and does
        // not turn the plus into a space.
        const PageAnswer landing = get(root.resolved(QUrl(u"/login?redirect=desktop&state=st%2B1"_s)));
        QCOMPARE(landing.status, 200);
        QVERIFY(landing.body.contains("value=\"st+1\""));

        const PageAnswer codePage = get(root.resolved(QUrl(u"/login/code?email=grace%40example.org&state=st%2B1"_s)));
        QCOMPARE(codePage.status, 200);
        const std::optional<QString> code = local.codeFor(u"grace@example.org"_s);
        QVERIFY(code);
        // The code alone is not enough to sign in: the page carries a session value in
        // hexadecimal, and the check wants both. The test takes it from the HTML, where a browser
        // would send it along with the form.
        const auto session
            = QRegularExpression(u"name=\"session\" value=\"([0-9a-f]+)\""_s).match(QString::fromUtf8(codePage.body));
        QVERIFY(session.hasMatch());

        QUrl verify = root.resolved(QUrl(u"/login/verify"_s));
        const QString wrong = *code == u"000000"_s ? u"000001"_s : u"000000"_s;
        // QUrlQuery leaves a plus sign as it is, so here the service receives a bare plus where
        // the two addresses above sent %2B. The callback must still return st+1, which would fail
        // if the service read the plus as a space.
        verify.setQuery(
            QUrlQuery { { u"session"_s, session.captured(1) }, { u"code"_s, wrong }, { u"state"_s, u"st+1"_s } });
        const PageAnswer refused = get(verify);
        QCOMPARE(refused.status, 422);
        QVERIFY(refused.location.isEmpty());

        verify.setQuery(
            QUrlQuery { { u"session"_s, session.captured(1) }, { u"code"_s, *code }, { u"state"_s, u"st+1"_s } });
        const PageAnswer redirect = get(verify);
        QCOMPARE(redirect.status, 302);
        const QUrl callback(QString::fromLatin1(redirect.location));
        QCOMPARE(callback.scheme(), u"kestrelune"_s);
        QCOMPARE(callback.host(), u"callback"_s);
        const QUrlQuery query(callback);
        QCOMPARE(query.queryItemValue(u"state"_s, QUrl::FullyDecoded), u"st+1"_s);
        // The token from the callback is used as it stands. No further code is asked for, because
        // the code was already given in the browser, so the account counts as verified at once;
        // this differs from a sign-in with a password.
        local.token = query.queryItemValue(u"token"_s, QUrl::FullyDecoded);
        const User me = waitForTask(local.client->request<User>(u"/auth/me"_s, HTTPMethod::get));
        QCOMPARE(me.email, u"grace@example.org"_s);
        QCOMPARE(me.isEmailVerified, std::optional(true));

        // The same code does not sign in twice.
        QCOMPARE(get(verify).status, 422);
    }

    void updateFeedListsNoRelease()
    {
        DevServiceFixture local;
        const PageAnswer feed = get(local.service->webAppURL().resolved(QUrl(u"/appcast.xml"_s)));
        QCOMPARE(feed.status, 200);
        // The feed is read to its end instead of being searched as text, so it also has to be
        // well-formed. The reader reports the end after an error too, and only the check of
        // hasError tells a broken feed from a finished one. A channel without an item is a valid
        // feed that offers no update.
        QXmlStreamReader reader(feed.body);
        QStringList elements;
        while (!reader.atEnd()) {
            if (reader.readNext() == QXmlStreamReader::StartElement) {
                elements.append(reader.name().toString());
            }
        }
        QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
        QVERIFY(elements.contains(u"channel"_s));
        QVERIFY(!elements.contains(u"item"_s));
    }

    // Takes the blank recording's road step by step, with checks in between that the helper leaves
    // out, and then reads the finished note in each way the app does: alone, in a page, in the
    // full list and as an audio download.
    void uploadedRecordingIsProcessedToAFinishedNoteWithTitleAndSummary()
    {
        DevServiceFixture local;
        local.signIn(u"ada@example.org"_s);
        auto &client = *local.client;
        const QJsonObject blankBody { { u"device_info"_s, u"{}"_s }, { u"recording_type"_s, 1 } };
        const auto blank = waitForTask(
            client.request<BlankRecordingResponse>(u"/recordings/new-blank"_s, HTTPMethod::post, blankBody, false));
        const QString id = blank.recording.id;
        QVERIFY(!id.isEmpty());

        const QJsonObject uploadBody { { u"duration"_s, 6100 },
            { u"transcript_segments"_s, segmentsJSON(spokenSegments) }, { u"transcription_type"_s, u"real-time"_s } };
        const auto target = waitForTask(client.request<UploadAudioURLResponse>(
            u"/recordings/"_s + id + u"/upload-audio"_s, HTTPMethod::post, uploadBody));
        waitForTask(client.request<RecordingService::EmptyResponse>(
            u"/recordings/"_s + id + u"/complete/transcript"_s, HTTPMethod::post));
        // The service does not need real audio, since the text comes from the segments. The bytes
        // are chosen to be recognisable, because the download at the end must return exactly
        // these.
        const QByteArray audio("not really m4a, but bytes all the same");
        waitForTask(client.uploadToS3(
            target.url, writeFile(local.folder.filePath(u"audio.m4a"_s), audio), u"audio/m4a"_s, false));

        QSignalSpy finished(local.service.get(), &devservice::DevService::processingFinished);
        waitForTask(client.request<RecordingService::EmptyResponse>(
            u"/recordings/"_s + id + u"/complete/upload"_s, HTTPMethod::post, QJsonObject { { u"duration"_s, 6100 } }));
        QVERIFY(finished.wait(10000));
        // The outcome is kept in two places that must agree: the realtime database holds the
        // status as a number, which the app can follow while it waits, and the note itself holds
        // the same number as a string, checked below.
        QCOMPARE(local.service->realtimeDatabase().value(u"/processStatuses/recording/"_s + id),
            QJsonValue(qint64(rawValue(FirebaseRecordingStatus::processCompleted))));

        const auto detail = waitForTask(client.request<RecordingDetail>(u"/recordings/"_s + id, HTTPMethod::get));
        // The title is the first six words of the transcript with a capital at the start:
        // remember, to, buy, oat, milk, and. The seventh word, lemons, is cut off. The transcript
        // itself keeps its small first letter.
        QCOMPARE(detail.title, std::optional(u"Remember to buy oat milk and"_s));
        QCOMPARE(detail.transcript,
            std::optional(
                u"remember to buy oat milk and lemons. Call the printer about the proofs. Then book the train."_s));
        QCOMPARE(detail.is_processed, std::optional(true));
        QCOMPARE(detail.status, std::optional(QString::number(rawValue(FirebaseRecordingStatus::processCompleted))));
        QCOMPARE(detail.duration, 6100.0);
        QVERIFY(detail.creations && detail.creations->size() == 1);
        const AICreationResponse &summary = detail.creations->front();
        QCOMPARE(summary.type, u"team-summary"_s);
        QVERIFY(summary.content.data.text());
        QCOMPARE(*summary.content.data.text(),
            u"- Remember to buy oat milk and lemons.\n- Call the printer about the proofs.\n- Then book the train."_s);

        // The last argument selects the recording type. The note was made with type 1, so the page
        // for type 1 holds it and the page for type 2 is empty.
        const auto page = waitForTask(client.request<PaginatedRecordingsResponse>(
            APIClientProtocol::recordingsPath(1, std::nullopt, 1), HTTPMethod::get));
        QCOMPARE(page.data.size(), 1);
        QCOMPARE(page.data.front().id, id);
        QCOMPARE(waitForTask(client.request<PaginatedRecordingsResponse>(
                                 APIClientProtocol::recordingsPath(1, std::nullopt, 2), HTTPMethod::get))
                     .data.size(),
            0);
        // The full list carries complete notes, equal to the single one field by field, so the app
        // can show a note from the list without fetching it again.
        QCOMPARE(waitForTask(client.requestList<QList<RecordingDetail>>(u"/recordings/all"_s)), QList { detail });

        const auto download = waitForTask(
            client.request<SignedUrlResponse>(u"/recordings/"_s + id + u"/signed-url"_s, HTTPMethod::get));
        // The download address works without a token because it carries its own key in the query.
        // Replacing the query with another key gives 403 for the same path, so the path alone
        // opens nothing.
        QCOMPARE(get(QUrl(download.url)).body, audio);
        QUrl forged(download.url);
        forged.setQuery(QUrlQuery { { u"key"_s, u"guess"_s } });
        QCOMPARE(get(forged).status, 403);
    }

    // A note's audio is served as a file server serves a file: whole, or the byte range asked for, so
    // that a player can move within it.
    void audioIsServedInByteRanges_data()
    {
        // The file is the five bytes of "audio", at offsets 0 to 4. Both ends of a range are
        // included, so 1-3 gives the three bytes "udi". A range counted from the end, such as -2,
        // gives the last two bytes, offsets 3 and 4, and an end past the file is moved back to 4.
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentRange");
        QTest::newRow("whole") << QByteArray() << 200 << QByteArray("audio") << QByteArray();
        QTest::newRow("from and to") << QByteArray("bytes=1-3") << 206 << QByteArray("udi")
                                     << QByteArray("bytes 1-3/5");
        QTest::newRow("from on") << QByteArray("bytes=2-") << 206 << QByteArray("dio") << QByteArray("bytes 2-4/5");
        QTest::newRow("the last bytes") << QByteArray("bytes=-2") << 206 << QByteArray("io")
                                        << QByteArray("bytes 3-4/5");
        QTest::newRow("past the end, cut to it")
            << QByteArray("bytes=3-99") << 206 << QByteArray("io") << QByteArray("bytes 3-4/5");
        QTest::newRow("the first byte") << QByteArray("bytes=0-0") << 206 << QByteArray("a")
                                        << QByteArray("bytes 0-0/5");
        // A range that starts at the length of the file, or asks for the last zero bytes, selects
        // nothing. That is answered with 416 and an empty body, and the Content-Range gives only
        // the size, 5, so a player can ask again within it.
        QTest::newRow("beyond the end") << QByteArray("bytes=5-") << 416 << QByteArray() << QByteArray("bytes */5");
        QTest::newRow("no bytes") << QByteArray("bytes=-0") << 416 << QByteArray() << QByteArray("bytes */5");
        // Range fields that the service does not act on are ignored, not refused: several ranges,
        // a unit other than bytes, or an end before the start. The answer is then the same as
        // without the field, status 200 with the whole file and no Content-Range.
        QTest::newRow("several ranges, the whole file")
            << QByteArray("bytes=0-1,3-4") << 200 << QByteArray("audio") << QByteArray();
        QTest::newRow("another unit, the whole file")
            << QByteArray("items=0-1") << 200 << QByteArray("audio") << QByteArray();
        QTest::newRow("backwards, the whole file")
            << QByteArray("bytes=3-1") << 200 << QByteArray("audio") << QByteArray();
    }

    void audioIsServedInByteRanges()
    {
        QFETCH(QByteArray, range);
        DevServiceFixture local;
        local.signIn(u"ada@example.org"_s);
        // Both completion bodies are empty here, which shows that the service needs neither the
        // duration nor a note in them to finish the recording.
        const QString id = recordIntoBlankRecording(local, {}, {});
        const auto download = waitForTask(
            local.client->request<SignedUrlResponse>(u"/recordings/"_s + id + u"/signed-url"_s, HTTPMethod::get));
        const PageAnswer answer = get(QUrl(download.url), range);
        QTEST(answer.status, "status");
        QTEST(answer.body, "body");
        QTEST(answer.contentRange, "contentRange");
        // The header is expected in every row, also with the whole file and with 416, since a
        // player learns from it that it may ask for ranges at all.
        QCOMPARE(answer.acceptRanges, QByteArray("bytes"));
        QUrl forged(download.url);
        forged.setQuery(QUrlQuery { { u"key"_s, u"guess"_s } });
        // The key is checked before the range. Even the row that asks from offset 5 on, which
        // gives 416 with the right key, gets 403 here, so the size of the file is not told without
        // the key.
        QCOMPARE(get(forged, range).status, 403);
    }

    // Covers the road of a recording created whole: get an address and an id, upload the file,
    // then send the form. The form differs from the helper's in its type and in having a title,
    // which processing must not replace with one made by itself.
    void newRecordingFromASignedUploadIsCreatedAndProcessed()
    {
        DevServiceFixture local;
        local.signIn(u"ada@example.org"_s);
        auto &client = *local.client;
        const auto signedURL = waitForTask(client.request<SignedUrlResponse>(
            u"/recordings/signed-url?duration=4000&file_extension=m4a"_s, HTTPMethod::get));
        QVERIFY(!signedURL.upload_id.isEmpty());
        waitForTask(client.uploadToS3(
            signedURL.url, writeFile(local.folder.filePath(u"new.m4a"_s), "audio"), u"audio/m4a"_s, false));

        QSignalSpy finished(local.service.get(), &devservice::DevService::processingFinished);
        const FormFields fields { { u"upload_id"_s, signedURL.upload_id }, { u"recording_identifier"_s, u"ID-1"_s },
            { u"duration"_s, u"4000"_s }, { u"recorded_at"_s, u"1700000000000"_s }, { u"device_info"_s, u"{}"_s },
            { u"recording_type"_s, u"2"_s }, { u"note"_s, QString() }, { u"title"_s, u"Standup"_s } };
        const auto created = waitForTask(client.uploadFormData<CreateRecordingResponse>(u"/recordings/new"_s, fields));
        QCOMPARE(created.recording_identifier, std::optional(u"ID-1"_s));
        // Type and duration were sent as text and come back as numbers, so the service has
        // converted them. The identifier the app chose is returned beside the id of the service,
        // which lets the app match the answer to its own local recording.
        QCOMPARE(created.recording.recording_type, qint64(2));
        QCOMPARE(created.recording.duration, qint64(4000));
        QVERIFY(finished.wait(10000));
        const auto detail
            = waitForTask(client.request<RecordingDetail>(u"/recordings/"_s + created.recording.id, HTTPMethod::get));
        // A title the user gave stays.
        QCOMPARE(detail.title, std::optional(u"Standup"_s));
        QCOMPARE(detail.is_processed, std::optional(true));

        // An upload id that the service did not give out is refused with a message, and no
        // recording is made from it.
        const auto reused = apiFailure(client.uploadFormData<CreateRecordingResponse>(
            u"/recordings/new"_s, FormFields { { u"upload_id"_s, u"unknown"_s }, { u"duration"_s, u"1"_s } }));
        QVERIFY(reused);
        QCOMPARE(reused->message(), u"The upload id is invalid."_s);
    }

    // Notes taken while recording travel with the recording's upload; whichever road it takes, they
    // become the finished note's added note, and stay through a type change, the lists and a restart.
    void notesTakenWhileRecordingBecomeTheNotesNotes_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("new recording") << u"new"_s;
        QTest::newRow("blank recording, with its transcript") << u"transcript"_s;
        QTest::newRow("blank recording, with its audio") << u"upload"_s;
    }

    void notesTakenWhileRecordingBecomeTheNotesNotes()
    {
        QFETCH(QString, road);
        DevServiceFixture local;
        local.signIn(u"ada@example.org"_s);
        auto &client = *local.client;
        // Both bodies carry the duration, so they differ only in the note. On the transcript road
        // the later upload completion has no note, and the one already stored must survive it; on
        // the upload road it is the other way round, and the note comes with the last request.
        const QJsonObject withNotes { { u"note"_s, meetingNotes }, { u"duration"_s, 6100 } };
        const QJsonObject without { { u"duration"_s, 6100 } };
        const QString id = road == u"new"_s
            ? recordAsNewRecording(local, meetingNotes)
            : recordIntoBlankRecording(
                local, road == u"transcript"_s ? withNotes : without, road == u"upload"_s ? withNotes : without);
        const QString path = u"/recordings/"_s + id;

        const auto finished = waitForTask(client.request<RecordingDetail>(path, HTTPMethod::get));
        QCOMPARE(finished.is_processed, std::optional(true));
        QCOMPARE(addedNotesOf(finished), QStringList { meetingNotes });
        QCOMPARE(finished.attachments->front().recording_id, std::optional(id));

        // Both helpers record with type 1, so the toggle leads to 2. The added note is an
        // attachment of the note and has to stay there when the type changes.
        waitForTask(client.request<RecordingService::EmptyResponse>(path + u"/toggle-type"_s, HTTPMethod::patch));
        const auto meeting = waitForTask(client.request<RecordingDetail>(path, HTTPMethod::get));
        QCOMPARE(meeting.recording_type, std::optional<qint64>(2));
        QCOMPARE(addedNotesOf(meeting), QStringList { meetingNotes });

        const auto page = waitForTask(client.request<PaginatedRecordingsResponse>(
            APIClientProtocol::recordingsPath(1, std::nullopt, std::nullopt), HTTPMethod::get));
        QCOMPARE(page.data.size(), 1);
        QCOMPARE(addedNotesOf(page.data.front()), QStringList { meetingNotes });
        // The reference `client` belongs to the time before the restart, so the request after it
        // goes through local.client. There is no new sign-in: the token from before is still
        // accepted, and the added note is read from what the service kept in its folder.
        local.restart();
        const auto all = waitForTask(local.client->requestList<QList<RecordingDetail>>(u"/recordings/all"_s));
        QCOMPARE(all.size(), 1);
        QCOMPARE(addedNotesOf(all.front()), QStringList { meetingNotes });
    }

    // The Notes tab saves the whole text: it replaces the note's added note, and an empty text removes
    // it. A recording without notes (the form's field is sent all the same) gets none.
    void editedNotesReplaceTheAddedNoteAndEmptyOnesRemoveIt()
    {
        DevServiceFixture local;
        local.signIn(u"ada@example.org"_s);
        auto &client = *local.client;
        const QString path = u"/recordings/"_s + recordAsNewRecording(local, QString());
        // The form sent an empty note field, and the result is a note with no attachment of that
        // kind, not one with an empty description; the latter would show up here as a list with
        // one empty string.
        QCOMPARE(addedNotesOf(waitForTask(client.request<RecordingDetail>(path, HTTPMethod::get))), QStringList());

        const auto written = waitForTask(
            client.request<RecordingDetail>(path, HTTPMethod::patch, QJsonObject { { u"note"_s, meetingNotes } }));
        QCOMPARE(addedNotesOf(written), QStringList { meetingNotes });
        const auto edited = waitForTask(client.request<RecordingDetail>(
            path, HTTPMethod::patch, QJsonObject { { u"note"_s, u"- Book the room"_s } }));
        QCOMPARE(addedNotesOf(edited), QStringList { u"- Book the room"_s });
        // The id of the attachment stays the same, so the new text is written into the existing
        // added note. Removing it and adding another would give the same text but a different id.
        QCOMPARE(edited.attachments->front().id, written.attachments->front().id);
        // A body without a note field leaves the added note alone, while a note field with empty
        // text removes it, as the next request shows. The service must therefore tell a missing
        // field from an empty one.
        const auto renamed = waitForTask(
            client.request<RecordingDetail>(path, HTTPMethod::patch, QJsonObject { { u"title"_s, u"Standup"_s } }));
        QCOMPARE(addedNotesOf(renamed), QStringList { u"- Book the room"_s });
        const auto cleared = waitForTask(
            client.request<RecordingDetail>(path, HTTPMethod::patch, QJsonObject { { u"note"_s, QString() } }));
        QCOMPARE(addedNotesOf(cleared), QStringList());
        QCOMPARE(addedNotesOf(waitForTask(client.request<RecordingDetail>(path, HTTPMethod::get))), QStringList());
    }

    void regenerationRemakesTitleAndSummaryFromTheTranscript()
    {
        DevServiceFixture local;
        local.signIn(u"ada@example.org"_s);
        auto &client = *local.client;
        // No audio is uploaded in this test. The transcript is written directly into the blank
        // recording, and the title request below works from that text alone.
        const auto blank = waitForTask(client.request<BlankRecordingResponse>(
            u"/recordings/new-blank"_s, HTTPMethod::post, QJsonObject { { u"recording_type"_s, 1 } }, false));
        const QString path = u"/recordings/"_s + blank.recording.id;
        waitForTask(client.request<RecordingDetail>(
            path, HTTPMethod::patch, QJsonObject { { u"transcript"_s, u"First draft. Second line."_s } }));
        // One request makes both the title and the first summary, and it is done when the answer
        // arrives: the status can be read on the next line without waiting. The title is "First
        // draft", since it ends with the first sentence and loses the full stop.
        waitForTask(client.request<RecordingService::EmptyResponse>(path + u"/title"_s, HTTPMethod::patch));
        QCOMPARE(local.service->realtimeDatabase().value(u"/processStatuses/recording/"_s + blank.recording.id),
            QJsonValue(qint64(rawValue(FirebaseRecordingStatus::titleGenerated))));
        const auto titled = waitForTask(client.request<RecordingDetail>(path, HTTPMethod::get));
        QCOMPARE(titled.title, std::optional(u"First draft"_s));
        QVERIFY(titled.creations && titled.creations->size() == 1);
        const qint64 summaryId = titled.creations->front().id;

        waitForTask(client.request<RecordingDetail>(
            path, HTTPMethod::patch, QJsonObject { { u"transcript"_s, u"Better words. Fewer lines."_s } }));
        // The summary's regeneration as the note screen follows it: the creation's node goes from
        // started to finished, and the app's wait ends.
        RealtimeDatabaseConfiguration database;
        database.databaseURL = local.service->realtimeDatabaseURL();
        CreationService creations(
            local.client, std::make_shared<FirebaseManager>(std::make_shared<RealtimeDatabase>(database)));
        const QString node = u"/processStatuses/aicreate/"_s + QString::number(summaryId);
        // The callback writes into this list by reference, so it must outlive the following task.
        // The guard below is declared after the list, the service and the task and is therefore
        // run first when the test ends. A failed check returns from the test early, and the guard
        // then still cancels the task before the list is gone.
        QList<AICreationStatus> statuses;
        CancellationToken giveUp;
        auto following = creations.monitorAICreationStatus(
            summaryId, [&statuses](AICreationStatus status) { statuses.append(status); }, giveUp);
        const auto stopFollowing = qScopeGuard([&giveUp] { giveUp.cancel(); });
        // The regeneration may start only once the app is listening on the node. Otherwise the
        // status could pass through started before anyone hears it, and the comparison below,
        // which wants both values in order, would fail.
        QTRY_VERIFY(local.service->realtimeDatabase().listenerPaths().contains(node));
        waitForTask(creations.regenerateCreation(summaryId));
        // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
        // comma inside the braces. The comparison is repeated while events are handled, until both
        // statuses have arrived or its time runs out.
        QTRY_COMPARE(statuses, (QList<AICreationStatus> { AICreationStatus::started, AICreationStatus::finished }));
        waitForTask(std::move(following));
        // The node is cleared once the work is over, so a later regeneration of the same summary
        // does not begin with the finished status of this one.
        QTRY_VERIFY(local.service->realtimeDatabase().value(node).isNull());
        const auto regenerated = waitForTask(client.request<RecordingDetail>(path, HTTPMethod::get));
        // The summary is made again under its id; the title stays until it is asked for.
        QCOMPARE(regenerated.title, std::optional(u"First draft"_s));
        QCOMPARE(regenerated.creations->front().id, summaryId);
        QCOMPARE(regenerated.creations->front().markdown_content, std::optional(u"- Better words.\n- Fewer lines."_s));
        // Id 1 is not the id of this summary, and the service refuses to regenerate it instead of
        // answering as if it had.
        QVERIFY(apiFailure(
            client.request<RecordingService::EmptyResponse>(u"/ai-create/1/regenerate"_s, HTTPMethod::post)));
    }

    void editedSummaryReplacesTheGeneratedOneForItsOwnerOnly()
    {
        DevServiceFixture local;
        local.signIn(u"ada@example.org"_s);
        auto &client = *local.client;
        const auto blank = waitForTask(client.request<BlankRecordingResponse>(
            u"/recordings/new-blank"_s, HTTPMethod::post, QJsonObject { { u"recording_type"_s, 2 } }, false));
        const QString path = u"/recordings/"_s + blank.recording.id;
        waitForTask(client.request<RecordingDetail>(
            path, HTTPMethod::patch, QJsonObject { { u"transcript"_s, u"First draft. Second line."_s } }));
        waitForTask(client.request<RecordingService::EmptyResponse>(path + u"/title"_s, HTTPMethod::patch));
        // The title request is what creates the summary, so its id can be read only after that
        // request. Editing addresses the summary by this id, and the body names the recording as
        // well.
        const qint64 summaryId
            = waitForTask(client.request<RecordingDetail>(path, HTTPMethod::get)).creations->front().id;
        const QString summaryPath = u"/ai-create/"_s + QString::number(summaryId);
        const QJsonObject edit { { u"recording_id"_s, blank.recording.id }, { u"content"_s, u"- Edited by hand."_s },
            { u"tags"_s, QJsonArray() }, { u"title"_s, u"First draft"_s } };

        waitForTask(client.request<RecordingService::EmptyResponse>(summaryPath, HTTPMethod::post, edit));
        const auto edited = waitForTask(client.request<RecordingDetail>(path, HTTPMethod::get));
        QCOMPARE(edited.creations->front().id, summaryId);
        // The text of a summary is given twice in the answer, as markdown and as the content's
        // data. An edit has to reach both, or the app would show different text depending on which
        // one it reads.
        QCOMPARE(edited.creations->front().markdown_content, std::optional(u"- Edited by hand."_s));
        QCOMPARE(*edited.creations->front().content.data.text(), u"- Edited by hand."_s);
        // Content of only blanks is refused, so an edit cannot leave a summary without text.
        QVERIFY(apiFailure(client.request<RecordingService::EmptyResponse>(
            summaryPath, HTTPMethod::post, QJsonObject { { u"content"_s, u" "_s } })));
        QVERIFY(apiFailure(client.request<RecordingService::EmptyResponse>(u"/ai-create/1"_s, HTTPMethod::post, edit)));

        // Signing in as another account replaces the fixture's token while path and body stay the
        // same. The request that worked above now fails, so the account is the only thing that can
        // have made the difference.
        local.signIn(u"bob@example.org"_s);
        QVERIFY(apiFailure(client.request<RecordingService::EmptyResponse>(summaryPath, HTTPMethod::post, edit)));
    }

    void noteCallsReachOnlyTheOwnersNotes()
    {
        DevServiceFixture local;
        local.signIn(u"ada@example.org"_s);
        auto &client = *local.client;
        const auto blank = waitForTask(client.request<BlankRecordingResponse>(
            u"/recordings/new-blank"_s, HTTPMethod::post, QJsonObject { { u"recording_type"_s, 1 } }, false));
        const QString path = u"/recordings/"_s + blank.recording.id;

        const auto renamed = waitForTask(
            client.request<RecordingDetail>(path, HTTPMethod::patch, QJsonObject { { u"title"_s, u"Groceries"_s } }));
        QCOMPARE(renamed.title, std::optional(u"Groceries"_s));
        waitForTask(client.request<RecordingService::EmptyResponse>(path + u"/toggle-type"_s, HTTPMethod::patch));
        QCOMPARE(waitForTask(client.request<RecordingDetail>(path, HTTPMethod::get)).recording_type,
            std::optional<qint64>(2));
        const auto published
            = waitForTask(client.request<RecordingService::TogglePublicShareResponse>(path + u"/public"_s,
                HTTPMethod::patch, QJsonObject { { u"status"_s, u"publish"_s }, { u"include_audio_public"_s, true } }));
        QCOMPARE(published.recording.is_published, std::optional<qint64>(1));
        QVERIFY(published.recording.public_slug);

        // Addresses are stored in lower case: Bo@ is shared and bo@ is listed. The second address
        // is added only to be revoked, so the one user left shows that revoking takes away a
        // single address and not the whole share.
        waitForTask(client.request<RecordingService::EmptyResponse>(u"/recording/"_s + blank.recording.id + u"/share"_s,
            HTTPMethod::post,
            QJsonObject { { u"emails"_s, QJsonArray { u"Bo@example.org"_s, u"cy@example.org"_s } } }));
        waitForTask(
            client.request<RecordingService::EmptyResponse>(u"/recording/"_s + blank.recording.id + u"/revoke"_s,
                HTTPMethod::post, QJsonObject { { u"email"_s, u"cy@example.org"_s } }));
        const auto shared = waitForTask(
            client.request<SharedUsersResponse>(u"/shared-users/"_s + blank.recording.id, HTTPMethod::get));
        QCOMPARE(shared.users.size(), 1);
        QCOMPARE(shared.users.front().email, u"bo@example.org"_s);

        // Kept aside because the next sign-in overwrites the fixture's token. Putting it back
        // later makes the client act for the owner again without another code.
        const std::optional<QString> owner = local.token;
        local.signIn(u"eve@example.org"_s);
        const auto hidden = apiFailure(client.request<RecordingDetail>(path, HTTPMethod::get));
        QVERIFY(hidden);
        // Someone else's note is answered as not found, which does not tell the caller that it
        // exists. Deleting it fails as well, and the full list of this account is empty.
        QCOMPARE(hidden->message(), u"Recording not found."_s);
        QVERIFY(apiFailure(client.request<RecordingService::EmptyResponse>(path, HTTPMethod::delete_)));
        QCOMPARE(waitForTask(client.requestList<QList<RecordingDetail>>(u"/recordings/all"_s)).size(), 0);

        local.token = owner;
        // The owner's deletion succeeds, which also shows that the refused one above left the note
        // in place. After it, even the owner can no longer read the note.
        waitForTask(client.request<RecordingService::EmptyResponse>(path, HTTPMethod::delete_));
        QVERIFY(apiFailure(client.request<RecordingDetail>(path, HTTPMethod::get)));
    }

    void dictationsPageNewestFirstAndCountWords()
    {
        DevServiceFixture local;
        local.signIn(u"ada@example.org"_s);
        auto &client = *local.client;
        // Texts of three, two and four words, so each can be told apart by its length and the
        // total is 9. Each is sent with a duration of 3000, which makes nine seconds in all: 9
        // words in 9 seconds are 60 a minute, the rate expected below.
        const QStringList texts { u"one two three"_s, u"four five"_s, u"six seven eight nine"_s };
        QStringList ids;
        for (const QString &text : texts) {
            const QJsonObject body { { u"duration"_s, 3000 }, { u"device_type"_s, u"mac"_s },
                { u"app_version"_s, u"1"_s }, { u"device_info"_s, u"{}"_s }, { u"transcript"_s, text },
                { u"model"_s, u"local"_s } };
            const auto created
                = waitForTask(client.request<DictationCreateResponse>(u"/dictations"_s, HTTPMethod::post, body));
            QCOMPARE(created.dictation.transcript, text);
            ids.append(created.dictation.id);
        }
        // With two to a page, the first page holds the third and second dictation. The next page
        // is asked for by the last id seen and not by a page number, so it goes on from there and
        // holds only the first dictation, with nothing more to come.
        const auto first
            = waitForTask(client.request<PaginatedDictationsResponse>(u"/dictations?per_page=2"_s, HTTPMethod::get));
        QCOMPARE(first.data.size(), 2);
        QCOMPARE(first.data.front().transcript, texts.last());
        QVERIFY(first.meta.hasMore);
        QVERIFY(first.meta.lastID);
        const auto second = waitForTask(client.request<PaginatedDictationsResponse>(
            u"/dictations?per_page=2&last_id="_s + QString::number(*first.meta.lastID), HTTPMethod::get));
        QCOMPARE(second.data.size(), 1);
        QCOMPARE(second.data.front().transcript, texts.first());
        QVERIFY(!second.meta.hasMore);

        const auto stats = waitForTask(client.request<DictationStats>(u"/dictations/stats"_s, HTTPMethod::get));
        QCOMPARE(stats.totalWords, qint64(9));
        QCOMPARE(stats.wpm, qint64(60));

        // Deleting the same dictation twice fails the second time, and two of the three remain, so
        // only the one named was removed.
        waitForTask(client.request<RecordingService::EmptyResponse>(u"/dictations/"_s + ids[1], HTTPMethod::delete_));
        QVERIFY(apiFailure(
            client.request<RecordingService::EmptyResponse>(u"/dictations/"_s + ids[1], HTTPMethod::delete_)));
        QCOMPARE(waitForTask(client.request<PaginatedDictationsResponse>(u"/dictations?per_page=20"_s, HTTPMethod::get))
                     .data.size(),
            2);
    }

    // What the account tab saves comes back in the account, also after a restart, and the uploaded
    // picture is served at the address the answer gives.
    void settingsAndProfilePictureStayWithTheAccount()
    {
        DevServiceFixture local;
        local.signIn(u"ada@example.org"_s);
        SettingsService settings(local.client, u"quietmoss"_s);

        const User saved = waitForTask(settings.updateSettings(
            SettingsUpdate { u"Ada Lovelace"_s, false, { u"Kestrelune"_s }, u"fr"_s, u"Designer"_s }));
        QCOMPARE(saved.name, std::optional<QString>(u"Ada Lovelace"_s));
        QCOMPARE(saved.settings->about, std::optional<QString>(u"Designer"_s));
        QCOMPARE(saved.settings->language, std::optional<QString>(u"fr"_s));
        // A name of only blanks counts as missing. The refused update also carries another
        // language, and the settings compared after the restart are still the first ones, so a
        // refused update changes nothing.
        const auto blankName
            = apiFailure(settings.updateSettings(SettingsUpdate { u"  "_s, true, {}, u"en"_s, QString() }));
        QVERIFY(blankName);
        QCOMPARE(blankName->errorDescription(), u"The name field is required."_s);

        // A real JPEG is encoded because the service looks at the bytes: the second upload below
        // has a fitting name and type but other content, and is refused. What is served afterwards
        // must equal the first upload byte for byte, without being encoded again.
        QImage picture(24, 16, QImage::Format_RGB32);
        picture.fill(QColor(0x4c, 0x7a, 0xd0));
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(picture.save(&buffer, "JPEG"));
        const QString address = waitForTask(settings.uploadProfilePicture(jpeg, u"profile_1.jpg"_s, u"image/jpeg"_s));
        QVERIFY(apiFailure(settings.uploadProfilePicture("not a jpeg", u"profile_2.jpg"_s, u"image/jpeg"_s)));
        const PageAnswer served = get(QUrl(address));
        QCOMPARE(served.status, 200);
        QCOMPARE(served.body, jpeg);

        local.restart();
        local.signIn(u"ada@example.org"_s);
        const User me = waitForTask(local.client->request<User>(u"/auth/me"_s, HTTPMethod::get));
        QCOMPARE(me.name, std::optional<QString>(u"Ada Lovelace"_s));
        QCOMPARE(me.settings, saved.settings);
        // A restarted service may listen on another port; the picture stays the same.
        QVERIFY(me.photoUrl);
        QCOMPARE(QUrl(*me.photoUrl).path(), QUrl(address).path());
    }

    // The account sheets' changes: the current password guards both, and the new address takes the
    // code printed for it.
    void passwordAndAddressChangeWithTheAccount()
    {
        DevServiceFixture local;
        local.signIn(u"ada@example.org"_s, u"first-pass"_s);
        SettingsService settings(local.client, u"quietmoss"_s);

        // The arguments are the current password, the new one and its repetition, then whether the
        // account is getting its first password.
        const auto wrongPassword
            = apiFailure(settings.changePassword(u"nope"_s, u"second-pass"_s, u"second-pass"_s, false));
        QVERIFY(wrongPassword);
        QCOMPARE(wrongPassword->errorDescription(), u"The current password is incorrect."_s);
        // Claiming a first password does not skip the check on an account that has one.
        QVERIFY(apiFailure(settings.changePassword(std::nullopt, u"second-pass"_s, u"second-pass"_s, true)));
        waitForTask(settings.changePassword(u"first-pass"_s, u"second-pass"_s, u"second-pass"_s, false));

        // The old password no longer opens the address change, which proves that the new one has
        // taken its place; the same request with the new password is accepted.
        QVERIFY(apiFailure(settings.requestEmailChange(u"grace@example.org"_s, u"first-pass"_s)));
        waitForTask(settings.requestEmailChange(u"grace@example.org"_s, u"second-pass"_s));
        // This code is printed with wording of its own, so the test looks for the line itself. The
        // loop keeps the last match, the newest code. If no line matches, the code stays empty and
        // the check of its size stops the test before an empty code is sent.
        const QString prefix = u"E-mail change code for grace@example.org: "_s;
        QString code;
        for (const QString &line : std::as_const(local.console)) {
            if (line.startsWith(prefix)) {
                code = line.mid(prefix.size());
            }
        }
        QCOMPARE(code.size(), 6);
        const QString wrongCode = code == u"000000"_s ? u"000001"_s : u"000000"_s;
        const auto refused
            = apiFailure(settings.confirmEmailChange(u"grace@example.org"_s, wrongCode, u"second-pass"_s));
        QVERIFY(refused);
        QCOMPARE(refused->errorDescription(), u"The code is invalid or has expired."_s);
        waitForTask(settings.confirmEmailChange(u"grace@example.org"_s, code, u"second-pass"_s));
        // Read with the token from before the change: the session goes on, and the account now has
        // the new address. The sign-in that follows shows that the new address and the new
        // password also work together from the start.
        const User me = waitForTask(local.client->request<User>(u"/auth/me"_s, HTTPMethod::get));
        QCOMPARE(me.email, u"grace@example.org"_s);
        QCOMPARE(me.isPasswordSet, std::optional(true));

        local.signIn(u"grace@example.org"_s, u"second-pass"_s);
        QCOMPARE(
            waitForTask(local.client->request<User>(u"/auth/me"_s, HTTPMethod::get)).email, u"grace@example.org"_s);
    }

    // The team calls of the settings, through the app's own settings service: a team with its owner,
    // invitations, the check of single addresses, a rename and a logo, all kept in the account.
    void teamCallsKeepTheTeamInTheAccount()
    {
        DevServiceFixture local;
        // Signing in once as grace makes an account for that address; ada, who signs in last, is
        // the one who acts. The invitations below therefore cover an address with an account and
        // one without.
        local.signIn(u"grace@example.org"_s);
        local.signIn(u"ada@example.org"_s);
        SettingsService settings(local.client, u"quietmoss"_s);

        // The blanks around the name are removed. The team begins with its creator as the only
        // member, and a second team for the same account is refused.
        const TeamCreateResponse created = waitForTask(settings.createTeam(u"  Engine  "_s));
        QCOMPARE(created.team.name, u"Engine"_s);
        QCOMPARE(created.team.members->size(), 1);
        QCOMPARE(created.team.members->first().email, u"ada@example.org"_s);
        QVERIFY(apiFailure(settings.createTeam(u"Second"_s)));

        QVERIFY(waitForTask(settings.canInviteToTeam(u"charles@example.org"_s)).canInvite);
        // Not being able to invite someone is an ordinary answer with a message for the user, not
        // a failed request. The own address is recognised although it is written in capitals.
        const TeamCanInviteResponse own = waitForTask(settings.canInviteToTeam(u"ADA@example.org"_s));
        QVERIFY(!own.canInvite);
        QVERIFY(!own.message.isEmpty());
        // Three addresses are sent and two become pending invitations: the caller's own is left
        // out without making the whole request fail. The invited address then counts as one that
        // cannot be invited again.
        const TeamInviteMembersResponse invited = waitForTask(
            settings.inviteTeamMembers({ u"charles@example.org"_s, u"grace@example.org"_s, u"ada@example.org"_s }));
        QVERIFY(invited.team);
        QCOMPARE(invited.team->pendingInvites->size(), 2);
        QCOMPARE(invited.team->pendingInvites->first().email, u"charles@example.org"_s);
        QVERIFY(!waitForTask(settings.canInviteToTeam(u"charles@example.org"_s)).canInvite);

        const Team renamed = waitForTask(settings.updateTeamName(created.team.ulid, u"Analytical"_s));
        QCOMPARE(renamed.name, u"Analytical"_s);
        // The answer to a rename has no member list at all, which is not the same as an empty one,
        // so the app must not take it to mean that the team has lost its members.
        QVERIFY(!renamed.members);
        QVERIFY(apiFailure(settings.updateTeamName(u"01UNKNOWN"_s, u"Other"_s)));

        QImage picture(16, 16, QImage::Format_RGB32);
        picture.fill(QColor(0x3a, 0xa6, 0x8f));
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(picture.save(&buffer, "JPEG"));
        const Team withLogo
            = waitForTask(settings.uploadTeamIcon(created.team.ulid, jpeg, u"team_1.jpg"_s, u"image/jpeg"_s));
        QVERIFY(withLogo.icon);
        QCOMPARE(get(QUrl(*withLogo.icon)).body, jpeg);

        // The earlier answers came from the single calls; this reads the team from the account,
        // where the new name, the owner and both invitations must have been kept together.
        const User me = waitForTask(local.client->request<User>(u"/auth/me"_s, HTTPMethod::get));
        QVERIFY(me.team);
        QCOMPARE(me.team->name, u"Analytical"_s);
        QCOMPARE(me.team->userId, me.id);
        QCOMPARE(me.team->pendingInvites->size(), 2);
    }

    void restartKeepsAccountsNotesAndSessions()
    {
        DevServiceFixture local;
        local.signIn(u"ada@example.org"_s, u"kept-password"_s);
        const auto blank = waitForTask(local.client->request<BlankRecordingResponse>(
            u"/recordings/new-blank"_s, HTTPMethod::post, QJsonObject { { u"recording_type"_s, 1 } }, false));

        local.restart();
        // The list is read before signing in again, so it is answered under the token from before
        // the restart. The sign-in afterwards then checks the stored password separately.
        const auto notes = waitForTask(local.client->requestList<QList<RecordingDetail>>(u"/recordings/all"_s));
        QCOMPARE(notes.size(), 1);
        QCOMPARE(notes.front().id, blank.recording.id);
        local.signIn(u"ada@example.org"_s, u"kept-password"_s);
        QCOMPARE(waitForTask(local.client->request<User>(u"/auth/me"_s, HTTPMethod::get)).email, u"ada@example.org"_s);
    }

    // A stop of the service between the upload and the end of processing: the note is finished after
    // the restart, from the status it had reached; a blank recording still waits for its audio.
    void restartFinishesTheNotesItHeldUnprocessed()
    {
        DevServiceFixture local;
        // With an hour between the stages, processing cannot finish during the test, so the
        // service is sure to be stopped in the middle of it. The options are read when a service
        // is made, hence the restart before anything else happens.
        local.options.stageInterval = std::chrono::hours(1);
        local.restart();
        local.signIn(u"ada@example.org"_s);
        // The service and its client are made anew at every restart.
        APIClient *client = local.client.get();
        const QJsonObject blankBody { { u"device_info"_s, u"{}"_s }, { u"recording_type"_s, 1 } };
        // The first recording gets no audio and the second does. Only the second may be finished
        // after the restart, so the pair shows that the service tells a note that was held up from
        // one that is still waiting.
        const QString waiting = waitForTask(
            client->request<BlankRecordingResponse>(u"/recordings/new-blank"_s, HTTPMethod::post, blankBody, false))
                                    .recording.id;
        const QString uploaded = waitForTask(
            client->request<BlankRecordingResponse>(u"/recordings/new-blank"_s, HTTPMethod::post, blankBody, false))
                                     .recording.id;
        const QString path = u"/recordings/"_s + uploaded;
        // The transcript comes along with the request for the upload address, and no separate
        // completion of the transcript is sent. The title checked at the end can only come from
        // these segments, kept across the restart.
        const auto target
            = waitForTask(client->request<UploadAudioURLResponse>(path + u"/upload-audio"_s, HTTPMethod::post,
                QJsonObject { { u"duration"_s, 6100 }, { u"transcript_segments"_s, segmentsJSON(spokenSegments) } }));
        waitForTask(client->uploadToS3(
            target.url, writeFile(local.folder.filePath(u"audio.m4a"_s), "audio"), u"audio/m4a"_s, false));
        waitForTask(client->request<RecordingService::EmptyResponse>(
            path + u"/complete/upload"_s, HTTPMethod::post, QJsonObject { { u"duration"_s, 6100 } }));
        QCOMPARE(
            waitForTask(client->request<RecordingDetail>(path, HTTPMethod::get)).is_processed, std::optional(false));

        local.options.stageInterval = std::chrono::milliseconds(10);
        local.restart();
        client = local.client.get();
        QSignalSpy finished(local.service.get(), &devservice::DevService::processingFinished);
        QVERIFY(finished.wait(10000));
        // The signal's first argument is the id of the note, and it must be the uploaded one. No
        // request was sent to set it off: the new service takes up the unfinished note on its own.
        QCOMPARE(finished.front().front().toString(), uploaded);
        QCOMPARE(local.service->realtimeDatabase().value(u"/processStatuses/recording/"_s + uploaded),
            QJsonValue(qint64(rawValue(FirebaseRecordingStatus::processCompleted))));
        const auto detail = waitForTask(client->request<RecordingDetail>(path, HTTPMethod::get));
        QCOMPARE(detail.is_processed, std::optional(true));
        QCOMPARE(detail.title, std::optional(u"Remember to buy oat milk and"_s));

        // The blank recording is still marked as uploading in the note itself, but its node in the
        // realtime database holds no number, so it has not been put into processing by mistake.
        const auto blank = waitForTask(client->request<RecordingDetail>(u"/recordings/"_s + waiting, HTTPMethod::get));
        QCOMPARE(blank.is_processed, std::optional(false));
        QCOMPARE(blank.status, std::optional(QString::number(rawValue(FirebaseRecordingStatus::uploadingAudio))));
        QVERIFY(!local.service->realtimeDatabase().value(u"/processStatuses/recording/"_s + waiting).isDouble());
    }

    // A read of the service's database by another process while the service runs, as with the sqlite3
    // tool, leaves the service's write-ahead log and its index in place: were they removed, the service
    // would go on writing into files no longer in the folder, which its next start would not find. The
    // service is started on the database it kept, as it is after its first start.
    void aReadByAnotherProcessLeavesTheServicesLogInPlace()
    {
        DevServiceFixture local;
        local.signIn(u"ada@example.org"_s);
        const QString earlier = recordAsNewRecording(local, u"Recorded before the restart"_s);
        local.restart();
        const QString recorded = recordAsNewRecording(local, u"Recorded before the read"_s);
        const QString database = local.options.folder + u"/dev-service.sqlite"_s;
        // In this mode SQLite keeps recent changes in the -wal file and an index of them in the
        // -shm file beside the database, and the last connection to close normally removes both.
        // The inodes are compared because a file removed and made again has the same path.
        const std::optional<ino_t> log = inodeOf(database + u"-wal"_s);
        const std::optional<ino_t> index = inodeOf(database + u"-shm"_s);
        // Both files must exist before the read. Without this check, two missing files would give
        // two empty values, which compare equal, and the comparisons below would pass with nothing
        // to compare.
        QVERIFY(log && index);

        const std::optional<QByteArray> count = runToolIn(
            QProcessEnvironment::systemEnvironment(), u"sqlite3"_s, { database, u"select count(*) from recordings"_s });
        QVERIFY2(count, "the sqlite3 tool did not read the database (is it installed? scripts/setup installs it)");
        // One note from before the restart and one from after it: the other process sees both,
        // including what may still be only in the log.
        QCOMPARE(count->trimmed(), QByteArray("2"));
        QVERIFY2(inodeOf(database + u"-wal"_s) == log, "the service's write-ahead log is gone or made anew");
        QVERIFY2(inodeOf(database + u"-shm"_s) == index, "the index of the service's log is gone or made anew");

        // Written after the other process has closed the database. Had the log been replaced, this
        // note would have gone into a file no longer in the folder and be missing after the
        // restart, while the two earlier ones could still be found.
        const QString written = waitForTask(local.client->request<BlankRecordingResponse>(u"/recordings/new-blank"_s,
                                                HTTPMethod::post, QJsonObject { { u"recording_type"_s, 1 } }, false))
                                    .recording.id;
        local.restart();
        QStringList kept;
        for (const RecordingDetail &note :
            waitForTask(local.client->requestList<QList<RecordingDetail>>(u"/recordings/all"_s))) {
            kept.append(note.id);
        }
        // Both lists are sorted because the test is about which notes were kept, not about the
        // order in which the service lists them.
        kept.sort();
        QStringList expected { earlier, recorded, written };
        expected.sort();
        QCOMPARE(kept, expected);
    }

    void digestTakesTheFirstWordsAndSentences_data()
    {
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("bullets");
        // An empty transcript still gets a title but no bullets. A title has at most six words, so
        // the nine-word sentence is cut after "milk", while its bullet keeps all nine and gains
        // only the capital.
        QTest::newRow("empty") << QString() << u"Untitled note"_s << QStringList();
        QTest::newRow("long first sentence")
            << u"please remember to buy oat milk and lemons today"_s << u"Please remember to buy oat milk"_s
            << QStringList { u"Please remember to buy oat milk and lemons today"_s };
        // The full stop is taken off the title but stays in the bullet. The row below shows that
        // an exclamation or question mark also ends a sentence, and that the fourth sentence is
        // dropped.
        QTest::newRow("short, punctuation trimmed")
            << u"hello there."_s << u"Hello there"_s << QStringList { u"Hello there."_s };
        QTest::newRow("only the first three sentences")
            << u"One. Two! Three? Four."_s << u"One"_s << QStringList { u"One."_s, u"Two!"_s, u"Three?"_s };
    }

    void digestTakesTheFirstWordsAndSentences()
    {
        QFETCH(QString, transcript);
        const auto digest = devservice::NoteDigest::of(transcript);
        QTEST(digest.title, "title");
        QTEST(digest.bullets, "bullets");
    }
};

KESTRELUNE_TEST_CLASS(DevServiceRoutesTest)

#include "DevServiceRoutesTest.moc"
