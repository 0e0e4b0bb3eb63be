#include "ui/askai/AskAIContainerView.h"

#include "askai/conversation/AskAIViewModel.h"
#include "notes/AudioPlaybackManager.h"
#include "ui/askai/AskAIView.h"

#include <QApplication>
#include <QMouseEvent>

#include <algorithm>

namespace kestrelune {

AskAIContainerView::AskAIContainerView(AskAIViewModel &askAIViewModel, Configuration configuration, QWidget *content,
    NavigationCoordinator *navigationCoordinator, QWidget *parent)
    : QWidget(parent)
    , m_configuration(std::move(configuration))
    , m_content(content)
{
    if (m_content) {
        m_content->setParent(this);
    }
    AskAIView::Configuration panel;
    panel.recordingId = m_configuration.recordingId;
    panel.transcriptProvider = m_configuration.transcriptProvider;
    panel.onWindowAction = [this] { switchPlacement(); };
    panel.onRecordAction = m_configuration.onRecordAction;
    panel.isRecordActionDisabled = m_configuration.isRecordActionDisabled;
    panel.isRecordActionActive = m_configuration.isRecordActionActive;
    panel.showsHistoryMenu = m_configuration.showsHistoryMenu;
    panel.allowsNewThreadCreation = m_configuration.allowsNewThreadCreation;
    panel.spokenQuestions = m_configuration.spokenQuestions;
    panel.audioPlaybackManager = m_configuration.audioPlaybackManager;
    m_askAIView = new AskAIView(askAIViewModel, std::move(panel), navigationCoordinator, this);
    m_askAIView->setVisible(m_configuration.shouldShowAskAI);
    m_askAIView->raise();
    refresh();
}

AskAIContainerView::~AskAIContainerView()
{
    if (m_watchesTaps) {
        qApp->removeEventFilter(this);
    }
}

bool AskAIContainerView::expanded() const
{
    return m_configuration.isAskAIExpanded.get && m_configuration.isAskAIExpanded.get();
}

bool AskAIContainerView::sidePanelMode() const
{
    return m_configuration.isAskAISidePanelMode.get && m_configuration.isAskAISidePanelMode.get();
}

AskAIContainerView::Layout AskAIContainerView::currentLayout() const
{
    if (!m_configuration.shouldShowAskAI || !sidePanelMode()) {
        return Layout::bottomDock;
    }
    return width() >= m_configuration.splitBreakpoint ? Layout::wideSidePanel : Layout::overlaidSidePanel;
}

int AskAIContainerView::bottomInset() const
{
    if (sidePanelMode() || !m_configuration.shouldShowAskAI) {
        return 0;
    }
    return expanded() ? m_configuration.expandedBottomInset : m_configuration.collapsedBottomInset;
}

int AskAIContainerView::trailingInset() const
{
    return currentLayout() == Layout::wideSidePanel ? m_configuration.splitAskAIWidth + 2 * sidePanelMargin : 0;
}

void AskAIContainerView::setRecordingId(const std::optional<QString> &recordingId)
{
    m_configuration.recordingId = recordingId;
    m_askAIView->setRecordingId(recordingId);
}

void AskAIContainerView::setRecordAction(std::function<void()> onRecordAction, bool isDisabled, bool isActive)
{
    m_configuration.onRecordAction = onRecordAction;
    m_configuration.isRecordActionDisabled = isDisabled;
    m_configuration.isRecordActionActive = isActive;
    m_askAIView->setRecordAction(std::move(onRecordAction), isDisabled, isActive);
}

void AskAIContainerView::setFooter(QWidget *footer, int spacing)
{
    m_footer = footer;
    m_footerSpacing = spacing;
    footer->installEventFilter(this);
    layOutChildren();
}

void AskAIContainerView::refresh()
{
    const bool side = currentLayout() != Layout::bottomDock;
    m_askAIView->setSidePanel(side);
    if (side) {
        // The side panel never shows collapsed; collapsing it leaves side-panel mode.
        m_askAIView->setIsExpanded({ [] { return true; },
            [this](const bool &value) {
                if (!value) {
                    collapseSidePanel();
                }
            } });
    } else {
        // The chat opens and closes itself from its bar and its close button; taps on the content
        // are followed from whichever state it leaves behind.
        m_askAIView->setIsExpanded({ m_configuration.isAskAIExpanded.get, [this](const bool &value) {
                                        m_configuration.isAskAIExpanded.set(value);
                                        followContentTaps();
                                    } });
    }
    m_askAIView->refresh();
    layOutChildren();
    followContentTaps();
}

void AskAIContainerView::switchPlacement()
{
    m_configuration.isAskAISidePanelMode.set(!sidePanelMode());
    m_configuration.isAskAIExpanded.set(true);
    refresh();
}

void AskAIContainerView::collapseSidePanel()
{
    m_configuration.isAskAISidePanelMode.set(false);
    m_configuration.isAskAIExpanded.set(false);
    // Deferred: the panel is inside its own write of the flag.
    QMetaObject::invokeMethod(this, &AskAIContainerView::refresh, Qt::QueuedConnection);
}

void AskAIContainerView::layOutChildren()
{
    const Layout layout = currentLayout();
    if (m_content) {
        m_content->setGeometry(rect());
    }
    if (m_configuration.shouldShowAskAI && layout == Layout::bottomDock) {
        const int panelWidth = std::min(bottomPanelMaximumWidth, width());
        m_askAIView->setDockHeightLimit(dockHeightLimit());
        const int panelHeight = std::min(m_askAIView->preferredHeight(panelWidth), height());
        m_askAIView->setGeometry((width() - panelWidth) / 2, height() - panelHeight, panelWidth, panelHeight);
        m_askAIView->raise();
    } else if (m_configuration.shouldShowAskAI) {
        // The card's shadow room lies inside the margins the side panel keeps from the edges.
        const QMargins shadow = AskAIView::shadowMargins;
        const int panelWidth = std::min(m_configuration.splitAskAIWidth, width() - 2 * sidePanelMargin);
        const QRect card(
            width() - sidePanelMargin - panelWidth, sidePanelMargin, panelWidth, height() - 2 * sidePanelMargin);
        m_askAIView->setGeometry(card.marginsAdded(
            QMargins(std::min(shadow.left(), sidePanelMargin), std::min(shadow.top(), sidePanelMargin), 0, 0)));
        m_askAIView->raise();
    }
    layOutFooter();
    const bool footerShown = !m_footer.isNull() && !m_footer->isHidden();
    const int footerRoom = footerShown ? height() - m_footer->y() : 0;
    const std::pair<int, int> insets { std::max(bottomInset(), footerRoom), trailingInset() };
    if (m_lastInsets != insets) {
        m_lastInsets = insets;
        if (m_configuration.content) {
            m_configuration.content(insets.first, insets.second);
        }
    }
}

std::optional<int> AskAIContainerView::dockHeightLimit() const
{
    if (!m_configuration.keepsContentInView || !m_content) {
        return std::nullopt;
    }
    const bool footerShown = !m_footer.isNull() && !m_footer->isHidden();
    const int footerRoom = footerShown ? footerSize().height() + m_footerSpacing : 0;
    return height() - std::max(0, m_content->minimumSizeHint().height()) - footerRoom;
}

QSize AskAIContainerView::footerSize() const
{
    return m_footer->sizeHint()
        .expandedTo(m_footer->minimumSize())
        .boundedTo(m_footer->maximumSize())
        .boundedTo(QSize(width() - trailingInset(), height()));
}

void AskAIContainerView::layOutFooter()
{
    if (!m_footer) {
        return;
    }
    const bool chatShown = m_configuration.shouldShowAskAI;
    const int freeWidth = width() - trailingInset();
    const QSize size = footerSize();
    // Above the dock, whatever height it has at the moment; a side panel leaves the whole height, as
    // does a dock too tall to leave room above it, which then covers the bar.
    int bottom = height() - m_footerSpacing;
    if (chatShown && currentLayout() == Layout::bottomDock) {
        const int aboveDock = m_askAIView->geometry().top() - m_footerSpacing;
        bottom = aboveDock >= size.height() ? aboveDock : bottom;
    }
    m_footer->setGeometry((freeWidth - size.width()) / 2, bottom - size.height(), size.width(), size.height());
    if (chatShown) {
        m_footer->stackUnder(m_askAIView);
    }
}

void AskAIContainerView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Crossing the breakpoint lays the screen out again at once.
    refresh();
}

void AskAIContainerView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous()) {
        return;
    }
    // Another screen (a note with its own chat) may have opened its thread meanwhile.
    m_askAIView->viewModel().returnToScreen();
    // The chat's requests for another height go unheard while the screen is covered: a hidden parent
    // is not told.
    layOutChildren();
}

void AskAIContainerView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous()) {
        m_askAIView->viewModel().leaveScreen();
    }
}

bool AskAIContainerView::event(QEvent *event)
{
    // The chat asks for another height when its card gains or loses a part.
    if (event->type() == QEvent::LayoutRequest) {
        layOutChildren();
    }
    return QWidget::event(event);
}

void AskAIContainerView::followContentTaps()
{
    // Only the expanded bottom dock collapses on a tap on the content.
    const bool wanted = m_configuration.shouldShowAskAI && expanded() && !sidePanelMode();
    if (wanted == m_watchesTaps) {
        return;
    }
    m_watchesTaps = wanted;
    if (wanted) {
        qApp->installEventFilter(this);
    } else {
        qApp->removeEventFilter(this);
    }
}

bool AskAIContainerView::eventFilter(QObject *watched, QEvent *event)
{
    // The bar shows and hides itself; the content's room follows.
    if (watched == m_footer && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)) {
        layOutChildren();
    }
    if (event->type() == QEvent::MouseButtonRelease && m_content) {
        auto *widget = qobject_cast<QWidget *>(watched);
        const bool onContent = widget != nullptr && (widget == m_content || m_content->isAncestorOf(widget))
            && !m_askAIView->isAncestorOf(widget);
        // Runs beside the content's own handling, which still gets the click.
        if (onContent && m_configuration.shouldShowAskAI && expanded() && !sidePanelMode()) {
            m_configuration.isAskAIExpanded.set(false);
            QMetaObject::invokeMethod(this, &AskAIContainerView::refresh, Qt::QueuedConnection);
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace kestrelune
