/*
 * Turns a note, its session and its regeneration state into the texts and yes-or-no answers a list
 * row needs. `SessionFlags::of` condenses the session first, and `contentMessage` then weighs
 * those flags against a type change and a regeneration. Nothing is stored between calls.
 */
#include "notes/RecordingRowText.h"

#include <QLocale>

using namespace Qt::StringLiterals;

namespace kestrelune::recordingRow {
namespace {

bool isTextNote(const Recording &recording)
{
    return recording.recording_type == 3 || recording.recording_type == 7;
}

} // namespace

QString displayTitle(const Recording &recording, bool isCurrentActiveRecording)
{
    if (isTextNote(recording)) {
        return recording.title.value_or(u"New note"_s);
    }
    if (isCurrentActiveRecording) {
        return u"Recording in progress"_s;
    }
    return recording.title.value_or(u"New recording"_s);
}

bool isFailureStatus(const std::optional<FirebaseRecordingStatus> &status)
{
    return status && isFailure(*status);
}

bool isLiveStatus(const std::optional<FirebaseRecordingStatus> &status)
{
    // An absent status is not live, so the row does not wait for a preview.
    return status && !isFailure(*status) && !isSettled(*status);
}

bool hasDurationPill(const Recording &recording)
{
    return !isTextNote(recording);
}

bool isReadyToProcess(const Recording &recording, bool hasCurrentUser, bool hasIncompleteProcessingSession)
{
    return hasCurrentUser && !recording.isProcessed && !hasIncompleteProcessingSession;
}

bool canShare(const Recording &recording)
{
    // A `recordingId` of nothing but spaces counts as none.
    return recording.isProcessed && recording.recordingId && !recording.recordingId->trimmed().isEmpty();
}

QString generateButtonTitle(const Recording &recording)
{
    // The limit itself is included: 180000 gives the transcript title, 180001 the summary title.
    return recording.duration <= transcriptOnlyDurationLimitMs ? u"Generate transcript"_s : u"Generate summary"_s;
}

QString dateText(const QDateTime &createdAt, const QDateTime &now)
{
    const QLocale locale;
    // Both times are made local before their dates are compared, so the calendar day decides and
    // not the hours elapsed: at 00:10, a note from 23:50 is already "Yesterday".
    const QDateTime local = createdAt.toLocalTime();
    const QDate today = now.toLocalTime().date();
    const QString time = locale.toString(local.time(), u"h:mm AP"_s);
    if (local.date() == today) {
        return u"Today · "_s + time;
    }
    if (local.date() == today.addDays(-1)) {
        return u"Yesterday · "_s + time;
    }
    return locale.toString(local, u"MMM d · h:mm AP"_s);
}

SessionFlags SessionFlags::of(const std::optional<ActiveRecordingSession> &session)
{
    if (!session) {
        return {};
    }
    // The values follow the declaration order of the fields, and four of them are `bool`, so a
    // swap would still compile. A failed upload counts only until the upload completes.
    return { !session->uploadCompleted, !session->processCompleted,
        session->isContinuedProcessing && !session->processCompleted,
        session->uploadFailed && !session->uploadCompleted, session->summaryStage };
}

std::optional<QString> contentMessage(const Recording &recording, const SessionFlags &session,
    bool isTogglingRecordingType, const RecordingRowRegenerationState &regeneration)
{
    using Kind = RecordingRowRegenerationState::Kind;
    // The first match wins: continued processing, then a type change, then regeneration.
    if (session.isContinuedProcessingSession) {
        return session.activeSummaryStage == ActiveRecordingSummaryStage::transcribing ? u"Transcribing..."_s
                                                                                       : u"Finalizing..."_s;
    }
    if (isTogglingRecordingType) {
        return recording.recording_type == 2 ? u"Creating transcript from voice"_s
                                             : u"Generating summary with timestamp and speakers"_s;
    }
    // A title regeneration gives no message here, so it does not displace the preview.
    if (regeneration.kind == Kind::transcript || regeneration.kind == Kind::summary) {
        return regeneration.message;
    }
    return std::nullopt;
}

} // namespace kestrelune::recordingRow
