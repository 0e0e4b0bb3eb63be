#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <QCoroTask>

#include <deque>
#include <functional>

namespace kestrelune {

// The steps of launching, run one after the other, each in a turn of the event loop of its own, so
// the window paints, answers input and runs its due timers between two steps. A step that gives a task
// holds every later step until that task has ended; a step that fails ends the launch there, with a
// warning. Steps not yet run are dropped with the sequence. Main thread.
class LaunchSequence : public QObject {
public:
    using Step = std::function<void()>;
    using AwaitedStep = std::function<QCoro::Task<void>()>;

    explicit LaunchSequence(QObject *parent = nullptr);

    // Appends a step; one appended while the sequence runs runs too, in its turn.
    LaunchSequence &then(Step step);
    LaunchSequence &thenAwait(AwaitedStep step);

    // Runs the steps from the next turn on; a call while they run does nothing.
    void start();

private:
    void runNextStep();
    static QCoro::Task<void> startNextStepAfter(QCoro::Task<void> step, QPointer<LaunchSequence> sequence);

    std::deque<AwaitedStep> m_steps;
    // A zero timer rather than a queued call: queued calls run ahead of the timers that are due, so
    // a chain of them would keep those timers waiting for two steps at a time.
    QTimer m_nextTurn;
    bool m_isRunning = false;
};

} // namespace kestrelune
