#pragma once

#include "foundation/AppLogEntry.h"
#include "model/Recording.h"

#include <QCoroTask>
#include <QList>
#include <QString>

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

} // namespace kestrelune::recordingsrepository
