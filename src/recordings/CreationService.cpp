/*
 * Sends the regeneration requests and turns status nodes observed through callbacks into waits a
 * coroutine can await. A monitor registers an observer that passes statuses to the caller; the
 * first final one marks the shared state completed and starts a detached task that deletes the
 * node, removes the listener and wakes the monitor. Cancellation takes the other way out, through
 * the exception caught in `awaitMonitor`.
 */
#include "recordings/CreationService.h"

#include "foundation/APIClient.h"
#include "foundation/APIClientProtocol.h"
#include "foundation/Cancellation.h"
#include "recordings/FirebaseManager.h"

#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// Passed to `wake` and handed back as the result of the awaited suspension.
enum WakeCode { succeeded, failed };

// What one monitor's observer shares with its end task.
struct MonitorState {
    // Set by the first final status or by a cancellation; from then on no further end task is
    // started.
    bool completed = false;
    // Filled before the end task starts, which picks the wake code from it; the monitor then
    // builds its error from it.
    std::optional<FirebaseRecordingStatus> failure;
    std::function<void(int)> wake;
};

// Deletes the node (its failure ignored), removes the observer, then ends the wait.
QCoro::Task<void> endMonitor(std::weak_ptr<FirebaseManager> manager, QCoro::Task<void> nodeRemoval, QString path,
    std::shared_ptr<MonitorState> state)
{
    try {
        co_await std::move(nodeRemoval);
    } catch (const std::exception &) {
        // The wait ends as the status says, whether or not the node could be deleted.
    }
    // If the manager is gone, only the removal is skipped; the wake below still happens.
    if (const auto firebase = manager.lock()) {
        firebase->removeListener(path);
    }
    // Comes last, so the monitor resumes after the deletion has ended and the listener has been
    // removed.
    state->wake(state->failure ? failed : succeeded);
}

// The wait of one monitor. A cancelled wait removes the listener at once, so the node is no longer
// followed, and leaves the node in place: its processing may still be running.
QCoro::Task<int> awaitMonitor(const detail::Suspension &suspension, std::shared_ptr<FirebaseManager> manager,
    QString path, std::shared_ptr<MonitorState> state)
{
    try {
        co_return co_await suspension;
    } catch (const CancelledError &) {
        // Marked first, so a final status that still arrives starts no end task and the node is
        // not deleted.
        state->completed = true;
        manager->removeListener(path);
        throw;
    }
}

} // namespace

CreationService::CreationProcessingError::CreationProcessingError(FirebaseRecordingStatus status)
    : m_status(status)
{
}

QString CreationService::CreationProcessingError::errorDescription() const
{
    return displayText(m_status);
}

CreationService::CreationService(
    std::shared_ptr<APIClientProtocol> apiClient, std::shared_ptr<FirebaseManager> firebaseManager)
    : m_apiClient(std::move(apiClient))
    , m_firebaseManager(std::move(firebaseManager))
{
}

bool CreationService::isFailureStatus(FirebaseRecordingStatus status)
{
    return isFailure(status);
}

// A generated transcript or title is final too, so a monitor ends there even if `processCompleted`
// has not been reported yet.
bool CreationService::isFinalStatus(FirebaseRecordingStatus status)
{
    return isFailureStatus(status) || status == FirebaseRecordingStatus::transcriptGenerated
        || status == FirebaseRecordingStatus::titleGenerated || status == FirebaseRecordingStatus::processCompleted;
}

QCoro::Task<void> CreationService::regenerateTitle(QString recordingId)
{
    const QString path = u"/recordings/"_s + pathSegment(recordingId) + u"/title"_s;
    // The copy lives in the coroutine's frame and keeps the client alive while the request is
    // suspended, even if the service is destroyed meanwhile.
    const auto client = m_apiClient;
    co_await client->request<EmptyResponse>(path, HTTPMethod::patch);
}

QCoro::Task<void> CreationService::regenerateTranscript(QString recordingId)
{
    const QString path = u"/recordings/"_s + pathSegment(recordingId) + u"/continue"_s;
    const QJsonObject parameters { { u"is_transcript_only"_s, true }, { u"model"_s, 1 } };
    const auto client = m_apiClient;
    co_await client->request<EmptyResponse>(path, HTTPMethod::patch, parameters);
}

QCoro::Task<void> CreationService::regenerateCreation(qint64 creationId)
{
    // A number's decimal text holds no separators, so it needs no `pathSegment`, unlike the text
    // ids above.
    const QString path = u"/ai-create/"_s + QString::number(creationId) + u"/regenerate"_s;
    const auto client = m_apiClient;
    co_await client->request<EmptyResponse>(path, HTTPMethod::post);
}

QCoro::Task<void> CreationService::monitorRecordingStatus(
    QString recordingId, RecordingStatusHandler onStatusUpdate, CancellationToken token)
{
    // An already cancelled token ends the call before any observer is registered.
    token.throwIfCancelled();
    const QString path = FirebaseManager::recordingStatusPath(recordingId);
    const detail::Suspension suspension { token };
    const auto state = std::make_shared<MonitorState>();
    // Set before the observer is registered, so a final status delivered during the registration
    // finds a `wake` to call.
    state->wake = suspension.waker();
    // The callback is handed to the manager itself, so it captures it weakly; a strong pointer
    // there could make the manager keep itself alive.
    const std::weak_ptr<FirebaseManager> manager = m_firebaseManager;
    m_firebaseManager->observeRecordingStatus(recordingId, [=](qint64 number) {
        const std::optional<FirebaseRecordingStatus> status = firebaseRecordingStatusFromCode(number);
        // A code without a known status is neither reported nor able to end the wait.
        if (!status) {
            return;
        }
        onStatusUpdate(*status);
        // Checked after reporting: if `transcriptGenerated` is followed by `processCompleted`
        // while the node is being deleted, the caller receives both, but only the first starts the
        // end task.
        if (!isFinalStatus(*status) || state->completed) {
            return;
        }
        state->completed = true;
        if (isFailureStatus(*status)) {
            state->failure = *status;
        }
        if (const auto firebase = manager.lock()) {
            startDetached(endMonitor(manager, firebase->removeRecordingStatusNode(recordingId), path, state));
        }
    });
    // The wait holds the manager strongly, so the observer can lock it while the monitor is
    // waiting.
    const int outcome = co_await awaitMonitor(suspension, m_firebaseManager, path, state);
    if (outcome == failed) {
        // `failed` is sent only when `failure` holds a status, so the dereference has a value.
        throw CreationProcessingError(*state->failure);
    }
}

QCoro::Task<void> CreationService::monitorAICreationStatus(
    qint64 creationId, AICreationStatusHandler onStatusUpdate, CancellationToken token)
{
    token.throwIfCancelled();
    const QString path = FirebaseManager::aiCreationStatusPath(creationId);
    const detail::Suspension suspension { token };
    const auto state = std::make_shared<MonitorState>();
    state->wake = suspension.waker();
    const std::weak_ptr<FirebaseManager> manager = m_firebaseManager;
    m_firebaseManager->observeAICreationStatus(creationId, [=](qint64 number) {
        // 0 is reported as `started` and any other number but 1, such as 5, as `unknown`; neither
        // ends the wait.
        if (number != 1) {
            onStatusUpdate(number == 0 ? AICreationStatus::started : AICreationStatus::unknown);
            return;
        }
        onStatusUpdate(AICreationStatus::finished);
        if (state->completed) {
            return;
        }
        state->completed = true;
        if (const auto firebase = manager.lock()) {
            startDetached(endMonitor(manager, firebase->removeAICreationStatusNode(creationId), path, state));
        }
    });
    // The result is ignored because this monitor never sets `failure`; a cancellation leaves as an
    // exception.
    co_await awaitMonitor(suspension, m_firebaseManager, path, state);
}

} // namespace kestrelune
