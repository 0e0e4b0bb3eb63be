/*
 * Checks which screen the root view shows as sign-in, permissions and the stored token change:
 * landing screen, permission gate, main frame, or the keyring step in front of that frame. The
 * harness supplies the service and the token store; Root joins a sign-in model, a permission
 * manager with switchable probes and the view. A test changes one input, sets off a new read by
 * activation, click, request or typed keys, and compares the screen. Tests that start signed in
 * sign in on the harness before the view is built. Changes that need the event loop are waited
 * for, immediate ones are checked directly.
 */
#include "ui/shell/ContentView.h"
#include "accounts/AuthRequestOutcome.h"
#include "accounts/AuthViewModel.h"
#include "platform/audio/PulseContext.h"
#include "recording/PermissionManagerV2.h"
#include "support/AccountsTestHarness.h"
#include "support/KeyboardTyping.h"
#include "support/PrivatePulseServer.h"
#include "support/ScreenRendering.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"
#include "ui/AuthTextField.h"
#include "ui/PrimaryButton.h"
#include "ui/accounts/AuthKeyringView.h"
#include "ui/accounts/AuthLandingView.h"
#include "ui/accounts/AuthOTPVerificationView.h"
#include "ui/accounts/AuthSignInView.h"
#include "ui/accounts/AuthSignUpView.h"
#include "ui/notes/PermissionGateView.h"

#include <QApplication>
#include <QJsonObject>
#include <QLabel>
#include <QTest>
#include <QUrl>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// A request of the signed-in user, as any screen makes one; false when it was sent.
bool keyringHoldsBackARequest(AuthHarness &harness)
{
    // Settling gives an outcome whose failure can be inspected. The second half tells a request
    // held back from one the service refused: a refused one would be recorded under /api/auth/me,
    // so nothing may have asked for that path earlier on the same harness.
    const auto outcome = waitForTask(settle(harness.apiClient->request<User>(u"/auth/me"_s, HTTPMethod::get)));
    return outcome.failure && harness.requestsTo(u"/api/auth/me"_s).isEmpty();
}

} // namespace

// The root of the main window over a real sign-in state and a permission manager whose probes count
// their reads.
class ContentViewTest : public QObject {
    Q_OBJECT

    // The probes answer from `granted` (microphone, system audio, keyboard access) as it is when read.
    struct Root {
        // The probes and the frame factory capture this, so a Root has to stay at the address
        // where it was built. Members are initialised in the order of their declaration and
        // destroyed in reverse, so the view goes before the permission manager and the sign-in
        // model it was given.
        Root(AuthHarness &harness, std::array<bool, 3> grantedAtStart)
            : granted(grantedAtStart)
            , auth(harness.makeViewModel())
            , permissions(std::make_unique<PermissionManagerV2>(PermissionManagerV2::Probes { [this] {
                                                                                                 // One counting probe is enough to tell how often the
                                                                                                 // states were read. The value is looked up at call
                                                                                                 // time, so a later change of granted[0] shows at the
                                                                                                 // next read.
                                                                                                 ++microphoneReads;
                                                                                                 return granted[0];
                                                                                             },
                  [this] { return granted[1]; }, [this] { return granted[2]; } }))
        {
            // Taken after the permission manager is built and before the view exists, so reads
            // made by the manager's constructor do not count as reads caused by the view.
            readsBefore = microphoneReads;
            view = std::make_unique<ContentView>(*auth, *permissions, harness.webAuthService, [this] {
                ++framesMade;
                auto *frame = new QLabel(u"main frame"_s);
                frame->setObjectName(u"mainFrame"_s);
                return frame;
            });
        }
        Root(AuthHarness &harness, bool allGranted)
            : Root(harness, std::array { allGranted, allGranted, allGranted })
        {
        }

        [[nodiscard]] PermissionGateView *gate() const { return qobject_cast<PermissionGateView *>(view->screen()); }

        std::array<bool, 3> granted;
        std::unique_ptr<AuthViewModel> auth;
        // Declared before permissions, so it is zero by the time the manager could first call the
        // probe. Declared later, its initialiser would run after the manager's constructor and
        // wipe out reads counted there.
        int microphoneReads = 0;
        int readsBefore = 0;
        std::unique_ptr<PermissionManagerV2> permissions;
        std::unique_ptr<ContentView> view;
        int framesMade = 0;
    };

private Q_SLOTS:
    void chooseTheScreen_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("granted");
        QTest::addColumn<QString>("screen");
        QTest::newRow("signed out, every permission") << false << true << u"sign-in"_s;
        QTest::newRow("signed out, none") << false << false << u"sign-in"_s;
        QTest::newRow("signed in, every permission") << true << true << u"frame"_s;
        QTest::newRow("signed in, none") << true << false << u"gate"_s;
    }

    void chooseTheScreen()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, granted);
        QFETCH(QString, screen);
        AuthHarness harness;
        // Signing in comes before Root, because Root makes the sign-in model and the view together
        // and the screen is then checked without waiting.
        if (signedIn) {
            harness.signInAs(userJSON(7, u"ada@example.com"_s, true, u"Ada"_s));
        }
        Root root(harness, granted);

        // An unexpected screen becomes "something else", so a failing comparison prints a readable
        // name rather than a bare false.
        const QString shown = root.view->showsMainFrame()          ? u"frame"_s
            : root.gate()                                          ? u"gate"_s
            : qobject_cast<AuthLandingView *>(root.view->screen()) ? u"sign-in"_s
                                                                   : u"something else"_s;
        QCOMPARE(shown, screen);
        QCOMPARE(root.view->showsPermissionGate(), screen == u"gate"_s);
        QCOMPARE(root.framesMade, screen == u"frame"_s ? 1 : 0);
        // The permissions are read again only for a signed-in user.
        QTRY_COMPARE(root.microphoneReads > root.readsBefore, signedIn);
    }

    // Coming back to the application after granting a permission elsewhere, or losing one, swaps the
    // screens once the states are read again.
    void activationMovesBetweenGateAndFrame()
    {
        AuthHarness harness;
        harness.signInAs(userJSON(7, u"ada@example.com"_s, true, u"Ada"_s));
        Root root(harness, std::array { true, true, false });
        QVERIFY(root.view->showsPermissionGate());

        // Changing the array has no effect by itself; the probe reports the new value once the
        // activation signal makes the manager read again.
        root.granted[2] = true;
        Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
        QTRY_VERIFY(root.view->showsMainFrame());

        root.granted[0] = false;
        Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
        QTRY_VERIFY(root.view->showsPermissionGate());
    }

    // Without a system-audio monitor or X11 the states never all pass: Continue goes on with the
    // microphone alone, until the microphone goes.
    void continueGoesOnWithTheMicrophoneAlone()
    {
        AuthHarness harness;
        harness.signInAs(userJSON(7, u"ada@example.com"_s, true, u"Ada"_s));
        Root root(harness, std::array { true, false, false });
        QVERIFY(root.view->showsPermissionGate());

        root.gate()->continueButton()->click();
        QTRY_VERIFY(root.view->showsMainFrame());
        Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
        // Three reads counted from just before the view was built: one as it opened for a
        // signed-in user, one for Continue and one for the activation. Without this wait the next
        // check could pass before the activation was handled, as the frame is already up.
        QTRY_COMPARE(root.microphoneReads, root.readsBefore + 3);
        QVERIFY(root.view->showsMainFrame());

        root.granted[0] = false;
        Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
        QTRY_VERIFY(root.view->showsPermissionGate());
        // Without the microphone Continue only reads the states again.
        root.gate()->continueButton()->click();
        // The gate is still up before the click has had an effect, so the test waits for the
        // refresh to end before it checks that nothing moved.
        QTRY_VERIFY(!root.gate()->isRefreshing());
        QVERIFY(root.view->showsPermissionGate());
        // The microphone's return is enough for the main frame: system audio and keyboard access
        // are still refused, and Continue is not clicked again.
        root.granted[0] = true;
        Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
        QTRY_VERIFY(root.view->showsMainFrame());
    }

    // A microphone unplugged is no refused permission: a signed-in window opens at the notes and keeps
    // them when the states are read again. Only a sound server out of reach shows the gate.
    void theSoundServerNotItsMicrophoneDecidesTheGate_data()
    {
        QTest::addColumn<bool>("serverRuns");
        QTest::addColumn<bool>("gate");
        QTest::newRow("a server without a microphone") << true << false;
        QTest::newRow("no server") << false << true;
    }

    void theSoundServerNotItsMicrophoneDecidesTheGate()
    {
        QFETCH(bool, serverRuns);
        QFETCH(bool, gate);
        if (!pulseServicesAvailable() || qEnvironmentVariableIsEmpty("DISPLAY")) {
            QSKIP("the test services do not run");
        }
        PrivatePulseServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        // A null sink gives the server an output with a monitor, and no microphone source is
        // loaded. The server can be reached while there is nothing to record a voice from.
        QVERIFY(server.loadNullSink(u"speakers"_s, {}));
        QVERIFY(server.setDefaultSink(u"speakers"_s));
        // Stopped after the same setup, so the two rows differ in this step alone and the context
        // gets an address where no server answers.
        if (!serverRuns) {
            server.stop();
        }
        AuthHarness harness;
        harness.signInAs(userJSON(7, u"ada@example.com"_s, true, u"Ada"_s));
        const auto auth = harness.makeViewModel();
        PermissionManagerV2 permissions(
            PermissionManagerV2::Probes::system(PulseContext::create(server.address()), std::nullopt));
        ContentView view(*auth, permissions, harness.webAuthService, [] { return new QLabel(u"main frame"_s); });
        // Compared without waiting: the window has to open on the right screen, not start on the
        // other one and correct itself.
        QCOMPARE(view.showsPermissionGate(), gate);
        QCOMPARE(view.showsMainFrame(), !gate);

        Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
        waitForTask(permissions.refreshPermissions());
        QCOMPARE(view.showsPermissionGate(), gate);
        QCOMPARE(allRequiredPermissionsGranted(), !gate);
    }

    void signingOutShowsTheLandingScreenAtOnce()
    {
        AuthHarness harness;
        harness.signInAs(userJSON(7, u"ada@example.com"_s, true, u"Ada"_s));
        Root root(harness, true);
        QVERIFY(root.view->showsMainFrame());

        root.auth->logout();

        QVERIFY(!root.view->showsMainFrame());
        QVERIFY(qobject_cast<AuthLandingView *>(root.view->screen()) != nullptr);
        // The old frame is still a child of the view here and is gone after the event loop has
        // run. Deleted on the spot, it would vanish beneath its own code if the sign-out came from
        // a control inside it.
        QCOMPARE(root.view->findChildren<QLabel *>(u"mainFrame"_s).size(), 1);
        QTRY_COMPARE(root.view->findChildren<QLabel *>(u"mainFrame"_s).size(), 0);
    }

    void aURLThatIsNoPendingSignInChangesNothing_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("another scheme") << u"https://example.com/?token=t&state=s"_s;
        QTest::newRow("no sign-in pending") << u"kestrelune://auth?token=t&state=s"_s;
    }

    void aURLThatIsNoPendingSignInChangesNothing()
    {
        QFETCH(QString, url);
        AuthHarness harness;
        Root root(harness, true);
        // The widget pointer is kept, so replacing the landing screen with a new one of the same
        // type would be noticed too.
        QWidget *screen = root.view->screen();

        root.view->openURL(QUrl(url));

        QCOMPARE(root.view->screen(), screen);
        QVERIFY(!root.auth->isAuthenticated());
        QVERIFY(!waitForTask(harness.tokens->getToken()));
    }

    void keysTypedRightAfterEachChangeLandInTheirField_data()
    {
        QTest::addColumn<bool>("hasAccount");
        QTest::newRow("new account: e-mail, sign-up, code") << false;
        QTest::newRow("signing in again: e-mail, password") << true;
    }

    // The whole sign-in road by keys alone, each typed as soon as its step shows, with no click and no
    // Tab to reach the field: every character lands where it belongs, and the screen after sign-in has
    // the keyboard too.
    void keysTypedRightAfterEachChangeLandInTheirField()
    {
        QFETCH(bool, hasAccount);
        AuthHarness harness;
        // The answer to check-email picks the road: exists true leads to the password step, false
        // to sign-up and the code. The routes of both roads are set up in either case.
        harness.service.route("POST", u"/api/auth/check-email"_s)
            .respond(HttpResponse::json(QJsonObject { { u"exists"_s, hasAccount } }));
        harness.service.route("POST", u"/api/auth/login"_s)
            .respond(authAnswer(u"tok-1"_s, userJSON(7, u"ada@example.com"_s, true, u"Ada"_s)));
        harness.service.route("POST", u"/api/auth/register"_s)
            .respond(authAnswer(u"tok-new"_s, userJSON(12, u"ada@example.com"_s, false, u"Ada"_s)));
        harness.service.route("POST", u"/api/auth/verify-email"_s)
            .respond(HttpResponse::json(QJsonObject { { u"message"_s, u"ok"_s }, { u"otp_generated"_s, true } }));
        harness.service.route("GET", u"/api/auth/me"_s)
            .respond(HttpResponse::json(userJSON(12, u"ada@example.com"_s, true, u"Ada"_s)));
        Root root(harness, false);
        root.view->resize(960, 800);
        root.view->show();
        QVERIFY(QTest::qWaitForWindowActive(root.view.get()));
        // The native window exists once the view has been shown. Keys are sent to it rather than
        // to a field, so they end up wherever the focus really is.
        QWindow *window = root.view->windowHandle();
        // Looked up anew at each call, as the landing screen changes its step. The cast is not
        // checked, so the landing screen has to be up when this is called.
        const auto step = [&root] { return qobject_cast<AuthLandingView *>(root.view->screen())->currentStep(); };

        typeInWindow(window, u"ada@example.com"_s);
        QTest::keyClick(window, Qt::Key_Return);
        if (hasAccount) {
            QTRY_VERIFY(qobject_cast<AuthSignInView *>(step()) != nullptr);
            typeInWindow(window, u"secret"_s);
            QTest::keyClick(window, Qt::Key_Return);
            QTRY_VERIFY(root.auth->isAuthenticated());
            QCOMPARE(harness.requestsTo(u"/api/auth/login"_s).constFirst().jsonBody()[u"password"_s].toString(),
                u"secret"_s);
        } else {
            QTRY_VERIFY(qobject_cast<AuthSignUpView *>(step()) != nullptr);
            typeInWindow(window, u"Ada"_s);
            QTest::keyClick(window, Qt::Key_Tab);
            typeInWindow(window, u"secret"_s);
            QTest::keyClick(window, Qt::Key_Return);
            QTRY_VERIFY(qobject_cast<AuthOTPVerificationView *>(step()) != nullptr);
            // The field is off while the first code is asked for; typing starts once it is on.
            auto *code = part<AuthTextField>(*step(), u"codeField"_s);
            QTRY_VERIFY(!code->isDisabled());
            typeInWindow(window, u"123456"_s);
            QTest::keyClick(window, Qt::Key_Return);
            QTRY_VERIFY(root.auth->isAuthenticated());
            const QJsonObject signUp = harness.requestsTo(u"/api/auth/register"_s).constFirst().jsonBody().object();
            QCOMPARE(signUp.value(u"name"_s).toString(), u"Ada"_s);
            QCOMPARE(signUp.value(u"password"_s).toString(), u"secret"_s);
            // The last request counts: an earlier one to this path, such as the request for a
            // code, carries no typed digits.
            QCOMPARE(harness.requestsTo(u"/api/auth/verify-email"_s).constLast().jsonBody()[u"otp"_s].toString(),
                u"123456"_s);
        }
        QCOMPARE(harness.requestsTo(u"/api/auth/check-email"_s).constFirst().jsonBody()[u"email"_s].toString(),
            u"ada@example.com"_s);
        QTRY_VERIFY(root.gate() != nullptr);
        // isAncestorOf() is false for a null focus widget and for the gate itself, so this waits
        // until a control inside the gate has the keyboard.
        QTRY_VERIFY(root.gate()->isAncestorOf(QApplication::focusWidget()));
    }

    // The keyring stops giving a signed-in user's token: the keyring step stands in front of the
    // main frame, which is kept as it was, and goes once trying again reads the token.
    void aKeyringThatStopsAnsweringWhileSignedInShowsItsStepInFront()
    {
        const auto store = std::make_shared<MemoryTokenStore>();
        AuthHarness harness(store);
        harness.signInAs(userJSON(7, u"ada@example.com"_s, true, u"Ada"_s));
        Root root(harness, true);
        root.view->resize(960, 640);
        root.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(root.view.get()));
        QWidget *const frame = root.view->screen();
        QVERIFY(root.view->showsMainFrame());
        QCOMPARE(root.view->keyringStep(), nullptr);

        store->failReadsWith(TokenStorageError(TokenStorageError::Kind::noAnswer));
        // The failure is found out by a request that needs the token. That request has to end
        // before the step is looked for, so the helper waits for it.
        QVERIFY(keyringHoldsBackARequest(harness));
        auto *landing = qobject_cast<AuthLandingView *>(root.view->keyringStep());
        QVERIFY(landing != nullptr);
        QVERIFY(landing->showsKeyringStep());
        QTRY_VERIFY(landing->isVisible());
        QVERIFY(qobject_cast<AuthKeyringView *>(landing->currentStep()) != nullptr);
        // screen() still names the frame although the step is in front: the frame is hidden, not
        // replaced, and the user stays signed in.
        QCOMPARE(root.view->screen(), frame);
        QVERIFY(!frame->isVisible());
        QVERIFY(root.auth->isAuthenticated());
        // Each further request meets the same reason: the step stays as it is.
        QVERIFY(keyringHoldsBackARequest(harness));
        QCOMPARE(root.view->keyringStep(), landing);

        store->failReadsWith(std::nullopt);
        QTest::mouseClick(part<PrimaryButton>(*landing, u"tryAgainButton"_s), Qt::LeftButton);
        QTRY_COMPARE(root.view->keyringStep(), nullptr);
        QCOMPARE(root.view->screen(), frame);
        QVERIFY(frame->isVisible());
        QCOMPARE(root.framesMade, 1);
        QVERIFY(root.auth->isAuthenticated());
        // Two requests met the failing store, yet the log holds one entry: the reason is logged
        // once, not once per request.
        QCOMPARE(harness.logEntries(u"Stored auth token could not be read"_s).size(), 1);
    }

    // A keyring that answers on the next try that it holds no token any more signs the user out.
    void aKeyringThatLostTheTokenSignsOutOnTheNextTry()
    {
        const auto store = std::make_shared<MemoryTokenStore>();
        AuthHarness harness(store);
        harness.signInAs(userJSON(7, u"ada@example.com"_s, true, u"Ada"_s));
        Root root(harness, true);
        store->failReadsWith(TokenStorageError(TokenStorageError::Kind::locked));
        QVERIFY(keyringHoldsBackARequest(harness));
        QVERIFY(root.view->keyringStep() != nullptr);

        // The token is deleted while reads still fail, so the first read that succeeds finds the
        // store empty. Restored first, a read could still find the token.
        waitForTask(store->deleteToken());
        store->failReadsWith(std::nullopt);
        root.auth->checkStoredTokenAgain();
        QTRY_VERIFY(!root.auth->isAuthenticated());
        QCOMPARE(root.view->keyringStep(), nullptr);
        QVERIFY(qobject_cast<AuthLandingView *>(root.view->screen()) != nullptr);
        // Plain sign-in and the keyring step both use an AuthLandingView, so the type alone does
        // not tell them apart.
        QVERIFY(!qobject_cast<AuthLandingView *>(root.view->screen())->showsKeyringStep());
    }

    void rendersTheSignInScreen_data()
    {
        QTest::addColumn<int>("appearance");
        QTest::newRow("light") << int(Appearance::light);
        QTest::newRow("dark") << int(Appearance::dark);
    }

    void rendersTheSignInScreen()
    {
        QFETCH(int, appearance);
        AuthHarness harness;
        Root root(harness, true);
        const QImage image = renderScreen(*root.view, Appearance(appearance), u"content-view-signed-out"_s);
        const QColor background = SemanticColors::forAppearance(Appearance(appearance)).windowBackground;
        // Guards against a blank picture: more than 2 % of the step's column must stand out from
        // the window background. Of 100,000 pixels in the column that is more than 2,000.
        QVERIFY(drawnShare(image, background, stepColumn(image)) > 0.02);
    }
    void rendersTheKeyringStepInFrontOfTheMainFrame_data()
    {
        QTest::addColumn<int>("appearance");
        QTest::newRow("light") << int(Appearance::light);
        QTest::newRow("dark") << int(Appearance::dark);
    }

    void rendersTheKeyringStepInFrontOfTheMainFrame()
    {
        QFETCH(int, appearance);
        const auto store = std::make_shared<MemoryTokenStore>();
        AuthHarness harness(store);
        harness.signInAs(userJSON(7, u"ada@example.com"_s, true, u"Ada"_s));
        Root root(harness, true);
        store->failReadsWith(TokenStorageError(TokenStorageError::Kind::noAnswer));
        QVERIFY(keyringHoldsBackARequest(harness));
        const QImage image = renderScreen(*root.view, Appearance(appearance), u"content-view-keyring-signed-in"_s);
        const QColor background = SemanticColors::forAppearance(Appearance(appearance)).windowBackground;
        // A point near the corner must be plain background; the main frame showing through or
        // around the step could colour it.
        QCOMPARE(image.pixelColor(5, 5).rgb(), background.rgb());
        QVERIFY2(drawnShare(image, background, stepColumn(image)) > 0.03, "the keyring step rendered blank");
    }
};

KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(ContentViewTest)
#include "ContentViewTest.moc"
