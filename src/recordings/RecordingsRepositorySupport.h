#pragma once

#include "foundation/AppLogEntry.h"
#include "model/Recording.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <exception>
#include <memory>

namespace kestrelune {
class AppLogger;
}

// Helpers shared by the recordings repository's source files.
namespace kestrelune::recordingsrepository {

// Every write to the local database goes through here. The local copy is best effort: the list
// and the service are right either way, so a failed write is logged and the caller goes on.
QCoro::Task<void> writeLocally(
    std::shared_ptr<AppLogger> appLogger, QCoro::Task<void> write, QString failureMessage, AppLogMetadata metadata);

void sortNewestFirst(QList<Recording> &list);

// The service answered that it has no such note, or not for this user (404 or 403).
[[nodiscard]] bool isGoneFromService(const std::exception_ptr &failure);

} // namespace kestrelune::recordingsrepository
