/*
 * Drives the view model of the sign-in screens against a stubbed service and checks both what it
 * shows and what it sends. Each test builds its own harness, sets the routes before the call that
 * needs them, and then acts on the model. Checks placed directly after a call see what it did
 * before the event loop ran, such as trimming or a loading flag; the QTRY checks wait for the
 * answer to be applied. Tokens, stored defaults and log entries are read back through the same
 * harness.
 */
#include "support/AccountsTestHarness.h"
#include "support/TaskWaiting.h"

#include "support/StdoutCapture.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

using FlowRoute = AuthViewModel::EmailFlowRoute;

// Names the model call that a data row exercises, so one test body can serve the input checks of
// six methods.
enum class Operation { checkEmail, signIn, signUp, verifyOTP, resendOTP, resetPassword };

void run(AuthViewModel &model, Operation operation)
{
    switch (operation) {
    case Operation::checkEmail:
        model.checkEmail();
        break;
    case Operation::signIn:
        model.signIn();
        break;
    case Operation::signUp:
        model.signUp();
        break;
    case Operation::verifyOTP:
        model.verifyOTP();
        break;
    case Operation::resendOTP:
        model.resendOTP();
        break;
    case Operation::resetPassword:
        model.resetPassword();
        break;
    }
}

// 65 letters: one more than the pattern allows after the last dot.
const QString longTopLevelDomain = QString(65, u'a');

} // namespace

// QTest keeps column values through Qt's meta-type system, so `addColumn<Operation>` and QFETCH
// need this. The macro specialises a Qt template and therefore stands outside the unnamed
// namespace.
Q_DECLARE_METATYPE(Operation)

// The e-mail flows of the sign-in screens: input checks, the requests and where each answer leads.
class AuthFlowsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives one refused input and the exact message for it. Fields that the operation
    // does not read stay empty, so the row fails for the reason in its name.
    void inputIsCheckedBeforeAnyRequest_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");

        const QString valid = u"ada@example.com"_s;
        const QString enterEmail = u"Please enter your email"_s;
        const QString invalidEmail = u"Please enter a valid email address"_s;
        const QString invalidCode = u"Please enter a valid 6-digit code"_s;
        QTest::newRow("check: empty") << Operation::checkEmail << QString() << QString() << QString() << QString()
                                      << enterEmail;
        // White space counts as nothing typed: after trimming, the address is empty and gets the
        // message for a missing address, not the one for an invalid address.
        QTest::newRow("check: only white space")
            << Operation::checkEmail << u" \t\n"_s << QString() << QString() << QString() << enterEmail;
        // One letter after the last dot is refused, while two are enough: the `.uk` address of the
        // trimming test passes.
        QTest::newRow("check: one-letter ending")
            << Operation::checkEmail << u"ada@example.c"_s << QString() << QString() << QString() << invalidEmail;
        QTest::newRow("check: space inside") << Operation::checkEmail << u"ada lovelace@example.com"_s << QString()
                                             << QString() << QString() << invalidEmail;
        // Together with the accepted 64-letter row of the trimming test this pins the upper limit:
        // 64 letters pass, 65 do not.
        QTest::newRow("check: 65-letter ending") << Operation::checkEmail << u"ada@example."_s + longTopLevelDomain
                                                 << QString() << QString() << QString() << invalidEmail;
        QTest::newRow("check: no at sign")
            << Operation::checkEmail << u"ada.example.com"_s << QString() << QString() << QString() << invalidEmail;
        QTest::newRow("sign-in: no password") << Operation::signIn << valid << QString() << QString() << QString()
                                              << u"Please enter email and password"_s;
        // The blank address is reported as missing before its form is looked at, so the message
        // names both fields. The next row has something in both and gets the message about the
        // form.
        QTest::newRow("sign-in: no e-mail") << Operation::signIn << u"  "_s << QString() << u"pw"_s << QString()
                                            << u"Please enter email and password"_s;
        QTest::newRow("sign-in: bad e-mail")
            << Operation::signIn << u"ada@"_s << QString() << u"pw"_s << QString() << invalidEmail;
        // A name of three spaces is as good as none, unlike a password of spaces, which sign-in
        // accepts.
        QTest::newRow("sign-up: blank name")
            << Operation::signUp << valid << u"   "_s << u"pw"_s << QString() << u"Please fill in all fields"_s;
        QTest::newRow("sign-up: no password")
            << Operation::signUp << valid << u"Ada"_s << QString() << QString() << u"Please fill in all fields"_s;
        QTest::newRow("sign-up: bad e-mail")
            << Operation::signUp << u"ada@example"_s << u"Ada"_s << u"pw"_s << QString() << invalidEmail;
        QTest::newRow("code: five digits")
            << Operation::verifyOTP << QString() << QString() << QString() << u"12345"_s << invalidCode;
        QTest::newRow("code: seven digits")
            << Operation::verifyOTP << QString() << QString() << QString() << u"1234567"_s << invalidCode;
        // This has the right length of six, so it is the letter that gets it refused and not a
        // count of characters.
        QTest::newRow("code: a letter among six")
            << Operation::verifyOTP << QString() << QString() << QString() << u"12a456"_s << invalidCode;
        QTest::newRow("code: empty") << Operation::verifyOTP << QString() << QString() << QString() << QString()
                                     << invalidCode;
        // A new model has no verification pending, so resending fails whatever was typed.
        QTest::newRow("resend: nothing pending")
            << Operation::resendOTP << QString() << QString() << QString() << QString()
            << u"Verification session expired. Please try a different email."_s;
        QTest::newRow("reset: empty") << Operation::resetPassword << QString() << QString() << QString() << QString()
                                      << enterEmail;
        QTest::newRow("reset: bad e-mail")
            << Operation::resetPassword << u"@example.com"_s << QString() << QString() << QString() << invalidEmail;
    }

    void inputIsCheckedBeforeAnyRequest()
    {
        QFETCH(Operation, operation);
        QFETCH(QString, email);
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, code);
        QFETCH(QString, message);
        AuthHarness harness;
        const auto model = harness.makeViewModel();
        model->setEmail(email);
        model->setName(name);
        model->setPassword(password);
        model->setOtpCode(code);

        run(*model, operation);
        // The message is compared without waiting, so the check has to run inside the call itself
        // and not in a later pass of the event loop.
        QCOMPARE(model->errorMessage(), std::optional<QString>(message));
        QVERIFY(!model->isLoading());
        // The untrimmed input stays as typed.
        QCOMPARE(model->email(), email);
        QCOMPARE(model->name(), name);
        QCOMPARE(model->otpCode(), code);
        QCOMPARE(model->emailFlowRoute(), FlowRoute::landing);
        // Lets the event loop run before counting, so that a request merely queued by the call
        // gets a chance to show up.
        QTest::qWait(0);
        QCOMPARE(harness.service.requests().size(), 0);
    }

    void acceptedInputIsTrimmedAndSent_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent");
        QTest::newRow("spaces and a line end around")
            << u"  ada@mail.example.co.uk \n"_s << u"ada@mail.example.co.uk"_s;
        // Trimming covers Unicode spaces too: U+00A0 in front and U+3000 behind are removed, while
        // the `+notes` part of the address is kept.
        QTest::newRow("no-break and ideographic spaces")
            << u"\u00a0ada+notes@example.org\u3000"_s << u"ada+notes@example.org"_s;
        QTest::newRow("64-letter ending")
            << u"ada@example."_s + QString(64, u'z') << u"ada@example."_s + QString(64, u'z');
    }

    void acceptedInputIsTrimmedAndSent()
    {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        AuthHarness harness;
        harness.service.route("POST", u"/api/auth/check-email"_s)
            .respond(HttpResponse::json(QJsonObject { { u"exists"_s, true } }));
        const auto model = harness.makeViewModel();
        model->setEmail(typed);
        model->checkEmail();

        // The trimmed address is written back to the model before the answer arrives, so the field
        // and the request agree.
        QCOMPARE(model->email(), sent);
        QVERIFY(model->isEmailChecking());
        QTRY_VERIFY(!model->isEmailChecking());
        // Comparing the whole object also fails on an additional key, not just on a wrong address.
        QCOMPARE(harness.requestsTo(u"/api/auth/check-email"_s).first().jsonBody().object(),
            QJsonObject({ { u"email"_s, sent } }));
    }

    void checkEmailLeadsToSignInOrSignUp_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<FlowRoute>("route");
        QTest::newRow("known address") << true << FlowRoute::signIn;
        QTest::newRow("new address") << false << FlowRoute::signUp;
    }

    void checkEmailLeadsToSignInOrSignUp()
    {
        QFETCH(bool, exists);
        QFETCH(FlowRoute, route);
        AuthHarness harness;
        harness.service.route("POST", u"/api/auth/check-email"_s)
            .respond(HttpResponse::json(QJsonObject { { u"exists"_s, exists } }));
        const auto model = harness.makeViewModel();
        model->setEmail(u"ada@example.com"_s);
        model->checkEmail();
        // The result stays unset while the question is open, so "not known yet" can be told from
        // "no such account".
        QCOMPARE(model->emailExists(), std::nullopt);

        QTRY_COMPARE(model->emailFlowRoute(), route);
        QCOMPARE(model->emailExists(), std::optional<bool>(exists));
        QVERIFY(!model->isLoading());
        QCOMPARE(model->errorMessage(), std::nullopt);
    }

    void signInWithAPasswordOfSpacesSignsIn()
    {
        AuthHarness harness;
        harness.service.route("POST", u"/api/auth/login"_s)
            .respond(authAnswer(u"tok-7"_s, userJSON(7, u"ada@example.com"_s, true)));
        const auto model = harness.makeViewModel();
        model->setEmail(u" ada@example.com "_s);
        // Three spaces are a valid password: they are neither trimmed nor taken for empty, and the
        // body checked below carries them unchanged. The address typed beside them does lose its
        // spaces.
        model->setPassword(u"   "_s);
        model->signIn();

        QTRY_VERIFY(model->isAuthenticated());
        QVERIFY(!model->isEmailAuthLoading());
        QCOMPARE(model->currentUser()->id, 7);
        QCOMPARE(waitForTask(harness.tokens->getToken()), std::optional<QString>(u"tok-7"_s));
        QCOMPARE(harness.requestsTo(u"/api/auth/login"_s).first().jsonBody().object(),
            QJsonObject({ { u"email"_s, u"ada@example.com"_s }, { u"password"_s, u"   "_s } }));
    }

    void failedRequestShowsTheErrorAndKeepsTheStep()
    {
        AuthHarness harness;
        // A validation answer lists messages per field. The shown error has to contain the text
        // for `password`, not just a general message for status 422.
        harness.service.route("POST", u"/api/auth/login"_s)
            .respond(HttpResponse::json(
                QJsonObject { { u"errors"_s, QJsonObject { { u"password"_s, QJsonArray { u"Wrong password."_s } } } } },
                422));
        harness.service.route("POST", u"/api/auth/check-email"_s)
            .respond(HttpResponse::json(QJsonObject { { u"exists"_s, true } }));
        const auto model = harness.makeViewModel();
        model->setEmail(u"ada@example.com"_s);
        // Moves the model off the landing step first. Otherwise the later route check could not
        // tell a kept step from a reset one.
        model->checkEmail();
        QTRY_COMPARE(model->emailFlowRoute(), FlowRoute::signIn);
        model->setPassword(u"wrong"_s);
        model->signIn();

        QTRY_VERIFY(model->errorMessage().has_value());
        QVERIFY(model->errorMessage()->contains(u"Wrong password."_s));
        QVERIFY(!model->isLoading());
        QCOMPARE(model->emailFlowRoute(), FlowRoute::signIn);
        // What was typed survives the failure, so the user can correct it instead of starting
        // over.
        QCOMPARE(model->password(), u"wrong"_s);
        QVERIFY(!model->isAuthenticated());
        QVERIFY(!waitForTask(harness.tokens->hasToken()));
    }

    // Follows a new account from start to end: registering gives a token and a user not yet
    // verified, which leads to the code step; the first code is requested, the code is sent, and
    // the user fetched afterwards completes the sign-in.
    void signUpThenCodeSignsTheNewAccountIn()
    {
        AuthHarness harness;
        harness.service.route("POST", u"/api/auth/register"_s)
            .respond(authAnswer(u"tok-new"_s, userJSON(12, u"new@example.com"_s, false, u"Ada"_s)));
        harness.service.route("POST", u"/api/auth/verify-email"_s)
            .respond(HttpResponse::json(QJsonObject { { u"message"_s, u"ok"_s }, { u"otp_generated"_s, true } }));
        // The same user 12 as in the register answer, now with `true` in place of `false`; the
        // sign-in ends with this fetched user.
        harness.service.route("GET", u"/api/auth/me"_s)
            .respond(HttpResponse::json(userJSON(12, u"new@example.com"_s, true, u"Ada"_s)));
        const auto model = harness.makeViewModel();
        model->setName(u"  Ada "_s);
        model->setEmail(u"new@example.com"_s);
        model->setPassword(u"secret"_s);
        model->signUp();
        QCOMPARE(model->name(), u"Ada"_s);
        QTRY_COMPARE(model->emailFlowRoute(), FlowRoute::otpVerification);
        QCOMPARE(harness.requestsTo(u"/api/auth/register"_s).first().jsonBody().object(),
            QJsonObject({ { u"name"_s, u"Ada"_s }, { u"email"_s, u"new@example.com"_s }, { u"password"_s, u"secret"_s },
                { u"source"_s, u"ios"_s }, { u"signup-version"_s, u"v2"_s } }));

        // The code screen asks for the first code once, however often it is shown.
        model->sendOTP();
        QVERIFY(model->isResendingOTP());
        // The countdown starts at 25 once the request has succeeded, and the poll has to see that
        // value before it drops.
        QTRY_COMPARE(model->resendCooldownRemaining(), 25);
        QTRY_VERIFY(!model->isResendingOTP());
        model->sendOTP();
        QTest::qWait(0);
        const auto codeRequests = harness.requestsTo(u"/api/auth/verify-email"_s);
        QCOMPARE(codeRequests.size(), 1);
        // Asking for a code and checking one use the same path and differ in the body: empty here,
        // an `otp` entry in the second request below.
        QVERIFY(codeRequests.first().body.isEmpty());
        // The token from registering already authorises this request, although the model does not
        // count as signed in yet.
        QCOMPARE(codeRequests.first().headers.value("Authorization"), QByteArray("Bearer tok-new"));

        // Resend waits for the countdown: nothing is sent and nothing shown.
        model->resendOTP();
        QCOMPARE(model->errorMessage(), std::nullopt);
        QVERIFY(!model->isResendingOTP());

        // These are the Arabic-Indic digits one to six with a space on either side. They count as
        // six digits, and only the spaces go: the request carries the characters as typed, not
        // converted to 123456.
        model->setOtpCode(u" \u0661\u0662\u0663\u0664\u0665\u0666 "_s);
        model->verifyOTP();
        QCOMPARE(model->otpCode(), u"\u0661\u0662\u0663\u0664\u0665\u0666"_s);
        QTRY_VERIFY(model->isAuthenticated());
        const auto verifyRequests = harness.requestsTo(u"/api/auth/verify-email"_s);
        // One request for the code and one to check it. The repeated `sendOTP` and the early
        // `resendOTP` added none.
        QCOMPARE(verifyRequests.size(), 2);
        QCOMPARE(verifyRequests.last().jsonBody().object(),
            QJsonObject({ { u"otp"_s, u"\u0661\u0662\u0663\u0664\u0665\u0666"_s } }));
        const auto me = harness.requestsTo(u"/api/auth/me"_s);
        QCOMPARE(me.size(), 1);
        QCOMPARE(me.first().headers.value("Authorization"), QByteArray("Bearer tok-new"));
        QCOMPARE(model->emailFlowRoute(), FlowRoute::landing);
        QCOMPARE(model->currentUser()->id, 12);
        QCOMPARE(waitForTask(harness.tokens->getToken()), std::optional<QString>(u"tok-new"_s));
        // The stored entry for the unfinished verification has to go once it is finished, or it
        // would outlive the step it belongs to.
        QVERIFY(!harness.defaults->contains(u"pending_verification_auth"_s));
    }

    void failedCodeRequestIsAskedAgainNextTime()
    {
        AuthHarness harness;
        // The first call gets the 500 and the second the success, so the order of the two answers
        // is what the test relies on.
        harness.service.route("POST", u"/api/auth/verify-email"_s)
            .respondInSequence(
                { HttpResponse::of(500), HttpResponse::json(QJsonObject { { u"otp_generated"_s, true } }) });
        const auto model = harness.makeViewModel();
        // Sets up a pending verification directly, which spares the test a registration.
        model->storePendingVerification(u"tok-pending"_s);

        model->sendOTP();
        QTRY_COMPARE(model->errorMessage(), std::optional<QString>(u"Server error occurred"_s));
        // A failed request clears the mark again. If it stayed set, the next `sendOTP` would do
        // nothing and the user would get no code.
        QVERIFY(!model->hasRequestedOTPForCurrentSession());
        // No countdown starts after a failure, so nothing holds back another attempt.
        QCOMPARE(model->resendCooldownRemaining(), 0);

        model->sendOTP();
        QTRY_COMPARE(model->resendCooldownRemaining(), 25);
        QVERIFY(model->hasRequestedOTPForCurrentSession());
        QCOMPARE(harness.requestsTo(u"/api/auth/verify-email"_s).size(), 2);
    }

    void rejectedUserFetchKeepsTheCodeStep()
    {
        AuthHarness harness;
        // The code itself is accepted; it is the user fetch after it that fails with 401.
        harness.service.route("POST", u"/api/auth/verify-email"_s).respond(HttpResponse::of(200, "{}"));
        harness.service.route("GET", u"/api/auth/me"_s).respond(HttpResponse::of(401));
        const auto model = harness.makeViewModel();
        // An unverified user in the answer puts the model on the code step with `tok-pending` as
        // the pending token.
        model->handleEmailAuthSuccess(decodeJSON<EmailAuthResponse>(QJsonDocument(
            QJsonObject { { u"authorisation"_s, QJsonObject { { u"token"_s, u"tok-pending"_s } } },
                { u"user"_s,
                    userJSON(8, u"new@example.com"_s, false) } }).toJson()));
        model->setOtpCode(u"123456"_s);
        model->verifyOTP();

        QTRY_COMPARE(model->errorMessage(), std::optional<QString>(u"Session expired. Please log in again."_s));
        QVERIFY(!model->isVerifyingOTP());
        QCOMPARE(model->emailFlowRoute(), FlowRoute::otpVerification);
        QVERIFY(!model->isAuthenticated());
        // Although the message says the session expired, the 401 removes neither the stored token
        // nor the pending one, so the code step still has what it needs for another try.
        QCOMPARE(waitForTask(harness.tokens->getToken()), std::optional<QString>(u"tok-pending"_s));
        QCOMPARE(model->pendingVerificationToken(), std::optional<QString>(u"tok-pending"_s));
    }

    void leavingTheCodeStepDropsItsLateAnswer()
    {
        AuthHarness harness;
        harness.service.route("POST", u"/api/auth/verify-email"_s).respond(HttpResponse::of(200, "{}"));
        harness.service.route("GET", u"/api/auth/me"_s)
            .respond(HttpResponse::json(userJSON(8, u"new@example.com"_s, true)));
        const auto model = harness.makeViewModel();
        model->storePendingVerification(u"tok-pending"_s);
        model->setOtpCode(u"123456"_s);
        // No answer can arrive before the event loop runs again.
        model->verifyOTP();
        QVERIFY(model->isVerifyingOTP());
        // Leaves while the request is still open. The token is gone right after this call, before
        // the answer can come in.
        model->returnToLanding();
        QVERIFY(!waitForTask(harness.tokens->hasToken()));

        // Leaving does not keep the request from reaching the service. Waiting for it here makes
        // the pause below start only after it has arrived.
        QTRY_COMPARE(harness.requestsTo(u"/api/auth/verify-email"_s).size(), 1);
        // Time for the answer to come back and, were it applied, for the user fetch to go out.
        QTest::qWait(200);
        QVERIFY(!model->isAuthenticated());
        QCOMPARE(model->currentUser(), std::nullopt);
        // No user fetch went out, so the late answer was dropped at its first step and not merely
        // hidden at the end.
        QCOMPARE(harness.requestsTo(u"/api/auth/me"_s).size(), 0);
    }

    void resetPasswordShowsTheServiceMessageInPlace()
    {
        AuthHarness harness;
        harness.service.route("POST", u"/api/auth/reset-password"_s)
            .respond(HttpResponse::json(QJsonObject { { u"message"_s, u"We sent you a reset link."_s } }));
        const auto model = harness.makeViewModel();
        model->setEmail(u" ada@example.com"_s);
        model->resetPassword();
        QVERIFY(model->isEmailAuthLoading());

        // The service's own wording is shown as information, and the route stays on the landing
        // step.
        QTRY_COMPARE(model->infoMessage(), std::optional<QString>(u"We sent you a reset link."_s));
        QVERIFY(!model->isEmailAuthLoading());
        QCOMPARE(model->email(), u"ada@example.com"_s);
        QCOMPARE(model->emailFlowRoute(), FlowRoute::landing);
    }

    void returnToLandingForgetsAllButTheEmail()
    {
        AuthHarness harness;
        const auto model = harness.makeViewModel();
        model->setEmail(u"new@example.com"_s);
        model->setPassword(u"secret"_s);
        // Fills the name and the pending token and enters the code step, so that each value
        // checked below had something to lose.
        model->handleEmailAuthSuccess(decodeJSON<EmailAuthResponse>(
            QJsonDocument(QJsonObject { { u"authorisation"_s, QJsonObject { { u"token"_s, u"tok-pending"_s } } },
                              { u"user"_s, userJSON(8, u"new@example.com"_s, false, u"Ada"_s) } })
                .toJson()));
        model->setOtpCode(u"12"_s);
        // Started by hand because no code request is made here; without it the check for 0 would
        // pass trivially.
        model->startResendCooldown(25);

        model->returnToLanding();
        QCOMPARE(model->emailFlowRoute(), FlowRoute::landing);
        QCOMPARE(model->email(), u"new@example.com"_s);
        QCOMPARE(model->name(), QString());
        QCOMPARE(model->password(), QString());
        QCOMPARE(model->otpCode(), QString());
        QCOMPARE(model->emailExists(), std::nullopt);
        QCOMPARE(model->resendCooldownRemaining(), 0);
        QVERIFY(!waitForTask(harness.tokens->hasToken()));
        // Both copies have to go, the token in the token store and the pending entry in the
        // defaults, or the abandoned verification could be picked up again.
        QVERIFY(!harness.defaults->contains(u"pending_verification_auth"_s));
    }

    void browserSignInEndsSignedInWithTheFetchedUser()
    {
        AuthHarness harness;
        harness.service.route("GET", u"/api/auth/me"_s).respond(HttpResponse::json(userJSON(7, u"ada@example.com"_s)));
        const auto model = harness.makeViewModel();
        model->signInWithBrowser();
        QVERIFY(model->isBrowserLoading());
        QCOMPARE(harness.openedURLs.size(), 1);

        // Capturing has to begin before the callback is handled, since the success line is printed
        // as a result of it.
        StdoutCapture output;
        // The callback has to bring back the state of the sign-in just started, so it is read from
        // the service. Strict mode makes QUrl reject a malformed address instead of repairing it.
        QVERIFY(waitForTask(harness.webAuthService->handleCallback(
            QUrl(u"kestrelune://callback?token=tok-web&state="_s + *harness.webAuthService->pendingState(),
                QUrl::StrictMode))));
        QVERIFY(model->isAuthenticated());
        QVERIFY(!model->isBrowserLoading());
        // Being signed in comes first and the user follows from a separate fetch, so `currentUser`
        // has to be waited for.
        QTRY_VERIFY(model->currentUser().has_value());
        QTRY_VERIFY(output.lines().contains(u"✅ Web auth successful"_s));
        QCOMPARE(model->currentUser()->id, 7);
        QCOMPARE(
            harness.requestsTo(u"/api/auth/me"_s).first().headers.value("Authorization"), QByteArray("Bearer tok-web"));
        const auto received = harness.logEntries(u"Web auth success notification received"_s);
        QCOMPARE(received.size(), 1);
        // The exact list of keys matters: the entry records two lengths and whether the tokens
        // match, but not the token itself.
        QCOMPARE(received.first().metadata.keys(),
            QStringList({ u"callbackTokenLength"_s, u"storedTokenLength"_s, u"storedTokenMatchesCallback"_s }));
    }

    void browserFailureShowsTheErrorText()
    {
        AuthHarness harness;
        const auto model = harness.makeViewModel();
        model->signInWithGoogle();
        QVERIFY(model->isGoogleLoading());

        StdoutCapture output;
        // The state `forged` differs from the one the service is waiting for, so the token `t`
        // beside it must not sign anyone in.
        waitForTask(harness.webAuthService->handleCallback(QUrl(u"kestrelune://callback?token=t&state=forged"_s)));
        QCOMPARE(model->errorMessage(), std::optional<QString>(u"Invalid state parameter"_s));
        QVERIFY(!model->isLoading());
        QVERIFY(!model->isAuthenticated());
        QVERIFY(output.lines().contains(u"❌ Web auth failed: Invalid state parameter"_s));

        // A failure that carries no details falls back to a general text. Its log entry is the
        // last one, because the rejected callback is handled first.
        model->handleWebAuthFailure(WebAuthFailure {});
        QCOMPARE(model->errorMessage(), std::optional<QString>(u"Authentication failed"_s));
        QCOMPARE(harness.logEntries(u"Web auth failure notification received"_s).last().metadata.value(u"error"_s),
            u"Authentication failed"_s);
    }
};

// The moc file is included below because the class with Q_OBJECT is defined in this source file
// and not in a header.
KESTRELUNE_TEST_CLASS(AuthFlowsTest)

#include "AuthFlowsTest.moc"
