/*
 * Drives outside programs from a test: the paste target, a helper window that reports over its
 * standard output, and command-line tools that are run to their end. PasteTargetProcess keeps its
 * helper running between calls, and readLines() turns the helper's lines into the window number
 * and text the getters give. The tool functions share runToEnd(), which keeps the event loop
 * turning while it waits; activateWindow() builds on them to ask and check through xdotool.
 */
#include "support/PasteTargetProcess.h"

#include "support/TestBoundProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

using namespace Qt::StringLiterals;

namespace kestrelune::test {

namespace {

// Whether the tool ended by itself with success.
bool runToEnd(QProcess &process, const QString &program, const QStringList &arguments, const QByteArray &input)
{
    // What the tool says of a failure belongs in the test's log.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForStarted(10'000)) {
        qWarning("%s did not start", qPrintable(program));
        return false;
    }
    // Null, the default, means no input was given.
    if (!input.isNull()) {
        process.write(input);
    }
    // A tool that reads standard input to its end would otherwise wait for more and never finish.
    process.closeWriteChannel();
    const QDeadlineTimer deadline(10'000);
    // Waits in slices of 10 ms, so a tool that asks this process for the clipboard gets its answer
    // between two slices.
    while (!process.waitForFinished(10) && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
    }
    if (process.state() != QProcess::NotRunning) {
        qWarning("%s %s had not ended after 10 s", qPrintable(program), qPrintable(arguments.join(u' ')));
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

PasteTargetProcess::~PasteTargetProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

bool PasteTargetProcess::start()
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bindToTest(m_process);
    m_process.start(QCoreApplication::applicationDirPath() + u"/kestrelune_paste_target"_s);
    if (!m_process.waitForStarted(10'000)) {
        m_error = u"the paste target did not start: "_s + m_process.errorString();
        return false;
    }
    const QDeadlineTimer deadline(10'000);
    // Zero stands for "not reported yet". A helper that dies ends the wait early instead of using
    // up the 10 s.
    while (m_window == 0 && !deadline.hasExpired() && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(20);
        readLines();
    }
    if (m_window == 0) {
        m_error = u"the paste target showed no window"_s;
        return false;
    }
    return true;
}

QString PasteTargetProcess::text()
{
    readLines();
    return m_text;
}

void PasteTargetProcess::readLines()
{
    while (m_process.canReadLine()) {
        const QByteArray line = m_process.readLine().trimmed();
        if (line.startsWith("window ")) {
            m_window = line.mid(7).toUInt();
        } else if (line.startsWith("text")) {
            // An empty field leaves just "text" once the line is trimmed, hence the match without
            // a space; mid(5) is then empty too. "text aGk=" gives "hi".
            m_text = QString::fromUtf8(QByteArray::fromBase64(line.mid(5)));
        }
    }
}

QByteArray runTool(const QString &program, const QStringList &arguments, const QByteArray &input)
{
    QProcess process;
    runToEnd(process, program, arguments, input);
    // Returned even after a failure, unlike runToolIn(), so a caller cannot tell a failed tool
    // from a silent one.
    return process.readAllStandardOutput();
}

std::optional<QByteArray> runToolIn(
    const QProcessEnvironment &environment, const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!runToEnd(process, program, arguments, {})) {
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

bool activateWindow(const QProcessEnvironment &environment, const QString &window)
{
    const auto isActive = [&environment, &window] {
        // A failed query counts as empty output, which matches no window number, so the wait
        // simply goes on.
        return runToolIn(environment, u"xdotool"_s, { u"getactivewindow"_s }).value_or(QByteArray()).trimmed()
            == window.toLatin1();
    };
    const QDeadlineTimer deadline(30'000);
    while (!deadline.hasExpired()) {
        runToolIn(environment, u"xdotool"_s, { u"windowactivate"_s, window });
        if (QTest::qWaitFor(isActive, 1000)) {
            return true;
        }
    }
    qWarning("window %s never became the active window", qPrintable(window));
    return false;
}

} // namespace kestrelune::test
