/*
 * Watches the whole application's input through an event filter on the application object and
 * restarts a single-shot timer at each key, click, touch, pen or input-method event. When the
 * timer runs out, the current cursor flash time is saved and replaced with 0; the next such event,
 * or destruction, puts the saved value back.
 */
#include "app/CaretBlinkTimeout.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

namespace kestrelune {

CaretBlinkTimeout::CaretBlinkTimeout(std::chrono::milliseconds timeout)
{
    m_idle.setSingleShot(true);
    m_idle.setInterval(timeout);
    connect(&m_idle, &QTimer::timeout, this, [this] { stopBlinking(); });
    QCoreApplication::instance()->installEventFilter(this);
    m_idle.start();
}

CaretBlinkTimeout::~CaretBlinkTimeout()
{
    resumeBlinking();
}

bool CaretBlinkTimeout::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
        resumeBlinking();
        m_idle.start();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

// The editors of the toolkit follow the flash time as it changes: at 0 each stops its blink timer
// and draws its caret shown.
void CaretBlinkTimeout::stopBlinking()
{
    QStyleHints *hints = QGuiApplication::styleHints();
    // A flash time already at 0 is neither changed nor recorded, so a later resume has nothing to
    // put back.
    if (m_stopped || hints->cursorFlashTime() == 0) {
        return;
    }
    m_desktopFlashTime = hints->cursorFlashTime();
    m_stopped = true;
    hints->setCursorFlashTime(0);
}

void CaretBlinkTimeout::resumeBlinking()
{
    if (!m_stopped) {
        return;
    }
    m_stopped = false;
    QGuiApplication::styleHints()->setCursorFlashTime(m_desktopFlashTime);
}

} // namespace kestrelune
