#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace kestrelune {

// The service's processing steps of a recording, published as integer codes in the realtime database
// and in note details. The code of each case is its position; a status is only ever made from its code.
enum class FirebaseRecordingStatus {
    processingAudio,
    processingFailed,
    audioProcessed,
    uploadingAudio,
    audioUploaded,
    uploadedFailed,
    transcriptGenerationStarted,
    transcriptGenerated,
    generateTranscriptFailed,
    relatedNotesFetched,
    titleGenerated,
    generateTitleFailed,
    formatTranscriptStarted,
    transcriptFormatted,
    formatTranscriptFailed,
    processCompleted,
    summaryGenerated,
    meetingStarted,
    meetingCompleted,
    notProcessed,
};

[[nodiscard]] std::optional<FirebaseRecordingStatus> firebaseRecordingStatusFromCode(std::int64_t code);

// For codes that arrive as text: the text must be a whole base-10 integer (see parseDecimalInteger).
[[nodiscard]] std::optional<FirebaseRecordingStatus> firebaseRecordingStatusFromCodeText(QStringView text);

[[nodiscard]] constexpr std::int64_t rawValue(FirebaseRecordingStatus status)
{
    return static_cast<std::int64_t>(status);
}

// The steps at which the service gave up on the recording.
[[nodiscard]] bool isFailure(FirebaseRecordingStatus status);

// The steps after which the service does nothing more to the recording unless asked again.
[[nodiscard]] bool isSettled(FirebaseRecordingStatus status);

// For people and logs only; never read back.
[[nodiscard]] QString displayText(FirebaseRecordingStatus status);

} // namespace kestrelune
