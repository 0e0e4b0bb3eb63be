/*
 * Cancels a recording in progress and clears what it left: its row, the service's copy if there is
 * one, and its recovery files. The engine is stopped first, then transcription and the
 * blank-recording task are waited for, so that nothing is discarded while they still run. A failed
 * stop or discard is logged and the cancel goes on. The view model may be destroyed during any
 * co_await, so the weak lifetime token is tested after each one before a member is used again.
 */
#include "recordingsession/RecordingViewModel.h"

#include "platform/Error.h"
#include "recording/RecordingEngine.h"
#include "recordings/RecordingRecoveryStoreProtocol.h"
#include "recordings/RecordingsRepository.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace kestrelune {

QCoro::Task<void> RecordingViewModel::cancelRecording()
{
    if (m_recordingState != RecordingViewState::recording && m_recordingState != RecordingViewState::paused) {
        co_return;
    }
    // Nothing of this end is uploaded, so a quit that comes meanwhile has no upload to wait for.
    m_stopInProgress.reset();
    enterStopping();

    // Copied before the first suspension, so the later steps work on this session's values even if
    // the members change while the coroutine waits.
    const std::optional<QString> id = m_currentRecordingId;
    const bool hasBackendId = m_currentRecordingHasBackendId;
    const std::optional<QString> path = m_lastRecordedPath;
    const std::optional<QUrl> recoveryDirectory = m_currentRecoveryDirectory;
    // This asks the task to end; its actual end is awaited further down, after the engine has
    // stopped.
    if (m_blankRecordingTask) {
        m_blankRecordingTask->cancel();
    }

    const std::weak_ptr<int> lifetime = m_lifetime;
    const auto engine = m_dependencies.recordingEngine;
    const auto repository = m_dependencies.recordingsRepository;
    try {
        auto stopping = engine->stopRecording();
        co_await std::move(stopping);
    } catch (...) {
        // A throw can also arrive after a suspension, and log belongs to the view model, so the
        // lifetime test has to come before it.
        if (lifetime.expired()) {
            co_return;
        }
        log(u"Recording cancel stop failed"_s, true, { { u"error"_s, describeError(std::current_exception()) } });
    }
    if (lifetime.expired()) {
        co_return;
    }
    auto finalizing = engine->waitForTranscriptionFinalization();
    co_await std::move(finalizing);
    if (lifetime.expired()) {
        co_return;
    }
    // The member is read again because it may have changed during the waits above.
    if (m_blankRecordingTask) {
        auto blankEnded = m_blankRecordingTask->finished();
        co_await std::move(blankEnded);
        if (lifetime.expired()) {
            co_return;
        }
    }
    if (id && hasBackendId) {
        // The row goes before the service is asked, so a failed discard leaves a log entry and not
        // a row in the list.
        repository->removeRecordings(id, id);
        try {
            auto discarding = repository->discardRecording(*id);
            co_await std::move(discarding);
        } catch (...) {
            if (lifetime.expired()) {
                co_return;
            }
            log(u"Failed to delete cancelled blank recording"_s, true,
                { { u"recordingId"_s, *id }, { u"error"_s, describeError(std::current_exception()) } });
        }
        if (lifetime.expired()) {
            co_return;
        }
    } else if (id) {
        repository->removeRecordings(id, std::nullopt);
    }

    // Nothing more of this session may reach the folder once its files are going.
    m_bridge->transcriptSession = 0;
    // Writes already under way must end here, or one could put a file back after the removal
    // below.
    m_transcriptSnapshots.waitForPendingWrites();
    const auto &store = m_dependencies.recordingRecoveryStore;
    if (path) {
        store->removeRecoveryFiles(QUrl::fromLocalFile(*path));
    } else if (recoveryDirectory) {
        // The folder is tried after each group of files, and the later groups run even if an
        // earlier one already emptied it.
        const auto removeGroup = [&](std::initializer_list<QLatin1StringView> names) {
            for (const QLatin1StringView name : names) {
                store->removeFile(name.toString(), *recoveryDirectory);
            }
            store->removeFolderIfEmpty(*recoveryDirectory);
        };
        removeGroup({ recoveryfile::mergedAudio, recoveryfile::microphoneAudio, recoveryfile::systemAudio });
        removeGroup({ recoveryfile::transcriptSegments });
        removeGroup({ recoveryfile::notes, recoveryfile::recordingId, recoveryfile::recordingType });
    }
    // A disk that keeps the files (turned read-only) would have the cancelled recording offered again at
    // every launch, and sent to a recording that no longer exists once the disk is repaired.
    const std::optional<QUrl> folder
        = path ? std::optional(QUrl::fromLocalFile(QFileInfo(*path).absolutePath())) : recoveryDirectory;
    // A folder that is still there outlived the removal above. With the path /r/s1/a.wav the
    // folder is /r/s1, and without a recording id it is remembered under its own name, s1.
    if (folder && QFileInfo(folder->toLocalFile()).isDir()) {
        auto remembering = store->markUploaded(*folder, id.value_or(folder->fileName()));
        co_await std::move(remembering);
        if (lifetime.expired()) {
            co_return;
        }
    }
    log(u"Recording cancelled"_s, false, { { u"recordingId"_s, id.value_or(u"pending"_s) } });
    // This is the copy taken at the start, and it is null when the recording had no id yet. It is
    // announced before the session is reset.
    m_cancelledRecordingId = id;
    Q_EMIT cancelledRecordingIdChanged();
    resetRecordingSession();
}

} // namespace kestrelune
