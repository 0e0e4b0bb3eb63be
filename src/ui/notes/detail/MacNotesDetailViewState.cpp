/*
 * Holds the note screen's view state and decides when it changes. Events from the note's view
 * model, the recorder, the active session and the window update cached values such as the session
 * flags, the summary stage and the selected tab. The facts for drawing are then gathered from
 * those caches and the view models. Session flags have to be synced before the tabs are checked,
 * because the available tabs are worked out from the facts. Most handlers end in a refresh, which
 * does the drawing.
 */
#include "ui/notes/detail/MacNotesDetailView.h"

#include "accounts/AuthViewModel.h"
#include "notes/AICreationViewModel.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordingsession/RecordingViewModel.h"
#include "ui/askai/AskAIContainerView.h"

#include <utility>

namespace kestrelune {

using notesdetail::Facts;

// The store is asked by the note's id, not its recordingId, which can be absent.
std::optional<ActiveRecordingSession> MacNotesDetailView::sessionOfCurrentNote() const
{
    if (!m_dependencies.activeRecordingSessionStore) {
        return std::nullopt;
    }
    return m_dependencies.activeRecordingSessionStore->session(m_viewModel->currentRecording().id);
}

Facts MacNotesDetailView::facts() const
{
    Facts facts;
    facts.recording = m_viewModel->currentRecording();
    facts.titleDraft = m_viewModel->titleDraft();
    facts.summaryDraft = m_viewModel->summaryDraft();
    facts.transcriptDraft = m_viewModel->transcriptDraft();
    facts.notesDraft = m_viewModel->notesDraft();
    facts.hasSummaryLoadedOnce = m_viewModel->hasSummaryLoadedOnce();
    facts.isGoneFromService = m_viewModel->isGoneFromService();
    // The session comes from the cached flags, not from the store, so it is as fresh as the last
    // sync or applied session. Dependencies that are absent leave their fields at the defaults.
    facts.session = m_session;
    if (const RecordingViewModel *recorder = m_dependencies.recordingViewModel) {
        facts.recorderNotes = recorder->notes();
        facts.activeRecordingId = recorder->activeRecordingId();
        facts.recordingState = recorder->recordingState();
    }
    if (const AICreationViewModel *creation = m_dependencies.aiCreationViewModel) {
        facts.creation = creation->progress();
    }
    if (const AuthViewModel *auth = m_dependencies.authViewModel) {
        facts.hasCurrentUser = auth->currentUser().has_value();
    }
    return facts;
}

QList<MacNotesDetailView::NotesTab> MacNotesDetailView::availableNotesTabs() const
{
    return notesdetail::availableNotesTabs(facts());
}

void MacNotesDetailView::selectTab(NotesTab tab)
{
    if (tab == m_selectedTab) {
        return;
    }
    m_selectedTab = tab;
    refresh();
}

// Keeps the user's tab as long as it is still offered. It changes the selection without redrawing;
// the refresh is left to the caller.
void MacNotesDetailView::ensureSelectedTabAvailable()
{
    const QList<NotesTab> tabs = availableNotesTabs();
    if (tabs.contains(m_selectedTab)) {
        return;
    }
    selectFirstAvailableTab();
}

void MacNotesDetailView::selectFirstAvailableTab()
{
    const QList<NotesTab> tabs = availableNotesTabs();
    // With no tab available the selection still needs a value, so the preferred tab for the note
    // is taken.
    m_selectedTab
        = tabs.isEmpty() ? notesdetail::preferredNotesTab(m_viewModel->currentRecording(), false) : tabs.constFirst();
}

void MacNotesDetailView::syncSessionFlags()
{
    m_session = notesdetail::SessionFlags::of(sessionOfCurrentNote());
}

void MacNotesDetailView::syncActiveSummaryStage()
{
    const std::optional<ActiveRecordingSession> session = sessionOfCurrentNote();
    if (session && session->summaryStage) {
        m_activeSummaryStage = session->summaryStage;
    } else if (!m_viewModel->isSummaryPending()) {
        m_activeSummaryStage.reset();
    }
}

// Works from the session it is given instead of asking the store, with the same rule for the stage
// as syncActiveSummaryStage().
void MacNotesDetailView::applyActiveSession(const std::optional<ActiveRecordingSession> &session)
{
    m_session = notesdetail::SessionFlags::of(session);
    if (session && session->summaryStage) {
        m_activeSummaryStage = session->summaryStage;
    } else if (!m_viewModel->isSummaryPending()) {
        m_activeSummaryStage.reset();
    }
    ensureSelectedTabAvailable();
}

void MacNotesDetailView::viewModelChanged()
{
    const Recording &note = m_viewModel->currentRecording();
    // A different recordingId means the chat, the sharing state and the session flags belong to
    // another recording, so all are renewed before the tabs are looked at.
    if (note.recordingId != m_lastRecordingId) {
        m_lastRecordingId = note.recordingId;
        m_askAIContainer->setRecordingId(note.recordingId);
        m_shareController->reset(m_shareViewModel);
        syncSessionFlags();
        restartShareTask();
    }
    const QString signature = note.contentSignature();
    if (signature != m_lastSignature) {
        m_lastSignature = signature;
        // New content makes earlier edits moot: an empty title is not reported as an error until
        // the user edits it again.
        m_hasEditedTitle = false;
        m_hasEditedTranscript = false;
        syncSessionFlags();
        ensureSelectedTabAvailable();
    }
    if (note.recording_type != m_lastRecordingType) {
        m_lastRecordingType = note.recording_type;
        ensureSelectedTabAvailable();
    }
    // Typing notes can change which tabs are available, and the content signature is not relied on
    // to show that.
    if (m_viewModel->notesDraft() != m_lastNotesDraft) {
        m_lastNotesDraft = m_viewModel->notesDraft();
        ensureSelectedTabAvailable();
    }
    refresh();
}

// The session flags are deliberately left unsynced here: a flag that still says active while the
// recorder is idle is how the end of this note's recording is noticed.
void MacNotesDetailView::recordingStateChanged()
{
    const RecordingViewModel *recorder = m_dependencies.recordingViewModel;
    if (recorder != nullptr) {
        m_askAIContainer->setRecordAction([this] { handleRecordAction(); },
            recorder->recordingState() == RecordingViewState::stopping,
            recorder->recordingState() != RecordingViewState::idle);
    }
    ensureSelectedTabAvailable();
    // The recording of this note has just ended: its first pane replaces the notes typed meanwhile.
    if (m_session.hasActiveSession && recorder != nullptr && recorder->recordingState() == RecordingViewState::idle) {
        selectFirstAvailableTab();
    }
    refresh();
}

void MacNotesDetailView::restartShareTask()
{
    // The task gets its own copy of the note, as the view model may have moved on before it runs.
    // An earlier load is cancelled first, and the QPointer covers a share view model that is gone
    // by then.
    const Recording note = m_viewModel->currentRecording();
    m_shareTaskId = note.recordingId.value_or(note.id);
    m_shareTask.cancel();
    m_shareTask = TaskHandle([model = QPointer(m_shareViewModel), note](CancellationToken) -> QCoro::Task<void> {
        if (model) {
            co_await model->load(note, true);
        }
    });
}

void MacNotesDetailView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The set-up below runs on the first show only; later shows keep the tab the user had chosen.
    if (std::exchange(m_hasAppeared, true)) {
        return;
    }
    syncActiveSummaryStage();
    syncSessionFlags();
    ensureSelectedTabAvailable();
    // A note being recorded opens on its notes.
    if (facts().isRecordingCurrentNote() && availableNotesTabs().contains(NotesTab::notes)) {
        m_selectedTab = NotesTab::notes;
    }
    restartShareTask();
    refresh();
    // Set after the first refresh, so the opening state appears without motion and later changes
    // are animated.
    m_animatesChanges = true;
}

void MacNotesDetailView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Unlike the set-up in showEvent(), this happens on each hide.
    m_shareController->reset(m_shareViewModel);
}

void MacNotesDetailView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        refresh();
    }
}

} // namespace kestrelune
