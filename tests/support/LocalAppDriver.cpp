/*
 * Runs the application as a child process and steers it from outside: a local socket tells where a
 * widget is, and xdotool then moves the pointer and presses keys there. Starting comes first,
 * since finding, clicking and typing all need the process and its probe up. Waits go through
 * QTest::qWaitFor, so the test's own events are still handled meanwhile. Pictures of the screen
 * are read straight from the X display, without the application's help.
 */
#include "support/LocalAppDriver.h"

#include "support/PasteTargetProcess.h"
#include "support/PrivatePulseServer.h"
#include "support/TestBoundProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace Qt::StringLiterals;

namespace kestrelune::test {

QImage grabScreen(const QByteArray &displayName, double share, std::optional<unsigned long> window)
{
    Display *display = XOpenDisplay(displayName.constData());
    if (!display) {
        return {};
    }
    const Window grabbed = window.value_or(DefaultRootWindow(display));
    XWindowAttributes attributes;
    XGetWindowAttributes(display, grabbed, &attributes);
    // The share cuts the height alone: 0.25 of a window 800 pixels high gives its upper 200 rows
    // at full width.
    XImage *image
        = XGetImage(display, grabbed, 0, 0, attributes.width, int(attributes.height * share), AllPlanes, ZPixmap);
    QImage copy;
    if (image) {
        // This QImage only borrows the pixels of the XImage, so the deep copy has to be made
        // before XDestroyImage frees them.
        copy = QImage(reinterpret_cast<const uchar *>(image->data), image->width, image->height, image->bytes_per_line,
            QImage::Format_RGB32)
                   .copy();
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return copy;
}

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

std::optional<QString> LocalAppDriver::missingPrerequisite(const QStringList &tools, SoundServer soundServer)
{
    if (!QFileInfo(program()).isExecutable()) {
        return u"the application built against the local service is missing"_s;
    }
    for (const QString &tool : tools) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            return tool + u" is not installed"_s;
        }
    }
    if (soundServer == SoundServer::needed && !pulseServicesAvailable()) {
        return u"the test services' PulseAudio is not running (PULSE_SERVER unset)"_s;
    }
    return std::nullopt;
}

std::optional<QString> LocalAppDriver::emptyScreensFolder(const QString &name)
{
    const QString screens = QCoreApplication::applicationDirPath() + u'/' + name;
    // Pictures are numbered from 01 by each driver, so those of an earlier run would mingle with
    // the new ones.
    QDir(screens).removeRecursively();
    if (!QDir().mkpath(screens)) {
        return std::nullopt;
    }
    qInfo("The screens of each step are kept in %s", qPrintable(screens));
    return screens;
}

bool LocalAppDriver::start(const QStringList &arguments)
{
    // Starting again drops the earlier process object, and with it the exit code and status of
    // that run. The picture count goes on.
    m_app = std::make_unique<QProcess>();
    m_app->setProcessEnvironment(m_environment);
    m_app->setProcessChannelMode(QProcess::ForwardedChannels);
    bindToTest(*m_app);
    m_app->start(program(), arguments);
    if (!m_app->waitForStarted(10'000)) {
        return false;
    }
    // A started process does not have its probe listening yet, so a fresh socket tries to connect
    // until one attempt succeeds or the patience runs out.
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
    // At worst this takes the ten seconds of the polite request and then the thirty of the kill.
    if (!terminate()) {
        kill();
    }
}

bool LocalAppDriver::terminate()
{
    if (state() == QProcess::NotRunning) {
        return true;
    }
    m_app->terminate();
    return QTest::qWaitFor([this] { return m_app->state() == QProcess::NotRunning; }, 10'000);
}

bool LocalAppDriver::kill()
{
    if (state() == QProcess::NotRunning) {
        return true;
    }
    m_app->kill();
    return QTest::qWaitFor([this] { return m_app->state() == QProcess::NotRunning; }, patience);
}

QProcess::ProcessState LocalAppDriver::state() const
{
    // Before the first start there is no process object, which reads as not running. After an end
    // the object stays, so the exit code and status can still be asked for.
    return m_app ? m_app->state() : QProcess::NotRunning;
}

qint64 LocalAppDriver::processId() const
{
    return m_app ? m_app->processId() : 0;
}

QProcess::ExitStatus LocalAppDriver::exitStatus() const
{
    return m_app ? m_app->exitStatus() : QProcess::NormalExit;
}

int LocalAppDriver::exitCode() const
{
    return m_app ? m_app->exitCode() : 0;
}

std::optional<ProbedWidget> LocalAppDriver::probe(const QString &kind, const QString &words) const
{
    QLocalSocket socket;
    socket.connectToServer(m_probePath);
    if (!socket.waitForConnected(1000)) {
        return std::nullopt;
    }
    // Each question has a connection of its own and is one line, such as "name email"; the answer
    // is one line of JSON.
    socket.write((kind + u' ' + words + u'\n').toUtf8());
    if (!QTest::qWaitFor([&socket] { return socket.canReadLine(); }, 5000)) {
        return std::nullopt;
    }
    const QJsonObject found = QJsonDocument::fromJson(socket.readLine()).object();
    // An empty object and a line that is no JSON object both count as no widget found.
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
    // A probe under way is not cut short when the time is up, so the wait can outlast its timeout
    // by some seconds.
    const bool shown = QTest::qWaitFor(
        [&] {
            found = probe(kind, words);
            return found.has_value();
        },
        timeout);
    return shown ? found : std::nullopt;
}

std::optional<QByteArray> LocalAppDriver::runXdotool(const QStringList &arguments) const
{
    return runToolIn(m_environment, u"xdotool"_s, arguments);
}

QByteArray LocalAppDriver::xdotool(const QStringList &arguments) const
{
    // A failed run and a run that printed nothing look the same here; callers that must tell them
    // apart use runXdotool.
    return runXdotool(arguments).value_or(QByteArray());
}

QByteArray LocalAppDriver::waitForWindow(const QStringList &criteria) const
{
    QByteArray window;
    QTest::qWaitFor(
        [&] {
            // The search prints one window id a line and the first is taken. Empty output splits
            // into a single empty entry, so the search goes on.
            window = xdotool(QStringList { u"search"_s, u"--onlyvisible"_s } + criteria).split('\n').value(0);
            return !window.isEmpty();
        },
        patience);
    return window;
}

bool LocalAppDriver::activate(const QString &window) const
{
    return activateWindow(m_environment, window);
}

bool LocalAppDriver::click(const QRect &area) const
{
    // The area has to be in screen coordinates, as the pointer is moved without naming a window.
    // An area at 100,40 of 50 by 20 is clicked at 124,49.
    return clickAt(area.center());
}

bool LocalAppDriver::clickAt(const QPoint &point) const
{
    // The click goes out even when the move failed: a pointer already at the point keeps the move
    // waiting for a motion that never comes until the tool's time runs out, and the click lands all
    // the same.
    const bool moved
        = runXdotool({ u"mousemove"_s, u"--sync"_s, QString::number(point.x()), QString::number(point.y()) })
              .has_value();
    const bool clicked = runXdotool({ u"click"_s, u"1"_s }).has_value();
    return moved && clicked;
}

bool LocalAppDriver::typeText(const QString &text, int keyDelay) const
{
    // The delay is in milliseconds a key, so 20 characters at the default of 15 take about 300.
    // The keys go to whatever has the focus.
    return runXdotool({ u"type"_s, u"--delay"_s, QString::number(keyDelay), text }).has_value();
}

bool LocalAppDriver::pressKeys(const QStringList &keys) const
{
    // The entries are pressed one after the other; keys to be held together belong in one entry,
    // such as "ctrl+v".
    return runXdotool(QStringList { u"key"_s, u"--delay"_s, u"40"_s } + keys).has_value();
}

bool LocalAppDriver::typeInto(const QString &field, const QString &text) const
{
    const auto widget = waitForWidget(u"name"_s, field);
    if (!widget) {
        return false;
    }
    // The click's result is not passed on, because a pointer already on the field reports a failed
    // move although the click lands. True therefore means that the field was found, not that the
    // text arrived.
    click(widget->area);
    typeText(text);
    return true;
}

bool LocalAppDriver::enterInto(const QString &field, const QString &text) const
{
    if (!typeInto(field, text)) {
        return false;
    }
    pressKeys({ u"Return"_s });
    return true;
}

bool LocalAppDriver::clickUntil(const QString &kind, const QString &words, const std::function<bool()> &done) const
{
    // The widget is looked up anew for each of the five clicks, since it may have moved. The
    // condition is first checked after a click and has two seconds to come true before the next
    // one, so a slow effect gets clicked again.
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
    // Two digits keep the files in step order when sorted by name: the first picture named "start"
    // becomes "01-start.png".
    const QString file = m_screens + u'/' + QString::number(++m_shot).rightJustified(2, u'0') + u'-' + name + u".png"_s;
    grabScreen(m_environment.value(u"DISPLAY"_s).toLocal8Bit()).save(file);
}

void LocalAppDriver::keepScreenOfFailure()
{
    keepScreen(QString::fromLatin1(QTest::currentTestFunction()) + u"-failed"_s);
}

QString loggedText(const QString &logsFolder)
{
    QString text;
    QDirIterator files(logsFolder, QDir::Files);
    // The files come in no set order and subfolders are left out, so the text shows whether
    // something was logged, not which of two files was written first.
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly)) {
            text += QString::fromUtf8(file.readAll());
        }
    }
    return text;
}

} // namespace kestrelune::test
