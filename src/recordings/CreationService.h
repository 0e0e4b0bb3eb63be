#pragma once

#include "platform/Error.h"
#include "recordings/CreationServiceProtocol.h"

#include <memory>

namespace kestrelune {

class APIClientProtocol;
class FirebaseManager;

// Regenerates titles, transcripts and AI creations over the REST client and follows their
// processing in the realtime database's status nodes until it ends. A monitor sets no time limit of
// its own: it waits until its node reports a final status or its token is cancelled. Ids are refused when they cannot
// be one path segment or node name (`APIError::invalidURL`, `RealtimeDatabaseError::invalidPath`).
class CreationService final : public CreationServiceProtocol {
public:
    // The processing of a recording ended in a failure status; its display text is the description.
    class CreationProcessingError : public Error {
    public:
        explicit CreationProcessingError(FirebaseRecordingStatus status);

        [[nodiscard]] FirebaseRecordingStatus status() const { return m_status; }
        [[nodiscard]] QString errorDescription() const override;

        bool operator==(const CreationProcessingError &other) const { return m_status == other.m_status; }

    private:
        FirebaseRecordingStatus m_status;
    };

    CreationService(std::shared_ptr<APIClientProtocol> apiClient, std::shared_ptr<FirebaseManager> firebaseManager);

    QCoro::Task<void> regenerateTitle(QString recordingId) override;
    QCoro::Task<void> regenerateTranscript(QString recordingId) override;
    QCoro::Task<void> monitorRecordingStatus(
        QString recordingId, RecordingStatusHandler onStatusUpdate, CancellationToken token = {}) override;
    QCoro::Task<void> regenerateCreation(qint64 creationId) override;
    QCoro::Task<void> monitorAICreationStatus(
        qint64 creationId, AICreationStatusHandler onStatusUpdate, CancellationToken token = {}) override;

    // Whether the status ends a wait for the recording's processing.
    [[nodiscard]] static bool isFinalStatus(FirebaseRecordingStatus status);
    [[nodiscard]] static bool isFailureStatus(FirebaseRecordingStatus status);

private:
    std::shared_ptr<APIClientProtocol> m_apiClient;
    std::shared_ptr<FirebaseManager> m_firebaseManager;
};

} // namespace kestrelune
