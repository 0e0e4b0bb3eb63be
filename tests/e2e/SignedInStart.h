#pragma once

#include "support/LocalAppDesktop.h"
#include "support/LocalAppDriver.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace kestrelune::test {

// What an earlier run left behind for a user who was signed in, on a desktop of the test's own: the
// notes in this computer's database, the cached user, the token in the keyring and the information
// file that points the application built against the local service at the service's ports. The
// service knew the user only long enough to give the file its ports, or the ports the test holds;
// once prepared nothing of the service listens, and a test puts at the ports whatever the start it
// looks at meets.
class SignedInStart {
public:
    // What this machine lacks for such a start; without a sound server the window stops at the permission
    // gate instead of the notes.
    [[nodiscard]] static std::optional<QString> missingPrerequisite();

    // Seeds `noteCount` notes, one a minute, the newest last, every tenth a meeting; false, with the
    // reason in errorString(), when a part of the desktop or of the seeding failed. With `ports` (the
    // REST API's, the transcription proxy's, the realtime database's) the application is pointed at
    // those, which the test holds already: a port the service let go may meanwhile be taken by another
    // process.
    [[nodiscard]] bool prepare(int noteCount, const QList<quint16> &ports = {});
    [[nodiscard]] QString errorString() const { return m_error; }

    [[nodiscard]] QString newestNote() const { return m_newestNote; }

    // Starts the application; nothing when its probe never answered. Its pictures go to a folder of
    // that name beside the test executables.
    [[nodiscard]] std::unique_ptr<LocalAppDriver> startApp(const QString &screensFolder) const;

    LocalAppDesktop desktop;

private:
    bool fail(const QString &reason);

    std::optional<QString> m_information;
    QString m_newestNote;
    QString m_error;
};

} // namespace kestrelune::test
