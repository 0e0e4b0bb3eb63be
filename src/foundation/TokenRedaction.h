#pragma once

#include <QByteArray>
#include <QString>

namespace kestrelune {

// Whether a JSON key names a secret: "token", anything ending in "_token" (access_token,
// firebase_token …), a dotted ".token" and a camel-case "…Token".
[[nodiscard]] bool isTokenKey(const QString &key);

// The JSON text with the value of every token-like key replaced by "<redacted>", at any depth;
// every other byte stays as it was, so a printed body still shows what the service sent. Works on
// the text alone, so broken JSON is handled as far as it goes and never rejected.
[[nodiscard]] QByteArray redactTokens(const QByteArray &json);

// The text with every e-mail address replaced by "<redacted>": an address names a person, and
// printed answers end up in shared logs and bug reports.
[[nodiscard]] QString redactEmailAddresses(const QString &text);

} // namespace kestrelune
