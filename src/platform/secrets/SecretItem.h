#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <optional>
#include <stop_token>

namespace kestrelune {

// What a Secret Service call came to, in our own terms rather than GLib's error domains.
enum class SecretStatus {
    success,
    itemNotFound,
    // No Secret Service on the session bus, or no session bus at all.
    serviceUnavailable,
    // The collection is locked and was not unlocked (a prompt dismissed or refused).
    locked,
    failed,
    // The caller stopped waiting before the Secret Service answered.
    noAnswer,
};

// The status as a signed number for diagnostic lines: 0 for success, negative otherwise.
[[nodiscard]] int secretStatusCode(SecretStatus status);

struct SecretLookup {
    SecretStatus status = SecretStatus::itemNotFound;
    // Present exactly when the status is success.
    std::optional<QByteArray> secret;

    bool operator==(const SecretLookup &) const = default;
};

// One item of the Secret Service's default collection, identified by exactly two attributes,
// "service" and "account". The calls are asynchronous: the caller's thread goes on while the
// keyring answers, which may take long (an unlock prompt) or never happen (a keyring that hung).
// Each call ends with `noAnswer` as soon as its stop token asks it to. A call that finds no Secret
// Service asks once more on a new connection, so a keyring daemon restarted since the last call is
// reached rather than reported missing. Secrets never appear in anything this class reports. Use it
// on a thread whose event loop runs the GLib main context (the main thread of a Qt application).
class SecretItem {
public:
    SecretItem(QString service, QString account);

    [[nodiscard]] const QString &service() const { return m_service; }
    [[nodiscard]] const QString &account() const { return m_account; }

    // Creates the item or replaces the secret of the existing one; the label is what keyring
    // managers show for it.
    [[nodiscard]] QCoro::Task<SecretStatus> store(QByteArray secret, QString label, std::stop_token abandon) const;
    [[nodiscard]] QCoro::Task<SecretLookup> lookup(std::stop_token abandon) const;
    // Removing an item that does not exist reports itemNotFound.
    [[nodiscard]] QCoro::Task<SecretStatus> clear(std::stop_token abandon) const;

private:
    QString m_service;
    QString m_account;
};

} // namespace kestrelune
