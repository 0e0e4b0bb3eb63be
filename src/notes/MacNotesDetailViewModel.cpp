/*
 * Keeps the editable title, transcript, notes and summary of one open note, each as a draft beside
 * the text last known to be saved. A newer recording or a live session transcript seeds the drafts
 * that hold no unsaved edit. An edit by the user goes through a setter, which hands it to
 * PendingNoteEdits at once and then starts a pause that ends in a save. The summary has its own
 * pause, save and state, while title, transcript and notes share a second set. Work that may
 * outlive the model goes through a QPointer, which must be checked after every suspension.
 */
#include "notes/MacNotesDetailViewModel.h"

#include "foundation/MonotonicClock.h"
#include "foundation/NoteTextCleanup.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/RecordingsRepository.h"

#include <QPointer>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

bool isBlank(const QString &text)
{
    return text.trimmed().isEmpty();
}

using SyncState = MacNotesDetailViewModel::SummarySyncState;

// The state of a group whose drafts or saved values moved without the user typing: a save on its way,
// or a failed one waiting for its retry, still says so while something is left to send.
SyncState settledState(SyncState current, bool unsaved, bool edited)
{
    // With nothing left to send, the result depends only on whether the group was ever edited, so
    // an earlier failure is cleared here.
    if (!unsaved) {
        return edited ? SyncState::updated : SyncState::idle;
    }
    return current == SyncState::failed || current == SyncState::updating ? current : SyncState::unsaved;
}

// Parameters are taken by value because they must live in the coroutine frame: the lambda that
// starts this may be gone before the sleep ends. `then` runs only if the sleep returns normally.
QCoro::Task<void> pauseThen(std::shared_ptr<MonotonicClock> clock, CancellationToken token, std::function<void()> then)
{
    co_await clock->sleep(MacNotesDetailViewModel::saveDelay, token);
    then();
}

// What is left to send when the screen closes; nothing here touches the model.
QCoro::Task<void> sendClosingSummary(std::shared_ptr<PendingNoteEdits> edits, PendingNoteEdits::SummaryUpdate update)
{
    co_await edits->saveSummary(std::move(update));
}

// Owns copies of all it needs, including a share of the store, so the send can go on after the
// model that started it is destroyed.
QCoro::Task<void> sendClosingUpdate(
    std::shared_ptr<PendingNoteEdits> edits, QString id, PendingNoteEdits::RecordingFields fields)
{
    co_await edits->saveRecordingFields(std::move(id), std::move(fields));
}

} // namespace

// Leaves `now` unset, which makes now() fall back to the system's UTC time. The clock comes from
// MonotonicClock, not from the container.
MacNotesDetailViewModel::Dependencies MacNotesDetailViewModel::sharedDependencies()
{
    ServiceContainer &container = ServiceContainer::shared();
    Dependencies dependencies;
    dependencies.recordingsRepository = container.resolve(servicekey::recordingsRepository);
    dependencies.activeRecordingSessionStore = container.resolve(servicekey::activeRecordingSessionStore);
    dependencies.pendingNoteEdits = container.resolve(servicekey::pendingNoteEdits);
    dependencies.clock = MonotonicClock::system();
    return dependencies;
}

// The first creation of type "team-summary" wins. Both the text shown and the creation id sent
// with a save come from here, so they refer to the same creation.
std::optional<AICreationResponse> MacNotesDetailViewModel::teamSummaryCreation(const Recording &recording)
{
    if (recording.creations) {
        for (const AICreationResponse &creation : *recording.creations) {
            if (creation.type == u"team-summary"_s) {
                return creation;
            }
        }
    }
    return std::nullopt;
}

// Gives an empty string both when there is no team summary and when its data holds no text.
// Callers test the result for blankness and so treat the two cases alike.
QString MacNotesDetailViewModel::seededSummary(const Recording &recording)
{
    const std::optional<AICreationResponse> creation = teamSummaryCreation(recording);
    if (!creation || creation->content.data.text() == nullptr) {
        return {};
    }
    return markdownFromHTML(creation->content.data.text()->trimmed());
}

// Turns the stored markup into plain text: "<b>Hi</b><br/>there" becomes "Hi", a line break and
// "there". Only these exact lower-case spellings are replaced; other tags stay in the text. A
// missing transcript gives nullopt, an empty one an empty string.
std::optional<QString> MacNotesDetailViewModel::recordingTranscriptText(const Recording &recording)
{
    if (!recording.transcript) {
        return std::nullopt;
    }
    QString text = *recording.transcript;
    text.replace(u"<b>"_s, QString()).replace(u"</b>"_s, QString());
    text.replace(u"<br/>"_s, u"\n"_s).replace(u"<br />"_s, u"\n"_s).replace(u"<br>"_s, u"\n"_s);
    return text;
}

std::optional<QString> MacNotesDetailViewModel::addedNoteText(const Recording &recording)
{
    if (!recording.attachments) {
        return std::nullopt;
    }
    for (const AttachmentAPI &attachment : *recording.attachments) {
        if (attachment.type != AttachmentType::added_note) {
            continue;
        }
        // The first added note decides: if it has no description the search ends here, even if a
        // later attachment has one.
        if (!attachment.description) {
            return std::nullopt;
        }
        static const QRegularExpression asteriskBullet(u"(?m)^([ \\t]*)\\*[ \\t]+"_s);
        QString text = *attachment.description;
        // The pair must be replaced before the lone carriage return. The other way round, one
        // "\r\n" would turn into two line breaks.
        text.replace(u"\r\n"_s, u"\n"_s).replace(u"\r"_s, u"\n"_s);
        // Changes asterisk bullets to dashes and keeps the indent: "  * milk" becomes "  - milk".
        // Blank space must follow the asterisk, so a line starting with "**bold**" is left as it
        // is.
        text.replace(asteriskBullet, u"\\1- "_s);
        return text;
    }
    return std::nullopt;
}

// The drafts are seeded before any subscription is made, so a callback finds them filled.
// m_localId keeps the id the note was opened with, even when m_currentRecording is later replaced
// by another version.
MacNotesDetailViewModel::MacNotesDetailViewModel(Recording recording, Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
    , m_currentRecording(std::move(recording))
    , m_localId(m_currentRecording.id)
{
    m_hasSummaryLoadedOnce = !isBlank(seededSummary(m_currentRecording));
    applyRecording(true);
    const QPointer<MacNotesDetailViewModel> self(this);
    m_recordingsSubscription
        = m_dependencies.recordingsRepository->recordingsPublisher().subscribe([self](const QList<Recording> &list) {
              if (self) {
                  self->applyNewerVersions(list);
              }
          });
    if (m_dependencies.activeRecordingSessionStore) {
        m_sessionsSubscription = m_dependencies.activeRecordingSessionStore->subscribe(
            [self](const ActiveRecordingSessionStore::Sessions &sessions) {
                if (!self) {
                    return;
                }
                std::optional<QString> transcript;
                const auto session = sessions.constFind(self->m_localId);
                // A session's transcript counts only while its processing is not completed. After
                // that nullopt is passed on, and applyRecording goes back to the recording's own
                // transcript.
                if (session != sessions.constEnd() && !session->processCompleted && session->transcript) {
                    transcript = session->transcript->trimmed();
                }
                self->applySession(transcript);
            });
    }
    m_acceptedSubscription = m_dependencies.pendingNoteEdits->accepted().subscribe([self](const PendingNoteEdit &edit) {
        if (self) {
            self->applyAcceptedEdit(edit);
        }
    });
    m_goneSubscription
        = m_dependencies.recordingsRepository->notesGoneFromService().subscribe([self](const QString &noteId) {
              if (self && noteId == backendId(self->m_currentRecording)) {
                  // Nothing is stored here: isGoneFromService() asks the repository and the
                  // pending edits each time, so listeners only need to be told to read it again.
                  Q_EMIT self->changed();
              }
          });
    connect(m_dependencies.pendingNoteEdits.get(), &PendingNoteEdits::noteStateChanged, this,
        [this](const QString &noteId) {
            if (noteId == backendId(m_currentRecording)) {
                Q_EMIT changed();
            }
        });
    // Runs last, once the drafts are seeded and the subscriptions stand, because it compares the
    // kept texts with those drafts and may start saves whose acceptance is reported back through a
    // subscription.
    startDetached(showKeptEdits());
}

MacNotesDetailViewModel::~MacNotesDetailViewModel()
{
    // Edits still waiting for their pause are sent now rather than lost with the screen.
    const bool summaryWaiting = !m_summaryPause.isFinished();
    // Both pauses are asked before either is cancelled. A pause still running marks an edit that
    // has not yet reached a save, and cancelling would blur that.
    const bool recordingWaiting = !m_recordingPause.isFinished();
    m_summaryPause.cancel();
    m_recordingPause.cancel();
    if (summaryWaiting && m_summaryDraft != m_lastSavedSummaryDraft) {
        // No update comes back for a blank or refused summary, or for a note without a team
        // summary, and then nothing is sent on closing.
        if (std::optional<PendingNoteEdits::SummaryUpdate> update = summaryUpdate(m_summaryDraft)) {
            startDetached(sendClosingSummary(m_dependencies.pendingNoteEdits, std::move(*update)));
        }
    }
    if (recordingWaiting) {
        // The changed fields are worked out now and passed by value, since the detached send must
        // not read the drafts of a model being destroyed.
        const RecordingFields fields = changedRecordingFields();
        if (!fields.isEmpty()) {
            startDetached(sendClosingUpdate(m_dependencies.pendingNoteEdits, backendId(m_currentRecording), fields));
        }
    }
}

QDateTime MacNotesDetailViewModel::now() const
{
    return m_dependencies.now ? m_dependencies.now() : QDateTime::currentDateTimeUtc();
}

// Swaps the note only. Drafts, saved texts and states stay as they are, unlike
// applyNewerVersions(), which seeds them again through applyRecording().
void MacNotesDetailViewModel::setCurrentRecording(const Recording &recording)
{
    m_currentRecording = recording;
    Q_EMIT changed();
}

bool MacNotesDetailViewModel::holdsUnstoredEdits() const
{
    return m_dependencies.pendingNoteEdits->holdsUnstoredEdits(backendId(m_currentRecording));
}

// The note counts as gone as soon as either source says so; the pending edits and the repository
// each keep their own answer.
bool MacNotesDetailViewModel::isGoneFromService() const
{
    const QString noteId = backendId(m_currentRecording);
    return m_dependencies.pendingNoteEdits->isGoneFromService(noteId)
        || m_dependencies.recordingsRepository->isGoneFromService(noteId);
}

// Tells whether any draft differs from its saved text. That includes drafts a save would hold
// back, such as a blank title.
bool MacNotesDetailViewModel::hasUnsentChanges() const
{
    return hasUnsavedRecordingChanges() || m_summaryDraft != m_lastSavedSummaryDraft;
}

bool MacNotesDetailViewModel::isTitleDraftBlank() const
{
    return isBlank(m_titleDraft);
}

bool MacNotesDetailViewModel::isTranscriptDraftBlank() const
{
    return isBlank(m_transcriptDraft);
}

bool MacNotesDetailViewModel::isSummaryDraftBlank() const
{
    return isBlank(m_summaryDraft);
}

// True only until a summary has been seen once. A user who later clears the summary gets an empty
// draft, not the waiting state again.
bool MacNotesDetailViewModel::isAwaitingFirstSummary() const
{
    return !m_hasSummaryLoadedOnce && isSummaryDraftBlank();
}

// Brings the drafts in line with m_currentRecording and the session transcript. The first load
// overwrites everything and sets the initial texts that later decide whether a group was edited;
// later calls touch only the drafts without unsaved edits.
void MacNotesDetailViewModel::applyRecording(bool isInitialLoad)
{
    const QString title = m_currentRecording.title.value_or(QString());
    const QString summary = seededSummary(m_currentRecording);
    if (!m_hasSummaryLoadedOnce && !isBlank(summary)) {
        m_hasSummaryLoadedOnce = true;
    }
    // A blank session transcript does not hide the recording's own one, so a session that has
    // produced no words yet leaves the stored text on screen.
    const bool showsSession = m_sessionTranscript && !isBlank(*m_sessionTranscript);
    const QString transcript
        = showsSession ? *m_sessionTranscript : recordingTranscriptText(m_currentRecording).value_or(QString());
    m_isShowingSessionTranscript = showsSession;
    const QString notes = addedNoteText(m_currentRecording).value_or(QString());

    // An unsaved edit wins over the newer version; the saved value moves first, so the draft's change
    // finds the two equal and schedules nothing.
    const auto seed = [isInitialLoad](QString &draft, QString &lastSaved, QString &initial, const QString &value) {
        // With draft and saved text both "A", a new "B" replaces both. With draft "A2" and saved
        // "A", neither moves: the draft stays unsaved against "A", and the new value is passed
        // over in this call.
        if (!isInitialLoad && draft != lastSaved) {
            return false;
        }
        lastSaved = value;
        const bool changed = draft != value;
        draft = value;
        if (isInitialLoad) {
            initial = value;
        }
        return changed;
    };
    const bool titleChanged = seed(m_titleDraft, m_lastSavedTitleDraft, m_initialTitleDraft, title);
    const bool summaryChanged = seed(m_summaryDraft, m_lastSavedSummaryDraft, m_initialSummaryDraft, summary);
    const bool transcriptChanged
        = seed(m_transcriptDraft, m_lastSavedTranscriptDraft, m_initialTranscriptDraft, transcript);
    const bool notesChanged = seed(m_notesDraft, m_lastSavedNotesDraft, m_initialNotesDraft, notes);

    if (isInitialLoad) {
        m_summarySyncState = SummarySyncState::idle;
        m_hasEditedSummary = false;
        m_lastSummaryUpdatedAt.reset();
        m_recordingSyncState = SummarySyncState::idle;
        m_hasEditedRecording = false;
        m_lastRecordingUpdatedAt.reset();
    } else {
        // A seeded draft equals its saved value and has nothing to send: the group's state follows, and
        // a pause begun by the user's own change runs on untouched.
        if (summaryChanged) {
            // Must come before settling the state, which reads the edited flag set here. A seeded
            // text that differs from the initial one counts as edited too, so the group then shows
            // as updated, not idle.
            noteSummaryEdited();
            settleSummaryState();
        }
        if (titleChanged || transcriptChanged || notesChanged) {
            noteRecordingEdited();
            settleRecordingState();
        }
        if (m_summaryDraft == m_lastSavedSummaryDraft && m_hasEditedSummary) {
            m_summarySyncState = SummarySyncState::updated;
        }
        if (!hasUnsavedRecordingChanges() && m_hasEditedRecording) {
            m_recordingSyncState = SummarySyncState::updated;
        }
    }
    Q_EMIT changed();
}

// Takes the entry that matches by local id or by service id, since a note may be listed under a
// different local id. An equal content signature means there is nothing new, and the drafts and
// listeners are left alone.
void MacNotesDetailViewModel::applyNewerVersions(const QList<Recording> &recordings)
{
    // Two notes without a service id are not thereby the same note.
    const auto same = [this](const Recording &candidate) {
        return candidate.id == m_currentRecording.id
            || (candidate.recordingId && m_currentRecording.recordingId
                && *candidate.recordingId == *m_currentRecording.recordingId);
    };
    const auto entry = std::find_if(recordings.cbegin(), recordings.cend(), same);
    if (entry == recordings.cend() || entry->contentSignature() == m_currentRecording.contentSignature()) {
        return;
    }
    m_currentRecording = *entry;
    applyRecording(false);
}

void MacNotesDetailViewModel::applySession(const std::optional<QString> &sessionTranscript)
{
    // Session updates also arrive for other notes and for unchanged text. Comparing with the last
    // transcript keeps those from seeding again and from emitting changed().
    if (m_lastSessionTranscript == sessionTranscript) {
        return;
    }
    m_lastSessionTranscript = sessionTranscript;
    m_sessionTranscript = sessionTranscript;
    applyRecording(false);
}

void MacNotesDetailViewModel::setSummaryDraft(const QString &text)
{
    if (text == m_summaryDraft) {
        return;
    }
    m_summaryDraft = text;
    // The draft is handed to the store before the pause starts, so the text is already kept there
    // if the save comes late or fails.
    keepDraft(Field::summary);
    handleSummaryDraftChange();
    Q_EMIT changed();
}

void MacNotesDetailViewModel::setTitleDraft(const QString &text)
{
    if (text != m_titleDraft) {
        m_titleDraft = text;
        keepDraft(Field::title);
        handleRecordingDraftsChange();
        Q_EMIT changed();
    }
}

void MacNotesDetailViewModel::setTranscriptDraft(const QString &text)
{
    if (text != m_transcriptDraft) {
        m_transcriptDraft = text;
        keepDraft(Field::transcript);
        handleRecordingDraftsChange();
        Q_EMIT changed();
    }
}

void MacNotesDetailViewModel::setNotesDraft(const QString &text)
{
    if (text != m_notesDraft) {
        m_notesDraft = text;
        keepDraft(Field::note);
        handleRecordingDraftsChange();
        Q_EMIT changed();
    }
}

// Both flags are only ever raised here. Typing "ab" over "a" and then going back to "a" leaves the
// summary edited, so its state ends as updated and not idle.
void MacNotesDetailViewModel::noteSummaryEdited()
{
    if (!m_hasSummaryLoadedOnce && !isBlank(m_summaryDraft)) {
        m_hasSummaryLoadedOnce = true;
    }
    if (!m_hasEditedSummary && m_summaryDraft != m_initialSummaryDraft) {
        m_hasEditedSummary = true;
    }
}

void MacNotesDetailViewModel::noteRecordingEdited()
{
    if (!m_hasEditedRecording
        && (m_titleDraft != m_initialTitleDraft || m_transcriptDraft != m_initialTranscriptDraft
            || m_notesDraft != m_initialNotesDraft)) {
        m_hasEditedRecording = true;
    }
}

// Used when the texts moved without typing. It keeps a failed or updating state while something is
// unsent, whereas handleSummaryDraftChange() sets unsaved regardless of what was there.
void MacNotesDetailViewModel::settleSummaryState()
{
    m_summarySyncState
        = settledState(m_summarySyncState, m_summaryDraft != m_lastSavedSummaryDraft, m_hasEditedSummary);
}

void MacNotesDetailViewModel::settleRecordingState()
{
    m_recordingSyncState = settledState(m_recordingSyncState, hasUnsavedRecordingChanges(), m_hasEditedRecording);
}

void MacNotesDetailViewModel::handleSummaryDraftChange()
{
    noteSummaryEdited();
    if (m_summaryDraft != m_lastSavedSummaryDraft) {
        m_summarySyncState = SummarySyncState::unsaved;
    } else {
        m_summarySyncState = m_hasEditedSummary ? SummarySyncState::updated : SummarySyncState::idle;
    }
    // Each change drops the pause before it and starts a new one, so a run of keystrokes leads to
    // one save, saveDelay after the last of them. Going back to the saved text also starts a
    // pause, but scheduleSummarySave() then finds nothing to send.
    m_summaryPause.cancel();
    const QPointer<MacNotesDetailViewModel> self(this);
    m_summaryPause = TaskHandle([clock = m_dependencies.clock, self](CancellationToken token) {
        return pauseThen(clock, std::move(token), [self] {
            if (self) {
                self->scheduleSummarySave(false);
            }
        });
    });
}

void MacNotesDetailViewModel::handleRecordingDraftsChange()
{
    noteRecordingEdited();
    if (hasUnsavedRecordingChanges()) {
        m_recordingSyncState = SummarySyncState::unsaved;
    } else {
        m_recordingSyncState = m_hasEditedRecording ? SummarySyncState::updated : SummarySyncState::idle;
    }
    // One pause serves title, transcript and notes, so a change to any of them delays the save of
    // all three, and they go out together.
    m_recordingPause.cancel();
    const QPointer<MacNotesDetailViewModel> self(this);
    m_recordingPause = TaskHandle([clock = m_dependencies.clock, self](CancellationToken token) {
        return pauseThen(clock, std::move(token), [self] {
            if (self) {
                self->scheduleRecordingSave();
            }
        });
    });
}

bool MacNotesDetailViewModel::hasUnsavedRecordingChanges() const
{
    return m_titleDraft != m_lastSavedTitleDraft || m_transcriptDraft != m_lastSavedTranscriptDraft
        || m_notesDraft != m_lastSavedNotesDraft;
}

// Compares field and exact text, so changing one character of a refused text is enough for it to
// be sent again.
bool MacNotesDetailViewModel::isRefusedText(Field field, const QString &text) const
{
    const QList<PendingNoteEdit> refused = m_dependencies.pendingNoteEdits->refusedEdits(backendId(m_currentRecording));
    return std::any_of(refused.cbegin(), refused.cend(),
        [&](const PendingNoteEdit &edit) { return edit.field == field && edit.text == text; });
}

MacNotesDetailViewModel::RecordingFields MacNotesDetailViewModel::changedRecordingFields() const
{
    // Words the service refused for a note it no longer has are shown to be copied, not sent again:
    // a field goes out once the user has changed it since.
    RecordingFields fields;
    if (m_titleDraft != m_lastSavedTitleDraft && !isBlank(m_titleDraft) && !isRefusedText(Field::title, m_titleDraft)) {
        fields.title = m_titleDraft;
    }
    if (m_transcriptDraft != m_lastSavedTranscriptDraft && !isBlank(m_transcriptDraft)
        && !isRefusedText(Field::transcript, m_transcriptDraft)) {
        fields.transcript = m_transcriptDraft;
    }
    // Unlike title and transcript, the notes have no blank check: clearing them is a real change
    // and is sent as an empty text.
    if (m_notesDraft != m_lastSavedNotesDraft && !isRefusedText(Field::note, m_notesDraft)) {
        fields.note = m_notesDraft;
    }
    return fields;
}

// Builds what is sent for `content`, or nullopt when there is no team summary to update or the
// content is saved already, blank or refused. keepDraft(), the saves and the destructor all rely
// on it, so what is kept and what is sent follow the same rule.
std::optional<PendingNoteEdits::SummaryUpdate> MacNotesDetailViewModel::summaryUpdate(
    const QString &content, bool isResend) const
{
    const std::optional<AICreationResponse> creation = teamSummaryCreation(m_currentRecording);
    if (!creation || content == m_lastSavedSummaryDraft || isBlank(content) || isRefusedText(Field::summary, content)) {
        return std::nullopt;
    }
    PendingNoteEdits::SummaryUpdate update { creation->id, backendId(m_currentRecording), content, {}, std::nullopt };
    if (m_currentRecording.tags) {
        for (const Tag &tag : *m_currentRecording.tags) {
            update.tags.append(tag.name);
        }
    }
    // A resend carries the title only if it has an unsaved, non-blank change. With saved title
    // "Plan" and an untouched draft, a first save sends "Plan" and a resend sends no title.
    if (isResend) {
        update.isResend = true;
        if (m_titleDraft != m_lastSavedTitleDraft && !isBlank(m_titleDraft)) {
            update.title = m_titleDraft;
        }
        return update;
    }
    // A blank title would erase the note's title on the service: the saved one goes instead.
    if (!isBlank(m_titleDraft)) {
        update.title = m_titleDraft;
    } else if (!isBlank(m_lastSavedTitleDraft)) {
        update.title = m_lastSavedTitleDraft;
    }
    return update;
}

// Mirrors one draft into the store. A draft that differs from its saved text is kept; one that is
// back at its saved text is forgotten, so that an outdated edit is not sent later.
void MacNotesDetailViewModel::keepDraft(Field field)
{
    const QString id = backendId(m_currentRecording);
    std::optional<PendingNoteEdit> edit;
    // Only what a save would send is kept: never a blank title, transcript or summary. A title or
    // transcript cleared on the way to a new one is no text to save, so what was kept before it stays
    // until the service has it.
    switch (field) {
    case Field::title:
        // Returns instead of breaking, because a break would reach the forget() below and drop the
        // text kept earlier.
        if (isBlank(m_titleDraft)) {
            return;
        }
        if (m_titleDraft != m_lastSavedTitleDraft) {
            edit = PendingNoteEdit { id, field, m_titleDraft, std::nullopt };
        }
        break;
    case Field::transcript:
        if (isBlank(m_transcriptDraft)) {
            return;
        }
        if (m_transcriptDraft != m_lastSavedTranscriptDraft) {
            edit = PendingNoteEdit { id, field, m_transcriptDraft, std::nullopt };
        }
        break;
    case Field::note:
        if (m_notesDraft != m_lastSavedNotesDraft) {
            edit = PendingNoteEdit { id, field, m_notesDraft, std::nullopt };
        }
        break;
    case Field::summary:
        // The creation id is kept with the text, since the summary is saved against its creation
        // and not against the note alone.
        if (const std::optional<PendingNoteEdits::SummaryUpdate> update = summaryUpdate(m_summaryDraft)) {
            edit = PendingNoteEdit { id, field, m_summaryDraft, update->creationId };
        }
        break;
    }
    if (edit) {
        m_dependencies.pendingNoteEdits->keep(*edit);
    } else {
        m_dependencies.pendingNoteEdits->forget(id, field);
    }
}

// Puts texts left over from earlier into the drafts and sends the unsent ones again. It suspends
// while the store is read, so the user may have typed, or the model may be gone, by the time it
// goes on.
QCoro::Task<void> MacNotesDetailViewModel::showKeptEdits()
{
    const QPointer<MacNotesDetailViewModel> self(this);
    const auto edits = m_dependencies.pendingNoteEdits;
    auto reading = edits->keptEdits(backendId(m_currentRecording));
    const QList<PendingNoteEdit> kept = co_await std::move(reading);
    if (!self) {
        co_return;
    }
    // Refused for a note the service no longer has: shown to be copied, never sent again.
    const QList<PendingNoteEdit> refused = edits->refusedEdits(backendId(m_currentRecording));
    // Kept edits come first, and that order matters twice: an index from kept.size() on marks a
    // refused edit, and a kept text wins over a refused one for the same field. With saved "A",
    // kept "B" and refused "C", the draft becomes "B"; it then differs from "A", so "C" is
    // skipped.
    const QList<PendingNoteEdit> shown = kept + refused;
    bool recordingKept = false;
    bool summaryKept = false;
    bool summaryShown = false;
    bool refusedShown = false;
    for (qsizetype index = 0; index < shown.size(); ++index) {
        const PendingNoteEdit &edit = shown.at(index);
        QString *draft = nullptr;
        QString *lastSaved = nullptr;
        switch (edit.field) {
        case Field::title:
            draft = &m_titleDraft;
            lastSaved = &m_lastSavedTitleDraft;
            break;
        case Field::transcript:
            draft = &m_transcriptDraft;
            lastSaved = &m_lastSavedTranscriptDraft;
            break;
        case Field::note:
            draft = &m_notesDraft;
            lastSaved = &m_lastSavedNotesDraft;
            break;
        case Field::summary:
            draft = &m_summaryDraft;
            lastSaved = &m_lastSavedSummaryDraft;
            break;
        }
        // A draft typed into meanwhile is newer and kept in its place; a kept text the note already
        // holds is sent once more and then dropped.
        if (*draft != *lastSaved || edit.text == *lastSaved) {
            continue;
        }
        *draft = edit.text;
        summaryShown = summaryShown || edit.field == Field::summary;
        // Refused texts are noted apart from kept ones, since they must neither mark their group
        // as failed nor start a retry.
        if (index >= kept.size()) {
            refusedShown = true;
        } else {
            (edit.field == Field::summary ? summaryKept : recordingKept) = true;
        }
    }
    // Not saved before the screen was opened: the screen says so until the service has them.
    if (recordingKept) {
        // Set directly rather than through noteRecordingEdited(), so the group ends as updated
        // once the service has accepted the texts.
        m_hasEditedRecording = true;
        m_recordingSyncState = SummarySyncState::failed;
    }
    if (summaryShown) {
        // Covers refused summaries as well: any text now on screen ends the wait for a first
        // summary.
        m_hasSummaryLoadedOnce = m_hasSummaryLoadedOnce || !isBlank(m_summaryDraft);
    }
    if (summaryKept) {
        m_hasEditedSummary = true;
        m_summarySyncState = SummarySyncState::failed;
    }
    if (recordingKept || summaryKept || refusedShown) {
        Q_EMIT changed();
    }
    // retryFailedSaves() picks groups by their failed state, so this has to follow the lines above
    // that set it.
    if (recordingKept || summaryKept) {
        retryFailedSaves();
    }
}

// Moves only the saved text, never the draft. If "B" is accepted while the draft already says
// "B2", the group still has something to send, and settling keeps an updating or failed state as
// it is.
void MacNotesDetailViewModel::applyAcceptedEdit(const PendingNoteEdit &edit)
{
    if (edit.noteId != backendId(m_currentRecording)) {
        return;
    }
    // The service holds this text now, whoever sent it; a group with nothing left to send is saved.
    switch (edit.field) {
    case Field::title:
        m_lastSavedTitleDraft = edit.text;
        break;
    case Field::transcript:
        m_lastSavedTranscriptDraft = edit.text;
        break;
    case Field::note:
        m_lastSavedNotesDraft = edit.text;
        break;
    case Field::summary:
        m_lastSavedSummaryDraft = edit.text;
        break;
    }
    if (edit.field == Field::summary) {
        settleSummaryState();
    } else {
        settleRecordingState();
    }
    Q_EMIT changed();
}

// Each group is judged by its own state, so a failed summary does not send the other fields again.
// The summary goes out as a resend, which limits the title sent with it.
void MacNotesDetailViewModel::retryFailedSaves()
{
    if (m_recordingSyncState == SummarySyncState::failed) {
        scheduleRecordingSave();
    }
    if (m_summarySyncState == SummarySyncState::failed) {
        scheduleSummarySave(true);
    }
}

void MacNotesDetailViewModel::scheduleSummarySave(bool isResend)
{
    if (m_summaryDraft == m_lastSavedSummaryDraft) {
        return;
    }
    // Only one summary save is tracked at a time. The new one takes a copy of the draft as it is
    // now, so typing during the send does not change what is being sent.
    m_summarySaveTask.cancel();
    // The handle starts the save at once, while the model is certainly there.
    m_summarySaveTask = TaskHandle([this, content = m_summaryDraft, isResend](CancellationToken token) {
        return saveSummary(content, isResend, std::move(token));
    });
}

void MacNotesDetailViewModel::scheduleRecordingSave()
{
    if (!hasUnsavedRecordingChanges()) {
        return;
    }
    m_recordingSaveTask.cancel();
    // The fields are collected when the save is scheduled, and the same set later decides which
    // saved texts move. An empty set, for instance when only a blank title differs, ends in
    // saveRecording() without a state change.
    m_recordingSaveTask = TaskHandle([this, fields = changedRecordingFields()](
                                         CancellationToken token) { return saveRecording(fields, std::move(token)); });
}

// Reads the model freely up to the first co_await. After that it may have been destroyed, so every
// path checks `self` before touching a member, the catch blocks included.
QCoro::Task<void> MacNotesDetailViewModel::saveSummary(QString content, bool isResend, CancellationToken token)
{
    std::optional<PendingNoteEdits::SummaryUpdate> update = summaryUpdate(content, isResend);
    if (!update) {
        co_return;
    }
    const QPointer<MacNotesDetailViewModel> self(this);
    m_summarySyncState = SummarySyncState::updating;
    Q_EMIT changed();
    // A local share keeps the store alive during the send, even if the model and its dependencies
    // go away meanwhile.
    const auto edits = m_dependencies.pendingNoteEdits;
    try {
        auto saving = edits->saveSummary(std::move(*update), token);
        co_await std::move(saving);
        // A cancel can arrive while the send still completes. Throwing here leads to the cancelled
        // branch, so a superseded save does not move the saved text itself.
        token.throwIfCancelled();
        if (!self) {
            co_return;
        }
        // The text that was sent becomes the saved one, not the current draft. If "one" was sent
        // and the draft has since become "one two", the comparison below gives unsaved.
        m_lastSavedSummaryDraft = content;
        m_lastSummaryUpdatedAt = now();
        m_summarySyncState
            = m_summaryDraft == m_lastSavedSummaryDraft ? SummarySyncState::updated : SummarySyncState::unsaved;
    } catch (const CancelledError &) {
        if (!self) {
            co_return;
        }
        m_summarySyncState
            = m_summaryDraft == m_lastSavedSummaryDraft ? SummarySyncState::idle : SummarySyncState::unsaved;
    } catch (const std::exception &) {
        if (!self) {
            co_return;
        }
        // The failure shows in the state; the kept summary is sent again on its own.
        m_summarySyncState = SummarySyncState::failed;
    }
    Q_EMIT changed();
}

// Saves title, transcript and notes in one request and takes over the recording that comes back.
// The drafts are not seeded from it, so words typed during the send stay.
QCoro::Task<void> MacNotesDetailViewModel::saveRecording(RecordingFields fields, CancellationToken token)
{
    if (fields.isEmpty()) {
        co_return;
    }
    const QPointer<MacNotesDetailViewModel> self(this);
    m_recordingSyncState = SummarySyncState::updating;
    Q_EMIT changed();
    const auto edits = m_dependencies.pendingNoteEdits;
    try {
        auto saving = edits->saveRecordingFields(backendId(m_currentRecording), fields);
        Recording updated = co_await std::move(saving);
        token.throwIfCancelled();
        if (!self) {
            co_return;
        }
        m_currentRecording = std::move(updated);
        // Only the fields that were sent count as saved. A title cleared by the user was left out
        // of the request, so it still differs from its saved text and the group ends as unsaved.
        if (fields.title) {
            m_lastSavedTitleDraft = *fields.title;
        }
        if (fields.transcript) {
            m_lastSavedTranscriptDraft = *fields.transcript;
        }
        if (fields.note) {
            m_lastSavedNotesDraft = *fields.note;
        }
        m_lastRecordingUpdatedAt = now();
        m_recordingSyncState = hasUnsavedRecordingChanges() ? SummarySyncState::unsaved : SummarySyncState::updated;
    } catch (const CancelledError &) {
        if (!self) {
            co_return;
        }
        m_recordingSyncState = hasUnsavedRecordingChanges() ? SummarySyncState::unsaved : SummarySyncState::idle;
    } catch (const std::exception &) {
        if (!self) {
            co_return;
        }
        // The failure shows in the state; the kept fields are sent again on their own.
        m_recordingSyncState = SummarySyncState::failed;
    }
    Q_EMIT changed();
}

} // namespace kestrelune
