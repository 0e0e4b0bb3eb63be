#pragma once

#include "model/FirebaseRecordingStatus.h"
#include "model/Recording.h"
#include "notes/RecordingRowRegenerationState.h"
#include "recordings/ActiveRecordingSession.h"

#include <QDateTime>
#include <QString>

#include <optional>

// What a notes-list row derives from its note and from the note's in-flight session, apart from
// drawing. Main thread or any: these only read their arguments.
namespace kestrelune::recordingRow {

// Notes up to this length offer a transcript, longer ones a summary.
inline constexpr qint64 transcriptOnlyDurationLimitMs = 180000;

// Text notes (types 3 and 7) keep their own title; any other note is "Recording in progress" while
// it is being recorded.
[[nodiscard]] QString displayTitle(const Recording &recording, bool isCurrentActiveRecording);
// The five failure statuses: the row offers Retry in place of its content and footer.
[[nodiscard]] bool isFailureStatus(const std::optional<FirebaseRecordingStatus> &status);
// Statuses while the service works on the note: the row shows a loading placeholder until a preview
// arrives. Neither failures nor the settled statuses nor an absent status: a settled note without a
// preview (an empty transcript, say) has nothing more coming and must not pulse for good.
[[nodiscard]] bool isLiveStatus(const std::optional<FirebaseRecordingStatus> &status);
[[nodiscard]] bool hasDurationPill(const Recording &recording);
[[nodiscard]] bool isReadyToProcess(
    const Recording &recording, bool hasCurrentUser, bool hasIncompleteProcessingSession);
[[nodiscard]] bool canShare(const Recording &recording);
[[nodiscard]] QString generateButtonTitle(const Recording &recording);
// "Today · 9:05 AM", "Yesterday · 9:05 AM" or "Mar 4 · 9:05 AM" in the default locale, on the
// calendar day of `now`.
[[nodiscard]] QString dateText(const QDateTime &createdAt, const QDateTime &now);

// The row's view of the note's in-flight session.
struct SessionFlags {
    bool shouldDisableActionsForActiveSession = false;
    bool hasIncompleteProcessingSession = false;
    bool isContinuedProcessingSession = false;
    // Its upload failed with the audio on this computer: Retry sends it again, whatever the note's state.
    bool hasFailedUpload = false;
    std::optional<ActiveRecordingSummaryStage> activeSummaryStage;

    bool operator==(const SessionFlags &) const = default;
    [[nodiscard]] static SessionFlags of(const std::optional<ActiveRecordingSession> &session);
};

// The status line the content area shows in place of a preview, if any.
[[nodiscard]] std::optional<QString> contentMessage(const Recording &recording, const SessionFlags &session,
    bool isTogglingRecordingType, const RecordingRowRegenerationState &regeneration);

} // namespace kestrelune::recordingRow
