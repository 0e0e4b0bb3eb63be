#include "DevServiceFixture.h"

#include "DevServiceStore.h"

#include "accounts/UserSessionManager.h"
#include "foundation/AppLogger.h"
#include "foundation/AppPaths.h"
#include "foundation/DefaultsKeys.h"
#include "foundation/UserDefaults.h"
#include "model/RecordingDetail.h"
#include "model/User.h"
#include "recordings/DatabaseManager.h"
#include "recordings/RecordingsDBRepositoryImpl.h"
#include "support/LocalAppDesktop.h"
#include "support/LocalAppDriver.h"
#include "support/TestMain.h"

#include <QJsonDocument>
#include <QTest>

#include <memory>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

constexpr int storedNoteCount = 10'000;

// One note a minute, the newest last; every tenth a meeting.
QList<RecordingDetail> makeStoredNotes(qint64 userId)
{
    const QDateTime first(QDate(2024, 1, 1), QTime(9, 0), Qt::UTC);
    QList<RecordingDetail> notes;
    notes.reserve(storedNoteCount);
    for (int index = 0; index < storedNoteCount; ++index) {
        RecordingDetail note;
        note.id = u"note-%1"_s.arg(index, 5, 10, QLatin1Char('0'));
        note.title = u"Weekly review %1"_s.arg(index);
        note.transcript = u"We went through the budget, the hiring plan and the release dates of week %1."_s.arg(index);
        note.duration = 60'000.0;
        note.created_at = first.addSecs(qint64(index) * 60).toString(Qt::ISODate);
        note.recording_type = index % 10 == 9 ? 2 : 1;
        note.user_id = userId;
        notes.append(std::move(note));
    }
    return notes;
}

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
    const QList<RecordingDetail> notes = makeStoredNotes(user.id);
    m_newestNote = notes.constLast().id;
    const AppPaths paths(
        m_desktop.home.filePath(u"data/Kestrelune"_s), m_desktop.home.filePath(u"config/Kestrelune"_s));
    {
        const auto defaults = std::make_shared<UserDefaults>(paths);
        User signedIn;
        signedIn.id = user.id;
        signedIn.email = u"ada@example.org"_s;
        signedIn.name = u"Ada"_s;
        signedIn.isEmailVerified = true;
        defaults->set(defaultskey::cachedCurrentUser, QJsonDocument(signedIn.toJSON()).toJson(QJsonDocument::Compact));
        defaults->synchronize();
        const auto session = std::make_shared<UserSessionManager>(defaults);
        session->setCurrentUserId(user.id);
        DatabaseManager manager(paths);
        manager.initialize();
        AppLogger::Options logOptions;
        logOptions.logsFolder = m_desktop.home.filePath(u"test-logs"_s);
        RecordingsDBRepositoryImpl repository(
            manager.databaseQueue(), session, std::make_shared<AppLogger>(logOptions));
        QCoro::waitFor(repository.saveRecordings(notes));
    }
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
