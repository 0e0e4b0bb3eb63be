#include "app/RecordingWindowStateCoordinator.h"

#include "app/WindowHelpers.h"
#include "meetings/CallSensorViewModel.h"
#include "recordingsession/RecordingViewModel.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace kestrelune {
namespace {

QWidget *firstShownNormalLevelWindow()
{
    for (QWidget *window : normalLevelWindows()) {
        if (window->isVisible() && !window->isMinimized()) {
            return window;
        }
    }
    return nullptr;
}

// Runs the action once, as the popup hides or goes away.
class PopupHiding : public QObject {
public:
    PopupHiding(QWidget &popup, std::function<void()> action)
        : QObject(qApp)
        , m_action(std::move(action))
    {
        popup.installEventFilter(this);
        connect(&popup, &QObject::destroyed, this, &PopupHiding::fire);
    }

protected:
    bool eventFilter(QObject * /*watched*/, QEvent *event) override
    {
        if (event->type() == QEvent::Hide) {
            fire();
        }
        return false;
    }

private:
    void fire()
    {
        if (const std::function<void()> action = std::exchange(m_action, nullptr)) {
            deleteLater();
            action();
        }
    }

    std::function<void()> m_action;
};

// Minimising the focused window leaves the application without one, and Qt then closes every open
// popup: a tray menu opened just after the recording started would vanish under the pointer. The
// window waits until the menus are closed. It goes as the last one hides, before a chosen entry acts
// (a menu hides before it triggers its entry), so "Open Kestrelune" still brings it back. Nothing
// goes once `stillWanted` says no.
void minimizeOnceNoPopupIsOpen(const std::function<bool()> &stillWanted)
{
    if (!stillWanted()) {
        return;
    }
    QWidget *popup = QApplication::activePopupWidget();
    if (popup != nullptr && popup->isVisible()) {
        new PopupHiding(*popup, [stillWanted] { minimizeOnceNoPopupIsOpen(stillWanted); });
        return;
    }
    if (QWidget *window = firstShownNormalLevelWindow()) {
        window->showMinimized();
    }
}

} // namespace

RecordingWindowStateCoordinator::RecordingWindowStateCoordinator(RecordingViewModel &recordingViewModel,
    WindowOpener openMainWindow, CallSensorViewModel *callSensorViewModel, QObject *parent)
    : QObject(parent)
    , m_recordingViewModel(&recordingViewModel)
    , m_callSensorViewModel(callSensorViewModel)
    , m_openMainWindow(std::move(openMainWindow))
{
    connect(&recordingViewModel, &RecordingViewModel::recordingStateChanged, this,
        [this] { handleRecordingStateChange(m_recordingViewModel->recordingState()); });
}

void RecordingWindowStateCoordinator::handleRecordingStateChange(RecordingViewState state)
{
    switch (state) {
    case RecordingViewState::recording:
    case RecordingViewState::paused:
        // A pause or a resume changes nothing.
        if (m_isRecorderWindowVisible) {
            return;
        }
        minimizeMainWindowAfterDelay();
        m_isRecorderWindowVisible = true;
        if (m_callSensorViewModel) {
            m_callSensorViewModel->linkMeetingToRecording();
            m_callSensorViewModel->setIgnoreMicOffs(true);
            m_callSensorViewModel->setShowCallDetection(false);
        }
        break;
    case RecordingViewState::idle:
    case RecordingViewState::stopping:
        if (m_callSensorViewModel) {
            m_callSensorViewModel->setIgnoreMicOffs(false);
        }
        // Stopping already ends the recording: the window comes back while the upload is prepared.
        if (!m_isRecorderWindowVisible) {
            return;
        }
        // A turn later, as the restore that the state change asks for.
        QTimer::singleShot(0, this, [this] { restoreMainWindow(); });
        m_isRecorderWindowVisible = false;
        break;
    }
}

void RecordingWindowStateCoordinator::minimizeMainWindowAfterDelay()
{
    if (firstShownNormalLevelWindow() == nullptr) {
        return;
    }
    // Withdrawn when the recording has ended by then, as a start that failed has: the window has been
    // given back already, and its message for the user is in it.
    const QPointer<RecordingWindowStateCoordinator> coordinator(this);
    QTimer::singleShot(minimizeDelay, qApp, [coordinator] {
        minimizeOnceNoPopupIsOpen([coordinator] { return coordinator && coordinator->m_isRecorderWindowVisible; });
    });
}

void RecordingWindowStateCoordinator::restoreMainWindow()
{
    QWidget *window = firstNormalLevelWindow();
    if (window == nullptr) {
        if (m_openMainWindow) {
            m_openMainWindow();
        }
        return;
    }
    centerWindowOnMouseScreen(*window);
    bringMainWindowForward();
}

void RecordingWindowStateCoordinator::centerWindowOnMouseScreen(QWidget &window)
{
    const QPoint pointer = QCursor::pos();
    QScreen *target = nullptr;
    for (QScreen *screen : QGuiApplication::screens()) {
        if (screen->geometry().contains(pointer)) {
            target = screen;
            break;
        }
    }
    if (target == nullptr) {
        target = QGuiApplication::primaryScreen();
    }
    if (target == nullptr) {
        return;
    }
    window.move(centeredOrigin(target->availableGeometry(), window.frameGeometry().size()));
}

QPoint RecordingWindowStateCoordinator::centeredOrigin(const QRect &visible, const QSize &size)
{
    int x = visible.x() + (visible.width() - size.width()) / 2;
    int y = visible.y() + (visible.height() - size.height()) / 2;
    // Towards the left and bottom first, then the right and top edges, which win for a frame larger
    // than the visible area.
    x = std::max(x, visible.x());
    y = std::min(y, visible.y() + visible.height() - size.height());
    x = std::min(x, visible.x() + visible.width() - size.width());
    y = std::max(y, visible.y());
    return { x, y };
}

} // namespace kestrelune
