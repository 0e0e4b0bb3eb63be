/*
 * Works out how a note's sharing is shown and runs the copying of its link, with a status that
 * goes from idle, through loading when the link is not ready, to success and back. Each copy runs
 * as a detached coroutine under its own request id, and the active id decides whose result is
 * published. A newer copy or a reset changes that id, so an older run ends without touching the
 * status. After a success a delayed task returns the status to idle.
 */
#include "notes/MacNotesDetailShareController.h"

#include "foundation/MonotonicClock.h"
#include "notes/MacShareMenuViewModel.h"

namespace kestrelune {
namespace {

QCoro::Task<void> resetAfter(std::shared_ptr<MonotonicClock> clock, QPointer<MacNotesDetailShareController> self,
    QUuid requestId, CancellationToken token, std::function<void()> apply)
{
    co_await clock->sleep(MacNotesDetailShareController::successDuration, token);
    // The controller may be gone after the sleep, or a newer copy may own the status; either way
    // this reset must not apply.
    if (self && self->activeCopyRequestId() == requestId) {
        apply();
    }
}

} // namespace

bool isShared(MacNotesDetailShareDisplayState state)
{
    return state == MacNotesDetailShareDisplayState::public_ || state == MacNotesDetailShareDisplayState::publicShared
        || state == MacNotesDetailShareDisplayState::privateShared;
}

MacNotesDetailShareDisplayState shareDisplayState(const MacShareMenuViewModel &shareModel, const Recording &recording)
{
    using State = MacNotesDetailShareDisplayState;
    // Without the shared users a public note cannot be told from one also shared with people, so
    // the state stays unknown even when the public part is known.
    if (!shareModel.hasLoadedSharedUsers()) {
        return State::unknown;
    }
    // Until the public state has loaded, the recording's own flag stands in: published with no
    // shared users gives public_, with one user publicShared.
    const bool isPublic
        = shareModel.hasLoadedPublicShareState() ? shareModel.isEveryoneAccessEffective() : recording.isPublished;
    const bool isInvited = !shareModel.sharedUsers().isEmpty();
    if (isPublic) {
        return isInvited ? State::publicShared : State::public_;
    }
    return isInvited ? State::privateShared : State::private_;
}

MacNotesDetailShareController::MacNotesDetailShareController(std::shared_ptr<MonotonicClock> clock, QObject *parent)
    : QObject(parent)
    , m_clock(std::move(clock))
{
}

// A pending reset is left to run: it finds the controller gone and does nothing.
MacNotesDetailShareController::~MacNotesDetailShareController() = default;

void MacNotesDetailShareController::setLinkStatus(MacNotesDetailShareLinkStatus status)
{
    if (m_linkStatus != status) {
        m_linkStatus = status;
        Q_EMIT linkStatusChanged();
    }
}

void MacNotesDetailShareController::setShareErrorMessage(const std::optional<QString> &message)
{
    if (m_shareErrorMessage != message) {
        m_shareErrorMessage = message;
        Q_EMIT shareErrorMessageChanged();
    }
}

void MacNotesDetailShareController::copyPublicLink(const Recording &recording, MacShareMenuViewModel &shareModel,
    MacNotesDetailShareDisplayState displayState, bool isEnabled, std::function<void()> onCopied)
{
    if (!isEnabled || m_linkStatus == MacNotesDetailShareLinkStatus::loading) {
        return;
    }
    // The reset of an earlier success must not cut short the status of this copy.
    if (m_linkResetTask) {
        m_linkResetTask->cancel();
        m_linkResetTask.reset();
    }
    const QUuid requestId = QUuid::createUuid();
    m_activeCopyRequestId = requestId;
    setShareErrorMessage(std::nullopt);
    // When the link is ready the status stays as it is, so a further click is accepted and
    // replaces this request; while loading, clicks are ignored.
    if (!shareModel.canCopyLink()) {
        setLinkStatus(MacNotesDetailShareLinkStatus::loading);
    }
    const bool usesPrivateLink = displayState == MacNotesDetailShareDisplayState::privateShared;
    startDetached(runCopy(this, &shareModel, recording, usesPrivateLink, requestId, std::move(onCopied)));
}

QCoro::Task<void> MacNotesDetailShareController::runCopy(QPointer<MacNotesDetailShareController> self,
    QPointer<MacShareMenuViewModel> shareModel, Recording recording, bool usesPrivateLink, QUuid requestId,
    std::function<void()> onCopied)
{
    if (!shareModel) {
        co_return;
    }
    auto loading = shareModel->loadPublicShareState(recording);
    co_await std::move(loading);
    if (!self || !shareModel) {
        co_return;
    }
    // Loading the state may show that the link still has to be made; only the active request may
    // then show the wait.
    if (!usesPrivateLink && self->m_activeCopyRequestId == requestId && !shareModel->canCopyLink()) {
        self->setLinkStatus(MacNotesDetailShareLinkStatus::loading);
    }
    bool copied = false;
    if (usesPrivateLink) {
        copied = shareModel->copyNoteLink();
    } else {
        auto copying = shareModel->copyLink();
        copied = co_await std::move(copying);
    }
    if (!self || self->m_activeCopyRequestId != requestId) {
        co_return;
    }
    if (copied) {
        self->setLinkStatus(MacNotesDetailShareLinkStatus::success);
        if (onCopied) {
            onCopied();
        }
        // The callback may have deleted the controller, so the pointer is tested again.
        if (self) {
            self->scheduleLinkReset(requestId);
        }
        co_return;
    }
    // The message is set before the status turns idle, so a listener to the status already finds
    // it.
    self->setShareErrorMessage(shareModel ? shareModel->shareErrorMessage() : std::nullopt);
    self->m_activeCopyRequestId.reset();
    self->setLinkStatus(MacNotesDetailShareLinkStatus::idle);
}

void MacNotesDetailShareController::scheduleLinkReset(const QUuid &requestId)
{
    const QPointer<MacNotesDetailShareController> self(this);
    // Uses self untested, as resetAfter checks it right before the call with no suspension
    // between.
    auto apply = [self] {
        self->m_linkResetTask.reset();
        self->m_activeCopyRequestId.reset();
        self->setLinkStatus(MacNotesDetailShareLinkStatus::idle);
    };
    m_linkResetTask.emplace([clock = m_clock, self, requestId, apply](CancellationToken token) {
        return resetAfter(clock, self, requestId, std::move(token), apply);
    });
}

void MacNotesDetailShareController::reset(MacShareMenuViewModel *shareModel)
{
    if (m_linkResetTask) {
        m_linkResetTask->cancel();
        m_linkResetTask.reset();
    }
    // A copy still under way finds its id no longer active and reports neither success nor
    // failure.
    m_activeCopyRequestId.reset();
    setLinkStatus(MacNotesDetailShareLinkStatus::idle);
    if (shareModel != nullptr) {
        shareModel->setShareErrorMessage(std::nullopt);
    }
    setShareErrorMessage(std::nullopt);
}

} // namespace kestrelune
