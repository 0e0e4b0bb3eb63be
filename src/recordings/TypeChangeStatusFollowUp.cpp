/*
 * Follows the status codes the realtime database reports for a recording after its type was
 * toggled. The listener turns each known code into a detached coroutine, which fetches the
 * recording, hands it to the callback and, on a final status, removes the listener and the status
 * node. The service may be destroyed during any of the waits, so the coroutines test a weak
 * lifetime pointer before they touch a member again.
 */
#include "recordings/RecordingService.h"

#include "foundation/AppLogger.h"
#include "foundation/Cancellation.h"
#include "platform/Error.h"
#include "platform/realtimedb/RealtimeDatabaseError.h"
#include "recordings/FirebaseManager.h"
#include "recordings/RecordingServiceSupport.h"

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// The two transcript statuses fetch and keep listening, since more is to come. The other three
// fetch and also end the listening, see `endsTypeToggleListening`.
bool fetchesAfterTypeToggle(FirebaseRecordingStatus status)
{
    return status == FirebaseRecordingStatus::transcriptGenerated
        || status == FirebaseRecordingStatus::transcriptFormatted || status == FirebaseRecordingStatus::processCompleted
        || status == FirebaseRecordingStatus::summaryGenerated || status == FirebaseRecordingStatus::notProcessed;
}

// The two failure statuses end the listening without a fetch, so the callback is not called for
// them.
bool endsTypeToggleListening(FirebaseRecordingStatus status)
{
    return status == FirebaseRecordingStatus::processCompleted || status == FirebaseRecordingStatus::summaryGenerated
        || status == FirebaseRecordingStatus::notProcessed
        || status == FirebaseRecordingStatus::generateTranscriptFailed
        || status == FirebaseRecordingStatus::formatTranscriptFailed;
}

} // namespace

void RecordingService::startTypeToggleListener(const QString &recordingId, TypeToggleStatusCallback onStatus)
{
    const auto firebase = m_dependencies.firebaseManager;
    const std::weak_ptr<int> lifetime = m_lifetime;
    try {
        // Listeners are removed by path, so a second toggle of the same recording replaces the
        // earlier listener instead of adding to it.
        firebase->removeListener(FirebaseManager::recordingStatusPath(recordingId));
        log(u"Firebase listener started"_s, AppLogLevel::info, { { u"recordingId"_s, recordingId } });
        firebase->observeRecordingStatus(recordingId, [this, lifetime, recordingId, onStatus](qint64 number) {
            // `this` is captured as a plain pointer, so this test must come before any use of a
            // member.
            if (lifetime.expired()) {
                return;
            }
            // A code that maps to no status is ignored and the listening goes on.
            const std::optional<FirebaseRecordingStatus> status = firebaseRecordingStatusFromCode(number);
            if (!status) {
                return;
            }
            log(u"Firebase status received"_s, AppLogLevel::info,
                { { u"recordingId"_s, recordingId }, { u"status"_s, QString::number(number) } });
            startDetached(followTypeToggleStatus(*status, recordingId, onStatus));
        });
    } catch (const RealtimeDatabaseError &error) {
        log(u"Firebase listener not started"_s, AppLogLevel::error,
            { { u"recordingId"_s, recordingId }, { u"error"_s, error.errorDescription() } });
    }
}

QCoro::Task<void> RecordingService::followTypeToggleStatus(
    FirebaseRecordingStatus status, QString recordingId, TypeToggleStatusCallback onStatus)
{
    // Taken before the first wait, while the service still exists.
    const std::weak_ptr<int> lifetime = m_lifetime;
    if (fetchesAfterTypeToggle(status)) {
        std::optional<RecordingDetail> detail;
        std::exception_ptr failure;
        try {
            detail = co_await fetchRecording(recordingId);
        } catch (...) {
            // Kept for later, because logging needs the service and the lifetime has to be tested
            // first.
            failure = std::current_exception();
        }
        if (lifetime.expired()) {
            co_return;
        }
        if (detail) {
            onStatus(*detail);
        } else {
            log(u"Failed to fetch recording after type toggle status"_s, AppLogLevel::info,
                { { u"recordingId"_s, recordingId }, { u"status"_s, QString::number(rawValue(status)) },
                    { u"error"_s, describeError(failure) } });
        }
    }
    // Also reached when the fetch failed, so a final status ends the listening either way.
    if (endsTypeToggleListening(status)) {
        co_await endTypeToggleListener(recordingId);
    }
}

QCoro::Task<void> RecordingService::endTypeToggleListener(QString recordingId)
{
    const std::weak_ptr<int> lifetime = m_lifetime;
    const auto firebase = m_dependencies.firebaseManager;
    // Removed before the node, so that deleting the node is not reported to this listener.
    firebase->removeListener(FirebaseManager::recordingStatusPath(recordingId));
    try {
        auto removal = firebase->removeRecordingStatusNode(recordingId);
        co_await std::move(removal);
    } catch (const std::exception &) {
        // The node is the service's; a stale one only costs a status nobody listens to.
    }
    if (lifetime.expired()) {
        co_return;
    }
    log(u"Firebase listener ended"_s, AppLogLevel::info, { { u"recordingId"_s, recordingId } });
}

} // namespace kestrelune
