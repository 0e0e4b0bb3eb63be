#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QCoreApplication>
#include <QEvent>
#include <QList>
#include <QObject>

namespace kestrelune::test {

// Counts, from its making, the timer events the process delivers to single-shot timers, which pace
// chains of delayed steps, and to the animation driver, which ticks while any animation runs. Where
// nothing moves, none come; a test's own timers and the window system's are not counted.
class TimerEvents final : public QObject {
public:
    TimerEvents() { QCoreApplication::instance()->installEventFilter(this); }

    int count = 0;
    // What received them, for a failure to name what kept ticking.
    QByteArrayList receivers;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        static const QList<QByteArray> pacing { "QSingleShotTimer", "QUnifiedTimer", "QDefaultAnimationDriver" };
        if (event->type() == QEvent::Timer && pacing.contains(watched->metaObject()->className())) {
            ++count;
            const QByteArray receiver = watched->metaObject()->className();
            if (!receivers.contains(receiver)) {
                receivers.append(receiver);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace kestrelune::test
