#include "foundation/Cancellation.h"

#include <QLoggingCategory>
#include <QTimer>

#include <optional>
#include <utility>
#include <vector>

namespace kestrelune {
namespace {

Q_LOGGING_CATEGORY(lcTasks, "kestrelune.foundation.tasks")

// The end of a task nobody awaits: a cancellation is its normal way to stop, anything else is logged.
void logUnawaitedFailure(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CancelledError &) {
    } catch (...) {
        qCWarning(lcTasks) << "A task ended with an error:" << describeError(failure);
    }
}

QCoro::Task<void> awaitDetached(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        logUnawaitedFailure(std::current_exception());
    }
}

} // namespace

bool isCancelledError(const std::exception_ptr &failure)
{
    if (!failure) {
        return false;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const CancelledError &) {
        return true;
    } catch (...) {
        return false;
    }
}

QString CancelledError::errorDescription() const
{
    return QStringLiteral("The operation was cancelled.");
}

CancellationRegistration::CancellationRegistration(std::unique_ptr<std::stop_callback<std::function<void()>>> callback)
    : m_callback(std::move(callback))
{
}

void CancellationToken::cancel()
{
    m_source.request_stop();
}

bool CancellationToken::isCancelled() const
{
    return m_source.stop_requested();
}

void CancellationToken::throwIfCancelled() const
{
    if (isCancelled()) {
        throw CancelledError {};
    }
}

CancellationRegistration CancellationToken::onCancel(std::function<void()> callback) const
{
    return CancellationRegistration(
        std::make_unique<std::stop_callback<std::function<void()>>>(m_source.get_token(), std::move(callback)));
}

namespace detail {

// Lives in the awaiting thread. Wakers hold it weakly, so a late wake-up of a finished suspension
// finds nothing and does nothing.
struct Suspension::State {
    State()
        : receiver(new QObject)
    {
    }

    ~State()
    {
        disconnectAll();
        // Never deleted directly: the last reference may drop inside a call queued on the receiver.
        receiver->deleteLater();
    }

    State(const State &) = delete;
    State &operator=(const State &) = delete;

    void disconnectAll()
    {
        for (const auto &connection : connections) {
            QObject::disconnect(connection);
        }
        connections.clear();
    }

    // Runs in the awaiting thread only.
    void finish(std::optional<int> wakeCode)
    {
        if (ended) {
            return;
        }
        ended = true;
        code = wakeCode;
        disconnectAll();
        registration = {};
        if (awaiting) {
            std::exchange(awaiting, {}).resume();
        }
    }

    // Any thread. nullopt means the token was cancelled.
    static void post(const std::weak_ptr<State> &weakState, std::optional<int> wakeCode)
    {
        const auto state = weakState.lock();
        if (!state) {
            return;
        }
        QMetaObject::invokeMethod(
            state->receiver,
            [weakState, wakeCode] {
                if (const auto current = weakState.lock()) {
                    current->finish(wakeCode);
                }
            },
            Qt::QueuedConnection);
    }

    QObject *const receiver;
    std::coroutine_handle<> awaiting;
    bool ended = false;
    std::optional<int> code;
    std::vector<QMetaObject::Connection> connections;
    CancellationRegistration registration;
};

Suspension::Suspension(CancellationToken token)
    : m_state(std::make_shared<State>())
{
    if (token.isCancelled()) {
        m_state->ended = true;
        return;
    }
    m_state->registration
        = token.onCancel([weakState = std::weak_ptr<State>(m_state)] { State::post(weakState, std::nullopt); });
}

Suspension::~Suspension() = default;

std::function<void(int)> Suspension::waker() const
{
    return [weakState = std::weak_ptr<State>(m_state)](int code) { State::post(weakState, code); };
}

QObject *Suspension::context() const
{
    return m_state->receiver;
}

void Suspension::keepConnection(QMetaObject::Connection connection)
{
    if (m_state->ended) {
        QObject::disconnect(connection);
        return;
    }
    m_state->connections.push_back(std::move(connection));
}

Suspension::Awaiter::Awaiter(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

bool Suspension::Awaiter::await_ready() const noexcept
{
    return m_state->ended;
}

void Suspension::Awaiter::await_suspend(std::coroutine_handle<> awaiting)
{
    m_state->awaiting = awaiting;
}

int Suspension::Awaiter::await_resume() const
{
    if (!m_state->code) {
        throw CancelledError {};
    }
    return *m_state->code;
}

} // namespace detail

QCoro::Task<void> sleepFor(std::chrono::milliseconds duration, CancellationToken token)
{
    token.throwIfCancelled();
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(std::max(duration, std::chrono::milliseconds::zero()));
    co_await waitForSignal(&timer, &QTimer::timeout, std::move(token));
}

QCoro::Task<void> afterQueuedCalls()
{
    detail::Suspension suspension(CancellationToken {});
    suspension.waker()(0);
    co_await suspension;
}

struct TaskHandle::State {
    CancellationToken token;
    bool finished = false;
    std::vector<std::function<void(int)>> waiters;

    void markFinished()
    {
        finished = true;
        for (const auto &wake : std::exchange(waiters, {})) {
            wake(0);
        }
    }
};

TaskHandle::TaskHandle()
    : m_state(std::make_shared<State>())
{
    m_state->finished = true;
}

TaskHandle::TaskHandle(Factory factory, CancellationToken token)
    : m_state(std::make_shared<State>())
{
    m_state->token = std::move(token);
    // The returned task is dropped on purpose: QCoro then frees the coroutine when it ends.
    run(m_state, std::move(factory));
}

QCoro::Task<void> TaskHandle::run(std::shared_ptr<State> state, Factory factory)
{
    if (!state->token.isCancelled()) {
        try {
            co_await factory(state->token);
        } catch (...) {
            logUnawaitedFailure(std::current_exception());
        }
    }
    state->markFinished();
}

void TaskHandle::cancel()
{
    if (m_state) {
        m_state->token.cancel();
    }
}

bool TaskHandle::isCancelled() const
{
    return m_state && m_state->token.isCancelled();
}

bool TaskHandle::isFinished() const
{
    return !m_state || m_state->finished;
}

CancellationToken TaskHandle::token() const
{
    return m_state ? m_state->token : CancellationToken {};
}

QCoro::Task<void> TaskHandle::finished() const
{
    return awaitEnd(m_state);
}

QCoro::Task<void> TaskHandle::awaitEnd(std::shared_ptr<State> state)
{
    if (!state || state->finished) {
        co_return;
    }
    detail::Suspension suspension(CancellationToken {});
    state->waiters.push_back(suspension.waker());
    co_await suspension;
}

void startDetached(QCoro::Task<void> task)
{
    // QCoro frees a dropped task once it ends.
    awaitDetached(std::move(task));
}

} // namespace kestrelune
