/*
 * Decides what the note screen shows and offers, with functions that only read their arguments and
 * return tabs, texts, permissions and menu entries. Two gates recur: a note being recorded right
 * now is barred from regenerating, sharing and deleting, and while a processing session is
 * incomplete, the parts that have already arrived count instead of the recording's isProcessed
 * flag. The permission functions settle whether an action exists at all; actionMenuEntries then
 * builds the menu from them and adds whether each entry is enabled. Answers are only as current as
 * the Facts passed in.
 */
#include "ui/notes/detail/MacNotesDetailRules.h"

#include "notes/RecordingRowText.h"

using namespace Qt::Literals::StringLiterals;

namespace kestrelune::notesdetail {

namespace {

// A recording without a type matches no list, so a test for a type fails and a negated test
// passes: such a note still gets the Transcript tab, but neither summary regeneration nor the type
// toggle.
bool hasType(const Recording &recording, std::initializer_list<qint64> types)
{
    return recording.recording_type && std::find(types.begin(), types.end(), *recording.recording_type) != types.end();
}

// During processing a part counts only when the session reports it generated and its draft has
// visible text; either one alone is not enough.
bool isProcessingPart(bool generated, const QString &draft)
{
    return generated && !isBlank(draft);
}

} // namespace

QString rawValue(NotesTab tab)
{
    switch (tab) {
    case NotesTab::summary:
        return u"Summary"_s;
    case NotesTab::transcript:
        return u"Transcript"_s;
    case NotesTab::notes:
        return u"Notes"_s;
    }
    // Reached only by a value outside the enum, since the switch covers all three tabs.
    return {};
}

QString tabTitle(NotesTab tab)
{
    return rawValue(tab);
}

QString tabSymbol(NotesTab tab)
{
    switch (tab) {
    case NotesTab::summary:
        return u"text.line.2.summary"_s;
    case NotesTab::transcript:
        return u"text.quote"_s;
    case NotesTab::notes:
        return u"square.and.pencil"_s;
    }
    return {};
}

bool isBlank(const QString &text)
{
    // An empty string has no character that could fail the test, so it counts as blank too.
    return std::all_of(text.cbegin(), text.cend(), [](QChar character) { return character.isSpace(); });
}

bool isRecordingCurrentNote(
    RecordingViewState recordingState, const std::optional<QString> &activeRecordingId, const QString &noteId)
{
    // An unset activeRecordingId equals no string, not even an empty noteId, so without an active
    // recording the answer is false.
    return recordingState != RecordingViewState::idle && activeRecordingId == noteId;
}

SessionFlags SessionFlags::of(const std::optional<ActiveRecordingSession> &session)
{
    if (!session) {
        return {};
    }
    SessionFlags flags;
    flags.hasActiveSession = true;
    flags.hasIncompleteProcessingSession = !session->processCompleted;
    // Continued processing counts only until the session completes, whereas the three generated
    // flags below are copied whether it has completed or not.
    flags.isContinuedProcessingSession = session->isContinuedProcessing && !session->processCompleted;
    flags.hasGeneratedTitle = session->hasGeneratedTitle;
    flags.hasFormattedTranscript = session->hasFormattedTranscript;
    flags.hasGeneratedSummary = session->hasGeneratedSummary;
    return flags;
}

bool Facts::isRecordingCurrentNote() const
{
    // The namespace has to be spelled out, as the bare name would find this member function
    // instead of the free one.
    return notesdetail::isRecordingCurrentNote(recordingState, activeRecordingId, recording.id);
}

bool Facts::isSummaryPending() const
{
    return !hasSummaryLoadedOnce && isBlank(summaryDraft) && !isGoneFromService;
}

bool Facts::hasNotesContent() const
{
    // The id alone picks the source, not the recorder's state: an idle recorder that still names
    // this note supplies its own notes instead of the draft.
    return !isBlank(activeRecordingId == recording.id ? recorderNotes : notesDraft);
}

QList<NotesTab> availableNotesTabs(const Facts &facts)
{
    const bool recordingNow = facts.isRecordingCurrentNote();
    QList<NotesTab> tabs;
    // While the note is being recorded its type does not bring the Summary tab; only a continued
    // processing session does. A type 2 note thus loses Summary during a plain recording and has
    // it again afterwards.
    const bool summary = recordingNow
        ? facts.session.isContinuedProcessingSession
        : facts.session.isContinuedProcessingSession || hasType(facts.recording, { 2, 4, 7 });
    if (summary) {
        tabs.append(NotesTab::summary);
    }
    if (!hasType(facts.recording, { 7 })) {
        tabs.append(NotesTab::transcript);
    }
    if (recordingNow || facts.hasNotesContent()) {
        tabs.append(NotesTab::notes);
    }
    // The list is never empty: a note of type 7 gets Notes while it is recorded and Summary
    // otherwise, and a note of another type or none gets Transcript.
    return tabs;
}

NotesTab preferredNotesTab(const Recording &recording, bool includeSummary)
{
    // The choice is not checked against availableNotesTabs, which may leave Summary out for the
    // same recording while it is being recorded.
    return includeSummary || hasType(recording, { 2, 4, 7 }) ? NotesTab::summary : NotesTab::transcript;
}

// The title stays pending until both the session's flag and a visible draft are there, so a flag
// that comes before its text does not end the wait.
bool isTitlePending(const Facts &facts)
{
    return facts.session.hasIncompleteProcessingSession && !facts.isRecordingCurrentNote()
        && (!facts.session.hasGeneratedTitle || isBlank(facts.titleDraft));
}

bool isTranscriptPending(const Facts &facts)
{
    return facts.session.hasIncompleteProcessingSession && !facts.isRecordingCurrentNote()
        && (!facts.session.hasFormattedTranscript || isBlank(facts.transcriptDraft));
}

QString titleDisplayText(const Facts &facts)
{
    return isBlank(facts.titleDraft) ? u"New recording"_s : facts.titleDraft;
}

bool isReadyToProcess(const Facts &facts)
{
    return facts.hasCurrentUser && !facts.recording.isProcessed && !facts.session.hasIncompleteProcessingSession
        && !facts.isGoneFromService;
}

QString recordingTypeToggleStatusText(const Recording &recording)
{
    // The type the recording carries now decides: type 2, whose menu entry reads "Mark as memo",
    // is described as getting a transcript, the others as getting a summary.
    return hasType(recording, { 2 }) ? u"Creating transcript from voice"_s
                                     : u"Generating summary with timestamp and speakers"_s;
}

bool isRegeneratingCurrentRecording(const Facts &facts, RegenerationKind kind)
{
    const AICreationProgress &creation = facts.creation;
    switch (kind) {
    case RegenerationKind::title:
        // The three regeneration flags share one recording id, so flag and id must both match;
        // otherwise another note's work would show here.
        return creation.isRegeneratingTitle && creation.regeneratingRecordingId == facts.recording.id;
    case RegenerationKind::summary:
        return creation.isRegeneratingSummary && creation.regeneratingRecordingId == facts.recording.id;
    case RegenerationKind::transcript:
        return creation.isRegeneratingTranscript && creation.regeneratingRecordingId == facts.recording.id;
    case RegenerationKind::recordingType:
        // The toggle has no flag of its own: the id being set means it runs, and an unset id
        // matches no note.
        return creation.togglingRecordingTypeId == facts.recording.id;
    }
    return false;
}

// Progress texts are not tied to a note here, so isRegeneratingCurrentRecording has to be asked
// first. A text that is set but empty is returned as it is, without the default.
QString regenerationText(const Facts &facts, RegenerationKind kind)
{
    const AICreationProgress &creation = facts.creation;
    switch (kind) {
    case RegenerationKind::title:
        return creation.titleRegenerationProgress.value_or(u"Regenerating title..."_s);
    case RegenerationKind::summary:
        return creation.summaryRegenerationProgress.value_or(u"Regenerating summary..."_s);
    case RegenerationKind::transcript:
        return creation.transcriptRegenerationProgress.value_or(u"Regenerating transcript..."_s);
    case RegenerationKind::recordingType:
        return recordingTypeToggleStatusText(facts.recording);
    }
    return {};
}

QList<StageRow> processingStageRows(std::optional<ActiveRecordingSummaryStage> stage)
{
    if (!stage) {
        return {};
    }
    // Both lists are indexed by the stage's numeric value, so their order and length must follow
    // the enum: recorded covers the values below finishingTranscript, continued those from it on.
    static const QStringList recorded { u"Recording saved"_s, u"Uploading Recording"_s, u"Transcribing"_s,
        u"Identifying key topics and action items"_s, u"Writing a clear summary"_s };
    static const QStringList continued { u"Finishing transcript"_s, u"Finding key points"_s, u"Finalizing notes"_s };
    const int position = static_cast<int>(*stage);
    const int firstContinued = static_cast<int>(ActiveRecordingSummaryStage::finishingTranscript);
    const QStringList &sequence = position < firstContinued ? recorded : continued;
    const int current = position < firstContinued ? position : position - firstContinued;
    QList<StageRow> rows;
    // Rows run up to the current stage, and only the ones before it are loaded.
    // finishingTranscript gives current 0 and a single unloaded row; the value after it gives
    // "Finishing transcript" loaded and "Finding key points" not.
    for (int index = 0; index <= current; ++index) {
        rows.append({ sequence.at(index), index < current });
    }
    return rows;
}

QString backendRecordingId(const Recording &recording)
{
    // Only an unset recordingId falls back to id; one that is set but blank comes through, which
    // is why canToggleRecordingType tests the result.
    return recording.recordingId.value_or(recording.id);
}

// Work on another note counts as well, since no id is compared with a note.
bool isAnyCreationRunning(const AICreationProgress &creation)
{
    return creation.isRegeneratingTitle || creation.isRegeneratingTranscript || creation.isRegeneratingSummary
        || creation.togglingRecordingTypeId.has_value();
}

bool canRegenerateTitle(const Facts &facts)
{
    const Recording &note = facts.recording;
    if (isBlank(note.id) || hasType(note, { 7 }) || facts.isRecordingCurrentNote()) {
        return false;
    }
    // An incomplete session outranks isProcessed: the title can be redone as soon as it has
    // arrived, and not before, even on a note that was processed earlier.
    if (facts.session.hasIncompleteProcessingSession) {
        return isProcessingPart(facts.session.hasGeneratedTitle, facts.titleDraft);
    }
    return note.isProcessed;
}

bool canRegenerateTranscript(const Facts &facts)
{
    const Recording &note = facts.recording;
    // Type 3 is barred here in addition to type 7, though canRegenerateTitle lets it through.
    if (isBlank(note.id) || hasType(note, { 3, 7 }) || facts.isRecordingCurrentNote()) {
        return false;
    }
    if (facts.session.hasIncompleteProcessingSession) {
        return isProcessingPart(facts.session.hasFormattedTranscript, facts.transcriptDraft);
    }
    return note.isProcessed;
}

bool canRegenerateSummary(const Facts &facts)
{
    const Recording &note = facts.recording;
    if (isBlank(note.id) || !hasType(note, { 2 }) || facts.isRecordingCurrentNote()) {
        return false;
    }
    if (facts.session.hasIncompleteProcessingSession) {
        return isProcessingPart(facts.session.hasGeneratedSummary, facts.summaryDraft);
    }
    // Unset creations become an empty list, in which any_of finds nothing, so a processed note
    // without a team summary has none to regenerate.
    const QList<AICreationResponse> creations = note.creations.value_or(QList<AICreationResponse>());
    return note.isProcessed
        && std::any_of(creations.cbegin(), creations.cend(),
            [](const AICreationResponse &creation) { return creation.type == u"team-summary"_s; });
}

bool canToggleRecordingType(const Facts &facts)
{
    // Recording and processing are not tested here; actionMenuEntries keeps the entry visible in
    // those states and greys it out.
    return facts.recording.isProcessed && !isBlank(backendRecordingId(facts.recording))
        && hasType(facts.recording, { 1, 2, 4 });
}

bool canDeleteRecording(const Facts &facts)
{
    return !isBlank(facts.recording.id) && !facts.isRecordingCurrentNote();
}

bool canShareRecording(const Facts &facts)
{
    if (facts.isRecordingCurrentNote()) {
        return false;
    }
    if (!facts.session.hasIncompleteProcessingSession) {
        return facts.recording.isProcessed;
    }
    // One finished part is enough to share during processing, for example a title while the
    // summary is still being written.
    return isProcessingPart(facts.session.hasGeneratedTitle, facts.titleDraft)
        || isProcessingPart(facts.session.hasGeneratedSummary, facts.summaryDraft)
        || isProcessingPart(facts.session.hasFormattedTranscript, facts.transcriptDraft);
}

QString recordingTypeToggleTitle(const Recording &recording)
{
    return hasType(recording, { 2 }) ? u"Mark as memo"_s : u"Mark as meeting"_s;
}

QString recordingTypeToggleSymbol(const Recording &recording)
{
    return hasType(recording, { 2 }) ? u"note.text"_s : u"person.2"_s;
}

// A rule that fails removes its entry, while running work only disables it, so the menu does not
// change shape during a regeneration. The order is Fix, type toggle, Delete.
QList<ActionEntry> actionMenuEntries(const Facts &facts, bool isDeletingRecording)
{
    const bool running = isAnyCreationRunning(facts.creation);
    QList<ActionEntry> entries;
    QList<ActionEntry> fixes;
    if (canRegenerateTitle(facts)) {
        fixes.append({ ActionEntry::Action::regenerateTitle, u"Regenerate title"_s, {}, !running, false, {} });
    }
    if (canRegenerateSummary(facts)) {
        fixes.append({ ActionEntry::Action::regenerateSummary, u"Regenerate summary"_s, {}, !running, false, {} });
    }
    if (canRegenerateTranscript(facts)) {
        fixes.append(
            { ActionEntry::Action::regenerateTranscript, u"Regenerate transcript"_s, {}, !running, false, {} });
    }
    if (!fixes.isEmpty()) {
        // Fix appears only with at least one entry inside it, and is disabled together with them.
        entries.append({ ActionEntry::Action::fix, u"Fix"_s, u"arrow.clockwise"_s, !running, false, fixes });
    }
    if (canToggleRecordingType(facts)) {
        entries.append({ ActionEntry::Action::toggleRecordingType, recordingTypeToggleTitle(facts.recording),
            recordingTypeToggleSymbol(facts.recording),
            !running && !facts.isRecordingCurrentNote() && !facts.session.hasIncompleteProcessingSession, false, {} });
    }
    if (canDeleteRecording(facts)) {
        // Delete ignores running creations; only a deletion already under way disables it.
        entries.append({ ActionEntry::Action::remove, u"Delete"_s, u"trash"_s, !isDeletingRecording, true, {} });
    }
    return entries;
}

bool showsAudioPlayer(const Facts &facts)
{
    return !hasType(facts.recording, { 3, 7 }) && !facts.isRecordingCurrentNote();
}

std::optional<QString> disabledShareHint(const Facts &facts)
{
    // A processed note that cannot be shared because it is being recorded gets no hint, as there
    // is nothing left to generate.
    if (canShareRecording(facts) || facts.recording.isProcessed) {
        return std::nullopt;
    }
    // The limit itself still counts as transcript only: a duration equal to it gives "Generate
    // transcript to share.", one above it "Generate summary to share."
    const bool summarised = facts.recording.duration > recordingRow::transcriptOnlyDurationLimitMs;
    return u"Generate "_s + (summarised ? u"summary"_s : u"transcript"_s) + u" to share."_s;
}

} // namespace kestrelune::notesdetail
