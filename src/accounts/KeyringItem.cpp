#include "accounts/KeyringItem.h"

#include "foundation/AsyncQueue.h"
#include "foundation/Cancellation.h"

#include <QScopeGuard>

#include <utility>

namespace kestrelune {
namespace {

// Gives the call up once the time limit has passed; ends early, without a word, once `answered` is
// cancelled.
QCoro::Task<void> abandonAfterTimeLimit(
    std::shared_ptr<MonotonicClock> clock, CancellationToken answered, std::stop_source abandon)
{
    co_await clock->sleep(KeyringItem::answerTimeLimit, answered);
    abandon.request_stop();
}

} // namespace

KeyringItem::KeyringItem(QString service, QString account, std::shared_ptr<MonotonicClock> clock)
    : m_item(std::move(service), std::move(account))
    , m_clock(std::move(clock))
{
}

QCoro::Task<SecretStatus> KeyringItem::store(QByteArray secret, QString label) const
{
    // A store is a new sign-in: the lookups after it ask the keyring again.
    m_order->joinableLookup.reset();
    m_order->failedLookup.reset();
    ++m_order->storesAsked;
    return inTurn<SecretStatus>(m_order, m_clock,
        [item = m_item, secret = std::move(secret), label = std::move(label)](
            std::stop_token abandon) { return item.store(secret, label, std::move(abandon)); });
}

QCoro::Task<SecretLookup> KeyringItem::lookup() const
{
    return lookupInTurn(m_order, m_clock, m_item);
}

QCoro::Task<SecretStatus> KeyringItem::clear() const
{
    m_order->joinableLookup.reset();
    return inTurn<SecretStatus>(
        m_order, m_clock, [item = m_item](std::stop_token abandon) { return item.clear(std::move(abandon)); });
}

void KeyringItem::forgetFailedLookup() const
{
    m_order->failedLookup.reset();
}

QCoro::Task<SecretLookup> KeyringItem::lookupInTurn(
    std::shared_ptr<Order> order, std::shared_ptr<MonotonicClock> clock, SecretItem item)
{
    if (order->failedLookup) {
        co_return *order->failedLookup;
    }
    if (order->joinableLookup) {
        const auto answer = std::make_shared<AsyncQueue<SecretLookup>>();
        order->joinableLookup->push_back(answer);
        co_return co_await answer->receive({});
    }
    const auto waiters = std::make_shared<LookupWaiters>();
    order->joinableLookup = waiters;
    const quint64 storesAsked = order->storesAsked;
    // Made outside the co_await: gcc 12 destroys a capturing lambda made inside one twice.
    Call<SecretLookup> call
        = [item = std::move(item)](std::stop_token abandon) { return item.lookup(std::move(abandon)); };
    auto asking = inTurn<SecretLookup>(order, clock, std::move(call));
    const SecretLookup result = co_await std::move(asking);
    if (order->joinableLookup == waiters) {
        order->joinableLookup.reset();
    }
    const bool answered = result.status == SecretStatus::success || result.status == SecretStatus::itemNotFound;
    if (!answered && storesAsked == order->storesAsked) {
        order->failedLookup = result;
    }
    for (const auto &waiter : *waiters) {
        waiter->push(result);
    }
    co_return result;
}

template <typename Result>
QCoro::Task<Result> KeyringItem::inTurn(
    std::shared_ptr<Order> order, std::shared_ptr<MonotonicClock> clock, Call<Result> call)
{
    const auto previous = std::exchange(order->latest, std::make_shared<AsyncQueue<bool>>());
    const auto ended = qScopeGuard([own = order->latest] { own->push(true); });
    if (previous) {
        co_await previous->receive({});
    }
    std::stop_source abandon;
    CancellationToken answered;
    startDetached(abandonAfterTimeLimit(clock, answered, abandon));
    const Result result = co_await call(abandon.get_token());
    answered.cancel();
    co_return result;
}

} // namespace kestrelune
