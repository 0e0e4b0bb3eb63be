#pragma once

#include "support/PrivateSessionBus.h"

#include <QDir>
#include <QProcessEnvironment>
#include <QString>

namespace kestrelune::bench {

// A session bus with a keyring of one start's own, kept in the start's runtime folder, so that a
// sign-in stored in the desktop's keyring, or by an earlier start, reaches no start. Needs dbus-daemon
// and gnome-keyring; it ends both when it goes, so it lives as long as the start.
class OwnKeyring {
public:
    // Starts them for the start whose environment this is (an EmptyHome's, with its runtime folder)
    // and points the environment at the bus; false when the bus or the keyring did not come up.
    bool startFor(QProcessEnvironment &environment)
    {
        const QString folder
            = QDir(environment.value(QStringLiteral("XDG_RUNTIME_DIR"))).filePath(QStringLiteral("keyring"));
        if (!QDir().mkpath(folder) || !m_session.start(folder)) {
            return false;
        }
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_session.address);
        return true;
    }

    [[nodiscard]] QString busAddress() const { return m_session.address; }

private:
    test::PrivateSessionBus m_session;
};

} // namespace kestrelune::bench
