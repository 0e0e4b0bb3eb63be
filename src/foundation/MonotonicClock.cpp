#include "foundation/MonotonicClock.h"

#include <QTimer>

namespace kestrelune {
namespace {

class SystemMonotonicClock final : public MonotonicClock {
public:
    [[nodiscard]] std::chrono::milliseconds now() const override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }

    [[nodiscard]] QCoro::Task<void> sleep(std::chrono::milliseconds duration, CancellationToken token) override
    {
        return sleepPrecisely(duration, std::move(token));
    }

private:
    // A coarse timer may fire up to 5 % late, which a word reveal every 50 ms would show.
    static QCoro::Task<void> sleepPrecisely(std::chrono::milliseconds duration, CancellationToken token)
    {
        token.throwIfCancelled();
        if (duration <= std::chrono::milliseconds::zero()) {
            co_return;
        }
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        timer.start(duration);
        co_await waitForSignal(&timer, &QTimer::timeout, std::move(token));
    }
};

} // namespace

std::shared_ptr<MonotonicClock> MonotonicClock::system()
{
    static const auto clock = std::make_shared<SystemMonotonicClock>();
    return clock;
}

} // namespace kestrelune
