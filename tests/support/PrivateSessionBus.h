#pragma once

#include <QProcess>
#include <QString>

namespace kestrelune::test {

// A D-Bus session with an unlocked keyring of one test's own, for a test that starts the application
// as its own process: the application keeps its token there, and the shared keyring belongs to the
// other tests.
class PrivateSessionBus {
public:
    PrivateSessionBus() = default;
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus &) = delete;
    PrivateSessionBus &operator=(const PrivateSessionBus &) = delete;

    // Starts the bus with its socket and the keyring's data in `folder`; false when either did not
    // come up in time.
    bool start(const QString &folder);

    QString address;

private:
    QProcess m_bus;
    QProcess m_keyring;
};

} // namespace kestrelune::test
