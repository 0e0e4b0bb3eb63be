#include "ui/settings/team/SettingsEmailBackspaceMonitor.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWindow>

namespace kestrelune {

SettingsEmailBackspaceMonitor::SettingsEmailBackspaceMonitor(QWidget *view, QObject *parent)
    : QObject(parent)
    , m_view(view)
{
}

SettingsEmailBackspaceMonitor::~SettingsEmailBackspaceMonitor()
{
    setIsActive(false);
}

void SettingsEmailBackspaceMonitor::setIsActive(bool active)
{
    m_isActive = active;
    if (active && !m_isMonitoring && qApp != nullptr) {
        qApp->installEventFilter(this);
        m_isMonitoring = true;
    } else if (!active && m_isMonitoring) {
        if (qApp != nullptr) {
            qApp->removeEventFilter(this);
        }
        m_isMonitoring = false;
    }
}

void SettingsEmailBackspaceMonitor::setOnBackspace(BackspaceAction action)
{
    m_onBackspace = std::move(action);
}

bool SettingsEmailBackspaceMonitor::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || !m_isActive || !m_onBackspace) {
        return false;
    }
    // Forward delete is another key and is left to the field.
    if (static_cast<QKeyEvent *>(event)->key() != Qt::Key_Backspace || !belongsToViewWindow(watched)) {
        return false;
    }
    // A press the field still needs travels on to the focus widget and passes here once more on the
    // way; the input's answer is the same both times, since nothing changed in between.
    return m_onBackspace();
}

bool SettingsEmailBackspaceMonitor::belongsToViewWindow(QObject *receiver) const
{
    if (m_view == nullptr) {
        return true;
    }
    QWidget *window = m_view->window();
    if (window == nullptr || window->windowHandle() == nullptr) {
        return true;
    }
    // Key presses reach the top-level window first and are then forwarded to its focus widget.
    if (auto *target = qobject_cast<QWindow *>(receiver)) {
        return target == window->windowHandle();
    }
    if (auto *target = qobject_cast<QWidget *>(receiver)) {
        return target->window() == window;
    }
    return QApplication::activeWindow() == window;
}

} // namespace kestrelune
