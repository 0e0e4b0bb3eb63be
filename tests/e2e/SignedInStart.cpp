/*
 * Builds the home folder, keyring entry and information file of a signed-in user, then launches
 * the application on them. prepare() must succeed before startApp(), which passes on the
 * information stored there. A failed step ends prepare() at once with its reason kept, while
 * startApp() tells of failure only by a null pointer.
 */
#include "SignedInStart.h"

#include "DevServiceFixture.h"
#include "DevServiceStore.h"
#include "SignedInSeed.h"

#include "model/RecordingDetail.h"

using namespace Qt::StringLiterals;

namespace kestrelune::test {

std::optional<QString> SignedInStart::missingPrerequisite()
{
    return LocalAppDriver::missingPrerequisite(
        { u"gnome-keyring-daemon"_s, u"dbus-daemon"_s, u"secret-tool"_s }, LocalAppDriver::SoundServer::needed);
}

bool SignedInStart::prepare(int noteCount, const QList<quint16> &ports)
{
    if (!desktop.start()) {
        return fail(desktop.errorString());
    }
    auto service = std::make_unique<DevServiceFixture>(DevServiceFixture::scripted());
    devservice::DevServiceStore &store = service->service->store();
    const devservice::StoredUser user = store.createUser(u"ada@example.org"_s, u"Ada"_s, u"local-password"_s);
    const QString token = store.createSession(user.id, true);
    const QString folder = desktop.home.filePath(u"info"_s);
    m_information = ports.isEmpty() ? service->writeLocalAppInformation(folder)
                                    : service->writeLocalAppInformation(folder, ports);
    if (!m_information) {
        return fail(u"the application's information file could not be made"_s);
    }
    // Comes after the information file is written, since the service's own ports go into it when
    // the caller names none. `store` dangles from here on; the user and the token are separate
    // values and stay usable.
    service.reset();

    const QList<RecordingDetail> notes = makeSignedInUserNotes(user.id, noteCount);
    // Needs at least one note, as an empty list has no last element; 10'000 notes give note-09999.
    m_newestNote = notes.constLast().id;
    static_cast<void>(seedSignedInUserWithNotes(desktop, user, notes));
    if (!desktop.storeSignInToken(token)) {
        return fail(u"the keyring did not take the token"_s);
    }
    return true;
}

std::unique_ptr<LocalAppDriver> SignedInStart::startApp(const QString &screensFolder) const
{
    QProcessEnvironment environment = desktop.environment(m_information);
    environment.insert(u"XDG_CACHE_HOME"_s, desktop.home.filePath(u"cache"_s));
    const std::optional<QString> screens = LocalAppDriver::emptyScreensFolder(screensFolder);
    if (!screens) {
        return nullptr;
    }
    auto app = std::make_unique<LocalAppDriver>(environment, desktop.probePath(), *screens);
    if (!app->start()) {
        return nullptr;
    }
    return app;
}

// Returns false in every case, so a step can record its reason and leave in one statement.
bool SignedInStart::fail(const QString &reason)
{
    m_error = reason;
    return false;
}

} // namespace kestrelune::test
