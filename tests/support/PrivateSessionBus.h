#pragma once

#include <QProcess>
#include <QString>

namespace kestrelune::test {

// A D-Bus session with a keyring of one test's own, for a test that starts the application as its
// own process or needs a keyring that behaves in a way of its own: the application keeps its token
// there, and the shared keyring belongs to the other tests.
class PrivateSessionBus {
public:
    enum class Keyring {
        // gnome-keyring, unlocked.
        gnome,
        // A stand-in that owns the Secret Service's name and never answers a call.
        unanswering,
    };

    PrivateSessionBus() = default;
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus &) = delete;
    PrivateSessionBus &operator=(const PrivateSessionBus &) = delete;

    // Starts the bus with its socket and the keyring's data in `folder`; false when either did not
    // come up in time.
    bool start(const QString &folder, Keyring keyring = Keyring::gnome);
    // Ends the running keyring and starts the other kind on the same bus; false when the name did
    // not change hands in time.
    bool replaceKeyring(Keyring keyring);
    // Locks gnome-keyring's default collection, as a screen lock or a user might; false when the
    // keyring did not lock it. Unlocking takes a prompt, which this bus cannot show: a prompt is
    // dismissed at once.
    bool lockKeyring();
    // Stops the keyring's process where it stands (SIGSTOP), as a hung daemon: it keeps its name on the
    // bus and answers nothing until resumed (SIGCONT). False when the signal could not be sent.
    bool suspendKeyring();
    bool resumeKeyring();

    QString address;

private:
    bool startKeyring(Keyring keyring);
    // Waits until the Secret Service's name is owned (or, with `owned` false, released).
    bool waitForSecretService(bool owned);

    QString m_folder;
    QProcess m_bus;
    QProcess m_keyring;
};

} // namespace kestrelune::test
