#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVariantList>

namespace kestrelune::test {

// A system bus of one test's own with the login manager mock on it, started like the test services'
// one. For tests that make the login manager announce sleep or power-off: every client of the shared
// bus would hear it.
class PrivateSystemBus {
public:
    PrivateSystemBus();
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus &) = delete;
    PrivateSystemBus &operator=(const PrivateSystemBus &) = delete;

    // Starts the bus and the mock; false when either did not come up, with the reason in errorString().
    bool start();
    // Starts the bus alone, for tests that put services of their own on it.
    bool startBus();
    // Ends the mock only, so the bus stays without a login manager.
    void stopLoginManager();
    void stop();

    [[nodiscard]] QString errorString() const { return m_error; }
    [[nodiscard]] QString address() const;
    // A connection of this test's own to the bus.
    [[nodiscard]] QDBusConnection connection() const;

    // Makes the mock emit a signal of the login manager's interface.
    bool emitManagerSignal(const QString &name, const QString &signature, const QVariantList &arguments) const;
    // The locks the mock holds, each as what, who, why and mode.
    [[nodiscard]] QList<QStringList> inhibitors() const;

private:
    QTemporaryDir m_folder;
    QProcess m_bus;
    QProcess m_loginManager;
    QString m_connectionName;
    QString m_error;
};

} // namespace kestrelune::test
