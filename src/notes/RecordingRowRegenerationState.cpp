/*
 * Matches a note against the AI creation progress to tell what its row shows as being regenerated
 * and whether its type is being changed. Both questions go through `namesNote`.
 */
#include "notes/RecordingRowRegenerationState.h"

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

bool namesNote(const std::optional<QString> &id, const Recording &recording)
{
    // An absent progress id names no note, not even one that lacks a `recordingId` too.
    return id && (*id == recording.id || (recording.recordingId && *id == *recording.recordingId));
}

} // namespace

RecordingRowRegenerationState regenerationStateFor(const Recording &recording, const AICreationProgress &progress)
{
    using Kind = RecordingRowRegenerationState::Kind;
    if (!namesNote(progress.regeneratingRecordingId, recording)) {
        return {};
    }
    if (progress.isRegeneratingTitle) {
        // The fixed text stands in for absent progress only; an empty string that is present is
        // passed on.
        return { Kind::title, progress.titleRegenerationProgress.value_or(u"Regenerating title..."_s) };
    }
    if (progress.isRegeneratingTranscript) {
        return { Kind::transcript, progress.transcriptRegenerationProgress.value_or(u"Regenerating transcript..."_s) };
    }
    if (progress.isRegeneratingSummary) {
        return { Kind::summary, progress.summaryRegenerationProgress.value_or(u"Regenerating summary..."_s) };
    }
    // The id matched but no flag is set, so the row counts as idle.
    return {};
}

bool isTogglingRecordingTypeOf(const Recording &recording, const AICreationProgress &progress)
{
    return namesNote(progress.togglingRecordingTypeId, recording);
}

} // namespace kestrelune
