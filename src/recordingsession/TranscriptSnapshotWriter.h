#pragma once

#include "recordingsession/LiveTranscript.h"

#include <QList>
#include <QThreadPool>
#include <QUrl>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrelune {

class RecordingRecoveryStoreProtocol;

// Keeps the recovery folder's copy of the live transcript current without writing on the main thread.
// Writes run one at a time on a worker of their own; a snapshot handed over while another is being
// written replaces any snapshot still waiting, so only the latest state reaches the disk after the
// write in progress. The segments are turned into the file's form on the worker too.
class TranscriptSnapshotWriter {
public:
    explicit TranscriptSnapshotWriter(std::shared_ptr<RecordingRecoveryStoreProtocol> store);
    // Waits for the write in progress and the one waiting, if any.
    ~TranscriptSnapshotWriter();
    TranscriptSnapshotWriter(const TranscriptSnapshotWriter &) = delete;
    TranscriptSnapshotWriter &operator=(const TranscriptSnapshotWriter &) = delete;

    // Main thread; returns at once. `visible` are the visible turns, `durationMs` the end of the last.
    void save(QList<TranscriptionSegment> visible, qint64 durationMs, QUrl folder);
    // Main thread: returns once every snapshot handed over is written.
    void waitForPendingWrites();

private:
    struct Snapshot {
        QList<TranscriptionSegment> visible;
        qint64 durationMs = 0;
        QUrl folder;
    };
    struct State {
        std::shared_ptr<RecordingRecoveryStoreProtocol> store;
        std::mutex mutex;
        std::condition_variable idle;
        std::optional<Snapshot> waiting;
        bool writing = false;
    };

    static void writeWaitingSnapshots(const std::shared_ptr<State> &state);

    std::shared_ptr<State> m_state;
    QThreadPool m_worker;
};

} // namespace kestrelune
