/*
 * Holds the two toast queues and, for each toast, a task that dismisses it after its duration.
 * Queue and tasks are joined by the toast's id, and code that removes a toast also cancels and
 * drops its task. showToast appends, trims and starts the task; dismissAfter sleeps on the clock
 * and then calls dismissToast. Each change is announced by a signal without data, so listeners
 * read the queue again.
 */
#include "ui/ToastViewModel.h"

#include "accounts/AccountEventBus.h"

#include <QPointer>

namespace kestrelune {
namespace {

// The ids come in the map's key order, not in the order the toasts were shown.
QList<QUuid> keysOf(const std::map<QUuid, TaskHandle> &tasks)
{
    QList<QUuid> ids;
    for (const auto &entry : tasks) {
        ids.append(entry.first);
    }
    return ids;
}

} // namespace

ToastViewModel::ToastViewModel(
    std::shared_ptr<MonotonicClock> clock, std::shared_ptr<AccountEventBus> events, QObject *parent)
    : QObject(parent)
    , m_clock(std::move(clock))
{
    // Without an event bus the toasts leave by time or by being pushed out.
    if (events) {
        m_signedOut = events->signedOut.subscribe([this](const SignedOutEvent &) { dismissAll(); });
    }
}

// The pending tasks hold the model weakly; cancelling them spares each a last wake-up.
ToastViewModel::~ToastViewModel()
{
    for (auto *tasks : { &m_topDismissTasks, &m_bottomDismissTasks }) {
        for (auto &entry : *tasks) {
            entry.second.cancel();
        }
    }
}

QList<QUuid> ToastViewModel::topDismissTaskIds() const
{
    return keysOf(m_topDismissTasks);
}

QList<QUuid> ToastViewModel::bottomDismissTaskIds() const
{
    return keysOf(m_bottomDismissTasks);
}

void ToastViewModel::showTopToast(
    const QString &title, const std::optional<QString> &subtitle, std::chrono::milliseconds duration)
{
    showToast(title, subtitle, duration, ToastSlot::top);
}

void ToastViewModel::showTopFailureToast(
    const QString &title, const std::optional<QString> &subtitle, std::chrono::milliseconds duration)
{
    showToast(title, subtitle, duration, ToastSlot::top, ToastPayload::Style::failure);
}

void ToastViewModel::showBottomToast(
    const QString &title, const std::optional<QString> &subtitle, std::chrono::milliseconds duration)
{
    showToast(title, subtitle, duration, ToastSlot::bottom);
}

void ToastViewModel::showToast(const QString &title, const std::optional<QString> &subtitle,
    std::chrono::milliseconds duration, ToastSlot slot, ToastPayload::Style style)
{
    ToastPayload payload;
    payload.id = QUuid::createUuid();
    payload.title = title;
    payload.subtitle = subtitle;
    payload.style = style;
    payload.icon = style == ToastPayload::Style::failure ? ToastPayload::Icon::xmark : ToastPayload::Icon::checkmark;
    payload.duration = duration;
    // The id is copied out before the payload is moved into the queue.
    const QUuid id = payload.id;

    QList<ToastPayload> &toasts = queue(slot);
    DismissTasks &tasks = dismissTasks(slot);
    toasts.append(std::move(payload));
    // Announced before trimming, so listeners briefly see one toast too many: a fourth toast is
    // reported with four in the queue, then again with three. The newcomer thus has its place
    // before the oldest leaves.
    announce(slot);
    while (toasts.size() > maxToastCount) {
        const QUuid removed = toasts.takeFirst().id;
        announce(slot);
        if (const auto task = tasks.find(removed); task != tasks.end()) {
            task->second.cancel();
            tasks.erase(task);
        }
    }

    // The task shares ownership of the clock, which therefore outlives the model if a sleep is
    // still pending.
    tasks.insert_or_assign(id,
        TaskHandle([model = QPointer<ToastViewModel>(this), clock = m_clock, id, slot, duration](
                       CancellationToken token) { return dismissAfter(model, clock, id, slot, duration, token); }));
}

// A cancelled task ends inside the sleep with CancelledError and so never removes anything.
QCoro::Task<void> ToastViewModel::dismissAfter(QPointer<ToastViewModel> model, std::shared_ptr<MonotonicClock> clock,
    QUuid id, ToastSlot slot, std::chrono::milliseconds duration, CancellationToken token)
{
    // The arguments are taken by value so that the coroutine's frame owns them across this
    // suspension. The model may be destroyed meanwhile, so its pointer is checked after waking.
    co_await clock->sleep(duration, token);
    if (token.isCancelled() || !model) {
        co_return;
    }
    model->dismissToast(id, slot);
}

void ToastViewModel::dismissToast(const QUuid &id, ToastSlot slot)
{
    QList<ToastPayload> &toasts = queue(slot);
    // An id no longer in the queue changes nothing and sends no signal.
    if (toasts.removeIf([&id](const ToastPayload &toast) { return toast.id == id; }) == 0) {
        return;
    }
    announce(slot);
    DismissTasks &tasks = dismissTasks(slot);
    if (const auto task = tasks.find(id); task != tasks.end()) {
        // When the call comes from dismissAfter this is the handle of the running task itself;
        // dismissAfter does nothing more after the call.
        task->second.cancel();
        tasks.erase(task);
    }
}

void ToastViewModel::dismissAll()
{
    for (const ToastSlot slot : { ToastSlot::top, ToastSlot::bottom }) {
        for (auto &entry : dismissTasks(slot)) {
            // Tasks are cancelled before the queue is emptied and announced, so no old timer is
            // pending when listeners react.
            entry.second.cancel();
        }
        dismissTasks(slot).clear();
        // A queue that was already empty sends no signal.
        if (!queue(slot).isEmpty()) {
            queue(slot).clear();
            announce(slot);
        }
    }
}

QList<ToastPayload> &ToastViewModel::queue(ToastSlot slot)
{
    return slot == ToastSlot::top ? m_topToasts : m_bottomToasts;
}

ToastViewModel::DismissTasks &ToastViewModel::dismissTasks(ToastSlot slot)
{
    return slot == ToastSlot::top ? m_topDismissTasks : m_bottomDismissTasks;
}

void ToastViewModel::announce(ToastSlot slot)
{
    if (slot == ToastSlot::top) {
        Q_EMIT topToastsChanged();
    } else {
        Q_EMIT bottomToastsChanged();
    }
}

} // namespace kestrelune
