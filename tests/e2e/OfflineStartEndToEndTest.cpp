#include "DevServiceFixture.h"
#include "SignedInSeed.h"

#include "DevServiceStore.h"

#include "support/LocalAppDesktop.h"
#include "support/LocalAppDriver.h"
#include "support/TestMain.h"

#include <QTest>

#include <memory>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

constexpr int storedNoteCount = 10'000;

} // namespace

// A user signed in with ten thousand notes on this computer starts the application while the service
// refuses every connection: Home shows the notes this computer holds, newest first, and says that it
// could not update them, with Try again. The application built against the local service runs as its
// own process on a display of its own with a keyring of its own.
class OfflineStartEndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void homeShowsTheNotesOfThisComputerAndSaysItCouldNotUpdate();

private:
    LocalAppDesktop m_desktop;
    std::unique_ptr<LocalAppDriver> m_app;
    QString m_newestNote;
};

void OfflineStartEndToEndTest::initTestCase()
{
    // Without a sound server the window stops at the permission gate instead of the notes.
    if (const auto missing = LocalAppDriver::missingPrerequisite(
            { u"gnome-keyring-daemon"_s, u"dbus-daemon"_s, u"secret-tool"_s }, LocalAppDriver::SoundServer::needed)) {
        QSKIP(qPrintable(*missing));
    }
    QVERIFY2(m_desktop.start(), qPrintable(m_desktop.errorString()));

    // The service knows the user only long enough to give the information file its ports; once it is
    // gone nothing listens there.
    auto service = std::make_unique<DevServiceFixture>(DevServiceFixture::scripted());
    devservice::DevServiceStore &store = service->service->store();
    const devservice::StoredUser user = store.createUser(u"ada@example.org"_s, u"Ada"_s, u"local-password"_s);
    const QString token = store.createSession(user.id, true);
    const std::optional<QString> info = service->writeLocalAppInformation(m_desktop.home.filePath(u"info"_s));
    QVERIFY2(info, "the application's information file could not be made");
    service.reset();

    // What an earlier run left: every note in the local database, the signed-in user and the token.
    const QList<RecordingDetail> notes = makeSignedInUserNotes(user.id, storedNoteCount);
    m_newestNote = notes.constLast().id;
    seedSignedInUserWithNotes(m_desktop, user, notes);
    QVERIFY2(m_desktop.storeSignInToken(token), "the keyring did not take the token");

    QProcessEnvironment environment = m_desktop.environment(info);
    environment.insert(u"XDG_CACHE_HOME"_s, m_desktop.home.filePath(u"cache"_s));
    const std::optional<QString> screens = LocalAppDriver::emptyScreensFolder(u"offline-start-screens"_s);
    QVERIFY(screens);
    m_app = std::make_unique<LocalAppDriver>(environment, m_desktop.probePath(), *screens);
    QVERIFY2(m_app->start(), "the application never listened for the test's questions");
}

void OfflineStartEndToEndTest::cleanupTestCase()
{
    if (m_app) {
        m_app->stop();
    }
}

void OfflineStartEndToEndTest::homeShowsTheNotesOfThisComputerAndSaysItCouldNotUpdate()
{
    QVERIFY2(m_app->waitForWidget(u"note"_s, m_newestNote), "Home does not show the newest note of this computer");
    QVERIFY2(m_app->waitForWidget(u"name"_s, u"Couldn’t update your notes"_s), "Home does not say it failed");
    QVERIFY2(m_app->probe(u"name"_s, u"Try again"_s), "Home offers no Try again");
    m_app->keepScreen(u"offline-home"_s);
}

KESTRELUNE_TEST_CLASS(OfflineStartEndToEndTest)

#include "OfflineStartEndToEndTest.moc"
