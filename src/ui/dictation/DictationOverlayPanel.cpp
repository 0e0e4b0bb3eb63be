/*
 * Keeps a frameless tool window at the bottom centre of a screen, sized for the manager's state.
 * The manager's signals drive it: showing recomputes the frame before the window is mapped, and
 * hiding only unmaps it. Where m_compositing is false the window is also cut to the outline that
 * the content view reports, so the mask has to be renewed when the size or the text changes that
 * outline.
 */
#include "ui/dictation/DictationOverlayPanel.h"

#include "platform/x11/WindowRequests.h"
#include "ui/WindowSystem.h"
#include "ui/dictation/DictationRuntimeContentView.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace kestrelune {
DictationOverlayPanel::DictationOverlayPanel(DictationManager &manager)
    : QWidget(nullptr,
        Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
            | Qt::NoDropShadowWindowHint)
    , m_manager(&manager)
    , m_contentView(new DictationRuntimeContentView(manager, this))
    , m_compositing(onX11() && hasCompositingManager())
{
    setWindowTitle(tr("Dictation"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_X11NetWmWindowTypeNotification);
    setFocusPolicy(Qt::NoFocus);
    m_contentView->setDesktopShowsThrough(m_compositing);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_contentView);
    setFixedSize(panelContentSize(manager.state()));
    connect(&manager, &DictationManager::panelShowRequested, this, &DictationOverlayPanel::showPanel);
    connect(&manager, &DictationManager::panelFrameUpdateRequested, this, &DictationOverlayPanel::updatePanelFrame);
    connect(&manager, &DictationManager::panelHideRequested, this, &DictationOverlayPanel::hidePanel);
    // The card's height depends on its text, so a new message can change the outline while the
    // window's size stays. The content view connected to this signal earlier, in its own
    // constructor, and has taken the new text by the time the mask is made.
    connect(&manager, &DictationManager::errorMessageChanged, this, &DictationOverlayPanel::updateMask);
}

QSize DictationOverlayPanel::panelContentSize(DictationManager::State state, bool microphoneLost)
{
    switch (state) {
    case DictationManager::State::idle:
        return { 180, 40 };
    case DictationManager::State::listening:
    case DictationManager::State::finalizing:
        return microphoneLost ? QSize(460, 100) : QSize(180, 40);
    case DictationManager::State::failed:
        return { 460, 100 };
    }
    return { 180, 40 };
}

QRect DictationOverlayPanel::panelFrame(const QRect &screenGeometry, const QSize &size)
{
    // Measured from the bottom edge, as the placement is defined; Qt counts y from the top.
    const int x = screenGeometry.x() + (screenGeometry.width() - size.width()) / 2;
    // On a 1920 by 1080 screen at the origin, the 180 by 40 panel lands at (870, 960) and the 460
    // by 100 one at (730, 900); both end at y = 1000.
    const int y = screenGeometry.y() + screenGeometry.height() - bottomMargin - size.height();
    return { QPoint(x, y), size };
}

QScreen *DictationOverlayPanel::targetScreen() const
{
    // A window of ours in front (settings, the main window) decides; otherwise the primary screen.
    if (const QWindow *focused = QGuiApplication::focusWindow(); focused && focused != windowHandle()) {
        return focused->screen();
    }
    return QGuiApplication::primaryScreen();
}

void DictationOverlayPanel::updatePanelFrame()
{
    if (!m_manager) {
        return;
    }
    const QSize size = panelContentSize(m_manager->state(), m_manager->isMicrophoneLost());
    setFixedSize(size);
    if (const QScreen *screen = targetScreen()) {
        move(panelFrame(screen->geometry(), size).topLeft());
    }
    // Follows the resize, since the outline is worked out from the new size.
    updateMask();
    update();
}

void DictationOverlayPanel::updateMask()
{
    // Without a compositor the transparent corners would be drawn black: the window takes the shape.
    if (m_compositing) {
        clearMask();
        return;
    }
    // The layout may not have passed the new size on yet, and shapeRegion() measures the content
    // view's own rect.
    m_contentView->resize(size());
    const QRegion shape = m_contentView->shapeRegion();
    if (shape.isEmpty()) {
        clearMask();
    } else {
        setMask(shape);
    }
}

void DictationOverlayPanel::showPanel()
{
    updatePanelFrame();
    if (!isVisible() && onX11()) {
        // Set while unmapped, so the window manager maps it sticky; Qt keeps states it does not manage.
        showOnAllWorkspaces(quint32(winId()));
    }
    show();
    raise();
}

void DictationOverlayPanel::hidePanel()
{
    hide();
}

} // namespace kestrelune
