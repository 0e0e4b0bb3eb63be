#pragma once

#include "platform/Error.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

namespace kestrelune {

// A failure to reach the login manager or to take one of its locks.
class LoginManagerError : public Error {
public:
    explicit LoginManagerError(QString message);

    [[nodiscard]] QString errorDescription() const override;
    [[nodiscard]] const QString &message() const { return m_message; }

private:
    QString m_message;
};

// One inhibitor lock of the login manager: held for as long as this object keeps its descriptor, so
// the lock also ends when the process does, however it ends. Move-only, so one owner releases it.
class InhibitorLock {
public:
    InhibitorLock() = default;
    explicit InhibitorLock(QDBusUnixFileDescriptor descriptor);
    InhibitorLock(InhibitorLock &&other) noexcept;
    InhibitorLock &operator=(InhibitorLock &&other) noexcept;
    InhibitorLock(const InhibitorLock &) = delete;
    InhibitorLock &operator=(const InhibitorLock &) = delete;
    ~InhibitorLock() = default;

    [[nodiscard]] bool isHeld() const { return m_descriptor.isValid(); }
    void release() { m_descriptor = QDBusUnixFileDescriptor(); }

private:
    QDBusUnixFileDescriptor m_descriptor;
};

// The system's login manager on the system bus: inhibitor locks that keep the machine awake or give
// the app time before it sleeps or powers off, and the announcements that it is about to.
class LoginManager : public QObject {
    Q_OBJECT

public:
    enum class InhibitMode {
        // The operation waits until the lock is released.
        block,
        // The operation waits at most the system's delay time, which it announces first.
        delay,
    };

    explicit LoginManager(QDBusConnection bus = QDBusConnection::systemBus(), QObject *parent = nullptr);

    // `what` is a colon-separated list of "sleep", "shutdown", "idle" and the like; `why` is shown to
    // the user by tools that list the locks.
    [[nodiscard]] QCoro::Task<InhibitorLock> inhibit(QString what, QString why, InhibitMode mode) const;

Q_SIGNALS:
    // true just before the machine sleeps, false once it has woken.
    void prepareForSleep(bool start);
    // true just before the machine powers off or restarts; false when that was called off.
    void prepareForShutdown(bool start);

private:
    QDBusConnection m_bus;
};

} // namespace kestrelune
