#pragma once

#include "model/Recording.h"
#include "notes/RecordingRowRegenerationState.h"
#include "recordings/ActiveRecordingSession.h"
#include "recordingsession/LiveTranscript.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace kestrelune::notesdetail {

// The tabs of a note, in this order; a tab's identity is its raw value.
enum class NotesTab { summary, transcript, notes };

[[nodiscard]] QString rawValue(NotesTab tab);
[[nodiscard]] QString tabTitle(NotesTab tab);
[[nodiscard]] QString tabSymbol(NotesTab tab);

// Empty after trimming whitespace and line breaks.
[[nodiscard]] bool isBlank(const QString &text);

// The note being recorded right now: the recorder's note is this one and it is not idle.
[[nodiscard]] bool isRecordingCurrentNote(
    RecordingViewState recordingState, const std::optional<QString> &activeRecordingId, const QString &noteId);

// The note's in-flight session as the screen keeps it.
struct SessionFlags {
    bool hasActiveSession = false;
    bool hasIncompleteProcessingSession = false;
    bool isContinuedProcessingSession = false;
    bool hasGeneratedTitle = false;
    bool hasFormattedTranscript = false;
    bool hasGeneratedSummary = false;

    [[nodiscard]] static SessionFlags of(const std::optional<ActiveRecordingSession> &session);
    bool operator==(const SessionFlags &) const = default;
};

// Everything the screen's rules read, taken afresh before each use.
struct Facts {
    Recording recording { QString(), QDateTime() };
    QString titleDraft;
    QString summaryDraft;
    QString transcriptDraft;
    QString notesDraft;
    // The recorder's notes of the recording in progress, and which note it records.
    QString recorderNotes;
    std::optional<QString> activeRecordingId;
    RecordingViewState recordingState = RecordingViewState::idle;
    SessionFlags session;
    AICreationProgress creation;
    bool hasSummaryLoadedOnce = false;
    bool hasCurrentUser = false;
    // The service answered that it no longer has the note: nothing of it is processed or comes any more.
    bool isGoneFromService = false;

    [[nodiscard]] bool isRecordingCurrentNote() const;
    [[nodiscard]] bool isSummaryPending() const;
    [[nodiscard]] bool hasNotesContent() const;
};

[[nodiscard]] QList<NotesTab> availableNotesTabs(const Facts &facts);
// Summary when asked for or for types 2, 4 and 7; Transcript otherwise.
[[nodiscard]] NotesTab preferredNotesTab(const Recording &recording, bool includeSummary);

[[nodiscard]] bool isTitlePending(const Facts &facts);
[[nodiscard]] bool isTranscriptPending(const Facts &facts);
[[nodiscard]] QString titleDisplayText(const Facts &facts);
[[nodiscard]] bool isReadyToProcess(const Facts &facts);
[[nodiscard]] QString recordingTypeToggleStatusText(const Recording &recording);

enum class RegenerationKind { title, summary, transcript, recordingType };
// The flag of that kind is up and the model works on this note.
[[nodiscard]] bool isRegeneratingCurrentRecording(const Facts &facts, RegenerationKind kind);
// The model's progress text of that kind, or the default one.
[[nodiscard]] QString regenerationText(const Facts &facts, RegenerationKind kind);

// One row of the processing checklist.
struct StageRow {
    QString title;
    bool isLoaded = false;
    bool operator==(const StageRow &) const = default;
};
[[nodiscard]] QList<StageRow> processingStageRows(std::optional<ActiveRecordingSummaryStage> stage);

[[nodiscard]] QString backendRecordingId(const Recording &recording);
[[nodiscard]] bool isAnyCreationRunning(const AICreationProgress &creation);
[[nodiscard]] bool canRegenerateTitle(const Facts &facts);
[[nodiscard]] bool canRegenerateTranscript(const Facts &facts);
[[nodiscard]] bool canRegenerateSummary(const Facts &facts);
[[nodiscard]] bool canToggleRecordingType(const Facts &facts);
[[nodiscard]] bool canDeleteRecording(const Facts &facts);
[[nodiscard]] bool canShareRecording(const Facts &facts);
[[nodiscard]] QString recordingTypeToggleTitle(const Recording &recording);
[[nodiscard]] QString recordingTypeToggleSymbol(const Recording &recording);

// One entry of the actions menu: a button, or the "Fix" submenu with its own entries.
struct ActionEntry {
    enum class Action { fix, regenerateTitle, regenerateSummary, regenerateTranscript, toggleRecordingType, remove };

    Action action;
    QString title;
    // Empty for the plain entries of the submenu.
    QString symbol;
    bool isEnabled = true;
    bool isDestructive = false;
    QList<ActionEntry> children;

    bool operator==(const ActionEntry &) const = default;
};
// The entries offered, in menu order; empty when the screen shows no actions button.
[[nodiscard]] QList<ActionEntry> actionMenuEntries(const Facts &facts, bool isDeletingRecording);

[[nodiscard]] bool showsAudioPlayer(const Facts &facts);
// Why the note cannot be shared yet; none when it can or when it is processed.
[[nodiscard]] std::optional<QString> disabledShareHint(const Facts &facts);

} // namespace kestrelune::notesdetail
