#include "ui/shell/ContentView.h"
#include "accounts/AuthViewModel.h"
#include "recording/PermissionManagerV2.h"
#include "support/AccountsTestHarness.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "ui/accounts/AuthLandingView.h"

#include <QJsonDocument>
#include <QLabel>
#include <QTest>
#include <QUrl>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

void signIn(AuthHarness &harness)
{
    harness.tokens->saveToken(u"stored-token"_s);
    harness.defaults->set(
        u"cached_current_user"_s, QJsonDocument(userJSON(7, u"ada@example.com"_s, true, u"Ada"_s)).toJson());
    harness.service.route("GET", u"/api/auth/me"_s)
        .respond(HttpResponse::json(userJSON(7, u"ada@example.com"_s, true, u"Ada"_s)));
}

} // namespace

// The root of the main window over a real sign-in state and a permission manager whose probes count
// their reads.
class ContentViewTest : public QObject {
    Q_OBJECT

    struct Root {
        Root(AuthHarness &harness, bool granted)
            : auth(harness.makeViewModel())
            , permissions(std::make_unique<PermissionManagerV2>(PermissionManagerV2::Probes { [this, granted] {
                                                                                                 ++microphoneReads;
                                                                                                 return granted;
                                                                                             },
                  [granted] { return granted; }, [granted] { return granted; } }))
        {
            readsBefore = microphoneReads;
            view = std::make_unique<ContentView>(*auth, *permissions, harness.webAuthService, [this] {
                ++framesMade;
                auto *frame = new QLabel(u"main frame"_s);
                frame->setObjectName(u"mainFrame"_s);
                return frame;
            });
        }
        std::unique_ptr<AuthViewModel> auth;
        int microphoneReads = 0;
        int readsBefore = 0;
        std::unique_ptr<PermissionManagerV2> permissions;
        std::unique_ptr<ContentView> view;
        int framesMade = 0;
    };

private Q_SLOTS:
    void chooseTheScreenBySignInAlone_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("granted");
        QTest::addColumn<bool>("mainFrame");
        QTest::newRow("signed out, every permission") << false << true << false;
        QTest::newRow("signed out, none") << false << false << false;
        QTest::newRow("signed in, every permission") << true << true << true;
        // Until the permission gate is part of the window.
        QTest::newRow("signed in, one missing") << true << false << true;
    }

    void chooseTheScreenBySignInAlone()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, granted);
        QFETCH(bool, mainFrame);
        AuthHarness harness;
        if (signedIn) {
            signIn(harness);
        }
        Root root(harness, granted);

        QCOMPARE(root.view->showsMainFrame(), mainFrame);
        QCOMPARE(qobject_cast<AuthLandingView *>(root.view->screen()) != nullptr, !mainFrame);
        QCOMPARE(root.framesMade, mainFrame ? 1 : 0);
        // The permissions are read again only for a signed-in user.
        QTRY_COMPARE(root.microphoneReads > root.readsBefore, signedIn);
    }

    void signingOutShowsTheLandingScreenAtOnce()
    {
        AuthHarness harness;
        signIn(harness);
        Root root(harness, true);
        QVERIFY(root.view->showsMainFrame());

        root.auth->logout();

        QVERIFY(!root.view->showsMainFrame());
        QVERIFY(qobject_cast<AuthLandingView *>(root.view->screen()) != nullptr);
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
        QWidget *screen = root.view->screen();

        root.view->openURL(QUrl(url));

        QCOMPARE(root.view->screen(), screen);
        QVERIFY(!root.auth->isAuthenticated());
        QVERIFY(!harness.tokens->getToken());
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
        QVERIFY(drawnShare(image, background, stepColumn(image)) > 0.02);
    }
};

KESTRELUNE_TEST_CLASS(ContentViewTest)
#include "ContentViewTest.moc"
