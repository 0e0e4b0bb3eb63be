#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace kestrelune {

class UserDefaults;

// The signed-in user's choices that shape a realtime connection, read from the cached user at every
// connection so that a change takes effect at the next one.
struct TranscriptionSettings {
    // The account's language code; when set (present and not empty) the proxy translates into it.
    std::optional<QString> language;
    // Names and words to remember.
    QStringList rememberWords;

    // From the user cached under "cached_current_user". No store, no cache, a cache that does not
    // decode and a user without settings all give neither language nor words.
    [[nodiscard]] static TranscriptionSettings load(const UserDefaults *defaults);

    [[nodiscard]] bool languageIsSet() const { return language && !language->isEmpty(); }

    bool operator==(const TranscriptionSettings &) const = default;
};

} // namespace kestrelune
