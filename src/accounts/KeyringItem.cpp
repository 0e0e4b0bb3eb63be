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
    return inTurn<SecretStatus>(m_order, m_clock,
        [item = m_item, secret = std::move(secret), label = std::move(label)](
            std::stop_token abandon) { return item.store(secret, label, std::move(abandon)); });
}

QCoro::Task<SecretLookup> KeyringItem::lookup() const
{
    return inTurn<SecretLookup>(
        m_order, m_clock, [item = m_item](std::stop_token abandon) { return item.lookup(std::move(abandon)); });
}

QCoro::Task<SecretStatus> KeyringItem::clear() const
{
    return inTurn<SecretStatus>(
        m_order, m_clock, [item = m_item](std::stop_token abandon) { return item.clear(std::move(abandon)); });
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
