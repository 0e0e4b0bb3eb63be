/*
 * Runs the application as a child process and drives it from outside. Questions about its widgets
 * go over a local socket at the probe path, one connection per question, while mouse and key input
 * goes through xdotool. The socket also serves as the sign of readiness: start() succeeds once a
 * connection is accepted, so probes belong after it. Pictures come straight from the X display
 * named in the environment handed to the constructor.
 */
#include "LocalAppDriver.h"

#include "support/PasteTargetProcess.h"

#include <QCoreApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace Qt::StringLiterals;

namespace kestrelune::test {

namespace {

// Gives a null image when the display cannot be opened or the root window cannot be read.
QImage grabScreen(const QByteArray &displayName)
{
    Display *display = XOpenDisplay(displayName.constData());
    if (!display) {
        return {};
    }
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    XImage *image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    QImage copy;
    if (image) {
        // QImage only wraps the XImage's bytes here, so the deep copy has to be made before
        // XDestroyImage frees them.
        copy = QImage(reinterpret_cast<const uchar *>(image->data), image->width, image->height, image->bytes_per_line,
            QImage::Format_RGB32)
                   .copy();
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return copy;
}

} // namespace

LocalAppDriver::LocalAppDriver(QProcessEnvironment environment, QString probePath, QString screens)
    : m_environment(std::move(environment))
    , m_probePath(std::move(probePath))
    , m_screens(std::move(screens))
{
}

LocalAppDriver::~LocalAppDriver()
{
    stop();
}

QString LocalAppDriver::program()
{
    return QCoreApplication::applicationDirPath() + u"/kestrelune_local_app"_s;
}

bool LocalAppDriver::start(const QStringList &arguments)
{
    // Replacing the pointer destroys the QProcess of an earlier run, so the driver can start the
    // application again after it has ended.
    m_app = std::make_unique<QProcess>();
    m_app->setProcessEnvironment(m_environment);
    m_app->setProcessChannelMode(QProcess::ForwardedChannels);
    m_app->start(program(), arguments);
    if (!m_app->waitForStarted(10'000)) {
        return false;
    }
    // A started process may not listen yet, so each try opens a fresh socket. On a timeout the
    // process is left running until stop() or the destructor ends it.
    return QTest::qWaitFor(
        [this] {
            QLocalSocket socket;
            socket.connectToServer(m_probePath);
            return socket.waitForConnected(100);
        },
        patience);
}

void LocalAppDriver::stop()
{
    if (!m_app || m_app->state() == QProcess::NotRunning) {
        return;
    }
    m_app->terminate();
    // Waiting through qWaitFor keeps this process's event loop turning while the application shuts
    // down.
    if (!QTest::qWaitFor([this] { return m_app->state() == QProcess::NotRunning; }, 10'000)) {
        m_app->kill();
        m_app->waitForFinished(5000);
    }
}

std::optional<ProbedWidget> LocalAppDriver::probe(const QString &kind, const QString &words) const
{
    QLocalSocket socket;
    socket.connectToServer(m_probePath);
    if (!socket.waitForConnected(1000)) {
        return std::nullopt;
    }
    socket.write((kind + u' ' + words + u'\n').toUtf8());
    if (!QTest::qWaitFor([&socket] { return socket.canReadLine(); }, 5000)) {
        return std::nullopt;
    }
    const QJsonObject found = QJsonDocument::fromJson(socket.readLine()).object();
    // A reply that is not JSON, is no object or is an empty object counts as nothing found.
    if (found.isEmpty()) {
        return std::nullopt;
    }
    return ProbedWidget { found.value(u"class"_s).toString(),
        QRect(found.value(u"x"_s).toInt(), found.value(u"y"_s).toInt(), found.value(u"width"_s).toInt(),
            found.value(u"height"_s).toInt()),
        found.value(u"text"_s).toString() };
}

std::optional<ProbedWidget> LocalAppDriver::waitForWidget(const QString &kind, const QString &words, int timeout) const
{
    std::optional<ProbedWidget> found;
    // One probe can block for about six seconds by itself, so the wait may overrun a short
    // timeout.
    const bool shown = QTest::qWaitFor(
        [&] {
            found = probe(kind, words);
            return found.has_value();
        },
        timeout);
    return shown ? found : std::nullopt;
}

QByteArray LocalAppDriver::xdotool(const QStringList &arguments) const
{
    return runTool(u"xdotool"_s, arguments);
}

void LocalAppDriver::click(const QRect &area) const
{
    const QPoint centre = area.center();
    // The area is in screen coordinates; x 100 and width 50 give a centre x of 124. With --sync
    // the click waits for the pointer to arrive.
    xdotool({ u"mousemove"_s, u"--sync"_s, QString::number(centre.x()), QString::number(centre.y()) });
    xdotool({ u"click"_s, u"1"_s });
}

void LocalAppDriver::typeText(const QString &text) const
{
    xdotool({ u"type"_s, u"--delay"_s, u"15"_s, text });
}

void LocalAppDriver::pressKeys(const QStringList &keys) const
{
    xdotool(QStringList { u"key"_s, u"--delay"_s, u"40"_s } + keys);
}

// Looks the widget up anew before each of at most five clicks, since it may have moved. An effect
// that takes over two seconds gets another click, so the click must bear repeating.
bool LocalAppDriver::clickUntil(const QString &kind, const QString &words, const std::function<bool()> &done) const
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        const auto widget = waitForWidget(kind, words);
        if (!widget) {
            return false;
        }
        click(widget->area);
        if (QTest::qWaitFor(done, 2000)) {
            return true;
        }
    }
    return false;
}

void LocalAppDriver::keepScreen(const QString &name)
{
    // The counter rises first and is padded to two digits: from 0, "home-before" becomes
    // 01-home-before.png, so names sort in the order taken.
    const QString file = m_screens + u'/' + QString::number(++m_shot).rightJustified(2, u'0') + u'-' + name + u".png"_s;
    grabScreen(m_environment.value(u"DISPLAY"_s).toLocal8Bit()).save(file);
}

} // namespace kestrelune::test
