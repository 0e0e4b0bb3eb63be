#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QScopeGuard>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kestrelune {

// Keeps one subscription alive; destroying it (or cancel()) unsubscribes. Safe to destroy inside the
// subscriber's own callback and after the publisher is gone.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> unsubscribe);
    Subscription(Subscription &&other) noexcept;
    Subscription &operator=(Subscription &&other) noexcept;
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;
    ~Subscription();

    void cancel();
    [[nodiscard]] bool isActive() const { return static_cast<bool>(m_unsubscribe); }

private:
    std::function<void()> m_unsubscribe;
};

namespace detail {

// True on the application's main thread, and everywhere while no application object exists.
[[nodiscard]] bool isMainThread();
// Queued to the main thread's event loop; without an application object it runs at once.
void postToMainThread(std::function<void()> call);

// The subscriber list behind EventStream and Publisher. Deliveries run on the main thread. A value
// sent while another is being delivered waits until that delivery is complete, so every subscriber
// sees the values in the order they were sent; and it goes only to those subscribed when it was sent.
template <typename T> class Channel : public std::enable_shared_from_this<Channel<T>> {
public:
    using Callback = std::function<void(const T &)>;

    [[nodiscard]] Subscription subscribe(Callback callback)
    {
        QMutexLocker lock(&m_mutex);
        const auto id = m_nextId++;
        m_entries.emplace(id, std::make_shared<Entry>(std::move(callback)));
        return Subscription([weakChannel = this->weak_from_this(), id] {
            if (const auto channel = weakChannel.lock()) {
                channel->unsubscribe(id);
            }
        });
    }

    // Main thread only.
    void deliver(T value)
    {
        const auto self = this->shared_from_this(); // a callback may destroy the owner
        {
            QMutexLocker lock(&m_mutex);
            m_pending.emplace_back(std::move(value), m_nextId);
        }
        if (m_delivering) {
            return;
        }
        m_delivering = true;
        const auto reset = qScopeGuard([this] { m_delivering = false; });
        while (auto next = takePending()) {
            for (const auto &entry : subscribersBefore(next->second)) {
                if (entry->active) {
                    entry->callback(next->first);
                }
            }
        }
    }

private:
    struct Entry {
        explicit Entry(Callback function)
            : callback(std::move(function))
        {
        }
        Callback callback;
        std::atomic<bool> active { true };
    };

    void unsubscribe(std::uint64_t id)
    {
        QMutexLocker lock(&m_mutex);
        const auto found = m_entries.find(id);
        if (found != m_entries.end()) {
            found->second->active = false;
            m_entries.erase(found);
        }
    }

    std::optional<std::pair<T, std::uint64_t>> takePending()
    {
        QMutexLocker lock(&m_mutex);
        if (m_pending.empty()) {
            return std::nullopt;
        }
        auto next = std::move(m_pending.front());
        m_pending.pop_front();
        return next;
    }

    // Held by value so a callback may unsubscribe anyone, itself included, mid-delivery.
    std::vector<std::shared_ptr<Entry>> subscribersBefore(std::uint64_t limit)
    {
        QMutexLocker lock(&m_mutex);
        std::vector<std::shared_ptr<Entry>> result;
        for (const auto &[id, entry] : m_entries) {
            if (id >= limit) {
                break;
            }
            result.push_back(entry);
        }
        return result;
    }

    QMutex m_mutex;
    std::map<std::uint64_t, std::shared_ptr<Entry>> m_entries;
    std::uint64_t m_nextId = 1;
    std::deque<std::pair<T, std::uint64_t>> m_pending;
    bool m_delivering = false;
};

} // namespace detail

// A stream of events without a current value. send() may be called from any thread: on the main
// thread subscribers are called before it returns; from another thread the event is queued to the
// main thread, events of one sending thread keeping their order. Subscribe on the main thread.
template <typename T> class EventStream {
public:
    EventStream() = default;
    EventStream(const EventStream &) = delete;
    EventStream &operator=(const EventStream &) = delete;

    [[nodiscard]] Subscription subscribe(std::function<void(const T &)> callback)
    {
        return m_channel->subscribe(std::move(callback));
    }

    void send(T value)
    {
        if (detail::isMainThread()) {
            m_channel->deliver(std::move(value));
            return;
        }
        detail::postToMainThread(
            [weakChannel = std::weak_ptr<detail::Channel<T>>(m_channel), value = std::move(value)]() mutable {
                if (const auto channel = weakChannel.lock()) {
                    channel->deliver(std::move(value));
                }
            });
    }

private:
    std::shared_ptr<detail::Channel<T>> m_channel = std::make_shared<detail::Channel<T>>();
};

} // namespace kestrelune
