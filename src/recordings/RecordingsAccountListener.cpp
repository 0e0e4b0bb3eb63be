#include "recordings/RecordingsAccountListener.h"

#include "accounts/AccountEventBus.h"
#include "foundation/AppLogger.h"
#include "foundation/Cancellation.h"
#include "platform/Error.h"
#include "recordings/RecordingsDBRepository.h"
#include "recordings/RecordingsRepository.h"

namespace kestrelune {

using namespace Qt::StringLiterals;

RecordingsAccountListener::RecordingsAccountListener(Dependencies dependencies)
    : m_dependencies(std::move(dependencies))
{
    m_signedOut = m_dependencies.events->signedOut.subscribe([this](const SignedOutEvent &) { clearSignedOutUser(); });
    m_userConfirmed
        = m_dependencies.events->signedInUserConfirmed.subscribe([this](const SignedInUserConfirmedEvent &) {
              if (m_dependencies.dbRepository) {
                  startDetached(deleteRecordingsOfOtherUsers(m_dependencies.dbRepository, m_dependencies.appLogger));
              }
          });
}

void RecordingsAccountListener::clearSignedOutUser()
{
    if (m_dependencies.recordingsRepository) {
        m_dependencies.recordingsRepository->clearAll();
    }
    if (m_dependencies.dbRepository) {
        startDetached(deleteAllRecordings(m_dependencies.dbRepository, m_dependencies.appLogger));
    }
}

QCoro::Task<void> RecordingsAccountListener::deleteAllRecordings(
    std::shared_ptr<RecordingsDBRepository> repository, std::shared_ptr<AppLogger> logger)
{
    try {
        co_await repository->deleteAllRecordings();
    } catch (...) {
        logger->log(u"Failed to delete local recordings at logout"_s, AppLogCategory::auth, AppLogLevel::error,
            { { u"error"_s, describeError(std::current_exception()) } });
    }
}

QCoro::Task<void> RecordingsAccountListener::deleteRecordingsOfOtherUsers(
    std::shared_ptr<RecordingsDBRepository> repository, std::shared_ptr<AppLogger> logger)
{
    try {
        co_await repository->deleteRecordingsOfOtherUsers();
    } catch (...) {
        logger->log(u"Failed to delete other users' recordings"_s, AppLogCategory::auth, AppLogLevel::error,
            { { u"error"_s, describeError(std::current_exception()) } });
    }
}

} // namespace kestrelune
