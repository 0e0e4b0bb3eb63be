#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>

namespace kestrelune {

// Thrown where a cancelled token is noticed: by throwIfCancelled() and by the cancellable waits below.
class CancelledError : public Error {
public:
    [[nodiscard]] QString errorDescription() const override;
};

// Whether the failure is a CancelledError (a null failure is not).
[[nodiscard]] bool isCancelledError(const std::exception_ptr &failure);

// Keeps a cancellation callback registered; destroying it unregisters the callback and, should the
// callback be running on another thread at that moment, waits for it to return.
class CancellationRegistration {
public:
    CancellationRegistration() = default;
    explicit CancellationRegistration(std::unique_ptr<std::stop_callback<std::function<void()>>> callback);

private:
    std::unique_ptr<std::stop_callback<std::function<void()>>> m_callback;
};

// QCoro cannot cancel a task from outside, so cancellable work takes one of these and checks it after
// every co_await. Copies share one state: cancelling any copy cancels them all. Every member may be
// used from any thread.
class CancellationToken {
public:
    CancellationToken() = default;

    // Idempotent; the registered callbacks run once, on the calling thread, before it returns.
    void cancel();
    [[nodiscard]] bool isCancelled() const;
    void throwIfCancelled() const;

    // Runs the callback when the token is cancelled, or at once when it already is.
    [[nodiscard]] CancellationRegistration onCancel(std::function<void()> callback) const;

    bool operator==(const CancellationToken &) const = default;

private:
    std::stop_source m_source;
};

namespace detail {

// One suspension of one coroutine that ends at the first of: a call of the waker, or the token's
// cancellation. The coroutine is always resumed from the event loop of the thread that created the
// suspension, never from inside the waker, a signal emission or cancel(), so whoever triggers the
// wake-up is never re-entered by the resumed coroutine.
class Suspension {
public:
    explicit Suspension(CancellationToken token);
    ~Suspension();
    Suspension(const Suspension &) = delete;
    Suspension &operator=(const Suspension &) = delete;

    // Callable from any thread, any number of times, also after the suspension ended; the first call
    // decides the code that co_await gives.
    [[nodiscard]] std::function<void(int code)> waker() const;
    // Lives in the awaiting thread; suitable as the context object of connections.
    [[nodiscard]] QObject *context() const;
    // Disconnected as soon as the suspension ends.
    void keepConnection(QMetaObject::Connection connection);

private:
    struct State;

public:
    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state);
        [[nodiscard]] bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> awaiting);
        // The waker's code, or CancelledError when the token was cancelled first.
        int await_resume() const; // NOLINT(modernize-use-nodiscard): a wait for the wake-up alone ignores the code

    private:
        std::shared_ptr<State> m_state;
    };

    [[nodiscard]] Awaiter operator co_await() const { return Awaiter(m_state); }

private:
    std::shared_ptr<State> m_state;
};

// What woke a wait for a signal. Declared out here: gcc 12 crashed compiling it as a local type of
// the coroutine template below.
enum SignalWake { emitted, senderDestroyed };

} // namespace detail

// Sleeps for the duration, waking at once with CancelledError when the token is (or gets) cancelled.
[[nodiscard]] QCoro::Task<void> sleepFor(std::chrono::milliseconds duration, CancellationToken token);

// Resumes from this thread's event loop once every call queued to the thread before it has run:
// queued calls run in the order they were posted.
[[nodiscard]] QCoro::Task<void> afterQueuedCalls();

// Waits for one emission of the signal. Gives true once it is emitted, false when the sender is
// destroyed (or null) first, and throws CancelledError when the token is cancelled first. The sender
// may live in another thread; the signal's arguments are not needed (ask the sender afterwards).
template <typename Sender, typename Signal>
[[nodiscard]] QCoro::Task<bool> waitForSignal(Sender *sender, Signal signal, CancellationToken token)
{
    token.throwIfCancelled();
    if (sender == nullptr) {
        co_return false;
    }
    detail::Suspension suspension(token);
    const auto wake = suspension.waker();
    // Direct connections post the wake-up themselves, so the arguments never need to be queued.
    suspension.keepConnection(QObject::connect(
        sender, signal, suspension.context(), [wake] { wake(detail::emitted); }, Qt::DirectConnection));
    suspension.keepConnection(QObject::connect(
        sender, &QObject::destroyed, suspension.context(), [wake] { wake(detail::senderDestroyed); },
        Qt::DirectConnection));
    co_return (co_await suspension) == detail::emitted;
}

// Runs one task started from a factory that receives the handle's token. The task starts at once
// (QCoro tasks are eager) unless the token is already cancelled, in which case the factory is never
// called. Destroying the handle neither cancels nor waits: the task runs on, detached, and nothing it
// shares with the handle is freed under it. A CancelledError ending the task is its normal way to
// stop; any other exception is logged as a warning. Use a handle on the thread that created it.
class TaskHandle {
public:
    using Factory = std::function<QCoro::Task<void>(CancellationToken)>;

    // An empty handle: already finished, nothing to cancel.
    TaskHandle();
    explicit TaskHandle(Factory factory, CancellationToken token = {});
    TaskHandle(TaskHandle &&) noexcept = default;
    TaskHandle &operator=(TaskHandle &&) noexcept = default;
    TaskHandle(const TaskHandle &) = delete;
    TaskHandle &operator=(const TaskHandle &) = delete;
    ~TaskHandle() = default;

    void cancel();
    [[nodiscard]] bool isCancelled() const;
    [[nodiscard]] bool isFinished() const;
    [[nodiscard]] CancellationToken token() const;

    // Completes when the task has ended (at once when it already has); never throws the task's errors.
    // May be awaited any number of times, also after the handle itself is gone.
    [[nodiscard]] QCoro::Task<void> finished() const;

private:
    struct State;
    static QCoro::Task<void> run(std::shared_ptr<State> state, Factory factory);
    static QCoro::Task<void> awaitEnd(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

// Lets the task run to its end with nobody awaiting it, for work that reports its own outcome. A
// CancelledError ending it is its normal way to stop; any other failure is logged as a warning and
// goes no further. Use on a thread with an event loop.
void startDetached(QCoro::Task<void> task);

} // namespace kestrelune
