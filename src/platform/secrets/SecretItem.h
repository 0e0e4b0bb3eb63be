#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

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
// "service" and "account". The calls are synchronous: they block the caller for a D-Bus round trip.
// Secrets never appear in anything this class reports.
class SecretItem {
public:
    SecretItem(QString service, QString account);

    [[nodiscard]] const QString &service() const { return m_service; }
    [[nodiscard]] const QString &account() const { return m_account; }

    // Creates the item or replaces the secret of the existing one; the label is what keyring
    // managers show for it.
    [[nodiscard]] SecretStatus store(const QByteArray &secret, const QString &label) const;
    [[nodiscard]] SecretLookup lookup() const;
    // Removing an item that does not exist reports itemNotFound.
    [[nodiscard]] SecretStatus clear() const;

private:
    QString m_service;
    QString m_account;
};

} // namespace kestrelune
