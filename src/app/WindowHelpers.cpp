#include "app/WindowHelpers.h"

#include "platform/x11/WindowRequests.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace kestrelune {
namespace {

bool isNormalLevel(const QWidget &widget)
{
    const Qt::WindowType type = widget.windowType();
    if (type != Qt::Window && type != Qt::Dialog) {
        return false;
    }
    const Qt::WindowFlags flags = widget.windowFlags();
    return !flags.testFlag(Qt::WindowStaysOnTopHint) && !flags.testFlag(Qt::X11BypassWindowManagerHint);
}

void activate(QWidget &window)
{
    window.raise();
    window.activateWindow();
    // As a pager's request, which focus-stealing prevention lets through: the user asked for it.
    if (QGuiApplication::platformName() == u"xcb") {
        activateWindow(quint32(window.winId()));
    }
}

void bringForward(bool restoreMinimised)
{
    QWidget *window = firstNormalLevelWindow();
    if (window == nullptr) {
        return;
    }
    if (restoreMinimised && window->isMinimized()) {
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    }
    window->show();
    activate(*window);
    // The window manager may only map the window on this turn; ask once more after it.
    QTimer::singleShot(0, window, [window = QPointer(window)] {
        if (window && window->isVisible() && !window->isMinimized()) {
            activate(*window);
        }
    });
}

} // namespace

QList<QWidget *> normalLevelWindows()
{
    const QWidgetList widgets = QApplication::topLevelWidgets();
    QList<QWidget *> result;
    // The platform windows keep their creation order; the widget list does not.
    for (QWindow *handle : QGuiApplication::topLevelWindows()) {
        for (QWidget *widget : widgets) {
            if (widget->windowHandle() == handle && isNormalLevel(*widget)) {
                result.append(widget);
            }
        }
    }
    return result;
}

QWidget *firstNormalLevelWindow()
{
    const QList<QWidget *> windows = normalLevelWindows();
    return windows.isEmpty() ? nullptr : windows.first();
}

void hideToMenuBar()
{
    if (QWidget *window = firstNormalLevelWindow()) {
        window->hide();
    }
}

void bringMainWindowForward()
{
    bringForward(true);
}

void bringApplicationForward()
{
    bringForward(false);
}

} // namespace kestrelune
