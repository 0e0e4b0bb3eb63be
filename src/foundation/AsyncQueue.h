#pragma once

#include "foundation/Cancellation.h"

#include <QCoroTask>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kestrelune {

// A first-in first-out queue whose receive waits, cancellably, for the next value. Values are never
// lost to a cancelled receive: a value leaves the queue only when a receiver takes it. Destroying the
// queue ends every waiting receive with CancelledError. Use it on one thread.
template <typename T> class AsyncQueue {
public:
    AsyncQueue() = default;
    AsyncQueue(const AsyncQueue &) = delete;
    AsyncQueue &operator=(const AsyncQueue &) = delete;

    ~AsyncQueue()
    {
        m_state->closed = true;
        m_state->wakeReceivers();
    }

    void push(T value)
    {
        m_state->values.push_back(std::move(value));
        m_state->wakeReceivers();
    }

    [[nodiscard]] std::optional<T> tryReceive()
    {
        if (m_state->values.empty()) {
            return std::nullopt;
        }
        return m_state->take();
    }

    // The oldest value, as soon as there is one.
    [[nodiscard]] QCoro::Task<T> receive(CancellationToken token) const
    {
        return receiveFrom(m_state, std::move(token));
    }

    [[nodiscard]] bool isEmpty() const { return m_state->values.empty(); }
    [[nodiscard]] std::size_t size() const { return m_state->values.size(); }

private:
    struct State {
        std::deque<T> values;
        std::vector<std::function<void(int)>> receivers;
        bool closed = false;

        T take()
        {
            T value = std::move(values.front());
            values.pop_front();
            return value;
        }

        // Every waiting receiver looks again; those that find the queue empty wait anew. Waking them all
        // means a receiver that was cancelled meanwhile can never swallow the wake-up of another one.
        void wakeReceivers()
        {
            for (const auto &wake : std::exchange(receivers, {})) {
                wake(0);
            }
        }
    };

    static QCoro::Task<T> receiveFrom(std::shared_ptr<State> state, CancellationToken token)
    {
        while (true) {
            token.throwIfCancelled();
            if (!state->values.empty()) {
                co_return state->take();
            }
            if (state->closed) {
                throw CancelledError {};
            }
            detail::Suspension suspension(token);
            state->receivers.push_back(suspension.waker());
            co_await suspension;
        }
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace kestrelune
