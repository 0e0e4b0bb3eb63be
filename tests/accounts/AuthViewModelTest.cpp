/*
 * Checks the sign-in state held by AuthViewModel by looking at what it leaves in its properties,
 * the token store, the defaults and the log. Tests of the launch fill the store and the defaults
 * first, because the model makes its launch decision while makeViewModel runs. Tests of a sign-in
 * hand a decoded answer to a finished model and look at the result straight away. The countdown
 * tests move a manual clock one tick at a time, so they don't depend on real seconds. QTRY macros
 * are used where work finishes later on the event loop, plain QCOMPARE where the result must be
 * there when the call returns.
 */
#include "support/AccountsTestHarness.h"
#include "support/TaskWaiting.h"

#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

using FlowRoute = AuthViewModel::EmailFlowRoute;

// Gives the bytes a test puts into the cache. The same arguments give the same bytes, so a test
// can build them again to prove that the cache was left untouched.
QByteArray cachedUser(qint64 id, const QString &email)
{
    return QJsonDocument(userJSON(id, email)).toJson(QJsonDocument::Compact);
}

// Builds the answer as JSON and runs it through the decoder instead of filling in the struct, so
// the model gets a value shaped like one that came from the service.
EmailAuthResponse answerFor(const QString &token, const QJsonObject &user)
{
    return decodeJSON<EmailAuthResponse>(QJsonDocument(
        QJsonObject { { u"authorisation"_s, QJsonObject { { u"token"_s, token } } },
            { u"user"_s, user } }).toJson());
}

} // namespace

// The sign-in state: the launch check, taking a user as current, the pending verification and the
// resend countdown.
class AuthViewModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // In these rows a launch signs in exactly when there is a token and no pending flag. The
    // cached user has no say in that: it only decides whether a current user is known.
    void launchDecidesFromTheStoredTokenAlone_data()
    {
        QTest::addColumn<bool>("hasToken");
        QTest::addColumn<bool>("pendingFlag");
        // The bytes cached under "cached_current_user"; null for none.
        QTest::addColumn<QByteArray>("cache");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<std::optional<qint64>>("currentUserId");
        QTest::addColumn<QString>("logMessage");
        // The metadata key to look at depends on the message: hasCachedUser goes with a token that
        // was found, isPendingVerificationSession with a launch that signs nobody in.
        QTest::addColumn<QString>("logFlag");
        QTest::addColumn<QString>("logFlagValue");
        QTest::addColumn<bool>("flagRemains");
        QTest::addColumn<bool>("cacheKept");

        QTest::newRow("token and cached user")
            << true << false << cachedUser(7, u"ada@example.com"_s) << true << std::optional<qint64>(7)
            << u"Existing auth token found on launch"_s << u"hasCachedUser"_s << u"true"_s << false << true;
        // The id is text where a number is expected, so decoding fails. The token still signs in,
        // but with no current user, and the bad cache is removed.
        QTest::newRow("token and a cache that no longer decodes")
            << true << false << QByteArray("{\"id\":\"seven\"}") << true << std::optional<qint64>()
            << u"Existing auth token found on launch"_s << u"hasCachedUser"_s << u"false"_s << false << false;
        // The token belongs to an account whose address is not confirmed yet. It doesn't sign in,
        // yet the token, flag and cache all stay so that the verification can go on.
        QTest::newRow("token waiting for verification")
            << true << true << cachedUser(7, u"ada@example.com"_s) << false << std::optional<qint64>()
            << u"No usable auth token on launch"_s << u"isPendingVerificationSession"_s << u"true"_s << true << true;
        // A flag with no token is a leftover and is removed. The log says false because a pending
        // session needs both the flag and the token.
        QTest::newRow("flag without token")
            << false << true << QByteArray() << false << std::optional<qint64>() << u"No usable auth token on launch"_s
            << u"isPendingVerificationSession"_s << u"false"_s << false << false;
        QTest::newRow("nothing stored") << false << false << QByteArray() << false << std::optional<qint64>()
                                        << u"No usable auth token on launch"_s << u"isPendingVerificationSession"_s
                                        << u"false"_s << false << false;
    }

    void launchDecidesFromTheStoredTokenAlone()
    {
        QFETCH(bool, hasToken);
        QFETCH(bool, pendingFlag);
        QFETCH(QByteArray, cache);
        QFETCH(bool, signedIn);
        QFETCH(std::optional<qint64>, currentUserId);
        QFETCH(QString, logMessage);
        QFETCH(QString, logFlag);
        QFETCH(QString, logFlagValue);
        QFETCH(bool, flagRemains);
        QFETCH(bool, cacheKept);
        AuthHarness harness;
        if (hasToken) {
            waitForTask(harness.tokens->saveToken(u"stored-token"_s));
        }
        if (pendingFlag) {
            harness.defaults->set(u"pending_verification_auth"_s, true);
        }
        // Null stands for no cache entry at all, so the key is left unset instead of being stored
        // with empty bytes.
        if (!cache.isNull()) {
            harness.defaults->set(u"cached_current_user"_s, cache);
        }

        // Everything above must be in place by now, as the launch check reads it while the model
        // is being made.
        const auto model = harness.makeViewModel();
        QCOMPARE(model->isAuthenticated(), signedIn);
        // Compares presence first, so that the id is read only when there is a user.
        QCOMPARE(model->currentUser().has_value(), currentUserId.has_value());
        if (currentUserId) {
            QCOMPARE(model->currentUser()->id, *currentUserId);
        }
        // The stored id follows the current user: 7 when the cache was decoded, and no value when
        // signed in without a user or not signed in.
        QCOMPARE(harness.defaults->integer(u"current_user_id"_s), currentUserId);
        QCOMPARE(harness.defaults->contains(u"pending_verification_auth"_s), flagRemains);
        // The launch leaves a stored token in place in every row, including the one that does not
        // sign in.
        QCOMPARE(waitForTask(harness.tokens->hasToken()), hasToken);
        // A cache that does not decode is dropped; a good one is kept as it was, not rewritten.
        QCOMPARE(harness.defaults->data(u"cached_current_user"_s),
            cacheKept ? std::optional<QByteArray>(cache) : std::nullopt);
        const auto logged = harness.logEntries(logMessage);
        QCOMPARE(logged.size(), 1);
        QCOMPARE(logged.first().metadata.value(logFlag), logFlagValue);
        // Launch decides without asking the service.
        QCOMPARE(harness.service.requests().size(), 0);
    }

    // A keyring that cannot say whether it holds a token signs nobody in and nobody out: the launch
    // keeps every trace of the account and says what is wrong.
    void unreadableStoreAtLaunchDecidesNothingAndRemovesNothing_data()
    {
        // Each kind has its own text for the user, and the test compares it word for word. A
        // change of wording in the error has to be made here too.
        QTest::addColumn<TokenStorageError::Kind>("kind");
        QTest::addColumn<QString>("description");
        QTest::newRow("locked") << TokenStorageError::Kind::locked
                                << u"Your sign-in could not be read: your keyring is locked. Unlock your keyring "
                                   u"(Secret Service) and try again."_s;
        QTest::newRow("no answer") << TokenStorageError::Kind::noAnswer
                                   << u"Your sign-in could not be read: your keyring did not answer. Make sure your "
                                      u"keyring (Secret Service) is running and unlocked, then try again."_s;
        QTest::newRow("unavailable") << TokenStorageError::Kind::unavailable
                                     << u"Your sign-in could not be read: no system keyring is available. Start your "
                                        u"keyring (Secret Service) and try again."_s;
        QTest::newRow("failed") << TokenStorageError::Kind::failed
                                << u"Your sign-in could not be read from your keyring. Start or unlock your keyring "
                                   u"(Secret Service) and try again."_s;
    }

    void unreadableStoreAtLaunchDecidesNothingAndRemovesNothing()
    {
        QFETCH(TokenStorageError::Kind, kind);
        QFETCH(QString, description);
        // The test keeps its own pointer to the store it gives the harness, so it can switch read
        // failures on and off underneath the model.
        const auto store = std::make_shared<MemoryTokenStore>();
        AuthHarness harness(store);
        // A verification waiting for its code: its flag would be taken for a leftover if the
        // unreadable token counted as none.
        waitForTask(store->saveToken(u"pending-token"_s));
        harness.defaults->set(u"pending_verification_auth"_s, true);
        harness.defaults->set(u"cached_current_user"_s, cachedUser(7, u"ada@example.com"_s));
        // Switched on once the token is saved and before the model exists, so the launch check is
        // the first to run into it.
        store->failReadsWith(TokenStorageError(kind));

        const auto model = harness.makeViewModel();
        // A failed read still counts as a finished check. The error, not an unfinished check,
        // tells this state apart from a launch that found no token.
        QVERIFY(model->hasCheckedStoredToken());
        QVERIFY(!model->isAuthenticated());
        QCOMPARE(model->storedTokenError(), std::optional<TokenStorageError>(TokenStorageError(kind)));
        QCOMPARE(model->storedTokenError()->errorDescription(), description);
        // The "no token" message must be missing, since the launch did not learn whether there is
        // one.
        QCOMPARE(harness.logEntries(u"No usable auth token on launch"_s).size(), 0);
        const auto logged = harness.logEntries(u"Stored auth token could not be read"_s);
        QCOMPARE(logged.size(), 1);
        QCOMPARE(logged.first().metadata.value(u"error"_s), description);
        QVERIFY(harness.defaults->contains(u"pending_verification_auth"_s));
        QCOMPARE(harness.defaults->data(u"cached_current_user"_s),
            std::optional<QByteArray>(cachedUser(7, u"ada@example.com"_s)));
        // Reads have to work again before the token can be looked up to show that it survived.
        store->failReadsWith(std::nullopt);
        QCOMPARE(waitForTask(store->getToken()), std::optional<QString>(u"pending-token"_s));
    }

    void tryingAgainDecidesWithTheStoresNewAnswer_data()
    {
        // An empty optional means that the second read works; otherwise it holds the error that
        // read fails with.
        QTest::addColumn<bool>("hasToken");
        QTest::addColumn<std::optional<TokenStorageError>>("stillFailing");
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("token") << true << std::optional<TokenStorageError>() << true;
        QTest::newRow("no token after all") << false << std::optional<TokenStorageError>() << false;
        // The second failure is of another kind than the first, so the test also shows that the
        // old error is replaced and not simply kept.
        QTest::newRow("locked now") << true
                                    << std::optional<TokenStorageError>(
                                           TokenStorageError(TokenStorageError::Kind::locked))
                                    << false;
    }

    void tryingAgainDecidesWithTheStoresNewAnswer()
    {
        QFETCH(bool, hasToken);
        QFETCH(std::optional<TokenStorageError>, stillFailing);
        QFETCH(bool, signedIn);
        const auto store = std::make_shared<MemoryTokenStore>();
        AuthHarness harness(store);
        if (hasToken) {
            waitForTask(store->saveToken(u"stored-token"_s));
        }
        // The cache is there in every row, so whether a current user appears depends on the
        // sign-in decision alone.
        harness.defaults->set(u"cached_current_user"_s, cachedUser(7, u"ada@example.com"_s));
        // The launch fails with noAnswer in every row, because a second try needs a first failure
        // to start from.
        store->failReadsWith(TokenStorageError(TokenStorageError::Kind::noAnswer));
        const auto model = harness.makeViewModel();
        QVERIFY(model->storedTokenError().has_value());
        // Attached after the launch, so the count covers only signals sent by the second try.
        QSignalSpy checked(model.get(), &AuthViewModel::storedTokenChecked);

        store->failReadsWith(stillFailing);
        model->checkStoredTokenAgain();
        // The second check runs on after the call returns, so its results are read once the
        // checking flag has dropped.
        QTRY_VERIFY(!model->isCheckingStoredToken());
        // Trying again makes the store forget its earlier failure, once per accepted try.
        QCOMPARE(store->forgottenFailures, 1);
        QCOMPARE(model->isAuthenticated(), signedIn);
        QCOMPARE(model->storedTokenError(), stillFailing);
        QCOMPARE(model->currentUser().has_value(), signedIn);
        // The launch's decision was announced once, when it was first made.
        QCOMPARE(checked.count(), 0);
        QCOMPARE(harness.logEntries(u"Existing auth token found on launch"_s).size(), signedIn ? 1 : 0);
        // One entry is expected only when the read worked and found no token. The locked row
        // expects none, as nothing was decided there.
        QCOMPARE(harness.logEntries(u"No usable auth token on launch"_s).size(), !signedIn && !stillFailing ? 1 : 0);
        // Trying again is for a failed read only.
        model->checkStoredTokenAgain();
        // The call is ignored once a read has worked, so the count stays at 1; in the locked row
        // it goes to 2. The counter is read without waiting, so it must rise before the call
        // returns.
        QCOMPARE(store->forgottenFailures, stillFailing ? 2 : 1);
    }

    void takingAUserAsCurrentStoresItsIdAndCacheAndIdentifiesIt()
    {
        AuthHarness harness;
        // Set before the model is made so that the model is built with it. The host points at the
        // stub service, which lets the test read the uploaded events.
        harness.analytics = std::make_shared<PostHogAnalytics>(u"phc_test"_s, harness.defaults,
            AppInfo(QJsonObject { { u"AnalyticsHost"_s, harness.service.baseUrl().toString() } }));
        const auto model = harness.makeViewModel();
        QSignalSpy changes(model.get(), &AuthViewModel::currentUserChanged);
        const User user = decodeJSON<User>(QJsonDocument(userJSON(31, u"ada@example.com"_s, true, u"Ada"_s)).toJson());
        model->setCurrentUser(user);

        QCOMPARE(model->currentUser(), std::optional<User>(user));
        // Taking a user as current announces the change once, although the id, the cache and the
        // session are all updated along with it.
        QCOMPARE(changes.count(), 1);
        QCOMPARE(harness.session->currentUserId(), std::optional<qint64>(31));
        QCOMPARE(harness.defaults->integer(u"current_user_id"_s), std::optional<qint64>(31));
        QCOMPARE(model->loadCachedUser(), std::optional<User>(user));
        // A current user alone is not a sign-in; that state is set separately.
        QVERIFY(!model->isAuthenticated());

        // The upload happens in the background, so the request is waited for, while the stored
        // values above must be there at once.
        QTRY_COMPARE(harness.requestsTo(u"/batch/"_s).size(), 1);
        const QJsonArray events = QJsonDocument::fromJson(harness.requestsTo(u"/batch/"_s).first().body)
                                      .object()
                                      .value(u"batch"_s)
                                      .toArray();
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().toObject().value(u"event"_s).toString(), u"$identify"_s);
        // The number 31 is sent as the text "31", which is what ties the analytics identity to the
        // account id.
        QCOMPARE(events.first().toObject().value(u"distinct_id"_s).toString(), u"31"_s);
    }

    void verifiedOrUnmarkedSignInCompletesAtOnce_data()
    {
        // The service may leave the mark out. An absent value counts as nothing to verify, so only
        // an explicit false holds a sign-in back.
        QTest::addColumn<std::optional<bool>>("emailVerified");
        QTest::newRow("verified") << std::optional<bool>(true);
        QTest::newRow("not marked") << std::optional<bool>();
    }

    void verifiedOrUnmarkedSignInCompletesAtOnce()
    {
        QFETCH(std::optional<bool>, emailVerified);
        AuthHarness harness;
        const auto model = harness.makeViewModel();
        // The answer is handed over directly, with no request. The state below is read without
        // waiting, so the sign-in must be complete when this returns.
        model->handleEmailAuthSuccess(answerFor(u"tok-7"_s, userJSON(7, u"ada@example.com"_s, emailVerified)));

        QVERIFY(model->isAuthenticated());
        QCOMPARE(model->currentUser()->id, 7);
        QCOMPARE(waitForTask(harness.tokens->getToken()), std::optional<QString>(u"tok-7"_s));
        QCOMPARE(harness.defaults->integer(u"current_user_id"_s), std::optional<qint64>(7));
        QVERIFY(harness.defaults->contains(u"cached_current_user"_s));
        // The e-mail flow is back at its first step, so no half-finished step is left behind once
        // the user is signed in.
        QCOMPARE(model->emailFlowRoute(), FlowRoute::landing);
        QCOMPARE(harness.logEntries(u"Email auth succeeded"_s).first().metadata.value(u"userId"_s), u"7"_s);
    }

    void unverifiedSignInWaitsForTheCode()
    {
        AuthHarness harness;
        const auto model = harness.makeViewModel();
        // The name carries spaces, a tab and a line break at its ends. Only those are trimmed: the
        // space inside "Ada Lovelace" stays.
        model->handleEmailAuthSuccess(
            answerFor(u"tok-pending"_s, userJSON(8, u"new@example.com"_s, false, u" \t Ada Lovelace \n"_s)));

        QVERIFY(!model->isAuthenticated());
        // The unverified user isn't taken as current, so nothing can treat the account as signed
        // in before the code is accepted.
        QCOMPARE(model->currentUser(), std::nullopt);
        QCOMPARE(model->name(), u"Ada Lovelace"_s);
        QCOMPARE(model->emailFlowRoute(), FlowRoute::otpVerification);
        QCOMPARE(model->pendingVerificationToken(), std::optional<QString>(u"tok-pending"_s));
        // The token is already saved at this point. The flag checked next is what stops a later
        // launch from taking it for a finished sign-in.
        QCOMPARE(waitForTask(harness.tokens->getToken()), std::optional<QString>(u"tok-pending"_s));
        QCOMPARE(harness.defaults->boolean(u"pending_verification_auth"_s), std::optional<bool>(true));
        // Reaching the code step does not count as having asked for a code.
        QVERIFY(!model->hasRequestedOTPForCurrentSession());
        QCOMPARE(harness.logEntries(u"Auth succeeded but email verification is required"_s).size(), 1);
    }

    void signingInReplacesAnotherAddressWaitingForItsCode()
    {
        AuthHarness harness;
        const auto model = harness.makeViewModel();
        model->handleEmailAuthSuccess(answerFor(u"tok-pending"_s, userJSON(8, u"first@example.com"_s, false)));
        // The store holds a single token. A late delete meant for tok-pending would therefore
        // remove tok-second, and the read below would come back empty.
        model->handleEmailAuthSuccess(answerFor(u"tok-second"_s, userJSON(9, u"second@example.com"_s, true)));

        // The pending token was deleted before the new one was saved, not after.
        QCOMPARE(waitForTask(harness.tokens->getToken()), std::optional<QString>(u"tok-second"_s));
        QCOMPARE(model->pendingVerificationToken(), std::nullopt);
        QVERIFY(!harness.defaults->contains(u"pending_verification_auth"_s));
        QVERIFY(model->isAuthenticated());
    }

    void pendingVerificationSurvivesARelaunchUntilCleared()
    {
        AuthHarness harness;
        waitForTask(harness.tokens->saveToken(u"tok-pending"_s));
        harness.defaults->set(u"pending_verification_auth"_s, true);
        const auto model = harness.makeViewModel();
        // After a relaunch the pending token is in the store but not held by the model, so
        // clearing can't depend on the model's own copy.
        QCOMPARE(model->pendingVerificationToken(), std::nullopt);

        // Called with true, this removes the stored token together with the flag. Removing the
        // token but not the flag would leave the leftover that the launch check has to tidy up.
        model->clearPendingVerification(true);
        QVERIFY(!waitForTask(harness.tokens->hasToken()));
        QVERIFY(!harness.defaults->contains(u"pending_verification_auth"_s));
    }

    void acceptedCodeKeepsTheTokenAndEndsTheVerification()
    {
        AuthHarness harness;
        const auto model = harness.makeViewModel();
        model->handleEmailAuthSuccess(answerFor(u"tok-pending"_s, userJSON(8, u"new@example.com"_s, false)));
        // Filled in so that the last check can show the code being wiped when the verification
        // ends.
        model->setOtpCode(u"123456"_s);
        const User verified = decodeJSON<User>(QJsonDocument(userJSON(8, u"new@example.com"_s, true)).toJson());
        // Only the user is passed in, so the token saved at sign-in has to stay: it becomes the
        // token of the finished session.
        model->completeOTPVerification(verified);

        QVERIFY(model->isAuthenticated());
        QCOMPARE(model->currentUser(), std::optional<User>(verified));
        QCOMPARE(waitForTask(harness.tokens->getToken()), std::optional<QString>(u"tok-pending"_s));
        QVERIFY(!harness.defaults->contains(u"pending_verification_auth"_s));
        QCOMPARE(model->emailFlowRoute(), FlowRoute::landing);
        QCOMPARE(model->otpCode(), QString());
    }

    void resendCountdownStepsOnceASecondToZero()
    {
        AuthHarness harness;
        const auto model = harness.makeViewModel();
        QSignalSpy changes(model.get(), &AuthViewModel::resendCooldownRemainingChanged);
        // The value is 3 as soon as the call returns; the first wait comes before the first step
        // down.
        model->startResendCooldown(3);
        QCOMPARE(model->resendCooldownRemaining(), 3);
        for (qint64 expected : { 2, 1, 0 }) {
            // The tick is given only when the countdown is waiting on the clock, so each tick is
            // matched with one step: 3 to 2, 2 to 1, 1 to 0.
            QTRY_COMPARE(harness.clock.waiting(), 1);
            harness.clock.tick();
            QTRY_COMPARE(model->resendCooldownRemaining(), expected);
        }
        QTRY_COMPARE(harness.clock.waiting(), 0);
        // Four changes for a start value of 3: one for setting it and one for each of 2, 1 and 0.
        QCOMPARE(changes.count(), 4);
        for (const auto wait : harness.clock.requestedWaits()) {
            QCOMPARE(wait, std::chrono::milliseconds(1000));
        }
        // Three waits for three steps, so no further wait is begun after zero is reached.
        QCOMPARE(harness.clock.requestedWaits().size(), 3);
    }

    void countdownFromZeroEndsAfterOneWaitWithoutGoingBelow()
    {
        AuthHarness harness;
        const auto model = harness.makeViewModel();
        // Zero is an edge case: the countdown still waits once before it looks at the value, then
        // ends without stepping down to -1.
        model->startResendCooldown(0);
        QTRY_COMPARE(harness.clock.waiting(), 1);
        harness.clock.tick();
        QTRY_COMPARE(harness.clock.waiting(), 0);
        QCOMPARE(model->resendCooldownRemaining(), 0);
        QCOMPARE(harness.clock.requestedWaits().size(), 1);
    }

    void showingTheCodeStepStopsTheCountdownAtZero()
    {
        AuthHarness harness;
        const auto model = harness.makeViewModel();
        model->startResendCooldown(25);
        QTRY_COMPARE(harness.clock.waiting(), 1);
        // Moving to the code step has to cancel the wait in progress as well as reset the number,
        // or the old countdown would go on in the background.
        model->showOTPVerification(u"Check your inbox"_s);
        QCOMPARE(model->resendCooldownRemaining(), 0);
        // The clock is not ticked here, so the wait can end only by being cancelled. The value is
        // then read again to show that the ending wait did not change it.
        QTRY_COMPARE(harness.clock.waiting(), 0);
        QCOMPARE(model->resendCooldownRemaining(), 0);
        QCOMPARE(model->infoMessage(), std::optional<QString>(u"Check your inbox"_s));
        QCOMPARE(model->emailFlowRoute(), FlowRoute::otpVerification);
    }

    void restartedCountdownIsNotLoweredByTheOneItReplaced()
    {
        AuthHarness harness;
        const auto model = harness.makeViewModel();
        model->startResendCooldown(25);
        QTRY_COMPARE(harness.clock.waiting(), 1);
        harness.clock.tick();
        QTRY_COMPARE(model->resendCooldownRemaining(), 24);
        // The first countdown is now in its second wait, so the restart below interrupts one that
        // is really running.
        QTRY_COMPARE(harness.clock.waiting(), 1);

        // Restarting puts the value back from 24 to 25 at once and has to cancel the older wait.
        model->startResendCooldown(25);
        QCOMPARE(model->resendCooldownRemaining(), 25);
        // Only the new countdown waits; one tick lowers the value once.
        QTRY_COMPARE(harness.clock.requestedWaits().size(), 3);
        QTRY_COMPARE(harness.clock.waiting(), 1);
        harness.clock.tick();
        QTRY_COMPARE(model->resendCooldownRemaining(), 24);
        // The next wait has begun, so the tick is fully dealt with. If the replaced countdown had
        // also taken it, the value would now be 23.
        QTRY_COMPARE(harness.clock.waiting(), 1);
        QCOMPARE(model->resendCooldownRemaining(), 24);
    }

    void isLoadingFollowsEveryBusyFlag_data()
    {
        // An index into the operations array in the test body. Rows and array entries must stay in
        // the same order, or a flag is checked against the wrong call.
        QTest::addColumn<int>("operation");
        QTest::addColumn<QByteArray>("flag");
        QTest::newRow("browser") << 0 << QByteArray("isBrowserLoading");
        QTest::newRow("google") << 1 << QByteArray("isGoogleLoading");
        QTest::newRow("apple") << 2 << QByteArray("isAppleLoading");
        QTest::newRow("e-mail check") << 3 << QByteArray("isEmailChecking");
        QTest::newRow("sign-in") << 4 << QByteArray("isEmailAuthLoading");
        QTest::newRow("sign-up") << 5 << QByteArray("isRegistering");
        QTest::newRow("code check") << 6 << QByteArray("isVerifyingOTP");
        QTest::newRow("code request") << 7 << QByteArray("isResendingOTP");
    }

    void isLoadingFollowsEveryBusyFlag()
    {
        QFETCH(int, operation);
        QFETCH(QByteArray, flag);
        AuthHarness harness;
        // Every request is still in flight while the flags are looked at.
        harness.service.route("*", u"/api/auth/"_s, PathMatch::Prefix)
            .respond(HttpResponse::of(500).withDelay(std::chrono::seconds(5)));
        waitForTask(harness.tokens->saveToken(u"tok"_s));
        const auto model = harness.makeViewModel();
        // All the input fields are filled in so that one setup serves all eight operations.
        model->setEmail(u"ada@example.com"_s);
        model->setName(u"Ada"_s);
        model->setPassword(u"secret"_s);
        model->setOtpCode(u"123456"_s);
        // Attached after the setup, so the count covers only changes caused by the operation and
        // by the reset.
        QSignalSpy loading(model.get(), &AuthViewModel::isLoadingChanged);

        const std::function<void()> operations[] = {
            [&] { model->signInWithBrowser(); },
            [&] { model->signInWithGoogle(); },
            [&] { model->signInWithApple(); },
            [&] { model->checkEmail(); },
            [&] { model->signIn(); },
            [&] { model->signUp(); },
            [&] { model->verifyOTP(); },
            [&] { model->resendOTP(); },
        };
        // Nothing is waited for after this call, so the flag must be raised before the operation
        // returns, not when its request goes out.
        operations[operation]();

        QVERIFY(model->isLoading());
        // One change from false to true. A second signal here would mean that the combined state
        // flickered while the operation started.
        QCOMPARE(loading.count(), 1);
        const QMetaObject *meta = model->metaObject();
        // Starting at propertyOffset skips the properties inherited from the base classes.
        for (int index = meta->propertyOffset(); index < meta->propertyCount(); ++index) {
            const QMetaProperty property = meta->property(index);
            // Picks the busy flags by their "is" prefix, so a new flag is covered without a change
            // here. A new property with that prefix which isn't a busy flag needs to be left out
            // by name, like isAuthenticated, which is true here because a token was stored without
            // the pending flag. The QByteArray wrapping makes this compare text and not pointers.
            if (QByteArray(property.name()).startsWith("is") && property.name() != QByteArray("isLoading")
                && property.name() != QByteArray("isAuthenticated")) {
                // Exactly the flag named in the row may be true; for "google" that is
                // isGoogleLoading, and the others must read false.
                QCOMPARE(property.read(model.get()).toBool(), property.name() == flag);
            }
        }
        // The delayed answers have not arrived yet, so it is the reset, not a finished request,
        // that lowers the flag and causes the second change.
        model->resetLoadingStates();
        QVERIFY(!model->isLoading());
        QCOMPARE(loading.count(), 2);
    }
};

KESTRELUNE_TEST_CLASS(AuthViewModelTest)

#include "AuthViewModelTest.moc"
