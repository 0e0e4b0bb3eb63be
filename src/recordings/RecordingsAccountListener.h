#pragma once

#include "foundation/EventStream.h"

#include <QCoroTask>

#include <memory>

namespace kestrelune {

class AccountEventBus;
class AppLogger;
class RecordingsDBRepository;
class RecordingsRepository;

// Keeps the notes of the signed-in user only: at sign-out the notes list and the local database
// are emptied, and once the service confirms the user, other users' notes leave the database.
// Main thread; lives as long as the process.
class RecordingsAccountListener {
public:
    struct Dependencies {
        std::shared_ptr<AccountEventBus> events;
        // Absent while the local database is not registered.
        std::shared_ptr<RecordingsDBRepository> dbRepository;
        // Absent while the notes list is not registered.
        std::shared_ptr<RecordingsRepository> recordingsRepository;
        std::shared_ptr<AppLogger> appLogger;
    };

    explicit RecordingsAccountListener(Dependencies dependencies);

private:
    void clearSignedOutUser();
    static QCoro::Task<void> deleteAllRecordings(
        std::shared_ptr<RecordingsDBRepository> repository, std::shared_ptr<AppLogger> logger);
    static QCoro::Task<void> deleteRecordingsOfOtherUsers(
        std::shared_ptr<RecordingsDBRepository> repository, std::shared_ptr<AppLogger> logger);

    Dependencies m_dependencies;
    Subscription m_signedOut;
    Subscription m_userConfirmed;
};

} // namespace kestrelune
