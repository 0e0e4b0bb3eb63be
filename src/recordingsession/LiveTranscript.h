#pragma once

#include "model/Recording.h"

#include <QList>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <optional>

namespace kestrelune {

// The state of the recording session controller.
enum class RecordingViewState {
    idle,
    recording,
    paused,
    stopping,
};

// "idle", "recording", "paused" or "stopping", as log metadata names the state.
[[nodiscard]] QString recordingViewStateText(RecordingViewState state);

// One speaker turn of the live transcript: committed text that grows piece by piece, and the interim
// tail that every partial event replaces.
struct TranscriptionSegment {
    QUuid id;
    // 0 when the event named no speaker.
    qint64 speakerNumber = 0;
    // From the start of the recording.
    qint64 startTimeMs = 0;
    std::optional<qint64> endTimeMs;
    QString content;
    QString partial;

    bool operator==(const TranscriptionSegment &) const = default;
};

// Empty after trimming white space and line breaks at both ends; allocates nothing.
[[nodiscard]] bool isBlankText(QStringView text);
// A turn with committed or interim text that is not blank.
[[nodiscard]] bool isVisible(const TranscriptionSegment &segment);

// The visible turns, in order. When every turn is visible (the normal case) this is the list itself,
// shared rather than copied, so a broadcast after each event does not grow with the transcript.
[[nodiscard]] QList<TranscriptionSegment> visibleSegments(const QList<TranscriptionSegment> &segments);

// The transcript as the meeting panel reads it and the upload carries it: one paragraph per visible
// turn, separated by a blank line; each behind "[hh:mm:ss] Speaker n: " unless the recording is a note
// (type 1).
[[nodiscard]] QString transcriptText(
    const QList<TranscriptionSegment> &visible, std::optional<qint64> activeRecordingType);

// The timed segments of the upload and of the recovery folder. A turn without an end ends where the
// next one starts, the last at `durationMs`; an end never lies before its start. Callable on any thread.
[[nodiscard]] QList<RecordingTranscriptSegment> makeRecordingTranscriptSegments(
    const QList<TranscriptionSegment> &visible, qint64 durationMs);

} // namespace kestrelune
