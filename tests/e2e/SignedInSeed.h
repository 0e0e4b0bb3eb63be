#pragma once

#include "DevServiceStore.h"

#include "foundation/AppPaths.h"
#include "model/RecordingDetail.h"
#include "support/LocalAppDesktop.h"

#include <QList>

namespace kestrelune::test {

// The user's notes, `count` of them: one a minute from 9:00 UTC on 1 January 2024, the newest last, every
// tenth a meeting.
[[nodiscard]] QList<RecordingDetail> makeSignedInUserNotes(qint64 userId, int count);

// Leaves in the desktop's home folder what an earlier run of the signed-in user left there: the user the
// application remembers and every one of the notes in its local database. The sign-in token is the
// test's to put in the keyring. The application's folders in that home.
AppPaths seedSignedInUserWithNotes(
    const LocalAppDesktop &desktop, const devservice::StoredUser &user, const QList<RecordingDetail> &notes);

} // namespace kestrelune::test
