#pragma once

#include "foundation/MonotonicClock.h"

#include <functional>
#include <vector>

namespace kestrelune::test {

// A clock that stands still until the test moves it. Moving it wakes the sleeps that fall due in
// the order of their deadlines and lets each woken coroutine run up to its next suspension, so a
// chain of sleeps inside the moved span completes in one call. Main thread only.
class ManualClock final : public MonotonicClock {
public:
    [[nodiscard]] std::chrono::milliseconds now() const override { return m_now; }
    [[nodiscard]] QCoro::Task<void> sleep(std::chrono::milliseconds duration, CancellationToken token) override;

    void advance(std::chrono::milliseconds by);
    // Sleeps begun and neither woken nor cancelled yet.
    [[nodiscard]] int pendingSleeps() const;

private:
    struct Sleeper {
        std::chrono::milliseconds deadline;
        std::function<void(int)> wake;
        CancellationToken token;
    };

    std::chrono::milliseconds m_now { 0 };
    std::vector<Sleeper> m_sleepers;
};

} // namespace kestrelune::test
