#pragma once

#include "foundation/Cancellation.h"

#include <QCoroTask>

#include <chrono>
#include <memory>

namespace kestrelune {

// The time that timed behaviour of the screens runs on (a toast's life, a title's word reveal): a
// monotonic count and sleeps measured on it. Owners take one so tests can move time by hand instead
// of waiting. Main thread only; a sleep resumes its coroutine from the event loop.
class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;

    // Time since an arbitrary fixed start; never goes back.
    [[nodiscard]] virtual std::chrono::milliseconds now() const = 0;
    // Ends once `duration` has passed on this clock, at once for a duration of zero or less. Throws
    // CancelledError as soon as the token is (or gets) cancelled.
    [[nodiscard]] virtual QCoro::Task<void> sleep(std::chrono::milliseconds duration, CancellationToken token) = 0;

    // The system's steady clock with precise timers; one for the whole process.
    [[nodiscard]] static std::shared_ptr<MonotonicClock> system();

protected:
    MonotonicClock() = default;
    MonotonicClock(const MonotonicClock &) = default;
    MonotonicClock &operator=(const MonotonicClock &) = default;
};

} // namespace kestrelune
