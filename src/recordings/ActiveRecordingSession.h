#pragma once

#include <QHashFunctions>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <optional>

namespace kestrelune {

// The progress stage shown for a recording in flight; the screens own the texts.
enum class ActiveRecordingSummaryStage {
    recordingSaved,
    uploadingRecording,
    transcribing,
    identifyingKeyTopics,
    writingSummary,
    finishingTranscript,
    findingKeyPoints,
    finalizingNotes,
};

[[nodiscard]] inline std::size_t qHash(ActiveRecordingSummaryStage stage, std::size_t seed = 0)
{
    return ::qHash(static_cast<int>(stage), seed);
}

// What the application knows of one recording from its start until the service has processed it,
// beyond what the service's copy can give yet.
struct ActiveRecordingSession {
    // The key the session is filed under: the service id, or a local UUID text until reconciled.
    QString localId;
    // The "audio.m4a" inside the recording's recovery folder.
    QUrl audioURL;
    qint64 durationMs = 0;
    // 1 memo, 2 meeting.
    qint64 recordingType = 0;
    std::optional<QString> transcript;
    std::optional<QString> parentId;
    bool isExistingRecording = false;
    bool uploadCompleted = false;
    // The upload failed with the audio still on this computer (waiting for room on a full disk, say):
    // until the upload completes, the note's row offers Retry whatever status the service's copy has.
    bool uploadFailed = false;
    bool mergedAudioAvailable = false;
    bool processCompleted = false;
    bool hasGeneratedTitle = false;
    bool hasFormattedTranscript = false;
    bool hasGeneratedSummary = false;
    // Processing asked for later, for a note the service saved without processing it.
    bool isContinuedProcessing = false;
    std::optional<ActiveRecordingSummaryStage> summaryStage;

    bool operator==(const ActiveRecordingSession &) const = default;
};

} // namespace kestrelune
