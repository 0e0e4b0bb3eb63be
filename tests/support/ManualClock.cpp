/*
 * Time stands still until a test advances it, and sleepers are then woken in order of deadline,
 * with the clock set to each deadline on the way. A coroutine that sleeps 100 ms in a loop thus
 * wakes three times in an advance of 300.
 */
#include "support/ManualClock.h"

#include <QCoreApplication>

#include <algorithm>

namespace kestrelune::test {

QCoro::Task<void> ManualClock::sleep(std::chrono::milliseconds duration, CancellationToken token)
{
    token.throwIfCancelled();
    if (duration <= std::chrono::milliseconds::zero()) {
        co_return;
    }
    detail::Suspension suspension(token);
    m_sleepers.push_back(Sleeper { m_now + duration, suspension.waker(), token });
    co_await suspension;
}

void ManualClock::advance(std::chrono::milliseconds by)
{
    const std::chrono::milliseconds target = m_now + by;
    for (;;) {
        const auto due = std::min_element(m_sleepers.begin(), m_sleepers.end(),
            [](const Sleeper &left, const Sleeper &right) { return left.deadline < right.deadline; });
        if (due == m_sleepers.end() || due->deadline > target) {
            break;
        }
        m_now = std::max(m_now, due->deadline);
        // The waker is copied out because erasing destroys the sleeper. Woken coroutines may add
        // sleepers, so each round searches the list afresh.
        const auto wake = due->wake;
        m_sleepers.erase(due);
        wake(0);
        // The wake-up is queued; deliver it so the coroutine reaches its next sleep before time moves on.
        QCoreApplication::sendPostedEvents();
    }
    m_now = target;
    QCoreApplication::sendPostedEvents();
}

int ManualClock::pendingSleeps() const
{
    // A cancelled sleeper stays listed until its deadline is reached, so it is left out of the
    // count here.
    return static_cast<int>(std::count_if(
        m_sleepers.begin(), m_sleepers.end(), [](const Sleeper &sleeper) { return !sleeper.token.isCancelled(); }));
}

} // namespace kestrelune::test
