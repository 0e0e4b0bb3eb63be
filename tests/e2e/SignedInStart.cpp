#include "SignedInStart.h"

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

#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace kestrelune::test {
namespace {

QList<RecordingDetail> makeStoredNotes(int count, qint64 userId)
{
    const QDateTime first(QDate(2024, 1, 1), QTime(9, 0), Qt::UTC);
    QList<RecordingDetail> notes;
    notes.reserve(count);
    for (int index = 0; index < count; ++index) {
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

bool SignedInStart::prepare(int noteCount)
{
    if (!desktop.start()) {
        return fail(desktop.errorString());
    }
    auto service = std::make_unique<DevServiceFixture>(DevServiceFixture::scripted());
    devservice::DevServiceStore &store = service->service->store();
    const devservice::StoredUser user = store.createUser(u"ada@example.org"_s, u"Ada"_s, u"local-password"_s);
    const QString token = store.createSession(user.id, true);
    m_information = service->writeLocalAppInformation(desktop.home.filePath(u"info"_s));
    if (!m_information) {
        return fail(u"the application's information file could not be made"_s);
    }
    m_servicePorts = { quint16(service->service->apiRoot().port()), quint16(service->service->proxyRoot().port()),
        quint16(service->service->realtimeDatabaseURL().port()) };
    service.reset();

    const QList<RecordingDetail> notes = makeStoredNotes(noteCount, user.id);
    m_newestNote = notes.constLast().id;
    const AppPaths paths(desktop.home.filePath(u"data/Kestrelune"_s), desktop.home.filePath(u"config/Kestrelune"_s));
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
    logOptions.logsFolder = desktop.home.filePath(u"test-logs"_s);
    RecordingsDBRepositoryImpl repository(manager.databaseQueue(), session, std::make_shared<AppLogger>(logOptions));
    QCoro::waitFor(repository.saveRecordings(notes));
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

bool SignedInStart::fail(const QString &reason)
{
    m_error = reason;
    return false;
}

} // namespace kestrelune::test
