#pragma once

#include "foundation/MonotonicClock.h"
#include "platform/secrets/SecretItem.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace kestrelune {

template <typename T> class AsyncQueue;

// The keyring item of a token store as the store asks it. Calls run one at a time in the order they
// were made, so a read asked for before a delete still finds what the delete removes, as it did
// when every call blocked its caller. A call the keyring has not answered within the time limit,
// measured on the clock from the moment the keyring is asked, ends as `noAnswer`.
// A lookup asked for while the latest call is a lookup that has not ended takes that lookup's
// answer instead of asking the keyring once more. A lookup that ends without an answer about the
// item (neither the secret nor "not found") is the answer of every later lookup, at once, until
// `forgetFailedLookup` or the next store; then the keyring is asked again. Copies share the order
// and what it remembers. Main thread only.
class KeyringItem {
public:
    // How long a call waits for the keyring's answer.
    static constexpr std::chrono::milliseconds answerTimeLimit { std::chrono::seconds(10) };

    KeyringItem(QString service, QString account, std::shared_ptr<MonotonicClock> clock);

    [[nodiscard]] QCoro::Task<SecretStatus> store(QByteArray secret, QString label) const;
    [[nodiscard]] QCoro::Task<SecretLookup> lookup() const;
    [[nodiscard]] QCoro::Task<SecretStatus> clear() const;
    void forgetFailedLookup() const;

private:
    // Those that wait for the answer of a lookup they joined.
    using LookupWaiters = std::vector<std::shared_ptr<AsyncQueue<SecretLookup>>>;

    struct Order {
        // The end of the latest call; the next call waits for it.
        std::shared_ptr<AsyncQueue<bool>> latest;
        // Set while the latest call is a lookup that has not ended: a lookup asked for now joins it.
        std::shared_ptr<LookupWaiters> joinableLookup;
        std::optional<SecretLookup> failedLookup;
        // Stores asked for so far: a lookup asked for before a store does not pass its failure on
        // past the store.
        quint64 storesAsked = 0;
    };
    template <typename Result> using Call = std::function<QCoro::Task<Result>(std::stop_token)>;

    template <typename Result>
    static QCoro::Task<Result> inTurn(
        std::shared_ptr<Order> order, std::shared_ptr<MonotonicClock> clock, Call<Result> call);
    static QCoro::Task<SecretLookup> lookupInTurn(
        std::shared_ptr<Order> order, std::shared_ptr<MonotonicClock> clock, SecretItem item);

    SecretItem m_item;
    std::shared_ptr<MonotonicClock> m_clock;
    std::shared_ptr<Order> m_order = std::make_shared<Order>();
};

} // namespace kestrelune
