/*
 * Runs the sharing side of the note screen: the popover with the share menu, the hint over a
 * disabled share control, copying the link and the alert when sharing fails. Hover events and
 * toggles change a flag and then refresh the whole screen, which shows the hint and the control's
 * state from that flag. The popover's card is built anew for each opening and dropped on closing,
 * while the layer that holds it stays. Popover and hint are placed by hand, so each resize places
 * them again.
 */
#include "ui/notes/detail/MacNotesDetailView.h"

#include "accounts/AuthViewModel.h"
#include "ui/PaneMotion.h"
#include "ui/SemanticColors.h"
#include "ui/ToastViewModel.h"
#include "ui/WarningAlert.h"
#include "ui/notes/detail/MacNotesDetailHelpers.h"
#include "ui/notes/detail/MacShareMenuView.h"

#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace kestrelune {

using notesdetail::Facts;

namespace {

// The popover's surface: the window colour with a faint outline.
class SharePopoverCard final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const SemanticColors colors = SemanticColors::of(*this);
        painter.setPen(QPen(withOpacity(colors.primary, 0.12), 1));
        painter.setBrush(colors.windowBackground);
        // A pen one unit wide is centred on its path, so the half-unit inset keeps the outline
        // inside the card: at width 100 the path runs from 0.5 to 99.5 and the stroke covers 0 to
        // 100.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
    }
    // A press on an empty part of the card stops here; left unaccepted, it would go on to the
    // layer beneath.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
};

} // namespace

void MacNotesDetailView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeSharePopover();
    placeShareHint();
}

bool MacNotesDetailView::eventFilter(QObject *watched, QEvent *event)
{
    // One move of the pointer can arrive as both an enter and a hover event;
    // setHoveringShareControl() ignores the repeat. The events are watched, not consumed.
    if (watched == m_shareItem) {
        if (event->type() == QEvent::Enter || event->type() == QEvent::HoverEnter) {
            setHoveringShareControl(true);
        } else if (event->type() == QEvent::Leave || event->type() == QEvent::HoverLeave) {
            setHoveringShareControl(false);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MacNotesDetailView::setHoveringShareControl(bool inside)
{
    // The flag means hovering while there is a hint to show. Entering an enabled control leaves it
    // false and causes no refresh.
    const bool hovering = inside && notesdetail::disabledShareHint(facts()).has_value();
    if (hovering == m_isHoveringDisabledShareControl) {
        return;
    }
    m_isHoveringDisabledShareControl = hovering;
    refresh();
}

void MacNotesDetailView::toggleSharePopover()
{
    if (!notesdetail::canShareRecording(facts())) {
        return;
    }
    setShowingSharePopover(!m_isShowingSharePopover);
}

void MacNotesDetailView::setShowingSharePopover(bool showing)
{
    // Without this check a second opening would stack another card on the layer.
    if (showing == m_isShowingSharePopover) {
        return;
    }
    m_isShowingSharePopover = showing;
    m_clickMonitor->setActive(showing);
    if (showing) {
        auto *card = new SharePopoverCard(m_sharePopoverLayer);
        auto *cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(0, 0, 0, 0);
        // The card follows the panel's height as people are listed.
        cardLayout->setSizeConstraint(QLayout::SetFixedSize);
        MacShareMenuView::Environment environment;
        environment.toastViewModel = m_dependencies.toastViewModel;
        environment.imageLoader = m_dependencies.imageLoader;
        environment.clock = m_dependencies.clock;
        std::optional<User> owner;
        // Without an auth view model, or with nobody signed in, the menu gets no owner.
        if (const AuthViewModel *auth = m_dependencies.authViewModel) {
            owner = auth->currentUser();
        }
        m_shareMenu = new MacShareMenuView(
            m_viewModel->currentRecording(), owner, *m_shareViewModel, false, std::move(environment), card);
        cardLayout->addWidget(m_shareMenu);
        // The click monitor needs the card's frame in the window, which changes as the card grows
        // or moves, so each new frame is passed on.
        new MacWindowFrameReader(*card, [this](const QRect &frame) {
            m_sharePopoverFrameInWindow = frame;
            m_clickMonitor->setPopoverFrameInWindow(frame);
        });
        m_overlayMotion->setShown(m_sharePopoverLayer, true, sharePopoverFade());
        m_sharePopoverLayer->raise();
        placeSharePopover();
        // If the layer is still visible from an earlier fade, a child added to it stays hidden
        // until it is shown itself.
        card->show();
        m_shareMenu->setFocus(Qt::PopupFocusReason);
    } else {
        // Cleared at once, although the menu lives on in its card until the event loop deletes it;
        // from here on placeSharePopover() just sizes the layer.
        m_shareMenu = nullptr;
        // What the popover showed fades away above the screen, which takes clicks and keys at once.
        m_overlayMotion->setShown(m_sharePopoverLayer, false, sharePopoverFade());
        // The direct children are enough, since each card takes its own contents with it.
        for (QWidget *child : m_sharePopoverLayer->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            child->deleteLater();
        }
        m_clickMonitor->setPopoverFrameInWindow(std::nullopt);
    }
    refresh();
}

std::optional<PaneTransition> MacNotesDetailView::sharePopoverFade() const
{
    return showsChangesInMotion() ? std::optional(PaneTransition { sharePopoverFadeDuration }) : std::nullopt;
}

// Can run before the layer exists or while no menu is open, as resizes come at any time.
void MacNotesDetailView::placeSharePopover()
{
    if (m_sharePopoverLayer == nullptr) {
        return;
    }
    m_sharePopoverLayer->setGeometry(rect());
    if (m_shareMenu == nullptr) {
        return;
    }
    // The menu was created with the card as its parent. The card's size is settled first because
    // its position depends on it: in a view 800 wide, a card of 320 goes to x = 464 and ends 16
    // short of the edge.
    QWidget *card = m_shareMenu->parentWidget();
    card->adjustSize();
    // Under the header's trailing edge, moved up by 4 and in from the edge by 6.
    card->move(width() - card->width() - 6 - 10, headerHeight - 4);
}

void MacNotesDetailView::placeShareHint()
{
    if (m_shareHint == nullptr || m_shareItem == nullptr) {
        return;
    }
    const QPoint itemTop = m_shareItem->mapTo(this, QPoint(m_shareItem->width() / 2, 0));
    QPoint topLeft(itemTop.x() - m_shareHint->width() / 2, itemTop.y() + 42);
    // The hint keeps 8 from either side. In a view 300 wide, a hint of 200 centred on x = 280
    // would start at 180 and is moved to 92. The inner max keeps the upper bound from falling
    // below the lower one, which std::clamp requires; a view too narrow for the hint puts it at 8.
    topLeft.setX(std::clamp(topLeft.x(), 8, std::max(8, width() - m_shareHint->width() - 8)));
    m_shareHint->move(topLeft);
}

void MacNotesDetailView::copyShareLink()
{
    const Facts current = facts();
    m_shareController->copyPublicLink(current.recording, *m_shareViewModel,
        shareDisplayState(*m_shareViewModel, current.recording), notesdetail::canShareRecording(current),
        [toasts = m_dependencies.toastViewModel, model = QPointer(m_shareViewModel)] {
            // The copy may succeed after the share view model has been destroyed; the QPointer is
            // then null and no toast appears.
            if (!toasts || !model) {
                return;
            }
            // The mode is the one in force when the copy succeeded.
            if (model->currentAccessMode() == MacShareMenuViewModel::AccessMode::everyone) {
                toasts->showTopToast(
                    u"Public link copied to clipboard"_s, u"Anyone with this link can view"_s, copiedToastDuration);
            } else {
                toasts->showTopToast(
                    u"Link copied to clipboard"_s, u"Only invited people can access"_s, copiedToastDuration);
            }
        });
}

void MacNotesDetailView::presentSharingFailed()
{
    const std::optional<QString> message = m_shareController->shareErrorMessage();
    if (!message) {
        if (m_sharingFailedAlert) {
            // Disconnected before closing, so that this close does not run the handler below,
            // which is meant for the user's dismissal.
            m_sharingFailedAlert->disconnect(this);
            m_sharingFailedAlert->close();
        }
        return;
    }
    // One alert at a time: a further failure while it is open does not change its text.
    if (m_sharingFailedAlert) {
        return;
    }
    QMessageBox *alert
        = makeWarningAlert(this, u"Sharing Failed"_s, message->isEmpty() ? u"Something went wrong."_s : *message);
    alert->addButton(u"OK"_s, QMessageBox::RejectRole);
    // However the alert goes, both texts go with it, so it does not come back until a new copy fails.
    connect(alert, &QMessageBox::finished, this, [this] {
        m_shareViewModel->setShareErrorMessage(std::nullopt);
        m_shareController->setShareErrorMessage(std::nullopt);
    });
    m_sharingFailedAlert = alert;
    // open() returns without waiting for an answer, which is why the clean-up hangs on the
    // finished signal.
    alert->open();
}

} // namespace kestrelune
