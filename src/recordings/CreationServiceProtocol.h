#pragma once

#include "foundation/Cancellation.h"
#include "model/FirebaseRecordingStatus.h"

#include <QCoroTask>
#include <QString>

#include <functional>

namespace kestrelune {

// The progress of an AI creation as its status node reports it.
enum class AICreationStatus {
    started = 0,
    finished = 1,
    unknown = -1,
};

// What the note screens ask of the service's AI: regenerate a title, a transcript or an AI
// creation, and follow the processing such a request starts. Main thread only.
class CreationServiceProtocol {
public:
    using RecordingStatusHandler = std::function<void(FirebaseRecordingStatus status)>;
    using AICreationStatusHandler = std::function<void(AICreationStatus status)>;

    virtual ~CreationServiceProtocol() = default;

    virtual QCoro::Task<void> regenerateTitle(QString recordingId) = 0;
    virtual QCoro::Task<void> regenerateTranscript(QString recordingId) = 0;
    // Reports every status of the recording's node; ends at the first final status, failing with
    // `CreationService::CreationProcessingError` when it is a failure. Cancelling the token removes the
    // node's listener and ends the wait with CancelledError.
    virtual QCoro::Task<void> monitorRecordingStatus(
        QString recordingId, RecordingStatusHandler onStatusUpdate, CancellationToken token = {})
        = 0;
    virtual QCoro::Task<void> regenerateCreation(qint64 creationId) = 0;
    // Reports every value of the creation's node; ends when it reports `finished`, or with
    // CancelledError (its listener removed) once the token is cancelled.
    virtual QCoro::Task<void> monitorAICreationStatus(
        qint64 creationId, AICreationStatusHandler onStatusUpdate, CancellationToken token = {})
        = 0;
};

} // namespace kestrelune
