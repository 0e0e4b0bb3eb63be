#pragma once

#include "foundation/MonotonicClock.h"
#include "platform/secrets/SecretItem.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <memory>

namespace kestrelune {

template <typename T> class AsyncQueue;

// The keyring item of a token store as the store asks it. Calls run one at a time in the order they
// were made, so a read asked for before a delete still finds what the delete removes, as it did
// when every call blocked its caller. A call the keyring has not answered within the time limit,
// measured on the clock from the moment the keyring is asked, ends as `noAnswer`; the next call asks
// the keyring again. Copies share the order. Main thread only.
class KeyringItem {
public:
    // How long a call waits for the keyring's answer.
    static constexpr std::chrono::milliseconds answerTimeLimit { std::chrono::seconds(10) };

    KeyringItem(QString service, QString account, std::shared_ptr<MonotonicClock> clock);

    [[nodiscard]] QCoro::Task<SecretStatus> store(QByteArray secret, QString label) const;
    [[nodiscard]] QCoro::Task<SecretLookup> lookup() const;
    [[nodiscard]] QCoro::Task<SecretStatus> clear() const;

private:
    // Holds the end of the latest call; the next call waits for it.
    struct Order {
        std::shared_ptr<AsyncQueue<bool>> latest;
    };
    template <typename Result> using Call = std::function<QCoro::Task<Result>(std::stop_token)>;

    template <typename Result>
    static QCoro::Task<Result> inTurn(
        std::shared_ptr<Order> order, std::shared_ptr<MonotonicClock> clock, Call<Result> call);

    SecretItem m_item;
    std::shared_ptr<MonotonicClock> m_clock;
    std::shared_ptr<Order> m_order = std::make_shared<Order>();
};

} // namespace kestrelune
