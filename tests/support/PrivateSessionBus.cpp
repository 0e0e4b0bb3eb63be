/*
 * Runs a dbus-daemon with one keyring process on it, and lets a test swap, lock, freeze and thaw
 * that keyring. start() brings the bus up first, because the keyring and the later client
 * connections all use the address it prints. The keyring counts as up once org.freedesktop.secrets
 * has an owner on that bus, and replaceKeyring() goes through the same start after the old owner
 * has let the name go. Locking and waiting each open a named connection and drop it again before
 * returning.
 */
#include "support/PrivateSessionBus.h"

#include "support/TestBoundProcess.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QProcessEnvironment>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;

namespace kestrelune::test {
namespace {

constexpr int patience = 30000;

} // namespace

PrivateSessionBus::~PrivateSessionBus()
{
    // The keyring goes first, while its bus is still there. kill() returns at once, so the wait
    // gives each process time to end before its QProcess is destroyed.
    for (QProcess *process : { &m_keyring, &m_bus }) {
        process->kill();
        process->waitForFinished(5000);
    }
}

bool PrivateSessionBus::start(const QString &folder, Keyring keyring)
{
    m_folder = folder;
    // What the bus starts on request (gnome-keyring's unlock prompter) finds no display to show on,
    // so a prompt ends at once instead of waiting on the tests' display for a person.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(u"DISPLAY"_s);
    environment.remove(u"WAYLAND_DISPLAY"_s);
    m_bus.setProcessEnvironment(environment);
    bindToTest(m_bus);
    m_bus.start(u"dbus-daemon"_s,
        { u"--session"_s, u"--nofork"_s, u"--print-address=1"_s, u"--address=unix:path="_s + folder + u"/bus"_s });
    if (!m_bus.waitForStarted(10000) || !QTest::qWaitFor([this] { return m_bus.canReadLine(); }, patience)) {
        return false;
    }
    // The daemon may add to the address it was given, such as a guid, so the printed line is used
    // rather than one built from the folder.
    address = QString::fromUtf8(m_bus.readLine()).trimmed();
    return startKeyring(keyring);
}

bool PrivateSessionBus::replaceKeyring(Keyring keyring)
{
    m_keyring.kill();
    m_keyring.waitForFinished(5000);
    // Without the wait for release, the old owner's name could still be registered and satisfy the
    // wait in startKeyring() before the new keyring has it.
    return waitForSecretService(false) && startKeyring(keyring);
}

bool PrivateSessionBus::startKeyring(Keyring keyring)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, address);
    environment.insert(u"XDG_RUNTIME_DIR"_s, m_folder);
    environment.insert(u"XDG_DATA_HOME"_s, m_folder + u"/keyring"_s);
    m_keyring.setProcessEnvironment(environment);
    // Its output stays off the test's own, which a keyring left running would hold open.
    m_keyring.setProcessChannelMode(QProcess::SeparateChannels);
    bindToTest(m_keyring);
    switch (keyring) {
    case Keyring::gnome:
        m_keyring.start(u"gnome-keyring-daemon"_s, { u"--foreground"_s, u"--unlock"_s, u"--components=secrets"_s });
        if (!m_keyring.waitForStarted(10000)) {
            return false;
        }
        m_keyring.write("kestrelune-e2e");
        // The daemon reads the password up to the end of its input, so closing the channel lets it
        // go on.
        m_keyring.closeWriteChannel();
        break;
    case Keyring::unanswering:
        m_keyring.start(QCoreApplication::applicationDirPath() + u"/kestrelune_unanswering_secret_service"_s, {});
        if (!m_keyring.waitForStarted(10000)) {
            return false;
        }
        break;
    }
    // A started process has not necessarily claimed its name yet; clients can reach the keyring
    // only from then on.
    if (!waitForSecretService(true)) {
        // The keyring's complaints are the only hint why it did not come up.
        qWarning("the keyring did not come up: %s", m_keyring.readAllStandardError().constData());
        return false;
    }
    return true;
}

bool PrivateSessionBus::lockKeyring()
{
    const QString connectionName = u"kestrelune-e2e-lock"_s;
    // Leaving the lambda destroys the interface and its hold on the connection before the name is
    // disconnected below, on the early return too.
    const bool locked = [&] {
        QDBusInterface service(u"org.freedesktop.secrets"_s, u"/org/freedesktop/secrets"_s,
            u"org.freedesktop.Secret.Service"_s, QDBusConnection::connectToBus(address, connectionName));
        const QDBusReply<QDBusObjectPath> collection = service.call(u"ReadAlias"_s, u"default"_s);
        // The Secret Service answers "/" when no collection has the alias.
        if (!collection.isValid() || collection.value().path() == u"/"_s) {
            return false;
        }
        const QDBusMessage reply
            = service.call(u"Lock"_s, QVariant::fromValue(QList<QDBusObjectPath> { collection.value() }));
        // Gnome-keyring locks without a prompt: the reply lists the collection.
        return reply.type() == QDBusMessage::ReplyMessage
            && qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().value(0)).contains(collection.value());
    }();
    QDBusConnection::disconnectFromBus(connectionName);
    return locked;
}

bool PrivateSessionBus::suspendKeyring()
{
    // The state is checked first because processId() is 0 without a running process, and kill() on
    // 0 would signal the test's own process group.
    return m_keyring.state() == QProcess::Running && ::kill(static_cast<pid_t>(m_keyring.processId()), SIGSTOP) == 0;
}

bool PrivateSessionBus::resumeKeyring()
{
    // A stopped process has not exited, so QProcess still reports it as running here.
    return m_keyring.state() == QProcess::Running && ::kill(static_cast<pid_t>(m_keyring.processId()), SIGCONT) == 0;
}

bool PrivateSessionBus::waitForSecretService(bool owned)
{
    QDBusConnection connection = QDBusConnection::connectToBus(address, u"kestrelune-e2e-session"_s);
    const bool reached = QTest::qWaitFor(
        [&] { return connection.interface()->isServiceRegistered(u"org.freedesktop.secrets"_s).value() == owned; },
        patience);
    QDBusConnection::disconnectFromBus(u"kestrelune-e2e-session"_s);
    return reached;
}

} // namespace kestrelune::test
