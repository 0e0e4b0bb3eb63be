/*
 * Passes snapshots from save() to a single worker task through one waiting slot. The mutex guards
 * that slot and the `writing` flag, which stays true from the task's start until it finds the slot
 * empty.
 */
#include "recordingsession/TranscriptSnapshotWriter.h"

#include "recordings/RecordingRecoveryStoreProtocol.h"

namespace kestrelune {

TranscriptSnapshotWriter::TranscriptSnapshotWriter(std::shared_ptr<RecordingRecoveryStoreProtocol> store)
    : m_state(std::make_shared<State>())
{
    m_state->store = std::move(store);
    m_worker.setMaxThreadCount(1);
}

TranscriptSnapshotWriter::~TranscriptSnapshotWriter()
{
    waitForPendingWrites();
    m_worker.waitForDone();
}

void TranscriptSnapshotWriter::save(QList<TranscriptionSegment> visible, qint64 durationMs, QUrl folder)
{
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->waiting = Snapshot { std::move(visible), durationMs, std::move(folder) };
        // The running task will pick up the new snapshot before it finishes, so no second task is
        // needed.
        if (m_state->writing) {
            return;
        }
        m_state->writing = true;
    }
    m_worker.start([state = m_state] { writeWaitingSnapshots(state); });
}

void TranscriptSnapshotWriter::waitForPendingWrites()
{
    std::unique_lock lock(m_state->mutex);
    m_state->idle.wait(lock, [this] { return !m_state->writing; });
}

void TranscriptSnapshotWriter::writeWaitingSnapshots(const std::shared_ptr<State> &state)
{
    while (true) {
        std::optional<Snapshot> snapshot;
        {
            const std::lock_guard lock(state->mutex);
            if (!state->waiting) {
                // Cleared under the same lock as the empty check; otherwise a save() in between
                // could leave its snapshot with no task to write it.
                state->writing = false;
                state->idle.notify_all();
                return;
            }
            snapshot = std::move(state->waiting);
            state->waiting.reset();
        }
        // Written outside the lock so that save() need not wait for the store.
        state->store->saveTranscriptSegments(
            makeRecordingTranscriptSegments(snapshot->visible, snapshot->durationMs), snapshot->folder);
        // The list is shared with the controller's; let go of it here, not on the next pass.
        snapshot.reset();
    }
}

} // namespace kestrelune
