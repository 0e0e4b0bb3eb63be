/*
 * Runs what the user can do to an opened note: build the actions menu, answer Escape, continue
 * processing, regenerate parts, switch the type and delete. A menu choice goes through one
 * dispatcher to a request method, which checks its own conditions and then starts a detached
 * coroutine, so the main thread never waits for the service. These coroutines hold the screen
 * through a QPointer and test it after each await before touching its state. Flags that block a
 * second request are set before the work starts.
 */
#include "ui/notes/detail/MacNotesDetailView.h"

#include "foundation/AppLogger.h"
#include "notes/AICreationViewModel.h"
#include "notes/NavigationCoordinator.h"
#include "platform/Error.h"
#include "recordings/RecordingsRepository.h"
#include "ui/SemanticColors.h"
#include "ui/SymbolImage.h"
#include "ui/ToastViewModel.h"
#include "ui/WarningAlert.h"

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

using namespace Qt::Literals::StringLiterals;

namespace kestrelune {

using notesdetail::Facts;
using notesdetail::RegenerationKind;

// Builds a new menu on each call from the facts of that moment, so an open menu does not follow
// later changes. The menu deletes itself on closing; a caller must not keep the pointer past that.
QMenu *MacNotesDetailView::makeActionsMenu()
{
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const SemanticColors colors = SemanticColors::of(*this);
    const qreal ratio = devicePixelRatioF();
    using Action = notesdetail::ActionEntry::Action;
    // Captures only the screen and is copied into each entry's handler, because this local is gone
    // by the time the user picks something. The screen is also the context object of those
    // connections, so destroying it disconnects them.
    const auto run = [this](Action action) {
        switch (action) {
        case Action::regenerateTitle:
            requestRegeneration(RegenerationKind::title);
            break;
        case Action::regenerateSummary:
            requestRegeneration(RegenerationKind::summary);
            break;
        case Action::regenerateTranscript:
            requestRegeneration(RegenerationKind::transcript);
            break;
        case Action::toggleRecordingType:
            requestRecordingTypeToggle();
            break;
        case Action::remove:
            requestDeleteRecording();
            break;
        // This value marks the submenu built below, whose title has no operation of its own; the
        // case keeps the switch complete.
        case Action::fix:
            break;
        }
    };
    for (const notesdetail::ActionEntry &entry : notesdetail::actionMenuEntries(facts(), m_isDeletingRecording)) {
        const QIcon icon = menuIcon(entry.symbol, entry.isDestructive ? colors.red : colors.label, ratio);
        // Children are read one level deep: a child's action goes to the same dispatcher, and its
        // own children would not be shown.
        if (entry.action == Action::fix) {
            QMenu *fix = menu->addMenu(icon, entry.title);
            fix->setEnabled(entry.isEnabled);
            for (const notesdetail::ActionEntry &child : entry.children) {
                QAction *action = fix->addAction(child.title, this, [run, which = child.action] { run(which); });
                action->setEnabled(child.isEnabled);
            }
            continue;
        }
        QAction *action = menu->addAction(icon, entry.title, this, [run, which = entry.action] { run(which); });
        action->setEnabled(entry.isEnabled);
    }
    return menu;
}

// Each Escape closes one layer, the innermost first. With a popup open from the share popover, the
// first press closes the popup, the second the popover, and the third leaves the note.
void MacNotesDetailView::handleCancelAction()
{
    // A popover of the share panel is a window of its own under this screen: Escape closes it first.
    for (QWidget *popup = QApplication::activePopupWidget(), *owner = popup; owner != nullptr;
         owner = owner->parentWidget()) {
        // The walk goes up the parents from the popup, so one that belongs to another window never
        // reaches this screen and is left open. Without an active popup the loop does not run.
        if (owner == this) {
            popup->close();
            return;
        }
    }
    if (m_isShowingSharePopover) {
        setShowingSharePopover(false);
        return;
    }
    leaveNote();
}

void MacNotesDetailView::leaveNote()
{
    if (m_dependencies.navigationCoordinator) {
        m_dependencies.navigationCoordinator->setPath({});
    }
}

// Shows the processing state at once, before the service has answered, and takes it back if the
// request fails. The flag tested first is the one set below, so a second call during processing
// does nothing.
void MacNotesDetailView::startProcessing()
{
    if (m_session.hasIncompleteProcessingSession || !m_dependencies.recordingsRepository) {
        return;
    }
    m_session.hasIncompleteProcessingSession = true;
    m_session.isContinuedProcessingSession = true;
    ensureSelectedTabAvailable();
    // Set after the availability check, which may move the selection itself, so that the summary
    // tab is the one shown.
    m_selectedTab = NotesTab::summary;
    m_activeSummaryStage = ActiveRecordingSummaryStage::transcribing;
    refresh();
    // The lambda captures nothing on purpose: parameters are copied into the coroutine's frame,
    // while captures would die with the temporary lambda at the first suspension.
    startDetached([](QPointer<MacNotesDetailView> self, std::shared_ptr<RecordingsRepository> repository,
                      Recording note) -> QCoro::Task<void> {
        repository->trackContinuedProcessing(note);
        try {
            co_await repository->continueProcessing(note);
        } catch (...) {
            // The store restores the note and drops the session; the screen shows the prompt again.
            if (self && self->m_dependencies.appLogger) {
                self->m_dependencies.appLogger->log(u"Failed to continue processing"_s, AppLogCategory::recording,
                    AppLogLevel::error,
                    { { u"recordingId"_s, note.id }, { u"error"_s, describeError(std::current_exception()) } });
            }
            // Takes back both flags and the stage, which also lets startProcessing() run again.
            // After a success nothing is reset here.
            if (self) {
                self->m_session.hasIncompleteProcessingSession = false;
                self->m_session.isContinuedProcessingSession = false;
                self->m_activeSummaryStage.reset();
                self->ensureSelectedTabAvailable();
                self->refresh();
            }
        }
    }(QPointer(this), m_dependencies.recordingsRepository, m_viewModel->currentRecording()));
}

// Works on a copy of the current note and returns without waiting for the result. Without a
// creation model it does nothing.
void MacNotesDetailView::requestRegeneration(RegenerationKind kind)
{
    AICreationViewModel *creation = m_dependencies.aiCreationViewModel;
    if (creation == nullptr) {
        return;
    }
    const Recording note = m_viewModel->currentRecording();
    switch (kind) {
    case RegenerationKind::title:
        startDetached(creation->regenerateTitle(note));
        break;
    case RegenerationKind::summary:
        startDetached(creation->regenerateSummary(note));
        break;
    case RegenerationKind::transcript:
        startDetached(creation->regenerateTranscript(note));
        break;
    // The actions menu calls the toggle directly; a caller that passes this kind here gets the
    // same checks.
    case RegenerationKind::recordingType:
        requestRecordingTypeToggle();
        break;
    }
}

// Checks the conditions again at the moment of the request, as a menu entry may have been built
// under older facts. The same snapshot supplies both the checks and the note that is sent.
void MacNotesDetailView::requestRecordingTypeToggle()
{
    const Facts current = facts();
    AICreationViewModel *creation = m_dependencies.aiCreationViewModel;
    if (creation == nullptr || !notesdetail::canToggleRecordingType(current) || current.isRecordingCurrentNote()
        || m_session.hasIncompleteProcessingSession) {
        return;
    }
    startDetached([](QPointer<MacNotesDetailView> self, QPointer<AICreationViewModel> creation,
                      Recording note) -> QCoro::Task<void> {
        auto toggling = creation->toggleRecordingType(std::move(note));
        const std::optional<Recording> updated = co_await std::move(toggling);
        // An empty result leaves the note and the tabs as they were.
        if (!self || !updated) {
            co_return;
        }
        // The updated note goes in before the tab check and the redraw, which follow from it.
        self->m_viewModel->setCurrentRecording(*updated);
        self->ensureSelectedTabAvailable();
        self->refresh();
    }(QPointer(this), QPointer(creation), current.recording));
}

// Only asks; the deletion starts from the confirming button. Nothing happens while a deletion
// runs, while the alert still exists, or when the rules forbid deleting this note.
void MacNotesDetailView::requestDeleteRecording()
{
    if (m_isDeletingRecording || !notesdetail::canDeleteRecording(facts()) || m_deleteConfirmation != nullptr) {
        return;
    }
    QMessageBox *alert = makeWarningAlert(this, u"Delete note?"_s, u"Are you sure you want to delete this note?"_s);
    QPushButton *remove = addConfirmationButtons(*alert, u"Delete"_s);
    connect(remove, &QPushButton::clicked, this, &MacNotesDetailView::confirmDeleteRecording);
    m_deleteConfirmation = alert;
    // open() returns at once, so the answer arrives through the connection made above, not as a
    // return value.
    alert->open();
}

// Leaves the note first and deletes in the background, so the user does not wait for the service.
// A failure does not bring the screen back.
void MacNotesDetailView::confirmDeleteRecording()
{
    if (m_isDeletingRecording || !m_dependencies.recordingsRepository) {
        return;
    }
    m_isDeletingRecording = true;
    const QString id = notesdetail::backendRecordingId(m_viewModel->currentRecording());
    leaveNote();
    // The screen is gone by the time the service answers: the task holds what it needs itself.
    startDetached(
        [](QPointer<MacNotesDetailView> self, std::shared_ptr<RecordingsRepository> repository,
            QPointer<ToastViewModel> toasts, std::shared_ptr<AppLogger> logger, QString id) -> QCoro::Task<void> {
            try {
                co_await repository->deleteRecording(id);
            } catch (...) {
                // The user has left the note already: a notice says it is still there.
                const QString description = describeError(std::current_exception());
                if (logger) {
                    logger->log(u"Failed to delete recording"_s, AppLogCategory::recording, AppLogLevel::error,
                        { { u"recordingId"_s, id }, { u"error"_s, description } });
                }
                // The notice goes through the toast model, not this screen, so it can appear after
                // the screen is destroyed.
                if (toasts) {
                    toasts->showTopFailureToast(u"Couldn’t delete note"_s, description, failureToastDuration);
                }
            }
            // Reached after success and failure alike, since the handler above swallows the
            // exception; a screen that still exists can then ask for a deletion again.
            if (self) {
                self->m_isDeletingRecording = false;
            }
        }(QPointer(this), m_dependencies.recordingsRepository, m_dependencies.toastViewModel, m_dependencies.appLogger,
                                                                                                id));
}

} // namespace kestrelune
