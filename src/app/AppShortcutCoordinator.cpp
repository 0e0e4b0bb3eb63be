/*
 * Turns global shortcuts into calls on the recording and on dictation. `startShortcuts` creates a
 * controller that calls back in two ways: it asks whether Escape would stop anything, and it hands
 * over each action, which `handleAction` passes on. Changes in dictation activity flow the other
 * way, to the controller while one exists. The recording and dictation objects are held through
 * guarded pointers, which turn null when those objects are destroyed.
 */
#include "app/AppShortcutCoordinator.h"

#include "accounts/AuthViewModel.h"
#include "app/WindowHelpers.h"
#include "dictation/DictationManager.h"
#include "dictation/DictationsRepository.h"
#include "foundation/AppLogger.h"
#include "foundation/Cancellation.h"
#include "recordingsession/RecordingViewModel.h"
#include "ui/WarningAlert.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace kestrelune {

// Blocks in a nested event loop until the user answers. Closing the dialog in any way other than
// the confirming button counts as no.
bool presentCancelRecordingConfirmation()
{
    bringApplicationForward();
    QMessageBox alert(QMessageBox::Warning, QString(), u"Are you sure you want to cancel this recording?"_s,
        QMessageBox::NoButton, firstNormalLevelWindow());
    QPushButton *cancel = addConfirmationButtons(alert, u"Yes, cancel"_s, u"No, continue"_s);
    styleAlert(alert);
    alert.exec();
    return alert.clickedButton() == cancel;
}

AppShortcutCoordinator::AppShortcutCoordinator(AuthViewModel &authViewModel, RecordingViewModel &recordingViewModel,
    DictationManager &dictationManager, Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_authViewModel(authViewModel)
    , m_recordingViewModel(&recordingViewModel)
    , m_dictationManager(&dictationManager)
    , m_dependencies(std::move(dependencies))
{
    // Escape is grabbed only while it would stop something.
    const auto activityChanged = [this] {
        if (m_shortcutController) {
            m_shortcutController->dictationActivityChanged();
        }
    };
    connect(&dictationManager, &DictationManager::stateChanged, this, activityChanged);
    connect(&dictationManager, &DictationManager::sessionActiveChanged, this, activityChanged);
}

// The controller's callbacks hold a bare `this`, so it is stopped while all members still exist.
AppShortcutCoordinator::~AppShortcutCoordinator()
{
    stopShortcuts();
}

void AppShortcutCoordinator::startShortcuts()
{
    if (m_shortcutController) {
        return;
    }
    // Stored in the member before it starts, so that a dictation change during `start()` already
    // reaches it.
    m_shortcutController = std::make_unique<AppShortcutController>(
        m_dependencies.controller, [this] { return shouldStopDictationWithEscape(); },
        [this](const AppShortcutController::Action &action) { handleAction(action); },
        m_dependencies.controllerOptions);
    m_shortcutController->start();
}

void AppShortcutCoordinator::stopShortcuts()
{
    if (m_shortcutController) {
        m_shortcutController->stop();
        m_shortcutController.reset();
    }
}

// An active session is enough whatever the state, and so is listening or finalizing without one.
bool AppShortcutCoordinator::shouldStopDictationWithEscape() const
{
    if (!m_dictationManager) {
        return false;
    }
    const DictationManager::State state = m_dictationManager->state();
    return m_dictationManager->isSessionActive() || state == DictationManager::State::listening
        || state == DictationManager::State::finalizing;
}

void AppShortcutCoordinator::handleAction(const AppShortcutController::Action &action)
{
    using Kind = AppShortcutController::Action::Kind;
    // Both objects are required even for an action that uses only one of them; the helpers called
    // below rely on this check and dereference without their own.
    if (!m_dictationManager || !m_recordingViewModel) {
        return;
    }
    switch (action.kind) {
    case Kind::pushToTalkBegan:
        m_dictationManager->handlePushToTalkKeyDown(action.flag);
        break;
    case Kind::pushToTalkEnded:
        m_dictationManager->handlePushToTalkKeyUp(action.flag);
        break;
    case Kind::startStopRecording:
        startOrStopRecording();
        break;
    case Kind::cancelRecording:
        confirmCancelRecording();
        break;
    case Kind::handsFreeDictation:
        m_dictationManager->toggleHandsFreeDictation();
        break;
    case Kind::pushToTalkPromotedToHandsFree:
        m_dictationManager->handlePushToTalkPromotedToHandsFree();
        break;
    case Kind::stopDictation:
        m_dictationManager->stopDictation();
        break;
    case Kind::pasteLastDictatedText:
        pasteLastDictatedText();
        break;
    }
}

// The user is read at each press, not remembered from when the shortcuts started.
void AppShortcutCoordinator::startOrStopRecording()
{
    m_recordingViewModel->startOrStopRecording(m_authViewModel.currentUser());
}

void AppShortcutCoordinator::confirmCancelRecording()
{
    const RecordingViewState state = m_recordingViewModel->recordingState();
    // In any other state the shortcut does nothing, and no question appears.
    if (state != RecordingViewState::recording && state != RecordingViewState::paused) {
        return;
    }
    // The comparison is strict: a duration of 20.0 is cancelled at once, 20.5 asks first.
    if (m_recordingViewModel->recordingDuration() > cancelConfirmationThreshold) {
        // The guard lives on the stack, so it can still be read if the coordinator is destroyed
        // during the question. It is tested before `m_recordingViewModel`, which is a member and
        // would be gone too.
        const QPointer<AppShortcutCoordinator> self(this);
        const bool confirmed = m_dependencies.confirmCancelRecording();
        // The question runs an event loop of its own, in which anything may have happened.
        if (!confirmed || !self || !m_recordingViewModel) {
            return;
        }
    }
    // The cancellation runs on by itself; the shortcut handler does not wait for its result.
    startDetached(m_recordingViewModel->cancelRecording());
}

void AppShortcutCoordinator::pasteLastDictatedText()
{
    // A missing repository and one without any text both end in no text; the log entry tells them
    // apart and adds the number of dictations, 0 when there is no repository.
    const std::shared_ptr<DictationsRepository> &repository = m_dictationManager->dictationsRepository();
    const std::optional<QString> text = repository ? repository->latestDictationText() : std::nullopt;
    if (!text) {
        // The shortcut does nothing visible then: the log says why.
        m_dependencies.controller.appLogger->log(u"Nothing to paste as the last dictated text"_s,
            AppLogCategory::dictation, AppLogLevel::info,
            { { u"reason"_s, repository ? u"noDictationWithText"_s : u"noDictationHistory"_s },
                { u"dictations"_s, QString::number(repository ? repository->dictations().size() : qsizetype(0)) } });
        return;
    }
    // The target is set before the paste, to the application in front at this moment, since no
    // dictation has just started that could have set it.
    m_dictationManager->setTargetAppAtStart(m_dependencies.frontmostApplication());
    // The added space separates the text from whatever is typed or pasted next: "hello" goes out
    // as "hello ".
    m_dictationManager->pasteText(*text + u' ');
}

} // namespace kestrelune
