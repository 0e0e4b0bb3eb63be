#pragma once

#include "foundation/EventStream.h"

#include <QMutex>
#include <QMutexLocker>

#include <concepts>
#include <functional>
#include <memory>
#include <utility>

namespace kestrelune {

// A current value with subscribers. subscribe() calls the new subscriber at once with the current
// value, then with every later one. set() notifies only when the value differs (for types that can be
// compared), send() always. From another thread both are queued to the main thread, where the value
// changes and subscribers are called, in the order of the calls; so value() shows such a change once
// it has been delivered. value() may be read on any thread; subscribe on the main thread.
template <typename T> class Publisher {
public:
    explicit Publisher(T initial = T {})
        : m_core(std::make_shared<Core>(std::move(initial)))
    {
    }
    Publisher(const Publisher &) = delete;
    Publisher &operator=(const Publisher &) = delete;

    [[nodiscard]] T value() const
    {
        QMutexLocker lock(&m_core->mutex);
        return m_core->value;
    }

    void set(T value) { apply(std::move(value), Notify::whenChanged); }
    void send(T value) { apply(std::move(value), Notify::always); }

    [[nodiscard]] Subscription subscribe(std::function<void(const T &)> callback)
    {
        auto subscription = m_core->channel->subscribe(callback);
        callback(value());
        return subscription;
    }

private:
    enum class Notify { whenChanged, always };

    struct Core {
        explicit Core(T initial)
            : value(std::move(initial))
        {
        }
        mutable QMutex mutex;
        T value;
        std::shared_ptr<detail::Channel<T>> channel = std::make_shared<detail::Channel<T>>();
    };

    void apply(T value, Notify notify)
    {
        if (detail::isMainThread()) {
            applyOnMainThread(*m_core, std::move(value), notify);
            return;
        }
        detail::postToMainThread([weakCore = std::weak_ptr<Core>(m_core), value = std::move(value), notify]() mutable {
            if (const auto core = weakCore.lock()) {
                applyOnMainThread(*core, std::move(value), notify);
            }
        });
    }

    static void applyOnMainThread(Core &core, T value, Notify notify)
    {
        {
            QMutexLocker lock(&core.mutex);
            if constexpr (std::equality_comparable<T>) {
                if (notify == Notify::whenChanged && core.value == value) {
                    return;
                }
            }
            core.value = value;
        }
        // The channel, not the core, is kept alive through the delivery.
        core.channel->deliver(std::move(value));
    }

    std::shared_ptr<Core> m_core;
};

} // namespace kestrelune
