#include "ui/meetings/UnifiedMeetingPanelView.h"

#include "accounts/AuthViewModel.h"
#include "foundation/Cancellation.h"
#include "meetings/CallSensorViewModel.h"
#include "meetings/MeetingPanelAskAIViewModel.h"
#include "platform/x11/WindowRequests.h"
#include "recordingsession/RecordingViewModel.h"
#include "ui/WindowSystem.h"
#include "ui/meetings/MeetingPanelControls.h"

#include <QCursor>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace kestrelune {
FocusableMeetingPanel::FocusableMeetingPanel(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint)
    , m_compositing(onX11() && hasCompositingManager())
{
    setWindowTitle(tr("Meeting"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(UnifiedMeetingPanelView::panelWidth, UnifiedMeetingPanelView::panelHeight);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void FocusableMeetingPanel::setContentView(UnifiedMeetingPanelContentView *contentView)
{
    if (m_contentView) {
        m_contentView->deleteLater();
        m_contentView->hide();
    }
    m_contentView = contentView;
    if (contentView) {
        layout()->addWidget(contentView);
        connect(contentView, &UnifiedMeetingPanelContentView::shapeChanged, this, &FocusableMeetingPanel::updateShape);
    }
    updateShape();
}

void FocusableMeetingPanel::orderFrontRegardless()
{
    if (!isVisible() && onX11()) {
        // Set while unmapped, so the window manager maps it on every workspace.
        showOnAllWorkspaces(quint32(winId()));
    }
    show();
    raise();
}

void FocusableMeetingPanel::paintEvent(QPaintEvent * /*event*/)
{
    if (m_compositing || mask().isEmpty()) {
        return;
    }
    // The shape is cut to whole pixels; the pixels of it that the cards' anti-aliased edges only partly
    // cover show the surface's colour beneath those edges instead of a dark fringe.
    QPainter painter(this);
    painter.setClipRegion(mask());
    painter.fillRect(rect(), meetingpanel::colorsOf(*this).regularMaterial);
}

void FocusableMeetingPanel::updateShape()
{
    // Whatever lies beside the cards stays clickable, and without a compositor stays unpainted.
    const QRegion shape = m_contentView ? m_contentView->shapeRegion() : QRegion();
    if (shape.isEmpty()) {
        clearMask();
    } else {
        setMask(shape);
    }
}

UnifiedMeetingPanelView::UnifiedMeetingPanelView(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_authViewModel(dependencies.authViewModel)
    , m_callSensorViewModel(dependencies.callSensorViewModel)
    , m_recordingViewModel(dependencies.recordingViewModel)
    , m_askAIViewModel(std::move(dependencies.askAIViewModel))
    , m_clock(std::move(dependencies.clock))
    , m_fade(new QVariantAnimation(this))
{
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        if (m_panel) {
            m_panel->setWindowOpacity(value.toDouble());
        }
    });
    connect(m_fade, &QVariantAnimation::finished, this, [this] {
        if (m_hideAtFadeEnd && m_panel) {
            m_panel->hide();
        }
        m_hideAtFadeEnd = false;
    });
    connect(m_authViewModel.data(), &AuthViewModel::isAuthenticatedChanged, this, [this] {
        if (m_authViewModel->isAuthenticated()) {
            start();
        } else {
            stop();
        }
        updateVisibility();
    });
    connect(m_callSensorViewModel.data(), &CallSensorViewModel::showCallDetectionChanged, this,
        &UnifiedMeetingPanelView::updateVisibility);
    connect(m_recordingViewModel.data(), &RecordingViewModel::recordingStateChanged, this, [this] {
        updateVisibility();
        if (m_recordingViewModel->recordingState() == RecordingViewState::idle) {
            m_askAIViewModel->setInputText(QString());
        }
    });
    start();
    updateVisibility();
}

UnifiedMeetingPanelView::~UnifiedMeetingPanelView()
{
    stop();
}

UnifiedPanelMode UnifiedMeetingPanelView::currentMode() const
{
    if (!m_authViewModel || !m_authViewModel->isAuthenticated() || !m_recordingViewModel || !m_callSensorViewModel) {
        return UnifiedPanelMode::hidden;
    }
    return meetingPanelMode(m_recordingViewModel->recordingState(), m_callSensorViewModel->showCallDetection());
}

void UnifiedMeetingPanelView::updateVisibility()
{
    if (currentMode() == UnifiedPanelMode::hidden) {
        hidePanel();
    } else {
        showPanel();
    }
}

void UnifiedMeetingPanelView::start()
{
    if (m_isStarted) {
        return;
    }
    m_isStarted = true;
    if (m_callSensorViewModel) {
        m_callSensorViewModel->setOnCallDidEnd([this] { handleCallEnded(); });
        m_callSensorViewModel->startMonitoring();
    }
    FocusableMeetingPanel &panel = m_panel ? *m_panel : makePanel();
    positionPanel(panel, panelWidth, panelHeight);
    // Not mapped until it is shown: an invisible window would still cover what lies under it, and
    // without a compositor its transparency is not honoured.
    panel.setWindowOpacity(0);
}

void UnifiedMeetingPanelView::stop()
{
    m_isStarted = false;
    if (m_callSensorViewModel) {
        m_callSensorViewModel->setOnCallDidEnd({});
        m_callSensorViewModel->stopMonitoring();
        m_callSensorViewModel->setShowCallDetection(false);
    }
    m_fade->stop();
    m_hideAtFadeEnd = false;
    if (m_panel) {
        m_panel->setContentView(nullptr);
        m_panel->hide();
        m_panel->close();
        m_panel = nullptr;
    }
}

FocusableMeetingPanel &UnifiedMeetingPanelView::makePanel()
{
    auto *panel = new FocusableMeetingPanel;
    panel->setWindowOpacity(0);
    if (m_callSensorViewModel && m_recordingViewModel) {
        // The signed-in user as at this moment: the panel keeps its copy.
        const std::optional<User> user = m_authViewModel ? m_authViewModel->currentUser() : std::nullopt;
        panel->setContentView(new UnifiedMeetingPanelContentView(
            *m_callSensorViewModel, user, *m_recordingViewModel, *m_askAIViewModel, m_clock, panel));
    }
    m_panel = panel;
    return *panel;
}

void UnifiedMeetingPanelView::showPanel()
{
    FocusableMeetingPanel &panel = m_panel ? *m_panel : makePanel();
    positionPanel(panel, panelWidth, panelHeight);
    panel.orderFrontRegardless();
    fadeTo(1.0, fadeInMs, false);
}

void UnifiedMeetingPanelView::hidePanel()
{
    if (!m_panel) {
        return;
    }
    if (!m_panel->isVisible()) {
        m_panel->setWindowOpacity(0);
        return;
    }
    if (!m_panel->desktopShowsThrough()) {
        // Its opacity would change nothing on screen while the content it leaves behind, emptied of
        // its card, showed black: it goes before anything is repainted.
        m_fade->stop();
        m_hideAtFadeEnd = false;
        m_panel->hide();
        m_panel->setWindowOpacity(0);
        return;
    }
    fadeTo(0.0, fadeOutMs, true);
}

void UnifiedMeetingPanelView::fadeTo(double opacity, int durationMs, bool hideAtEnd)
{
    // A show that arrives during a fade-out takes its place, so that fade's end no longer hides the panel.
    m_fade->stop();
    m_hideAtFadeEnd = hideAtEnd;
    m_fade->setDuration(durationMs);
    m_fade->setStartValue(m_panel->windowOpacity());
    m_fade->setEndValue(opacity);
    m_fade->start();
}

void UnifiedMeetingPanelView::positionPanel(QWidget &panel, int width, int height)
{
    const QPoint pointer = QCursor::pos();
    QScreen *pointerScreen = nullptr;
    for (QScreen *screen : QGuiApplication::screens()) {
        if (screen->geometry().contains(pointer)) {
            pointerScreen = screen;
            break;
        }
    }
    QScreen *target = nullptr;
    if (panel.isVisible() && panel.windowOpacity() > 0.01) {
        target = panel.screen();
    } else {
        target = pointerScreen ? pointerScreen : panel.screen();
        if (!target) {
            target = QGuiApplication::primaryScreen();
        }
    }
    if (!target) {
        return;
    }
    const QRect visible = target->availableGeometry();
    // Qt counts y from the top, so the distance from the top edge is taken directly.
    const QRect frame(visible.x() + visible.width() - width - screenMargin, visible.y() + screenMargin, width, height);
    if (m_move) {
        m_move->stop();
    }
    if (!panel.isVisible() || panel.geometry() == frame) {
        panel.setGeometry(frame);
        return;
    }
    // A panel the user dragged away glides back to its corner.
    panel.resize(frame.size());
    m_move = new QPropertyAnimation(&panel, "pos", &panel);
    m_move->setDuration(moveMs);
    m_move->setEasingCurve(QEasingCurve::OutCubic);
    m_move->setEndValue(frame.topLeft());
    m_move->start(QAbstractAnimation::DeleteWhenStopped);
}

void UnifiedMeetingPanelView::handleCallEnded()
{
    if (!m_recordingViewModel || m_recordingViewModel->recordingState() == RecordingViewState::idle) {
        return;
    }
    startDetached([](QPointer<RecordingViewModel> recordings) -> QCoro::Task<void> {
        if (recordings) {
            co_await recordings->stopRecording(false);
        }
    }(m_recordingViewModel));
}

} // namespace kestrelune
