/*
 * Makes a signed-in user's notes in memory and writes them, with the user, into the folders the
 * application reads under the desktop's home. The writing goes through the application's own
 * defaults, session and repository classes, so no storage format is repeated here. The list is
 * made apart from the seeding, so a caller can hand the same notes to a service too.
 */
#include "SignedInSeed.h"

#include "accounts/UserSessionManager.h"
#include "foundation/AppLogger.h"
#include "foundation/UserDefaults.h"
#include "recordings/DatabaseManager.h"
#include "recordings/RecordingsDBRepositoryImpl.h"
#include "support/RememberedUser.h"

#include <QCoroTask>

#include <memory>

using namespace Qt::StringLiterals;

namespace kestrelune::test {

QList<RecordingDetail> makeSignedInUserNotes(qint64 userId, int count)
{
    const QDateTime first(QDate(2024, 1, 1), QTime(9, 0), Qt::UTC);
    QList<RecordingDetail> notes;
    notes.reserve(count);
    for (int index = 0; index < count; ++index) {
        RecordingDetail note;
        // Padded to five digits, so the ids sort as text in the order of time up to index 99999:
        // index 42 gives note-00042.
        note.id = u"note-%1"_s.arg(index, 5, 10, QLatin1Char('0'));
        note.title = u"Weekly review %1"_s.arg(index);
        note.transcript = u"We went through the budget, the hiring plan and the release dates of week %1."_s.arg(index);
        note.duration = 60'000.0;
        // Widened before the multiplication, which so runs in 64 bits; index 9999 falls on 8
        // January at 07:39 UTC.
        note.created_at = first.addSecs(qint64(index) * 60).toString(Qt::ISODate);
        note.recording_type = index % 10 == 9 ? 2 : 1;
        note.user_id = userId;
        notes.append(std::move(note));
    }
    return notes;
}

AppPaths seedSignedInUserWithNotes(
    const LocalAppDesktop &desktop, const devservice::StoredUser &user, const QList<RecordingDetail> &notes)
{
    const AppPaths paths(desktop.home.filePath(u"data/Kestrelune"_s), desktop.home.filePath(u"config/Kestrelune"_s));
    const auto defaults = std::make_shared<UserDefaults>(paths);
    rememberSignedInUser(*defaults, user.id, user.email, user.name);
    const auto session = std::make_shared<UserSessionManager>(defaults);
    session->setCurrentUserId(user.id);
    DatabaseManager manager(paths);
    manager.initialize();
    AppLogger::Options logOptions;
    logOptions.logsFolder = desktop.home.filePath(u"test-logs"_s);
    RecordingsDBRepositoryImpl repository(manager.databaseQueue(), session, std::make_shared<AppLogger>(logOptions));
    // Blocks until the save has finished, so the caller cannot start the application on a
    // half-filled database.
    QCoro::waitFor(repository.saveRecordings(notes));
    return paths;
}

} // namespace kestrelune::test
