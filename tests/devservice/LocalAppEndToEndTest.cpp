#include "DevServiceFixture.h"

#include "support/PrivateSessionBus.h"
#include "support/PrivateXServer.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

constexpr int patience = 30000;

// The application built against the local service, beside the test executables.
QString localApp()
{
    return QCoreApplication::applicationDirPath() + u"/kestrelune_local_app"_s;
}

// The top `share` of the window, the whole screen unless one is named.
QImage grabScreen(const QByteArray &displayName, double share = 1.0, std::optional<Window> window = std::nullopt)
{
    Display *display = XOpenDisplay(displayName.constData());
    if (!display) {
        return {};
    }
    const Window grabbed = window.value_or(DefaultRootWindow(display));
    XWindowAttributes attributes;
    XGetWindowAttributes(display, grabbed, &attributes);
    XImage *image
        = XGetImage(display, grabbed, 0, 0, attributes.width, int(attributes.height * share), AllPlanes, ZPixmap);
    QImage copy;
    if (image) {
        copy = QImage(reinterpret_cast<const uchar *>(image->data), image->width, image->height, image->bytes_per_line,
            QImage::Format_RGB32)
                   .copy();
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return copy;
}

// The upper part of the screen, where each sign-in step has its own heading and no text cursor blinks.
QImage grabHeadings(const QByteArray &displayName)
{
    return grabScreen(displayName, 0.4);
}

// Whether the window shows more than its background: launching fills it only after it first shows.
bool showsContent(const QByteArray &displayName, Window window)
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

// Kept beside the test executable as "screens/<name>.png", for people to look at.
void keepScreen(const QByteArray &displayName, const QString &name)
{
    const QString folder = QCoreApplication::applicationDirPath() + u"/screens"_s;
    QDir().mkpath(folder);
    grabScreen(displayName).save(folder + u'/' + name + u".png"_s);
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

// Where the application's widget probe (at `probePath`) finds a visible widget of that kind holding
// the words, on the screen; nothing while no such widget shows or while the probe cannot answer.
std::optional<QRect> probedArea(const QString &probePath, const QString &kind, const QString &words)
{
    QLocalSocket socket;
    socket.connectToServer(probePath);
    if (!socket.waitForConnected(1000)) {
        return std::nullopt;
    }
    socket.write((kind + u' ' + words + u'\n').toUtf8());
    if (!QTest::qWaitFor([&socket] { return socket.canReadLine(); }, 5000)) {
        return std::nullopt;
    }
    const QJsonObject found = QJsonDocument::fromJson(socket.readLine()).object();
    if (found.isEmpty()) {
        return std::nullopt;
    }
    return QRect(found.value(u"x"_s).toInt(), found.value(u"y"_s).toInt(), found.value(u"width"_s).toInt(),
        found.value(u"height"_s).toInt());
}

std::optional<QRect> waitForProbedArea(const QString &probePath, const QString &kind, const QString &words)
{
    std::optional<QRect> area;
    static_cast<void>(QTest::qWaitFor(
        [&] {
            area = probedArea(probePath, kind, words);
            return area.has_value();
        },
        patience));
    return area;
}

// The application's environment: its display, its session bus with the keyring, its folders in `home`
// and its widget probe at `probePath`.
QProcessEnvironment localAppEnvironment(
    const PrivateXServer &x, const QString &home, const QString &busAddress, const QString &probePath)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, QString::fromLatin1(x.displayName()));
    environment.remove(u"XAUTHORITY"_s);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, busAddress);
    environment.insert(u"XDG_RUNTIME_DIR"_s, home);
    environment.insert(u"XDG_DATA_HOME"_s, home + u"/data"_s);
    environment.insert(u"XDG_CONFIG_HOME"_s, home + u"/config"_s);
    environment.insert(u"KESTRELUNE_LOCAL_APP_PROBE"_s, probePath);
    return environment;
}

// Puts the sign-in token where the application keeps it, as an earlier sign-in would have.
bool storeToken(const QString &busAddress, const QString &token)
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, busAddress);
    tool.setProcessEnvironment(environment);
    tool.start(u"secret-tool"_s,
        { u"store"_s, u"--label=token"_s, u"service"_s, u"com.kestrelune.app.auth"_s, u"account"_s, u"auth_token"_s });
    if (!tool.waitForStarted(10000)) {
        return false;
    }
    tool.write(token.toUtf8());
    tool.closeWriteChannel();
    return tool.waitForFinished(patience) && tool.exitCode() == 0;
}

// Types the text into the window that has the keyboard, then presses Return.
bool typeLine(const QProcessEnvironment &environment, const QString &text)
{
    for (const QStringList &arguments :
        { QStringList { u"type"_s, u"--delay"_s, u"20"_s, text }, QStringList { u"key"_s, u"Return"_s } }) {
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start(u"xdotool"_s, arguments);
        if (!tool.waitForFinished(patience) || tool.exitCode() != 0) {
            return false;
        }
    }
    return true;
}

// A click of the first mouse button in the middle of the area.
bool click(const QProcessEnvironment &environment, const QRect &area)
{
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.start(u"xdotool"_s,
        { u"mousemove"_s, u"--sync"_s, QString::number(area.center().x()), QString::number(area.center().y()),
            u"click"_s, u"1"_s });
    return tool.waitForFinished(patience) && tool.exitCode() == 0;
}

} // namespace

// The application as a user meets it: started against the local service on a display of its own,
// signed up by keyboard with the code the service prints, until the signed-in window shows.
class LocalAppEndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void signsUpByEmailAndCodeIntoTheSignedInWindow()
    {
        if (!QFileInfo(localApp()).isExecutable()) {
            QSKIP("the application built against the local service is missing");
        }
        if (QStandardPaths::findExecutable(u"xdotool"_s).isEmpty()
            || QStandardPaths::findExecutable(u"gnome-keyring-daemon"_s).isEmpty()) {
            QSKIP("xdotool and gnome-keyring are needed");
        }
        PrivateXServer x;
        QVERIFY2(x.start({ u"-screen"_s, u"0"_s, u"1280x800x24"_s }), qPrintable(x.errorString()));
        QVERIFY2(x.startWindowManager(), qPrintable(x.errorString()));
        QTemporaryDir home;
        PrivateSessionBus session;
        QVERIFY(session.start(home.path()));

        // On ports of its own choosing, which the application learns from its information file.
        devservice::DevServiceOptions options;
        options.script = QStringList();
        DevServiceFixture local(options);
        const std::optional<QString> info = local.writeLocalAppInformation(home.path() + u"/info"_s);
        QVERIFY2(info, "the application's information file could not be made");

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, QString::fromLatin1(x.displayName()));
        environment.remove(u"XAUTHORITY"_s);
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, session.address);
        environment.insert(u"XDG_RUNTIME_DIR"_s, home.path());
        environment.insert(u"XDG_DATA_HOME"_s, home.path() + u"/data"_s);
        environment.insert(u"XDG_CONFIG_HOME"_s, home.path() + u"/config"_s);
        environment.insert(u"KESTRELUNE_LOCAL_INFO_RCC"_s, *info);
        QProcess app;
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(localApp(), {});
        QVERIFY(app.waitForStarted(10000));
        const auto stopApp = qScopeGuard([&app] {
            app.terminate();
            if (!app.waitForFinished(10000)) {
                app.kill();
                app.waitForFinished(5000);
            }
        });

        const auto xdotool = [&environment](const QStringList &arguments) {
            QProcess tool;
            tool.setProcessEnvironment(environment);
            tool.start(u"xdotool"_s, arguments);
            return tool.waitForFinished(patience) && tool.exitCode() == 0 ? tool.readAllStandardOutput() : QByteArray();
        };
        const QByteArray window
            = xdotool({ u"search"_s, u"--sync"_s, u"--onlyvisible"_s, u"--pid"_s, QString::number(app.processId()) })
                  .split('\n')
                  .value(0);
        QVERIFY2(!window.isEmpty(), "the application showed no window");
        // Each step gives its first field the keyboard: what is typed as it shows lands there.
        xdotool({ u"windowactivate"_s, u"--sync"_s, QString::fromLatin1(window) });
        QVERIFY2(QTest::qWaitFor([&] { return showsContent(x.displayName(), Window(window.toULong())); }, patience),
            "the window stayed empty");
        const QImage landing = settledHeadings(x.displayName(), QImage());
        QVERIFY(!landing.isNull());
        xdotool({ u"type"_s, u"--delay"_s, u"20"_s, u"ada@example.org"_s });
        xdotool({ u"key"_s, u"Return"_s });

        // The sign-up step: the name, then Tab on to the password.
        QVERIFY2(
            QTest::qWaitFor([&] { return local.answered.contains(u"POST /api/auth/check-email 200"_s); }, patience),
            qPrintable(local.answered.join(u'\n')));
        const QImage signUp = settledHeadings(x.displayName(), landing);
        QVERIFY(!signUp.isNull());
        keepScreen(x.displayName(), u"local-app-sign-up"_s);
        xdotool({ u"type"_s, u"--delay"_s, u"20"_s, u"Ada"_s });
        xdotool({ u"key"_s, u"Tab"_s });
        xdotool({ u"type"_s, u"--delay"_s, u"20"_s, u"local-password"_s });
        xdotool({ u"key"_s, u"Return"_s });

        // The code step asks the service for the code as it comes on screen.
        QVERIFY2(QTest::qWaitFor([&] { return local.codeFor(u"ada@example.org"_s).has_value(); }, patience),
            qPrintable(local.answered.join(u'\n')));
        const QImage codeStep = settledHeadings(x.displayName(), signUp);
        QVERIFY(!codeStep.isNull());
        keepScreen(x.displayName(), u"local-app-code"_s);
        xdotool({ u"type"_s, u"--delay"_s, u"20"_s, *local.codeFor(u"ada@example.org"_s) });
        xdotool({ u"key"_s, u"Return"_s });

        QVERIFY2(
            QTest::qWaitFor([&] { return local.answered.count(u"POST /api/auth/verify-email 200"_s) == 2; }, patience),
            qPrintable(local.answered.join(u'\n')));
        QVERIFY2(QTest::qWaitFor([&] { return local.answered.count(u"GET /api/auth/me 200"_s) >= 1; }, patience),
            qPrintable(local.answered.join(u'\n')));
        // The sign-in steps are gone: the signed-in window shows something of its own.
        const QImage signedIn = settledHeadings(x.displayName(), codeStep);
        QVERIFY(!signedIn.isNull());
        keepScreen(x.displayName(), u"local-app-signed-in"_s);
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
        if (!QFileInfo(localApp()).isExecutable()) {
            QSKIP("the application built against the local service is missing");
        }
        if (QStandardPaths::findExecutable(u"xdotool"_s).isEmpty()) {
            QSKIP("xdotool is needed");
        }
        PrivateXServer x;
        QVERIFY2(x.start({ u"-screen"_s, u"0"_s, u"1280x800x24"_s }), qPrintable(x.errorString()));
        QVERIFY2(x.startWindowManager(), qPrintable(x.errorString()));
        QTemporaryDir home;
        PrivateSessionBus session;
        QVERIFY(session.start(home.path(), PrivateSessionBus::Keyring::unanswering));

        const QString probePath = home.path() + u"/probe"_s;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, QString::fromLatin1(x.displayName()));
        environment.remove(u"XAUTHORITY"_s);
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, session.address);
        environment.insert(u"XDG_RUNTIME_DIR"_s, home.path());
        environment.insert(u"XDG_DATA_HOME"_s, home.path() + u"/data"_s);
        environment.insert(u"XDG_CONFIG_HOME"_s, home.path() + u"/config"_s);
        environment.insert(u"KESTRELUNE_LOCAL_APP_PROBE"_s, probePath);
        QProcess app;
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(localApp(), {});
        QVERIFY(app.waitForStarted(10000));
        const auto stopApp = qScopeGuard([&app] {
            app.kill();
            app.waitForFinished(5000);
        });

        const std::optional<QRect> menuBar = waitForProbedArea(probePath, u"class"_s, u"QMenuBar"_s);
        QVERIFY2(menuBar, "the window got no menu while the keyring was silent");
        QVERIFY2(waitForProbedArea(probePath, u"class"_s, u"kestrelune::LoadingContentView"_s),
            "the window showed nothing while it waited for the keyring");
        keepScreen(x.displayName(), u"local-app-keyring-wait"_s);
        // The keyring was asked before the wait showed; one time limit later the answer is in.
        const int oneTimeLimit = 11000;
        QVERIFY2(QTest::qWaitFor(
                     [&] { return probedArea(probePath, u"name"_s, u"tryAgainButton"_s).has_value(); }, oneTimeLimit),
            "the window did not say that the keyring could not be read");
        QVERIFY(probedArea(probePath, u"text"_s, u"your keyring did not answer"_s));
        QVERIFY(!probedArea(probePath, u"text"_s, u"Welcome to Kestrelune"_s));
        // Painted to the end before it is kept.
        QVERIFY(!settledHeadings(x.displayName(), QImage()).isNull());
        keepScreen(x.displayName(), u"local-app-keyring-unreadable"_s);
        QProcess click;
        click.setProcessEnvironment(environment);
        // The first title of the bar, "Kestrelune", starts at its left edge.
        click.start(u"xdotool"_s,
            { u"mousemove"_s, u"--sync"_s, QString::number(menuBar->left() + 20),
                QString::number(menuBar->center().y()), u"click"_s, u"1"_s });
        QVERIFY(click.waitForFinished(patience));
        QVERIFY2(waitForProbedArea(probePath, u"entry"_s, u"Quit Completely"_s), "the menu did not open");

        app.terminate();
        QVERIFY2(app.waitForFinished(10000), "the termination request went unanswered");
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }

    // Locked at launch, the keyring says so. The user restarts the keyring daemon, which comes back
    // unlocked, and presses Try again: the window signs in, without the application being restarted.
    void tryAgainAfterTheKeyringRestartedSignsIn()
    {
        if (!QFileInfo(localApp()).isExecutable()) {
            QSKIP("the application built against the local service is missing");
        }
        if (QStandardPaths::findExecutable(u"xdotool"_s).isEmpty()
            || QStandardPaths::findExecutable(u"secret-tool"_s).isEmpty()) {
            QSKIP("xdotool and secret-tool are needed");
        }
        PrivateXServer x;
        QVERIFY2(x.start({ u"-screen"_s, u"0"_s, u"1280x800x24"_s }), qPrintable(x.errorString()));
        QVERIFY2(x.startWindowManager(), qPrintable(x.errorString()));
        QTemporaryDir home;
        PrivateSessionBus session;
        QVERIFY(session.start(home.path()));
        devservice::DevServiceOptions options;
        options.script = QStringList();
        DevServiceFixture local(options);
        local.signIn(u"ada@example.org"_s);
        QVERIFY(local.token);
        QVERIFY(storeToken(session.address, *local.token));
        QVERIFY(session.lockKeyring());
        const std::optional<QString> info = local.writeLocalAppInformation(home.path() + u"/info"_s);
        QVERIFY2(info, "the application's information file could not be made");

        const QString probePath = home.path() + u"/probe"_s;
        QProcessEnvironment environment = localAppEnvironment(x, home.path(), session.address, probePath);
        environment.insert(u"KESTRELUNE_LOCAL_INFO_RCC"_s, *info);
        QProcess app;
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(localApp(), {});
        QVERIFY(app.waitForStarted(10000));
        const auto stopApp = qScopeGuard([&app] {
            app.kill();
            app.waitForFinished(5000);
        });

        const std::optional<QRect> tryAgain = waitForProbedArea(probePath, u"name"_s, u"tryAgainButton"_s);
        QVERIFY2(tryAgain, "the window did not say that the keyring could not be read");
        QVERIFY(probedArea(probePath, u"text"_s, u"your keyring is locked"_s));
        keepScreen(x.displayName(), u"local-app-keyring-locked"_s);

        QVERIFY(session.replaceKeyring(PrivateSessionBus::Keyring::gnome));
        QVERIFY(click(environment, *tryAgain));
        QVERIFY2(QTest::qWaitFor([&] { return local.answered.contains(u"GET /api/auth/me 200"_s); }, patience),
            qPrintable(local.answered.join(u'\n')));
        QVERIFY2(QTest::qWaitFor([&] { return !probedArea(probePath, u"name"_s, u"tryAgainButton"_s); }, patience),
            "the keyring's message stayed");
        QVERIFY(!probedArea(probePath, u"text"_s, u"no system keyring is available"_s));
        QVERIFY(!settledHeadings(x.displayName(), QImage()).isNull());
        keepScreen(x.displayName(), u"local-app-keyring-restarted"_s);
    }

    // The keyring stops answering while the user is signed in (its daemon stopped in its tracks). A
    // question to Ask AI is not sent without its token: once the keyring's time limit has passed, the
    // window shows the keyring's message with Try again, as at launch. Once the keyring answers again,
    // Try again brings the window back and the next question goes out.
    void aKeyringThatStopsAnsweringWhileSignedInHoldsTheQuestionBack()
    {
        if (!QFileInfo(localApp()).isExecutable()) {
            QSKIP("the application built against the local service is missing");
        }
        if (QStandardPaths::findExecutable(u"xdotool"_s).isEmpty()
            || QStandardPaths::findExecutable(u"secret-tool"_s).isEmpty()) {
            QSKIP("xdotool and secret-tool are needed");
        }
        PrivateXServer x;
        QVERIFY2(x.start({ u"-screen"_s, u"0"_s, u"1280x800x24"_s }), qPrintable(x.errorString()));
        QVERIFY2(x.startWindowManager(), qPrintable(x.errorString()));
        QTemporaryDir home;
        PrivateSessionBus session;
        QVERIFY(session.start(home.path()));
        devservice::DevServiceOptions options;
        options.script = QStringList();
        DevServiceFixture local(options);
        local.signIn(u"ada@example.org"_s);
        QVERIFY(local.token);
        QVERIFY(storeToken(session.address, *local.token));
        const std::optional<QString> info = local.writeLocalAppInformation(home.path() + u"/info"_s);
        QVERIFY2(info, "the application's information file could not be made");

        const QString probePath = home.path() + u"/probe"_s;
        QProcessEnvironment environment = localAppEnvironment(x, home.path(), session.address, probePath);
        environment.insert(u"KESTRELUNE_LOCAL_INFO_RCC"_s, *info);
        QProcess app;
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(localApp(), {});
        QVERIFY(app.waitForStarted(10000));
        const auto stopApp = qScopeGuard([&app] {
            app.kill();
            app.waitForFinished(5000);
        });
        const auto ask = [&](const QString &question) {
            const std::optional<QRect> dock = waitForProbedArea(probePath, u"name"_s, u"Ask anything"_s);
            return dock && click(environment, *dock) && typeLine(environment, question);
        };
        QVERIFY2(QTest::qWaitFor([&] { return local.answered.contains(u"GET /api/auth/me 200"_s); }, patience),
            qPrintable(local.answered.join(u'\n')));
        QVERIFY2(waitForProbedArea(probePath, u"name"_s, u"Ask anything"_s), "the signed-in window offers no Ask AI");

        QVERIFY(session.suspendKeyring());
        const auto resume = qScopeGuard([&session] { session.resumeKeyring(); });
        const qsizetype before = local.answered.size();
        QVERIFY(ask(u"What about the budget?"_s));
        // The keyring's time limit, then the message.
        const std::optional<QRect> tryAgain = waitForProbedArea(probePath, u"name"_s, u"tryAgainButton"_s);
        QVERIFY2(tryAgain, qPrintable(local.answered.join(u'\n')));
        QVERIFY(probedArea(probePath, u"text"_s, u"your keyring did not answer"_s));
        keepScreen(x.displayName(), u"local-app-keyring-stopped-while-signed-in"_s);
        // Nothing of the question went out; what the window asked for as it started may still come in
        // on a loaded machine.
        const QStringList since = local.answered.mid(before);
        QVERIFY2(std::none_of(since.cbegin(), since.cend(),
                     [](const QString &request) { return request.startsWith(u"POST "_s); }),
            qPrintable(since.join(u'\n')));

        QVERIFY(session.resumeKeyring());
        QVERIFY(click(environment, *tryAgain));
        QVERIFY2(QTest::qWaitFor([&] { return !probedArea(probePath, u"name"_s, u"tryAgainButton"_s); }, patience),
            "the keyring's message stayed");
        QVERIFY(ask(u"And the travel budget?"_s));
        QVERIFY2(QTest::qWaitFor(
                     [&] { return local.answered.contains(u"POST /api/ai-chat-thread/v2/stream 200"_s); }, patience),
            qPrintable(local.answered.mid(before).join(u'\n')));
        for (const QString &request : std::as_const(local.answered)) {
            QVERIFY2(!request.endsWith(u" 401"_s), qPrintable(request));
        }
        keepScreen(x.displayName(), u"local-app-keyring-answers-again"_s);
    }
};

KESTRELUNE_TEST_CLASS(LocalAppEndToEndTest)

#include "LocalAppEndToEndTest.moc"
