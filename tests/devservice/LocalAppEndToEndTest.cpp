#include "DevServiceFixture.h"

#include "support/LocalAppDesktop.h"
#include "support/LocalAppDriver.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QTest>

#include <algorithm>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

constexpr int patience = LocalAppDriver::patience;

// The upper part of the screen, where each sign-in step has its own heading and no text cursor blinks.
QImage grabHeadings(const QByteArray &displayName)
{
    return grabScreen(displayName, 0.4);
}

// Whether the window shows more than its background: launching fills it only after it first shows.
bool showsContent(const QByteArray &displayName, unsigned long window)
{
    const QImage image = grabScreen(displayName, 1.0, window);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != image.pixel(0, 0)) {
                return true;
            }
        }
    }
    return false;
}

// Beside the test executable, for people to look at.
QString screensFolder()
{
    return QCoreApplication::applicationDirPath() + u"/screens"_s;
}

// Kept as "screens/<name>.png".
void keepScreen(const QByteArray &displayName, const QString &name)
{
    QDir().mkpath(screensFolder());
    grabScreen(displayName).save(screensFolder() + u'/' + name + u".png"_s);
}

// The headings once they differ from `previous` and have stopped changing (painting is done); null
// when that does not happen in time.
QImage settledHeadings(const QByteArray &displayName, const QImage &previous)
{
    QDeadlineTimer deadline(patience);
    QImage last;
    while (!deadline.hasExpired()) {
        const QImage current = grabHeadings(displayName);
        if (!current.isNull() && current != previous && current == last) {
            return current;
        }
        last = current;
        QTest::qWait(100);
    }
    return {};
}

} // namespace

// The application as a user meets it: started against the local service on a display of its own,
// signed up by keyboard with the code the service prints, until the signed-in window shows.
class LocalAppEndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void signsUpByEmailAndCodeIntoTheSignedInWindow()
    {
        if (const auto missing = LocalAppDriver::missingPrerequisite({ u"xdotool"_s, u"gnome-keyring-daemon"_s })) {
            QSKIP(qPrintable(*missing));
        }
        LocalAppDesktop desktop;
        QVERIFY2(desktop.start(), qPrintable(desktop.errorString()));
        const QByteArray display = desktop.x.displayName();

        // On ports of its own choosing, which the application learns from its information file.
        DevServiceFixture local(DevServiceFixture::scripted());
        const std::optional<QString> info = local.writeLocalAppInformation(desktop.home.filePath(u"info"_s));
        QVERIFY2(info, "the application's information file could not be made");

        LocalAppDriver app(desktop.environment(info), desktop.probePath(), screensFolder());
        QVERIFY2(app.start(), "the application never listened for the test's questions");
        // Looked for until it shows rather than waited for by xdotool, whose run the driver cuts short.
        const QByteArray window = app.waitForWindow({ u"--pid"_s, QString::number(app.processId()) });
        QVERIFY2(!window.isEmpty(), "the application showed no window");
        // Each step gives its first field the keyboard: what is typed as it shows lands there.
        QVERIFY2(app.activate(QString::fromLatin1(window)), "the window never took the keyboard");
        QVERIFY2(QTest::qWaitFor([&] { return showsContent(display, window.toULong()); }, patience),
            "the window stayed empty");
        const QImage landing = settledHeadings(display, QImage());
        QVERIFY(!landing.isNull());
        app.typeText(u"ada@example.org"_s, 20);
        app.pressKeys({ u"Return"_s });

        // The sign-up step: the name, then Tab on to the password.
        QVERIFY2(
            QTest::qWaitFor([&] { return local.answered.contains(u"POST /api/auth/check-email 200"_s); }, patience),
            qPrintable(local.answered.join(u'\n')));
        const QImage signUp = settledHeadings(display, landing);
        QVERIFY(!signUp.isNull());
        keepScreen(display, u"local-app-sign-up"_s);
        app.typeText(u"Ada"_s, 20);
        app.pressKeys({ u"Tab"_s });
        app.typeText(u"local-password"_s, 20);
        app.pressKeys({ u"Return"_s });

        // The code step asks the service for the code as it comes on screen.
        QVERIFY2(QTest::qWaitFor([&] { return local.codeFor(u"ada@example.org"_s).has_value(); }, patience),
            qPrintable(local.answered.join(u'\n')));
        const QImage codeStep = settledHeadings(display, signUp);
        QVERIFY(!codeStep.isNull());
        keepScreen(display, u"local-app-code"_s);
        app.typeText(*local.codeFor(u"ada@example.org"_s), 20);
        app.pressKeys({ u"Return"_s });

        QVERIFY2(
            QTest::qWaitFor([&] { return local.answered.count(u"POST /api/auth/verify-email 200"_s) == 2; }, patience),
            qPrintable(local.answered.join(u'\n')));
        QVERIFY2(QTest::qWaitFor([&] { return local.answered.count(u"GET /api/auth/me 200"_s) >= 1; }, patience),
            qPrintable(local.answered.join(u'\n')));
        // The sign-in steps are gone: the signed-in window shows something of its own.
        const QImage signedIn = settledHeadings(display, codeStep);
        QVERIFY(!signedIn.isNull());
        keepScreen(display, u"local-app-signed-in"_s);
        QVERIFY(signedIn != landing && signedIn != signUp);
        QCOMPARE(app.state(), QProcess::Running);
        // The service knows the account as verified from now on.
        const auto user = local.service->store().userByEmail(u"ada@example.org"_s);
        QVERIFY(user);
        QCOMPARE(user->name, u"Ada"_s);
    }

    // A keyring that has hung holds nothing up: the window gets its menu and shows that it is waiting,
    // then, once the keyring's time limit has passed, why nobody is signed in and what to do, rather
    // than the sign-in screens; the menu opens, and a termination request ends the program.
    void staysResponsiveWhileTheKeyringDoesNotAnswer()
    {
        if (const auto missing = LocalAppDriver::missingPrerequisite({ u"xdotool"_s })) {
            QSKIP(qPrintable(*missing));
        }
        LocalAppDesktop desktop;
        QVERIFY2(desktop.start(PrivateSessionBus::Keyring::unanswering), qPrintable(desktop.errorString()));
        const QByteArray display = desktop.x.displayName();

        LocalAppDriver app(desktop.environment(), desktop.probePath(), screensFolder());
        QVERIFY2(app.start(), "the application never listened for the test's questions");
        const auto stopApp = qScopeGuard([&app] { app.kill(); });

        const auto menuBar = app.waitForWidget(u"class"_s, u"QMenuBar"_s);
        QVERIFY2(menuBar, "the window got no menu while the keyring was silent");
        QVERIFY2(app.waitForWidget(u"class"_s, u"kestrelune::LoadingContentView"_s),
            "the window showed nothing while it waited for the keyring");
        keepScreen(display, u"local-app-keyring-wait"_s);
        // The keyring was asked before the wait showed; one time limit later the answer is in.
        const int oneTimeLimit = 11000;
        QVERIFY2(QTest::qWaitFor([&] { return app.probe(u"name"_s, u"tryAgainButton"_s).has_value(); }, oneTimeLimit),
            "the window did not say that the keyring could not be read");
        QVERIFY(app.probe(u"text"_s, u"your keyring did not answer"_s));
        QVERIFY(!app.probe(u"text"_s, u"Welcome to Kestrelune"_s));
        // Painted to the end before it is kept.
        QVERIFY(!settledHeadings(display, QImage()).isNull());
        keepScreen(display, u"local-app-keyring-unreadable"_s);
        // The first title of the bar, "Kestrelune", starts at its left edge.
        QVERIFY(app.clickAt(QPoint(menuBar->area.left() + 20, menuBar->area.center().y())));
        QVERIFY2(app.waitForWidget(u"entry"_s, u"Quit Completely"_s), "the menu did not open");

        QVERIFY2(app.terminate(), "the termination request went unanswered");
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }

    // Locked at launch, the keyring says so. The user restarts the keyring daemon, which comes back
    // unlocked, and presses Try again: the window signs in, without the application being restarted.
    void tryAgainAfterTheKeyringRestartedSignsIn()
    {
        if (const auto missing = LocalAppDriver::missingPrerequisite({ u"xdotool"_s, u"secret-tool"_s })) {
            QSKIP(qPrintable(*missing));
        }
        LocalAppDesktop desktop;
        QVERIFY2(desktop.start(), qPrintable(desktop.errorString()));
        const QByteArray display = desktop.x.displayName();
        DevServiceFixture local(DevServiceFixture::scripted());
        local.signIn(u"ada@example.org"_s);
        QVERIFY(local.token);
        QVERIFY(desktop.storeSignInToken(*local.token));
        QVERIFY(desktop.session.lockKeyring());
        const std::optional<QString> info = local.writeLocalAppInformation(desktop.home.filePath(u"info"_s));
        QVERIFY2(info, "the application's information file could not be made");

        LocalAppDriver app(desktop.environment(info), desktop.probePath(), screensFolder());
        QVERIFY2(app.start(), "the application never listened for the test's questions");
        const auto stopApp = qScopeGuard([&app] { app.kill(); });

        const auto tryAgain = app.waitForWidget(u"name"_s, u"tryAgainButton"_s);
        QVERIFY2(tryAgain, "the window did not say that the keyring could not be read");
        QVERIFY(app.probe(u"text"_s, u"your keyring is locked"_s));
        keepScreen(display, u"local-app-keyring-locked"_s);

        QVERIFY(desktop.session.replaceKeyring(PrivateSessionBus::Keyring::gnome));
        QVERIFY(app.click(tryAgain->area));
        QVERIFY2(QTest::qWaitFor([&] { return local.answered.contains(u"GET /api/auth/me 200"_s); }, patience),
            qPrintable(local.answered.join(u'\n')));
        QVERIFY2(QTest::qWaitFor([&] { return !app.probe(u"name"_s, u"tryAgainButton"_s); }, patience),
            "the keyring's message stayed");
        QVERIFY(!app.probe(u"text"_s, u"no system keyring is available"_s));
        QVERIFY(!settledHeadings(display, QImage()).isNull());
        keepScreen(display, u"local-app-keyring-restarted"_s);
    }

    // The keyring stops answering while the user is signed in (its daemon stopped in its tracks). A
    // question to Ask AI is not sent without its token: once the keyring's time limit has passed, the
    // window shows the keyring's message with Try again, as at launch. Once the keyring answers again,
    // Try again brings the window back and the next question goes out.
    void aKeyringThatStopsAnsweringWhileSignedInHoldsTheQuestionBack()
    {
        if (const auto missing = LocalAppDriver::missingPrerequisite({ u"xdotool"_s, u"secret-tool"_s })) {
            QSKIP(qPrintable(*missing));
        }
        LocalAppDesktop desktop;
        QVERIFY2(desktop.start(), qPrintable(desktop.errorString()));
        const QByteArray display = desktop.x.displayName();
        DevServiceFixture local(DevServiceFixture::scripted());
        local.signIn(u"ada@example.org"_s);
        QVERIFY(local.token);
        QVERIFY(desktop.storeSignInToken(*local.token));
        const std::optional<QString> info = local.writeLocalAppInformation(desktop.home.filePath(u"info"_s));
        QVERIFY2(info, "the application's information file could not be made");

        LocalAppDriver app(desktop.environment(info), desktop.probePath(), screensFolder());
        QVERIFY2(app.start(), "the application never listened for the test's questions");
        const auto stopApp = qScopeGuard([&app] { app.kill(); });
        const auto ask = [&app](const QString &question) {
            const auto dock = app.waitForWidget(u"name"_s, u"Ask anything"_s);
            return dock && app.click(dock->area) && app.typeText(question, 20) && app.pressKeys({ u"Return"_s });
        };
        QVERIFY2(QTest::qWaitFor([&] { return local.answered.contains(u"GET /api/auth/me 200"_s); }, patience),
            qPrintable(local.answered.join(u'\n')));
        QVERIFY2(app.waitForWidget(u"name"_s, u"Ask anything"_s), "the signed-in window offers no Ask AI");

        QVERIFY(desktop.session.suspendKeyring());
        const auto resume = qScopeGuard([&desktop] { desktop.session.resumeKeyring(); });
        const qsizetype before = local.answered.size();
        QVERIFY(ask(u"What about the budget?"_s));
        // The keyring's time limit, then the message.
        const auto tryAgain = app.waitForWidget(u"name"_s, u"tryAgainButton"_s);
        QVERIFY2(tryAgain, qPrintable(local.answered.join(u'\n')));
        QVERIFY(app.probe(u"text"_s, u"your keyring did not answer"_s));
        keepScreen(display, u"local-app-keyring-stopped-while-signed-in"_s);
        // Nothing of the question went out; what the window asked for as it started may still come in
        // on a loaded machine.
        const QStringList since = local.answered.mid(before);
        QVERIFY2(std::none_of(since.cbegin(), since.cend(),
                     [](const QString &request) { return request.startsWith(u"POST "_s); }),
            qPrintable(since.join(u'\n')));

        QVERIFY(desktop.session.resumeKeyring());
        QVERIFY(app.click(tryAgain->area));
        QVERIFY2(QTest::qWaitFor([&] { return !app.probe(u"name"_s, u"tryAgainButton"_s); }, patience),
            "the keyring's message stayed");
        QVERIFY(ask(u"And the travel budget?"_s));
        QVERIFY2(QTest::qWaitFor(
                     [&] { return local.answered.contains(u"POST /api/ai-chat-thread/v2/stream 200"_s); }, patience),
            qPrintable(local.answered.mid(before).join(u'\n')));
        for (const QString &request : std::as_const(local.answered)) {
            QVERIFY2(!request.endsWith(u" 401"_s), qPrintable(request));
        }
        keepScreen(display, u"local-app-keyring-answers-again"_s);
    }
};

KESTRELUNE_TEST_CLASS(LocalAppEndToEndTest)

#include "LocalAppEndToEndTest.moc"
