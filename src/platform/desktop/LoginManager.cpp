/*
 * Takes inhibitor locks from the login manager over D-Bus and passes its sleep and shutdown
 * announcements on as Qt signals. inhibit() is a coroutine that sends the request, suspends until
 * the reply, and then returns the descriptor inside an InhibitorLock or throws LoginManagerError.
 * A caller that drops the returned lock gives it up at once.
 */
#include "platform/desktop/LoginManager.h"

#include <QCoreApplication>
#include <QCoroDBusPendingReply>
#include <QDBusMessage>
#include <QDBusPendingReply>

#include <utility>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

const QString service = u"org.freedesktop.login1"_s;
const QString path = u"/org/freedesktop/login1"_s;
const QString managerInterface = u"org.freedesktop.login1.Manager"_s;

} // namespace

LoginManagerError::LoginManagerError(QString message)
    : m_message(std::move(message))
{
}

QString LoginManagerError::errorDescription() const
{
    return u"The system's power management could not be reached: "_s + m_message;
}

InhibitorLock::InhibitorLock(QDBusUnixFileDescriptor descriptor)
    : m_descriptor(descriptor)
{
}

// Emptying the source matters: a descriptor left there would keep the lock held after the new
// owner released it.
InhibitorLock::InhibitorLock(InhibitorLock &&other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, QDBusUnixFileDescriptor()))
{
}

InhibitorLock &InhibitorLock::operator=(InhibitorLock &&other) noexcept
{
    // Whatever lock this object held before is let go here.
    m_descriptor = std::exchange(other.m_descriptor, QDBusUnixFileDescriptor());
    return *this;
}

LoginManager::LoginManager(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    m_bus.connect(service, path, managerInterface, u"PrepareForSleep"_s, this, SIGNAL(prepareForSleep(bool)));
    m_bus.connect(service, path, managerInterface, u"PrepareForShutdown"_s, this, SIGNAL(prepareForShutdown(bool)));
}

// The strings are taken by value so that they live in the coroutine's own frame, whatever the
// caller does while it is suspended.
QCoro::Task<InhibitorLock> LoginManager::inhibit(QString what, QString why, InhibitMode mode) const
{
    if (!m_bus.isConnected()) {
        throw LoginManagerError(u"no system bus"_s);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, managerInterface, u"Inhibit"_s);
    call << what << QCoreApplication::applicationName() << why
         << (mode == InhibitMode::block ? u"block"_s : u"delay"_s);
    QDBusPendingReply<QDBusUnixFileDescriptor> pending = m_bus.asyncCall(call);
    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = co_await pending;
    if (reply.isError()) {
        throw LoginManagerError(reply.error().message());
    }
    co_return InhibitorLock(reply.value());
}

} // namespace kestrelune
