#pragma once

#include "support/PrivateSessionBus.h"
#include "support/PrivateXServer.h"

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <optional>

namespace kestrelune::test {

// A desktop of one test's own for the application run as its own process: a display with a window
// manager, a home folder for the application's files and sockets, and a session bus with a keyring.
class LocalAppDesktop {
public:
    // Starts the display and the session bus with the keyring; false, with the reason in
    // errorString(), when one of them did not come up.
    [[nodiscard]] bool start(PrivateSessionBus::Keyring keyring = PrivateSessionBus::Keyring::gnome);
    [[nodiscard]] QString errorString() const { return m_error; }

    // Where the application's widget probe listens.
    [[nodiscard]] QString probePath() const;
    // The application's environment on this desktop: the display, the session bus, its folders in the
    // home folder, its widget probe and, when given, the information file that points it at the local
    // service. A test adds what only it gives the application (a sound server, a system bus ...).
    [[nodiscard]] QProcessEnvironment environment(const std::optional<QString> &information = std::nullopt) const;
    // Sends the programs this test process starts itself (a second application, xclip) to this display.
    void useForHelperPrograms() const;
    // Puts the sign-in token where the application keeps it, as an earlier sign-in would have; false
    // when the keyring did not take it.
    [[nodiscard]] bool storeSignInToken(const QString &token) const;

    PrivateXServer x;
    QTemporaryDir home;
    PrivateSessionBus session;

private:
    QString m_error;
};

} // namespace kestrelune::test
