/*
 * Runs each settings operation over HTTP and checks both sides of the exchange: the request that
 * was recorded and the value or error that the caller gets. A test first registers a route with a
 * prepared answer, then waits for the operation's coroutine with waitForTask or failureOf, and
 * last reads the recorded requests. The fixture is built anew for each test and each data row, so
 * request counts and positions start from zero.
 */
#include "settings/service/SettingsService.h"
#include "foundation/APIClient.h"
#include "foundation/APIError.h"
#include "foundation/AppInfo.h"
#include "foundation/HTTPSession.h"
#include "loopback/FakeHttpService.h"
#include "settings/service/SettingsRepository.h"
#include "support/StdoutCapture.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// Only the name varies. The language, "de", differs from what the update test sends, so a result
// built from the sent values cannot pass for the service's answer.
QJsonObject accountJSON(const QString &name)
{
    return QJsonObject { { u"id"_s, 7 }, { u"email"_s, u"ada@example.com"_s }, { u"name"_s, name },
        { u"settings"_s,
            QJsonObject { { u"language"_s, u"de"_s }, { u"fix_punctuation"_s, false },
                { u"remember_words"_s, QJsonArray { u"Kestrelune"_s } }, { u"about"_s, u"Designer"_s } } } };
}

QJsonObject teamJSON(const QString &ulid, const QString &name)
{
    return QJsonObject { { u"ulid"_s, ulid }, { u"name"_s, name }, { u"user_id"_s, 7 } };
}

QJsonObject message(const QString &text)
{
    return QJsonObject { { u"message"_s, text } };
}

// The boundary a multipart request names in its Content-Type.
QString boundaryOf(const RecordedRequest &request)
{
    const QString contentType = QString::fromLatin1(request.headers.value("Content-Type"));
    const QString prefix = u"multipart/form-data; boundary="_s;
    // Everything after the prefix is taken as the boundary, so a further parameter would end up in
    // it and fail the pattern check. Any other content type gives a null string, which fails that
    // check too.
    return contentType.startsWith(prefix) ? contentType.mid(prefix.size()) : QString();
}

} // namespace

// The settings operations against a loopback service, through the real REST client.
class SettingsServiceTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FakeHttpService> m_service;
    std::shared_ptr<APIClient> m_client;
    // Shared, because the tests of SettingsRepository hand the same object to the repository and
    // also call it directly.
    std::shared_ptr<SettingsService> m_settings;

    [[nodiscard]] QString firstPasswordPlaceholder() const
    {
        return AppInfo::main().string(appinfokey::firstPasswordPlaceholder).value_or(QString());
    }

    // Gives a copy of the single recorded request. With any other count it warns and returns an
    // empty request, so the caller's comparisons fail; QCOMPARE cannot be used here, since it
    // leaves the function with a plain return.
    [[nodiscard]] RecordedRequest onlyRequest() const
    {
        if (m_service->requests().size() != 1) {
            qWarning("expected one request, got %lld", static_cast<long long>(m_service->requests().size()));
            return {};
        }
        return m_service->requests().first();
    }

private Q_SLOTS:
    // Qt Test calls init() before each test function and each data row, and cleanup() after it,
    // even when the test has failed.
    void init()
    {
        m_service = std::make_unique<FakeHttpService>();
        // The client asks this coroutine for its token; the fixed answer is what the tests expect
        // to see as "Bearer token-1".
        m_client
            = std::make_shared<APIClient>(m_service->apiRoot(), HTTPSession::create(SessionConfiguration::standard()),
                []() -> QCoro::Task<std::optional<QString>> { co_return u"token-1"_s; });
        m_settings = std::make_shared<SettingsService>(m_client, firstPasswordPlaceholder());
    }

    void cleanup()
    {
        // Released in reverse order of creation, so the objects that talk to the loopback service
        // are let go before the service itself.
        m_settings.reset();
        m_client.reset();
        m_service.reset();
    }

    void updateSettingsSendsAllFiveKeysAndGivesTheServicesAccount_data()
    {
        QTest::addColumn<SettingsUpdate>("update");
        QTest::addColumn<QJsonObject>("body");
        // A null about text must go out as an empty string and an empty list as [], not as null or
        // a missing key.
        QTest::newRow("empty list and about stay in the body")
            << SettingsUpdate { u"Ada"_s, true, {}, u"en"_s, QString() }
            << QJsonObject { { u"name"_s, u"Ada"_s }, { u"fix_punctuation"_s, true },
                   { u"remember_words"_s, QJsonArray() }, { u"language"_s, u"en"_s }, { u"about"_s, u""_s } };
        // The automatic language is a null string here and "" in the body. The space and line
        // break after Designer show that the text is not trimmed on the way.
        QTest::newRow("values unchanged, automatic language")
            << SettingsUpdate { u"Ada L"_s, false, { u"Kestrelune"_s, u"Lovelace"_s }, QString(), u"Designer \n"_s }
            << QJsonObject { { u"name"_s, u"Ada L"_s }, { u"fix_punctuation"_s, false },
                   { u"remember_words"_s, QJsonArray { u"Kestrelune"_s, u"Lovelace"_s } }, { u"language"_s, u""_s },
                   { u"about"_s, u"Designer \n"_s } };
    }

    void updateSettingsSendsAllFiveKeysAndGivesTheServicesAccount()
    {
        QFETCH(SettingsUpdate, update);
        QFETCH(QJsonObject, body);
        // The route has to exist before the operation starts, as the request is sent while the
        // test waits below.
        m_service->route("PATCH", u"/api/settings"_s).respond(HttpResponse::json(accountJSON(u"Service name"_s)));

        const User account = waitForTask(m_settings->updateSettings(update));

        const RecordedRequest sent = onlyRequest();
        // Comparing the whole object also catches keys that should not be there; the order of the
        // keys does not matter.
        QCOMPARE(sent.jsonBody().object(), body);
        QCOMPARE(sent.headers.value("Content-Type"), QByteArray("application/json"));
        QCOMPARE(sent.headers.value("Authorization"), QByteArray("Bearer token-1"));
        // The account is the one the service answered with, not the values sent.
        QCOMPARE(account.name, std::optional<QString>(u"Service name"_s));
        QCOMPARE(account.settings->language, std::optional<QString>(u"de"_s));
    }

    void messageOperationsSendTheirBodies_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        // Selects the call in the switch of the test below, because the operations take different
        // arguments. A new row needs a number and a case that agree; the last row, 5, is handled
        // by the default branch.
        QTest::addColumn<int>("operation");
        QTest::addColumn<QJsonObject>("body");
        // The placeholder comes from the information file.
        QTest::newRow("first password") << QByteArray("POST") << u"/api/auth/change-password"_s << 0
                                        << QJsonObject { { u"old_password"_s, u"quietmoss"_s },
                                               { u"new_password"_s, u"n3w-pass"_s },
                                               { u"confirm_password"_s, u"n3w-pass"_s }, { u"first_time"_s, true } };
        // The confirmation differs from the new password on purpose: both are sent as given, and
        // no comparison takes place before the request.
        QTest::newRow("password change") << QByteArray("POST") << u"/api/auth/change-password"_s << 1
                                         << QJsonObject { { u"old_password"_s, u"old-pass"_s },
                                                { u"new_password"_s, u"n3w-pass"_s },
                                                { u"confirm_password"_s, u"other"_s }, { u"first_time"_s, false } };
        // Without a password the key is left out altogether, rather than sent as null or as an
        // empty string.
        QTest::newRow("e-mail request without password") << QByteArray("PATCH") << u"/api/settings/email/change"_s << 2
                                                         << QJsonObject { { u"email"_s, u"new@example.com"_s } };
        QTest::newRow("e-mail request with password")
            << QByteArray("PATCH") << u"/api/settings/email/change"_s << 3
            << QJsonObject { { u"email"_s, u"new@example.com"_s }, { u"password"_s, u"pw"_s } };
        // The code must travel as a string; as a number, 004211 would arrive as 4211.
        QTest::newRow("e-mail confirmation keeps leading zeros")
            << QByteArray("PATCH") << u"/api/settings/email/update"_s << 4
            << QJsonObject { { u"email"_s, u"new@example.com"_s }, { u"otp"_s, u"004211"_s } };
        QTest::newRow("e-mail confirmation with password")
            << QByteArray("PATCH") << u"/api/settings/email/update"_s << 5
            << QJsonObject { { u"email"_s, u"new@example.com"_s }, { u"otp"_s, u"123456"_s },
                   { u"password"_s, u"pw"_s } };
    }

    void messageOperationsSendTheirBodies()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(int, operation);
        QFETCH(QJsonObject, body);
        m_service->route(method, path).respond(HttpResponse::json(message(u"Done."_s)));
        const QString newEmail = u"new@example.com"_s;

        QString answer;
        switch (operation) {
        case 0:
            // No old password is given, so the body carries the placeholder that init() passed to
            // the constructor.
            answer = waitForTask(m_settings->changePassword(std::nullopt, u"n3w-pass"_s, u"n3w-pass"_s, true));
            break;
        case 1:
            answer = waitForTask(m_settings->changePassword(u"old-pass"_s, u"n3w-pass"_s, u"other"_s, false));
            break;
        case 2:
            answer = waitForTask(m_settings->requestEmailChange(newEmail, std::nullopt));
            break;
        case 3:
            answer = waitForTask(m_settings->requestEmailChange(newEmail, u"pw"_s));
            break;
        case 4:
            answer = waitForTask(m_settings->confirmEmailChange(newEmail, u"004211"_s, std::nullopt));
            break;
        default:
            answer = waitForTask(m_settings->confirmEmailChange(newEmail, u"123456"_s, u"pw"_s));
            break;
        }

        // The operations unwrap the answer: the caller gets the text under "message", not the JSON
        // object. As this answer is registered for the row's path alone, it also confirms where
        // the request went.
        QCOMPARE(answer, u"Done."_s);
        const RecordedRequest sent = onlyRequest();
        QCOMPARE(sent.method, method);
        QCOMPARE(sent.jsonBody().object(), body);
    }

    void teamOperationsSendTheirRequests()
    {
        m_service->route("POST", u"/api/team/new"_s)
            .respond(HttpResponse::json(
                QJsonObject { { u"message"_s, u"Created"_s }, { u"team"_s, teamJSON(u"01ABC"_s, u"Ada's team"_s) } }));
        m_service->route("POST", u"/api/team/can-invite"_s)
            .respond(HttpResponse::json(QJsonObject { { u"email"_s, u"grace@example.com"_s },
                { u"can_invite"_s, false }, { u"message"_s, u"Already in a team"_s } }));
        // This answer is a bare team, while the one for a new team wraps it under "team". The
        // result must offer it as invited.team all the same.
        m_service->route("POST", u"/api/team/invite-members"_s)
            .respond(HttpResponse::json(teamJSON(u"01ABC"_s, u"Ada's team"_s)));
        m_service->route("PATCH", u"/api/team/01ABC"_s).respond(HttpResponse::json(teamJSON(u"01ABC"_s, u"Renamed"_s)));

        // The order of these four calls fixes the positions 0 to 3 that are read from the recorded
        // requests below.
        const TeamCreateResponse created = waitForTask(m_settings->createTeam(u"Ada's team"_s));
        const TeamCanInviteResponse check = waitForTask(m_settings->canInviteToTeam(u"grace@example.com"_s));
        const TeamInviteMembersResponse invited
            = waitForTask(m_settings->inviteTeamMembers({ u"b@example.com"_s, u"a@example.com"_s }));
        const Team renamed = waitForTask(m_settings->updateTeamName(u"01ABC"_s, u"Renamed"_s));

        QCOMPARE(created.team.ulid, u"01ABC"_s);
        // A refusal is an ordinary answer with a reason in its message, not an error.
        QVERIFY(!check.canInvite);
        QCOMPARE(check.message, u"Already in a team"_s);
        QCOMPARE(invited.team->name, u"Ada's team"_s);
        QCOMPARE(renamed.name, u"Renamed"_s);
        const QList<RecordedRequest> &sent = m_service->requests();
        QCOMPARE(sent.size(), 4);
        QCOMPARE(sent[0].jsonBody().object(), (QJsonObject { { u"name"_s, u"Ada's team"_s } }));
        QCOMPARE(sent[1].jsonBody().object(), (QJsonObject { { u"email"_s, u"grace@example.com"_s } }));
        // The addresses keep the caller's order: b stays before a.
        QCOMPARE(sent[2].jsonBody().object(),
            (QJsonObject { { u"emails"_s, QJsonArray { u"b@example.com"_s, u"a@example.com"_s } } }));
        QCOMPARE(sent[3].jsonBody().object(), (QJsonObject { { u"name"_s, u"Renamed"_s } }));
    }

    // A team id is one path segment whatever it holds; an empty one sends nothing.
    void teamIdsGoIntoThePathAsOneSegment_data()
    {
        QTest::addColumn<QString>("teamId");
        QTest::addColumn<QByteArray>("rawPath");
        QTest::newRow("ulid") << u"01ABC"_s << QByteArray("/api/team/01ABC");
        // The slash becomes %2F and the question mark %3F; unescaped, they would start a new
        // segment and a query.
        QTest::newRow("slash and query") << u"a/b?c"_s << QByteArray("/api/team/a%2Fb%3Fc");
        // Dots are not changed by percent-encoding, and a ".." segment means the parent path, so
        // this id has to be refused. An empty expected path marks the rows that must fail.
        QTest::newRow("dot dot") << u".."_s << QByteArray();
        QTest::newRow("empty") << QString() << QByteArray();
    }

    void teamIdsGoIntoThePathAsOneSegment()
    {
        QFETCH(QString, teamId);
        QFETCH(QByteArray, rawPath);
        // Matching by prefix lets any id reach an answer, so the check of the raw path decides,
        // not the route.
        m_service->route("PATCH", u"/api/team/"_s, PathMatch::Prefix)
            .respond(HttpResponse::json(teamJSON(u"x"_s, u"Renamed"_s)));

        const auto failure = failureOf<APIError>(m_settings->updateTeamName(teamId, u"Renamed"_s));

        if (rawPath.isEmpty()) {
            QVERIFY(failure);
            QCOMPARE(failure->kind(), APIError::Kind::invalidURL);
            // The error must come before anything is sent; otherwise a bad id could address
            // another resource.
            QVERIFY(m_service->requests().isEmpty());
        } else {
            QVERIFY(!failure);
            QCOMPARE(onlyRequest().rawPath, rawPath);
        }
    }

    void uploadsSendOneFilePartUnderAFreshBoundary_data()
    {
        QTest::addColumn<bool>("profilePicture");
        QTest::addColumn<QByteArray>("rawPath");
        QTest::addColumn<QString>("fieldName");
        // The slash at the end is part of the address and must not be lost when the URL is built.
        QTest::newRow("profile picture keeps its trailing slash")
            << true << QByteArray("/api/profile/profile_picture/") << u"image"_s;
        QTest::newRow("team icon") << false << QByteArray("/api/team/01ABC/icon") << u"icon"_s;
    }

    void uploadsSendOneFilePartUnderAFreshBoundary()
    {
        QFETCH(bool, profilePicture);
        QFETCH(QByteArray, rawPath);
        QFETCH(QString, fieldName);
        m_service->route("POST", u"/api/profile/profile_picture/"_s)
            .respond(HttpResponse::json(QJsonObject { { u"photo_url"_s, u"https://cdn.example.com/p.jpg"_s } }));
        m_service->route("POST", u"/api/team/01ABC/icon"_s)
            .respond(HttpResponse::json(teamJSON(u"01ABC"_s, u"Team"_s)));
        // The content includes bytes that are not valid UTF-8 and a line break followed by dashes,
        // which resembles a multipart delimiter. It must reach the service unchanged.
        const QByteArray jpeg("\xFF\xD8\xFF\xE0 picture bytes \r\n--not-a-boundary\xFF\xD9", 37);
        const QString fileName = u"upload_1.jpg"_s;

        // Two uploads are needed to show that the boundary is not reused.
        for (int upload = 0; upload < 2; ++upload) {
            if (profilePicture) {
                const QString address = waitForTask(m_settings->uploadProfilePicture(jpeg, fileName, u"image/jpeg"_s));
                QCOMPARE(address, u"https://cdn.example.com/p.jpg"_s);
            } else {
                const Team team = waitForTask(m_settings->uploadTeamIcon(u"01ABC"_s, jpeg, fileName, u"image/jpeg"_s));
                QCOMPARE(team.ulid, u"01ABC"_s);
            }
        }

        const QList<RecordedRequest> &sent = m_service->requests();
        QCOMPARE(sent.size(), 2);
        for (const RecordedRequest &request : sent) {
            QCOMPARE(request.method, QByteArray("POST"));
            QCOMPARE(request.rawPath, rawPath);
            QCOMPARE(request.headers.value("Authorization"), QByteArray("Bearer token-1"));
            QCOMPARE(request.headers.value("Accept"), QByteArray("application/json"));
            const QString boundary = boundaryOf(request);
            // The pattern is "Boundary-" and a UUID in capitals: groups of 8, 4, 4, 4 and 12
            // hexadecimal digits.
            QVERIFY2(QRegularExpression(u"^Boundary-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"_s)
                         .match(boundary)
                         .hasMatch(),
                qPrintable(boundary));
            // The body is compared byte for byte. Two dashes and the boundary open the part, a
            // blank line ends its headers, and the closing delimiter has two more dashes and a
            // line break. The boundary comes from the Content-Type header, so header and body must
            // agree.
            const QByteArray expected = "--" + boundary.toUtf8() + "\r\nContent-Disposition: form-data; name=\""
                + fieldName.toUtf8() + "\"; filename=\"upload_1.jpg\"\r\nContent-Type: image/jpeg\r\n\r\n" + jpeg
                + "\r\n--" + boundary.toUtf8() + "--\r\n";
            QCOMPARE(request.body, expected);
        }
        QVERIFY(boundaryOf(sent[0]) != boundaryOf(sent[1]));
    }

    // The printed answer names no person: e-mail addresses are redacted like tokens.
    void undecodableUploadAnswerPrintsTwoRedactedLines()
    {
        // The request succeeds, but the answer lacks photo_url, so the failure arises in decoding
        // and not in the transfer.
        m_service->route("POST", u"/api/profile/profile_picture/"_s)
            .respond(
                HttpResponse::json(QJsonObject { { u"email"_s, u"ada@example.com"_s }, { u"token"_s, u"t0k"_s } }));
        // Has to be in place before the upload starts, or the printed lines would be missed.
        StdoutCapture output;

        const auto failure = failureOf<APIError>(m_settings->uploadProfilePicture("x", u"p.jpg"_s, u"image/jpeg"_s));

        QVERIFY(failure);
        QCOMPARE(failure->kind(), APIError::Kind::decodingError);
        const QStringList lines = output.lines();
        QCOMPARE(lines.size(), 2);
        // Only the start is fixed; the rest of the line is the description of the decoding error.
        QVERIFY(lines[0].startsWith(u"❌ Upload Decoding Error: "_s));
        // The keys stay readable and only their values are replaced, so the line still shows the
        // shape of the answer.
        QCOMPARE(lines[1], uR"(📦 Raw JSON: {"email":"<redacted>","token":"<redacted>"})"_s);
    }

    void failuresReachTheCallerUnchanged_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("description");
        // The text comes from the list under "name" in the body. The next two rows have an empty
        // body, so their texts depend on the status alone.
        QTest::newRow("validation") << 422 << QByteArray(R"({"errors":{"name":["The name is too long."]}})")
                                    << u"The name is too long."_s;
        QTest::newRow("unauthorized") << 401 << QByteArray() << u"Session expired. Please log in again."_s;
        QTest::newRow("server") << 500 << QByteArray() << u"Server error occurred"_s;
    }

    void failuresReachTheCallerUnchanged()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, description);
        m_service->route("PATCH", u"/api/settings"_s).respond(HttpResponse::of(status, body, "application/json"));
        // Going through the repository shows that it passes errors on without wrapping or
        // replacing them.
        SettingsRepository repository(m_settings);

        const auto failure
            = failureOf<APIError>(repository.updateSettings(SettingsUpdate { u"A"_s, true, {}, u"en"_s, QString() }));

        QVERIFY(failure);
        QCOMPARE(failure->errorDescription(), description);
        // One request means that a failed save is not repeated, not even after a server error.
        QCOMPARE(m_service->requests().size(), 1);
    }

    // The repository adds nothing: the same request as a direct call, and the same answer.
    void repositoryForwardsWithIdenticalArguments()
    {
        m_service->route("PATCH", u"/api/settings"_s).respond(HttpResponse::json(accountJSON(u"Ada"_s)));
        m_service->route("POST", u"/api/profile/profile_picture/"_s)
            .respond(HttpResponse::json(QJsonObject { { u"photo_url"_s, u"https://cdn.example.com/p.jpg"_s } }));
        SettingsRepository repository(m_settings);
        const SettingsUpdate update { u"Ada"_s, false, { u"Lovelace"_s }, u"fr"_s, u"About me"_s };

        // The direct call goes first, so request 0 is the direct one and request 1 the forwarded
        // one in the comparison below.
        const User direct = waitForTask(m_settings->updateSettings(update));
        const User forwarded = waitForTask(repository.updateSettings(update));
        const QString address = waitForTask(repository.uploadProfilePicture("jpeg", u"p.jpg"_s, u"image/jpeg"_s));

        // Both calls get the same prepared answer, so any difference would come from the
        // repository.
        QCOMPARE(forwarded, direct);
        QCOMPARE(address, u"https://cdn.example.com/p.jpg"_s);
        const QList<RecordedRequest> &sent = m_service->requests();
        QCOMPARE(sent.size(), 3);
        QCOMPARE(sent[1].jsonBody(), sent[0].jsonBody());
        QCOMPARE(sent[2].rawPath, QByteArray("/api/profile/profile_picture/"));
    }
};

KESTRELUNE_TEST_CLASS(SettingsServiceTest)
#include "SettingsServiceTest.moc"
