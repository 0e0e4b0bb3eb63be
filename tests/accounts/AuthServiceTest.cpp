/*
 * Drives the e-mail calls of the auth service against a stub HTTP service and checks both
 * directions: what was sent and what came back. Each test body builds its own AuthHarness, sets
 * the answer for a route before making the call, waits for the returned task and then reads the
 * recorded requests. The harness's token store is shared with the service, which is how a saved
 * token turns up as the bearer header. The same store shows afterwards whether a call changed the
 * stored token.
 */
#include "support/AccountsTestHarness.h"

#include "foundation/APIError.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

// What the e-mail endpoints put on the wire, and that their failures reach the caller unchanged.
class AuthServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void registerSendsExactlyFiveKeys_data()
    {
        // The optional keeps "no code given" apart from "a code given but empty", because the two
        // lead to different keys in the body.
        QTest::addColumn<std::optional<QString>>("code");
        QTest::addColumn<QJsonObject>("expectedBody");

        // The spaces and mixed case are deliberate test data: trimming the name or password, or
        // lowercasing the address, would make the comparison fail.
        const QJsonObject common { { u"name"_s, u" Ada "_s }, { u"email"_s, u"Ada@Example.com"_s },
            { u"password"_s, u"  pass  "_s }, { u"source"_s, u"ios"_s } };
        QJsonObject withoutCode = common;
        withoutCode.insert(u"signup-version"_s, u"v2"_s);
        QJsonObject withEmptyCode = common;
        // A code that is present but empty still selects the otp key, so signup-version must not
        // appear in this body.
        withEmptyCode.insert(u"otp"_s, QString());
        QJsonObject withCode = common;
        withCode.insert(u"otp"_s, u"123456"_s);

        QTest::newRow("no code: sign-up version") << std::optional<QString>() << withoutCode;
        QTest::newRow("empty code: otp") << std::optional<QString>(QString()) << withEmptyCode;
        QTest::newRow("code: otp") << std::optional<QString>(u"123456"_s) << withCode;
    }

    void registerSendsExactlyFiveKeys()
    {
        // Four keys are common to all rows and the code decides the fifth: signup-version when it
        // is absent, otp when it is present.
        QFETCH(std::optional<QString>, code);
        QFETCH(QJsonObject, expectedBody);
        AuthHarness harness;
        harness.service.route("POST", u"/api/auth/register"_s)
            .respond(authAnswer(u"tok-1"_s, userJSON(5, u"Ada@Example.com"_s, false, u"Ada"_s)));

        const EmailAuthResponse answer
            = waitForTask(harness.authService->register_(u" Ada "_s, u"Ada@Example.com"_s, u"  pass  "_s, code));
        QCOMPARE(answer.authorisation.token, u"tok-1"_s);
        // The answer says false outright, which has to stay distinct from an optional without a
        // value.
        QCOMPARE(answer.user.isEmailVerified, std::optional<bool>(false));

        const auto requests = harness.requestsTo(u"/api/auth/register"_s);
        // QCOMPARE returns from the test when it fails, so first() below is not reached with an
        // empty list.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, QByteArray("POST"));
        QCOMPARE(requests.first().headers.value("Content-Type"), QByteArray("application/json"));
        // Whole objects are compared, so an extra key fails the test just as a missing or changed
        // one does.
        QCOMPARE(requests.first().jsonBody().object(), expectedBody);
    }

    void verifyEmailWithoutCodeSendsNoBodyAndWithCodeOnlyTheCode()
    {
        AuthHarness harness;
        // The token has to be stored before the calls, since the Authorization header checked
        // below is built from it.
        waitForTask(harness.tokens->saveToken(u"pending-token"_s));
        harness.service.route("POST", u"/api/auth/verify-email"_s)
            .respond(HttpResponse::json(QJsonObject { { u"message"_s, u"sent"_s }, { u"otp_generated"_s, true } }));

        const VerifyEmailResponse sent = waitForTask(harness.authService->verifyEmail(std::nullopt));
        QCOMPARE(sent.otpGenerated, std::optional<bool>(true));
        waitForTask(harness.authService->verifyEmail(u"654321"_s));

        const auto requests = harness.requestsTo(u"/api/auth/verify-email"_s);
        QCOMPARE(requests.size(), 2);
        // The requests are recorded in the order of the calls: index 0 is the one without a code,
        // index 1 the one with 654321.
        const RecordedRequest &withoutCode = requests.at(0);
        QCOMPARE(withoutCode.method, QByteArray("POST"));
        QVERIFY(withoutCode.body.isEmpty());
        // Without a body there is nothing to describe, so the header must be absent altogether,
        // not merely empty.
        QVERIFY(!withoutCode.headers.contains("Content-Type"));
        // The body names no account: the bearer token does.
        QCOMPARE(withoutCode.headers.value("Authorization"), QByteArray("Bearer pending-token"));
        const RecordedRequest &withCode = requests.at(1);
        QCOMPARE(withCode.jsonBody().object(), QJsonObject({ { u"otp"_s, u"654321"_s } }));
        QCOMPARE(withCode.headers.value("Content-Type"), QByteArray("application/json"));
    }

    void checkEmailSendsTheAddressUnchangedAndGivesTheAnswer_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::newRow("known") << true;
        QTest::newRow("unknown") << false;
    }

    void checkEmailSendsTheAddressUnchangedAndGivesTheAnswer()
    {
        QFETCH(bool, exists);
        AuthHarness harness;
        harness.service.route("POST", u"/api/auth/check-email"_s)
            .respond(HttpResponse::json(QJsonObject { { u"exists"_s, exists } }));

        // The capitals in the domain and the name would expose any normalising of the address on
        // its way out.
        QCOMPARE(waitForTask(harness.authService->checkEmail(u"Ada.Lovelace@Example.COM"_s)), exists);
        const auto requests = harness.requestsTo(u"/api/auth/check-email"_s);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().jsonBody().object(), QJsonObject({ { u"email"_s, u"Ada.Lovelace@Example.COM"_s } }));
    }

    void loginAndPasswordResetSendTheirFields()
    {
        AuthHarness harness;
        harness.service.route("POST", u"/api/auth/login"_s)
            .respond(authAnswer(u"tok-login"_s, userJSON(7, u"ada@example.com"_s)));
        harness.service.route("POST", u"/api/auth/reset-password"_s)
            .respond(HttpResponse::json(QJsonObject { { u"message"_s, u"Check your inbox"_s } }));

        // A password of three spaces must go out as it is, neither trimmed to nothing nor refused
        // before the request is made.
        const EmailAuthResponse answer = waitForTask(harness.authService->login(u"ada@example.com"_s, u"   "_s));
        QCOMPARE(answer.user.id, 7);
        QCOMPARE(waitForTask(harness.authService->resetPassword(u"ada@example.com"_s)), u"Check your inbox"_s);

        QCOMPARE(harness.requestsTo(u"/api/auth/login"_s).first().jsonBody().object(),
            QJsonObject({ { u"email"_s, u"ada@example.com"_s }, { u"password"_s, u"   "_s } }));
        QCOMPARE(harness.requestsTo(u"/api/auth/reset-password"_s).first().jsonBody().object(),
            QJsonObject({ { u"email"_s, u"ada@example.com"_s } }));
        // Nothing is stored by the service itself.
        QVERIFY(!waitForTask(harness.tokens->hasToken()));
    }

    void failuresPassThroughAndLeaveTheTokenAlone_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<APIError>("expected");

        // The 401 and 500 rows have empty bodies, so their expected errors follow from the status
        // alone.
        QTest::newRow("401") << 401 << QByteArray() << APIError::unauthorized();
        // The messages stay grouped under the field they belong to: the email key of the JSON
        // becomes the email key of the error.
        QTest::newRow("422 with field messages")
            << 422
            << QJsonDocument(
                   QJsonObject { { u"errors"_s,
                       QJsonObject { { u"email"_s, QJsonArray { u"The email has already been taken."_s } } } } })
                   .toJson()
            << APIError::validationError({ { u"email"_s, { u"The email has already been taken."_s } } });
        QTest::newRow("500") << 500 << QByteArray() << APIError::serverError(u"Server error occurred"_s);
    }

    void failuresPassThroughAndLeaveTheTokenAlone()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(APIError, expected);
        AuthHarness harness;
        // A token is stored first so that a failure which deleted or replaced it, a 401 above all,
        // would show in the last check.
        waitForTask(harness.tokens->saveToken(u"stored"_s));
        harness.service.route("POST", u"/api/auth/login"_s).respond(HttpResponse::of(status, body, "application/json"));

        const auto failure = failureOf<APIError>(harness.authService->login(u"ada@example.com"_s, u"pw"_s));
        // Checked before the dereference below, as a login that succeeded would leave no error to
        // compare.
        QVERIFY(failure.has_value());
        QCOMPARE(*failure, expected);
        QCOMPARE(waitForTask(harness.tokens->getToken()), std::optional<QString>(u"stored"_s));
    }
};

// Q_OBJECT in a .cpp file needs the moc output included below; QTest finds the test slots through
// that meta-object.
KESTRELUNE_TEST_CLASS(AuthServiceTest)

#include "AuthServiceTest.moc"
