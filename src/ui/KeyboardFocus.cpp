#include "ui/KeyboardFocus.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

namespace kestrelune {
namespace {

// Whether the user last pressed a key rather than a pointer button.
class LastInput final : public QObject {
public:
    using QObject::QObject;

    [[nodiscard]] bool wasKeyboard() const { return m_wasKeyboard; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            m_wasKeyboard = true;
        } else if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::TouchBegin) {
            m_wasKeyboard = false;
        }
        return false;
    }

private:
    bool m_wasKeyboard = false;
};

QPointer<LastInput> lastInput;

// Watching from the application's start, before any key that could ring a control.
void watchLastInput()
{
    lastInput = new LastInput(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(lastInput);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(watchLastInput)

bool isKeyboardFocus(Qt::FocusReason reason)
{
    const bool byKey
        = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
    return byKey && !lastInput.isNull() && lastInput->wasKeyboard();
}

} // namespace kestrelune
