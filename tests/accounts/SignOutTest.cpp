/*
 * Checks how the view model settles who is signed in: what fetchCurrentUser() does with different
 * answers from /api/auth/me, what logout() clears, and what a browser sign-in sets. A test seeds
 * the harness first, often through signInUserSeven(), then calls makeViewModel(), because the
 * model takes its starting state from the stored token and cached user. A refusal or another
 * user's id signs out; a failure that says nothing about the account leaves the user signed in.
 * Sign-out partly runs on after the call, so several tests wait for its log entry Logout
 * completed.
 */
#include "support/AccountsTestHarness.h"

#include "support/StdoutCapture.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"

#include <QJsonDocument>
#include <QTcpServer>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

using FlowRoute = AuthViewModel::EmailFlowRoute;

// Varies just the id, which also goes into the title, and the owner; std::nullopt means a note
// without an owner.
RecordingDetail detailOf(const QString &id, std::optional<qint64> userId)
{
    RecordingDetail detail;
    detail.id = id;
    detail.title = u"Note "_s + id;
    detail.transcript = u"words"_s;
    detail.duration = 1000;
    detail.created_at = u"2024-03-01T09:00:00Z"_s;
    detail.user_id = userId;
    return detail;
}

QStringList storedIds(RecordingsDBRepository &repository)
{
    QStringList ids;
    for (const RecordingDetail &detail : waitForTask(repository.fetchAllRecordings())) {
        ids.append(detail.id);
    }
    // Sorted so that comparisons do not depend on the order in which the repository returns the
    // notes: unowned, mine becomes mine, unowned.
    ids.sort();
    return ids;
}

// A signed-in user 7 as a launch finds it: token, cached user, id, and the user's other traces.
void signInUserSeven(AuthHarness &harness)
{
    waitForTask(harness.tokens->saveToken(u"tok-7"_s));
    harness.defaults->set(u"cached_current_user"_s,
        QJsonDocument(userJSON(7, u"ada@example.com"_s, true, u"Ada"_s)).toJson(QJsonDocument::Compact));
    harness.defaults->set(u"mac_cached_dictations"_s, QByteArray("[]"));
    harness.defaults->set(u"mac_cached_dictation_stats"_s, QByteArray("{}"));
    // Not tied to the user: sign-out has to leave this one in place.
    harness.defaults->set(u"theme"_s, u"dark"_s);
    // One note of user 7, one of another user and one without an owner, so a test can tell which
    // of them a step removed.
    waitForTask(harness.dbRepository->saveRecordings(
        { detailOf(u"mine"_s, 7), detailOf(u"theirs"_s, 9), detailOf(u"unowned"_s, std::nullopt) }));
}

} // namespace

// The current-user check against the service, and sign-out.
class SignOutTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sameAccountRefreshesTheUserAndDropsOtherUsersNotes()
    {
        AuthHarness harness;
        signInUserSeven(harness);
        // Same id 7 but a new name, Ada L. instead of the cached Ada, so a refreshed user can be
        // told from the cached one.
        harness.service.route("GET", u"/api/auth/me"_s)
            .respond(HttpResponse::json(userJSON(7, u"ada@example.com"_s, true, u"Ada L."_s)));
        const auto model = harness.makeViewModel();
        QVERIFY(model->isAuthenticated());

        waitForTask(model->fetchCurrentUser());
        QCOMPARE(model->currentUser()->name, std::optional<QString>(u"Ada L."_s));
        QCOMPARE(model->loadCachedUser()->name, std::optional<QString>(u"Ada L."_s));
        // Of the three seeded notes the one of user 9 goes; a note without an owner is not treated
        // as someone else's.
        QCOMPARE(storedIds(*harness.dbRepository), QStringList({ u"mine"_s, u"unowned"_s }));
        const auto fetched = harness.logEntries(u"Current user fetched successfully"_s);
        QCOMPARE(fetched.size(), 1);
        QCOMPARE(fetched.first().metadata.value(u"userId"_s), u"7"_s);
        QCOMPARE(fetched.first().metadata.value(u"emailPresent"_s), u"true"_s);
        QCOMPARE(
            harness.requestsTo(u"/api/auth/me"_s).first().headers.value("Authorization"), QByteArray("Bearer tok-7"));
    }

    void anotherAccountSignsOutInsteadOfBeingTaken()
    {
        AuthHarness harness;
        signInUserSeven(harness);
        harness.service.route("GET", u"/api/auth/me"_s).respond(HttpResponse::json(userJSON(9, u"eve@example.com"_s)));
        const auto model = harness.makeViewModel();

        waitForTask(model->fetchCurrentUser());
        // The sign-out started by the mismatch may still be running when the fetch ends, hence the
        // wait.
        QTRY_VERIFY(!model->isAuthenticated());
        QCOMPARE(model->currentUser(), std::nullopt);
        QVERIFY(!harness.defaults->contains(u"current_user_id"_s));
        QVERIFY(!harness.defaults->contains(u"cached_current_user"_s));
        const auto mismatch = harness.logEntries(u"Current user mismatch after auth validation"_s);
        QCOMPARE(mismatch.size(), 1);
        QCOMPARE(mismatch.first().metadata.value(u"cachedUserId"_s), u"7"_s);
        QCOMPARE(mismatch.first().metadata.value(u"fetchedUserId"_s), u"9"_s);
        QTRY_COMPARE(harness.logEntries(u"Logout completed"_s).size(), 1);
    }

    void withoutAPreviousUserTheFetchedOneIsTaken()
    {
        AuthHarness harness;
        waitForTask(harness.tokens->saveToken(u"tok-web"_s));
        harness.service.route("GET", u"/api/auth/me"_s).respond(HttpResponse::json(userJSON(9, QString())));
        const auto model = harness.makeViewModel();
        // A stored token alone is enough to count as signed in; the user is unknown until the
        // fetch, so there is no earlier id to compare with and 9 is taken.
        QVERIFY(model->isAuthenticated());
        QCOMPARE(model->currentUser(), std::nullopt);

        waitForTask(model->fetchCurrentUser());
        QCOMPARE(model->currentUser()->id, 9);
        QCOMPARE(harness.defaults->integer(u"current_user_id"_s), std::optional<qint64>(9));
        QCOMPARE(harness.logEntries(u"Current user fetched successfully"_s).first().metadata.value(u"emailPresent"_s),
            u"false"_s);
    }

    void unauthorizedSignsOutAndClearsEveryTraceButTheTypedEmail()
    {
        AuthHarness harness;
        signInUserSeven(harness);
        harness.service.route("GET", u"/api/auth/me"_s).respond(HttpResponse::of(401));
        harness.service.route("POST", u"/api/auth/logout"_s).respond(HttpResponse::of(204));
        const auto model = harness.makeViewModel();
        model->setEmail(u"typed@example.com"_s);
        model->setPassword(u"secret"_s);
        // Set after the model was made, so it cannot influence the starting state and is there for
        // sign-out to remove.
        harness.defaults->set(u"pending_verification_auth"_s, true);

        waitForTask(model->fetchCurrentUser());
        // The checks below read the store, the defaults and the database directly, so the clean-up
        // must have ended first.
        QTRY_COMPARE(harness.logEntries(u"Logout completed"_s).size(), 1);

        const auto unauthorized = harness.logEntries(u"Current user fetch returned unauthorized; logging out"_s);
        QCOMPARE(unauthorized.size(), 1);
        QCOMPARE(unauthorized.first().metadata.value(u"error"_s), u"Session expired. Please log in again."_s);
        QVERIFY(!model->isAuthenticated());
        QCOMPARE(model->currentUser(), std::nullopt);
        QVERIFY(!waitForTask(harness.tokens->hasToken()));
        for (const QString &key : { u"current_user_id"_s, u"cached_current_user"_s, u"pending_verification_auth"_s,
                 u"mac_cached_dictations"_s, u"mac_cached_dictation_stats"_s }) {
            QVERIFY2(!harness.defaults->contains(key), qPrintable(key));
        }
        QCOMPARE(harness.defaults->string(u"theme"_s), std::optional<QString>(u"dark"_s));
        QCOMPARE(harness.session->currentUserId(), std::nullopt);
        // Here even the note without an owner goes, whereas a fetch that confirms the user keeps
        // it.
        QCOMPARE(storedIds(*harness.dbRepository), QStringList());
        QCOMPARE(harness.recordingsListClears, 1);
        QCOMPARE(harness.dictationResets, 1);
        QCOMPARE(model->emailFlowRoute(), FlowRoute::landing);
        QCOMPARE(model->email(), u"typed@example.com"_s);
        QCOMPARE(model->password(), QString());
        // The service is told with the token that was signed out.
        QTRY_COMPARE(harness.requestsTo(u"/api/auth/logout"_s).size(), 1);
        // By now the store holds no token, so the value must have been taken before it was
        // deleted.
        QCOMPARE(harness.requestsTo(u"/api/auth/logout"_s).first().headers.value("Authorization"),
            QByteArray("Bearer tok-7"));
        QVERIFY(harness.requestsTo(u"/api/auth/logout"_s).first().body.isEmpty());
    }

    // Sent without its token, the request would be refused and sign out a user whose token is only
    // out of reach for the moment. The user is told about the keyring instead.
    void unreadableKeyringKeepsTheUserSignedInWithoutAsking()
    {
        const auto store = std::make_shared<MemoryTokenStore>();
        AuthHarness harness(store);
        signInUserSeven(harness);
        // A request that did go out would be answered with 401, the answer that signs a user out,
        // so a mistake here cannot pass unnoticed.
        harness.service.route("GET", u"/api/auth/me"_s).respond(HttpResponse::of(401));
        const auto model = harness.makeViewModel();
        QVERIFY(model->isAuthenticated());

        // Switched on after the model has read the token; a failure from the beginning would be a
        // launch case instead.
        store->failReadsWith(TokenStorageError(TokenStorageError::Kind::locked));
        waitForTask(model->fetchCurrentUser());
        QCOMPARE(harness.requestsTo(u"/api/auth/me"_s).size(), 0);
        QCOMPARE(harness.logEntries(u"Current user fetch skipped: the stored token could not be read"_s).size(), 1);
        QVERIFY(model->isAuthenticated());
        QCOMPARE(model->currentUser()->id, 7);
        QCOMPARE(model->storedTokenError(), TokenStorageError(TokenStorageError::Kind::locked));
        // Reads work again, and the token is still there: it was out of reach, not deleted.
        store->failReadsWith(std::nullopt);
        QCOMPARE(waitForTask(store->getToken()), std::optional<QString>(u"tok-7"_s));
    }

    void unreachableServiceKeepsTheUserSignedIn()
    {
        AuthHarness harness;
        signInUserSeven(harness);
        // Listening lets the system pick a free port, and closing it leaves an address where a
        // connection is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        const auto unreachable = std::make_shared<APIClient>(u"http://127.0.0.1:"_s + QString::number(port) + u"/api"_s,
            HTTPSession::create(SessionConfiguration::standard()),
            [tokens = harness.tokens] { return tokens->getToken(); });
        // Replaced before makeViewModel(), so that the model gets the service pointing at the
        // closed port.
        harness.authService = std::make_shared<AuthService>(unreachable);
        const auto model = harness.makeViewModel();
        const std::optional<User> before = model->currentUser();

        waitForTask(model->fetchCurrentUser());
        QCOMPARE(harness.logEntries(u"Current user fetch failed without logout"_s).size(), 1);
        QVERIFY(model->isAuthenticated());
        QCOMPARE(model->currentUser(), before);
        QVERIFY(waitForTask(harness.tokens->hasToken()));
        QVERIFY(harness.defaults->contains(u"cached_current_user"_s));
        // All three notes stay, the one of user 9 too: without an answer there is no confirmed
        // user to sort them by.
        QCOMPARE(storedIds(*harness.dbRepository).size(), 3);
        QCOMPARE(harness.logEntries(u"Logout started"_s).size(), 0);
    }

    void anAnswerArrivingAfterSignOutIsDropped()
    {
        AuthHarness harness;
        signInUserSeven(harness);
        // The 200 ms delay holds the answer back until logout() has been called. It carries the
        // same id 7, so the mismatch check could not be what rejects it.
        harness.service.route("GET", u"/api/auth/me"_s)
            .respond(HttpResponse::json(userJSON(7, u"ada@example.com"_s)).withDelay(std::chrono::milliseconds(200)));
        const auto model = harness.makeViewModel();

        // The task starts right away and is awaited after logout(), which puts the sign-out
        // between request and answer.
        auto fetch = model->fetchCurrentUser();
        model->logout();
        waitForTask(std::move(fetch));

        QVERIFY(!model->isAuthenticated());
        QCOMPARE(model->currentUser(), std::nullopt);
        QVERIFY(!harness.defaults->contains(u"current_user_id"_s));
        QVERIFY(!harness.defaults->contains(u"cached_current_user"_s));
        QCOMPARE(harness.session->currentUserId(), std::nullopt);
        QCOMPARE(harness.logEntries(u"Dropped current user answer that arrived after sign-out"_s).size(), 1);
        QCOMPARE(harness.logEntries(u"Current user fetched successfully"_s).size(), 0);
    }

    void logoutReportsWhoSignedOut_data()
    {
        QTest::addColumn<bool>("signedIn");
        // Both expected values are text because log metadata is compared as strings; nil stands
        // for no user.
        QTest::addColumn<QString>("currentUserId");
        QTest::addColumn<QString>("isAuthenticated");
        QTest::newRow("signed in") << true << u"7"_s << u"true"_s;
        QTest::newRow("nobody") << false << u"nil"_s << u"false"_s;
    }

    void logoutReportsWhoSignedOut()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, currentUserId);
        QFETCH(QString, isAuthenticated);
        AuthHarness harness;
        if (signedIn) {
            signInUserSeven(harness);
        }
        const auto model = harness.makeViewModel();
        model->logout();

        QTRY_COMPARE(harness.logEntries(u"Logout completed"_s).size(), 1);
        const auto started = harness.logEntries(u"Logout started"_s);
        QCOMPARE(started.first().metadata.value(u"currentUserId"_s), currentUserId);
        QCOMPARE(started.first().metadata.value(u"isAuthenticated"_s), isAuthenticated);
        // Without a token the request still goes out, just without one.
        QTRY_COMPARE(harness.requestsTo(u"/api/auth/logout"_s).size(), 1);
        // Expects the header exactly when a user was signed in: true with the saved token, false
        // in the row nobody.
        QCOMPARE(harness.requestsTo(u"/api/auth/logout"_s).first().headers.contains("Authorization"), signedIn);
        QCOMPARE(harness.recordingsListClears, 1);
        QCOMPARE(harness.dictationResets, 1);
    }

    void browserSuccessWithoutTokenStillSignsInAndFetches()
    {
        AuthHarness harness;
        harness.service.route("GET", u"/api/auth/me"_s).respond(HttpResponse::json(userJSON(7, u"ada@example.com"_s)));
        const auto model = harness.makeViewModel();
        harness.defaults->set(u"pending_verification_auth"_s, true);

        StdoutCapture output;
        // No token comes with the success and none was stored, yet the model counts as signed in
        // at once; the user follows from the fetch, which is why that check waits.
        model->handleWebAuthSuccess(WebAuthSuccess {});
        QVERIFY(model->isAuthenticated());
        QVERIFY(!harness.defaults->contains(u"pending_verification_auth"_s));
        QTRY_COMPARE(model->currentUser().has_value(), true);
        QTRY_VERIFY(output.lines().contains(u"✅ Web auth successful"_s));
        const auto received = harness.logEntries(u"Web auth success notification received"_s);
        QCOMPARE(received.size(), 1);
        QCOMPARE(harness.logEntries(u"Authentication state set to true after web callback"_s).size(), 1);
    }
};

KESTRELUNE_TEST_CLASS(SignOutTest)

#include "SignOutTest.moc"
