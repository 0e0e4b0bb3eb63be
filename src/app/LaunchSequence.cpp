/*
 * Runs queued steps one at a time off a zero-interval single-shot timer: each timeout takes the
 * front step and starts its task, and a detached coroutine waits for that task before it arms the
 * timer again. Plain steps are wrapped into tasks that end as soon as the step returns, so both
 * kinds share one queue.
 */
#include "app/LaunchSequence.h"

#include "foundation/Cancellation.h"

#include <QPointer>

namespace kestrelune {
namespace {

QCoro::Task<void> runPlainStep(LaunchSequence::Step step)
{
    step();
    co_return;
}

} // namespace

LaunchSequence::LaunchSequence(QObject *parent)
    : QObject(parent)
{
    m_nextTurn.setSingleShot(true);
    m_nextTurn.setInterval(0);
    connect(&m_nextTurn, &QTimer::timeout, this, &LaunchSequence::runNextStep);
}

LaunchSequence &LaunchSequence::then(Step step)
{
    return thenAwait([step = std::move(step)] { return runPlainStep(step); });
}

LaunchSequence &LaunchSequence::thenAwait(AwaitedStep step)
{
    m_steps.push_back(std::move(step));
    return *this;
}

void LaunchSequence::start()
{
    if (m_isRunning) {
        return;
    }
    m_isRunning = true;
    m_nextTurn.start();
}

void LaunchSequence::runNextStep()
{
    if (m_steps.empty()) {
        m_isRunning = false;
        return;
    }
    const AwaitedStep step = std::move(m_steps.front());
    m_steps.pop_front();
    // The step may destroy the sequence, so the pointer is taken before the call and no member is
    // touched after it.
    const QPointer<LaunchSequence> self(this);
    auto running = step();
    startDetached(startNextStepAfter(std::move(running), self));
}

QCoro::Task<void> LaunchSequence::startNextStepAfter(QCoro::Task<void> step, QPointer<LaunchSequence> sequence)
{
    co_await std::move(step);
    // Gone with whoever ended the launch meanwhile.
    if (sequence) {
        sequence->m_nextTurn.start();
    }
}

} // namespace kestrelune
