/*
 * Runs a dbus-daemon configured as a system bus in a temporary folder and, through start(), a
 * python-dbusmock process that plays the login manager on it. start() builds on startBus(), and
 * each polls until its process can be reached; a failure leaves its reason in the error text.
 * Signal requests and inhibitor queries are blocking calls over one connection, which Qt keeps
 * under the name made in the constructor until stop() drops it. Shutdown ends the mock first and
 * the bus last.
 */
#include "support/PrivateSystemBus.h"

#include "support/TestBoundProcess.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcessEnvironment>
#include <QThread>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace kestrelune::test {
namespace {

// Tries the socket itself, with no D-Bus exchange, and throws the connection away at once. Each
// try waits at most 200 ms, so the caller's loop gets back to its deadline.
bool acceptsConnections(const QString &socketPath)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    const bool connected = socket.waitForConnected(200);
    socket.abort();
    return connected;
}

const QString loginService = u"org.freedesktop.login1"_s;
const QString loginPath = u"/org/freedesktop/login1"_s;
const QString managerInterface = u"org.freedesktop.login1.Manager"_s;

// Sends SIGTERM, and SIGKILL if the process has not ended after three seconds. A process that is
// not running is left alone, so stop() may run again from the destructor after a failed start has
// already called it.
void endProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning) {
        return;
    }
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

QString logOf(const QString &file)
{
    QFile log(file);
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

} // namespace

// The unique connection name matters because Qt returns the existing connection for a name it
// knows: two objects sharing one would talk to the same bus.
PrivateSystemBus::PrivateSystemBus()
    // Short: the socket path must fit a Unix socket address.
    : m_folder(QDir::tempPath() + u"/ksb-XXXXXX"_s)
    , m_connectionName(u"private-system-bus-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

PrivateSystemBus::~PrivateSystemBus()
{
    stop();
}

QString PrivateSystemBus::address() const
{
    return u"unix:path="_s + m_folder.path() + u"/bus"_s;
}

QDBusConnection PrivateSystemBus::connection() const
{
    // The first call opens the connection and later ones get the same one back by its name, until
    // stop() disconnects it.
    return QDBusConnection::connectToBus(address(), m_connectionName);
}

bool PrivateSystemBus::start()
{
    if (!startBus()) {
        return false;
    }
    const QString root = m_folder.path();
    // Generous: the interpreter of the mock starts slowly on a machine busy with a parallel test run.
    const QDeadlineTimer deadline(30'000);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The mock is told to use the system bus, and this variable makes that the private one instead
    // of the machine's.
    environment.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, address());
    m_loginManager.setProcessEnvironment(environment);
    // Output and errors go to the same file through separate openings, so appending keeps one from
    // writing over the other.
    m_loginManager.setStandardOutputFile(root + u"/logind.log"_s, QIODevice::Append);
    m_loginManager.setStandardErrorFile(root + u"/logind.log"_s, QIODevice::Append);
    // Debian's interpreter: the python3 first on PATH may be another one without the module.
    bindToTest(m_loginManager);
    m_loginManager.start(
        u"/usr/bin/python3"_s, { u"-m"_s, u"dbusmock"_s, u"--system"_s, u"--template"_s, u"logind"_s });
    if (!m_loginManager.waitForStarted(5000)) {
        m_error = u"the login manager mock did not start: "_s + m_loginManager.errorString();
        stop();
        return false;
    }
    QDBusConnection bus = connection();
    // A running interpreter does not mean a ready mock: the login manager can be called only once
    // its name is registered on the bus.
    while (!bus.interface()->isServiceRegistered(loginService)) {
        if (m_loginManager.state() != QProcess::Running || deadline.hasExpired()) {
            m_error = u"the login manager mock did not come up: "_s + logOf(root + u"/logind.log"_s);
            stop();
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

bool PrivateSystemBus::startBus()
{
    if (!m_folder.isValid()) {
        m_error = u"no temporary folder"_s;
        return false;
    }
    const QString root = m_folder.path();
    QFile config(root + u"/bus.conf"_s);
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = u"cannot write the bus configuration"_s;
        return false;
    }
    // A system bus refuses to let clients own names or send method calls unless a policy allows
    // it, so this one opens both to every user. The listen path must match the one address()
    // builds.
    config.write(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)"
        + root.toUtf8() + R"(/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
)");
    // Closing writes out the buffered text, so the daemon started below reads the whole
    // configuration.
    config.close();

    m_bus.setStandardOutputFile(root + u"/bus.log"_s, QIODevice::Append);
    m_bus.setStandardErrorFile(root + u"/bus.log"_s, QIODevice::Append);
    bindToTest(m_bus);
    // With --nofork the daemon stays the direct child that QProcess started, so endProcess()
    // reaches the daemon itself.
    m_bus.start(u"dbus-daemon"_s, { u"--config-file="_s + config.fileName(), u"--nofork"_s, u"--nopidfile"_s });
    if (!m_bus.waitForStarted(5000)) {
        m_error = u"dbus-daemon did not start: "_s + m_bus.errorString();
        return false;
    }
    const QDeadlineTimer deadline(30'000);
    // The socket file appears when the daemon binds it, a moment before it listens: a client
    // connecting in between is refused.
    while (!acceptsConnections(root + u"/bus"_s)) {
        if (m_bus.state() != QProcess::Running || deadline.hasExpired()) {
            m_error = u"dbus-daemon did not come up: "_s + logOf(root + u"/bus.log"_s);
            stop();
            return false;
        }
        QThread::msleep(10);
    }
    return true;
}

void PrivateSystemBus::stopLoginManager()
{
    endProcess(m_loginManager);
}

void PrivateSystemBus::stop()
{
    endProcess(m_loginManager);
    // Dropping the name lets a later connection() open a new connection instead of returning the
    // one to the bus that is ending here.
    QDBusConnection::disconnectFromBus(m_connectionName);
    endProcess(m_bus);
}

bool PrivateSystemBus::emitManagerSignal(
    const QString &name, const QString &signature, const QVariantList &arguments) const
{
    QDBusMessage call
        = QDBusMessage::createMethodCall(loginService, loginPath, u"org.freedesktop.DBus.Mock"_s, u"EmitSignal"_s);
    // The list is wrapped so that it travels as one argument, an array of variants, after the
    // interface, name and signature. For example, PrepareForSleep with "b" and { true } sends four
    // arguments, the last an array holding true. A reply means that the mock took the request, not
    // that a listener has handled the signal.
    call << managerInterface << name << signature << QVariant::fromValue(arguments);
    return connection().call(call).type() == QDBusMessage::ReplyMessage;
}

QList<QStringList> PrivateSystemBus::inhibitors() const
{
    const QDBusMessage reply = connection().call(
        QDBusMessage::createMethodCall(loginService, loginPath, managerInterface, u"ListInhibitors"_s));
    QList<QStringList> locks;
    // A failed call gives an empty list, just as a mock without locks does.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return locks;
    }
    // The reply is an array of structures of four strings and two unsigned integers, which Qt
    // hands over undecoded, so it is read in wire order.
    const auto list = reply.arguments().constFirst().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString what;
        QString who;
        QString why;
        QString mode;
        uint uid = 0;
        uint pid = 0;
        list.beginStructure();
        // The user and process ids are read to follow the structure's layout, then left out of the
        // result.
        list >> what >> who >> why >> mode >> uid >> pid;
        list.endStructure();
        locks.append({ what, who, why, mode });
    }
    list.endArray();
    return locks;
}

} // namespace kestrelune::test
