/*
 * Absorbs failed local writes, orders recordings by date and judges from a caught exception
 * whether the service has given up a note.
 */
#include "recordings/RecordingsRepositorySupport.h"

#include "foundation/APIError.h"
#include "foundation/AppLogger.h"
#include "platform/Error.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kestrelune::recordingsrepository {

QCoro::Task<void> writeLocally(
    std::shared_ptr<AppLogger> appLogger, QCoro::Task<void> write, QString failureMessage, AppLogMetadata metadata)
{
    try {
        // Awaiting rethrows whatever the write threw, so its failure lands in the catch below.
        co_await std::move(write);
    } catch (...) {
        if (appLogger) {
            metadata.insert(u"error"_s, describeError(std::current_exception()));
            appLogger->log(failureMessage, AppLogCategory::recording, AppLogLevel::error, metadata);
        }
    }
}

void sortNewestFirst(QList<Recording> &list)
{
    // Stable, so recordings created at the same moment keep their order.
    std::stable_sort(
        list.begin(), list.end(), [](const Recording &a, const Recording &b) { return a.createdAt() > b.createdAt(); });
}

bool isGoneFromService(const std::exception_ptr &failure)
{
    try {
        // Rethrowing exposes the exception's type; `failure` must not be null.
        std::rethrow_exception(failure);
    } catch (const APIError &error) {
        return error.httpStatus() == 404 || error.httpStatus() == 403;
    } catch (...) {
        return false;
    }
}

} // namespace kestrelune::recordingsrepository
