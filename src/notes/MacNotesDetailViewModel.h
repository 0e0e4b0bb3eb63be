#pragma once

#include "foundation/Cancellation.h"
#include "foundation/EventStream.h"
#include "model/Recording.h"
#include "recordings/PendingNoteEdits.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrelune {

class ActiveRecordingSessionStore;
class MonotonicClock;
class RecordingsRepository;

// The editable state of one note while its screen shows it: the title, summary, transcript and notes
// drafts, seeded from the note and from its unfinished recording, saved 900 ms after the last change
// and kept in step with newer versions of the note from the repository without overwriting unsaved
// edits. Title, transcript and notes are saved together through the repository; the summary on its
// own as an update of the note's "team-summary" creation. Every edit is kept on this machine until
// the service has it and sent again after a failed save (`PendingNoteEdits`); a note opened with kept
// edits shows them, in the `failed` state until they are sent. Drafts still waiting for their pause
// are saved when the model goes away. Main thread only.
class MacNotesDetailViewModel : public QObject {
    Q_OBJECT

public:
    enum class SummarySyncState { idle, unsaved, updating, updated, failed };

    struct Dependencies {
        std::shared_ptr<RecordingsRepository> recordingsRepository;
        std::shared_ptr<ActiveRecordingSessionStore> activeRecordingSessionStore;
        // Saves both groups and keeps their edits until the service has them.
        std::shared_ptr<PendingNoteEdits> pendingNoteEdits;
        std::shared_ptr<MonotonicClock> clock;
        // The current date and time; the system's when absent.
        std::function<QDateTime()> now;
    };

    static constexpr std::chrono::milliseconds saveDelay { 900 };

    // The services of the shared container's keys `recordingsRepository`, `activeRecordingSessionStore`
    // and `pendingNoteEdits`, on the system clock.
    [[nodiscard]] static Dependencies sharedDependencies();

    MacNotesDetailViewModel(Recording recording, Dependencies dependencies, QObject *parent = nullptr);
    ~MacNotesDetailViewModel() override;

    [[nodiscard]] const Recording &currentRecording() const { return m_currentRecording; }
    // Changes the note later saves refer to; the drafts stay.
    void setCurrentRecording(const Recording &recording);

    [[nodiscard]] const QString &titleDraft() const { return m_titleDraft; }
    [[nodiscard]] const QString &summaryDraft() const { return m_summaryDraft; }
    [[nodiscard]] const QString &transcriptDraft() const { return m_transcriptDraft; }
    [[nodiscard]] const QString &notesDraft() const { return m_notesDraft; }
    void setTitleDraft(const QString &text);
    void setSummaryDraft(const QString &text);
    void setTranscriptDraft(const QString &text);
    void setNotesDraft(const QString &text);

    [[nodiscard]] SummarySyncState recordingSyncState() const { return m_recordingSyncState; }
    [[nodiscard]] SummarySyncState summarySyncState() const { return m_summarySyncState; }
    [[nodiscard]] const std::optional<QDateTime> &lastRecordingUpdatedAt() const { return m_lastRecordingUpdatedAt; }
    [[nodiscard]] const std::optional<QDateTime> &lastSummaryUpdatedAt() const { return m_lastSummaryUpdatedAt; }
    [[nodiscard]] bool hasEditedRecording() const { return m_hasEditedRecording; }
    [[nodiscard]] bool hasEditedSummary() const { return m_hasEditedSummary; }
    [[nodiscard]] bool isShowingSessionTranscript() const { return m_isShowingSessionTranscript; }
    [[nodiscard]] bool hasSummaryLoadedOnce() const { return m_hasSummaryLoadedOnce; }

    [[nodiscard]] bool isTitleDraftBlank() const;
    [[nodiscard]] bool isTranscriptDraftBlank() const;
    [[nodiscard]] bool isSummaryDraftBlank() const;
    [[nodiscard]] bool isAwaitingFirstSummary() const;
    [[nodiscard]] bool isSummaryPending() const { return isAwaitingFirstSummary(); }

    // Saves each group whose last save failed again now, rather than after the retry's pause.
    void retryFailedSaves();
    // Some of the note's edits could not be stored on this computer; they last while the app runs.
    [[nodiscard]] bool holdsUnstoredEdits() const;
    // The service answered a save, or the note's opening, that the note is not there (or not the user's).
    [[nodiscard]] bool isGoneFromService() const;
    // A draft holds text the service has not taken: typed here, kept from before, or refused.
    [[nodiscard]] bool hasUnsentChanges() const;

    // Derivations from a note, as the drafts are seeded from it.
    [[nodiscard]] static std::optional<AICreationResponse> teamSummaryCreation(const Recording &recording);
    [[nodiscard]] static QString seededSummary(const Recording &recording);
    [[nodiscard]] static std::optional<QString> recordingTranscriptText(const Recording &recording);
    [[nodiscard]] static std::optional<QString> addedNoteText(const Recording &recording);

Q_SIGNALS:
    // After any published value changed.
    void changed();

private:
    using RecordingFields = PendingNoteEdits::RecordingFields;
    using Field = PendingNoteEdit::Field;

    void applyRecording(bool isInitialLoad);
    void applyNewerVersions(const QList<Recording> &recordings);
    void applySession(const std::optional<QString> &sessionTranscript);
    void handleSummaryDraftChange();
    void handleRecordingDraftsChange();
    // The latches of a group once one of its drafts changed, by the user or by a newer version.
    void noteSummaryEdited();
    void noteRecordingEdited();
    // The group's state from its drafts, when no change of the user's is behind it.
    void settleSummaryState();
    void settleRecordingState();
    // A resend takes the note's title and tags from the service when it goes, unless the title was changed
    // here: the note on screen may be older than the service's.
    void scheduleSummarySave(bool isResend);
    void scheduleRecordingSave();
    [[nodiscard]] bool hasUnsavedRecordingChanges() const;
    // The service refused the text for the field as the note's, being gone; the user has not changed it since.
    [[nodiscard]] bool isRefusedText(Field field, const QString &text) const;
    [[nodiscard]] RecordingFields changedRecordingFields() const;
    [[nodiscard]] std::optional<PendingNoteEdits::SummaryUpdate> summaryUpdate(
        const QString &content, bool isResend = false) const;
    // Keeps the field's draft until the service has it, or forgets what was kept when there is nothing
    // to send.
    void keepDraft(Field field);
    QCoro::Task<void> showKeptEdits();
    void applyAcceptedEdit(const PendingNoteEdit &edit);
    QCoro::Task<void> saveSummary(QString content, bool isResend, CancellationToken token);
    QCoro::Task<void> saveRecording(RecordingFields fields, CancellationToken token);
    [[nodiscard]] QDateTime now() const;

    Dependencies m_dependencies;
    Recording m_currentRecording;
    QString m_localId;
    QString m_titleDraft;
    QString m_summaryDraft;
    QString m_transcriptDraft;
    QString m_notesDraft;
    SummarySyncState m_recordingSyncState = SummarySyncState::idle;
    std::optional<QDateTime> m_lastRecordingUpdatedAt;
    bool m_hasEditedRecording = false;
    SummarySyncState m_summarySyncState = SummarySyncState::idle;
    std::optional<QDateTime> m_lastSummaryUpdatedAt;
    bool m_hasEditedSummary = false;
    bool m_isShowingSessionTranscript = false;
    QString m_lastSavedSummaryDraft;
    QString m_initialSummaryDraft;
    QString m_lastSavedTitleDraft;
    QString m_lastSavedTranscriptDraft;
    QString m_lastSavedNotesDraft;
    QString m_initialTitleDraft;
    QString m_initialTranscriptDraft;
    QString m_initialNotesDraft;
    bool m_hasSummaryLoadedOnce = false;
    std::optional<QString> m_sessionTranscript;
    std::optional<std::optional<QString>> m_lastSessionTranscript;
    TaskHandle m_summaryPause;
    TaskHandle m_recordingPause;
    TaskHandle m_summarySaveTask;
    TaskHandle m_recordingSaveTask;
    Subscription m_recordingsSubscription;
    Subscription m_sessionsSubscription;
    Subscription m_acceptedSubscription;
    Subscription m_goneSubscription;
};

} // namespace kestrelune
