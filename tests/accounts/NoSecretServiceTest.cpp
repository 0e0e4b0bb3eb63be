/*
 * Checks what the token stores, the launch and three ways of signing in do when no keyring can be
 * reached. Each test begins with runsInChild(): in the parent that call runs the same test in a
 * child process with an unusable bus address, checks the result and gives false, so the test
 * returns; in the child it gives true and the body runs. The expected outcome is alike throughout:
 * no token is kept, and where a view model takes part it carries a message about the keyring.
 */
#include "support/AccountsTestHarness.h"
#include "support/TaskWaiting.h"

#include "accounts/KeychainTokenManager.h"
#include "accounts/UserDefaultsTokenManager.h"
#include "support/StdoutCapture.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// Only its presence is read, not its value. It stops the recursion: without it the child would
// take itself for a parent and start another child.
constexpr const char *childMarker = "KESTRELUNE_TEST_WITHOUT_SECRET_SERVICE";

// Exact text expected from email sign-in, sign-up and browser callback alike; failing to read at
// launch has a wording of its own.
const QString tokenNotStoredMessage = u"Your sign-in could not be saved: no system keyring is available. Start or "
                                      u"unlock your keyring (Secret Service) and try again."_s;

} // namespace

// No keyring reachable: nothing is stored anywhere and sign-in says why. GDBus keeps the first bus
// connection of a process for its whole life, so each case runs in a child process of this test
// executable whose session bus address leads nowhere.
class NoSecretServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tokenStoresKeepNothingAndSayWhy()
    {
        if (!runsInChild()) {
            return;
        }
        KeychainTokenManager tokens(u"auth_token"_s, u"com.kestrelune.app.auth"_s);
        StdoutCapture output;
        waitForTask(tokens.saveToken(u"never-stored"_s));
        waitForTask(tokens.deleteToken());
        QCOMPARE(output.lines(), QStringList({ u"❌ Failed to save token: -2"_s, u"❌ Failed to delete token: -2"_s }));
        QCOMPARE(waitForTask(tokens.getToken()), std::nullopt);

        QTemporaryDir folder;
        const AppPaths paths(folder.filePath(u"data"_s), folder.filePath(u"config"_s));
        const auto defaults = std::make_shared<UserDefaults>(paths);
        UserDefaultsTokenManager fallback(u"auth_token"_s, defaults);
        waitForTask(fallback.saveToken(u"never-in-clear-text"_s));
        QVERIFY(!waitForTask(fallback.hasToken()));
        // Writes out whatever the defaults hold, so a token kept there in clear text would show up
        // in the file.
        QVERIFY(defaults->synchronize());
        QFile file(paths.userDefaultsFile());
        // A file that was not created is as good as one without the token; readAll() runs just
        // when the open succeeded.
        QVERIFY(!file.open(QIODevice::ReadOnly) || !file.readAll().contains("never-in-clear-text"));
    }

    // Without a keyring nobody can say whether a user is signed in; the launch says what to do.
    void launchSaysThatNoKeyringIsAvailable()
    {
        if (!runsInChild()) {
            return;
        }
        AuthHarness harness(std::make_shared<KeychainTokenManager>(u"auth_token"_s, u"com.kestrelune.app.auth"_s));
        const auto model = harness.makeViewModel();
        // The stored token is looked up asynchronously; before that check is done, a signed-out
        // model would prove nothing.
        QTRY_VERIFY(model->hasCheckedStoredToken());
        QVERIFY(!model->isAuthenticated());
        QCOMPARE(model->storedTokenError(), TokenStorageError(TokenStorageError::Kind::unavailable));
        QCOMPARE(model->storedTokenError()->errorDescription(),
            u"Your sign-in could not be read: no system keyring is available. Start your keyring (Secret Service) "
            u"and try again."_s);
    }

    void emailSignInFailsWithAClearMessage()
    {
        if (!runsInChild()) {
            return;
        }
        AuthHarness harness(std::make_shared<KeychainTokenManager>(u"auth_token"_s, u"com.kestrelune.app.auth"_s));
        harness.service.route("POST", u"/api/auth/login"_s)
            .respond(authAnswer(u"tok-unkept"_s, userJSON(7, u"ada@example.com"_s, true)));
        const auto model = harness.makeViewModel();
        model->setEmail(u"ada@example.com"_s);
        model->setPassword(u"secret"_s);
        model->signIn();

        // Waits for the message, then reads the rest without waiting, so the model must have
        // settled its other state by the time the message is set.
        QTRY_COMPARE(model->errorMessage(), std::optional<QString>(tokenNotStoredMessage));
        QVERIFY(!model->isAuthenticated());
        QVERIFY(!model->isLoading());
        QCOMPARE(model->currentUser(), std::nullopt);
        QVERIFY(!harness.defaults->contains(u"cached_current_user"_s));
        QVERIFY(!harness.defaults->contains(u"current_user_id"_s));
    }

    void unverifiedSignUpDoesNotStartACodeStepItCannotFinish()
    {
        if (!runsInChild()) {
            return;
        }
        AuthHarness harness(std::make_shared<KeychainTokenManager>(u"auth_token"_s, u"com.kestrelune.app.auth"_s));
        harness.service.route("POST", u"/api/auth/register"_s)
            .respond(authAnswer(u"tok-pending"_s, userJSON(8, u"new@example.com"_s, false)));
        const auto model = harness.makeViewModel();
        model->setName(u"New"_s);
        model->setEmail(u"new@example.com"_s);
        model->setPassword(u"secret"_s);
        model->signUp();

        QTRY_COMPARE(model->errorMessage(), std::optional<QString>(tokenNotStoredMessage));
        // The flow stays on landing, with neither a pending token nor the stored flag, as the code
        // step would need a token that was not kept.
        QCOMPARE(model->emailFlowRoute(), AuthViewModel::EmailFlowRoute::landing);
        QCOMPARE(model->pendingVerificationToken(), std::nullopt);
        QVERIFY(!harness.defaults->contains(u"pending_verification_auth"_s));
    }

    void browserCallbackFailsWithTheSameMessage()
    {
        if (!runsInChild()) {
            return;
        }
        AuthHarness harness(std::make_shared<KeychainTokenManager>(u"auth_token"_s, u"com.kestrelune.app.auth"_s));
        const auto model = harness.makeViewModel();
        model->signInWithBrowser();
        // The callback below must carry the state of the flow just started; with it, the attempt
        // gets as far as storing the token, as the expected message shows.
        const QString state = harness.webAuthService->pendingState().value_or(QString());
        QSignalSpy successes(harness.webAuthService.get(), &WebAuthService::webAuthSucceeded);

        StdoutCapture output;
        QVERIFY(!waitForTask(harness.webAuthService->handleCallback(
            QUrl(u"kestrelune://callback?token=tok-browser&state="_s + state, QUrl::StrictMode))));
        QCOMPARE(successes.count(), 0);
        QCOMPARE(model->errorMessage(), std::optional<QString>(tokenNotStoredMessage));
        QVERIFY(!model->isAuthenticated());
        QVERIFY(!model->isBrowserLoading());
        QVERIFY(output.lines().contains(u"❌ Auth callback error: "_s + tokenNotStoredMessage));
        const auto saved = harness.logEntries(u"Auth callback token saved"_s);
        QCOMPARE(saved.size(), 1);
        // The entry is logged although nothing was stored; readbackMatches is what tells the
        // failed save from a good one.
        QCOMPARE(saved.first().metadata.value(u"readbackMatches"_s), u"false"_s);
    }

private:
    // In the parent: runs the current test function in a child without a reachable bus and checks
    // it passed; gives false. In the child: gives true, and the test function does its work.
    bool runsInChild()
    {
        if (qEnvironmentVariableIsSet(childMarker)) {
            return true;
        }
        QTemporaryDir folder;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childMarker), u"1"_s);
        // no-bus is not created in the fresh folder, so connecting to it fails. The folder is a
        // local that lasts until the wait for the child is over.
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + folder.filePath(u"no-bus"_s));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The arguments name the class and the one function to run, so the child repeats this test
        // and no other.
        child.start(QCoreApplication::applicationFilePath(),
            { u"NoSecretServiceTest"_s, QString::fromLatin1(QTest::currentTestFunction()) });
        const bool finished = child.waitForFinished(60000);
        // Read before the kill, so a child that timed out still shows how far it got.
        const QByteArray report = child.readAll();
        if (!finished) {
            child.kill();
        }
        // QVERIFY2 returns without a value on failure, which a function returning bool cannot
        // contain; the lambda gives it a void one. The failure is recorded for the running test,
        // so returning false afterwards does not hide it.
        [&] {
            QVERIFY2(finished, report.constData());
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, report.constData());
        }();
        return false;
    }
};

KESTRELUNE_TEST_CLASS(NoSecretServiceTest)

#include "NoSecretServiceTest.moc"
