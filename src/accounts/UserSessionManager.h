#pragma once

#include "accounts/UserSessionManaging.h"

#include <QMutex>
#include <QString>

#include <memory>
#include <optional>

namespace kestrelune {

class UserDefaults;

// Remembers the signed-in user's id across launches in the user defaults, so the stores that keep
// data per user know whose data they hold before the user has been fetched again.
class UserSessionManager final : public UserSessionManaging {
public:
    // Restores the id of the last run: an integer entry under the key, else nobody.
    explicit UserSessionManager(std::shared_ptr<UserDefaults> defaults);

    // The id in memory; the defaults are not read again.
    [[nodiscard]] std::optional<qint64> currentUserId() const override;
    // Writes through at once, also when the id is unchanged; nothing (signed out) removes the entry.
    void setCurrentUserId(std::optional<qint64> userId);

private:
    std::shared_ptr<UserDefaults> m_defaults;
    // Readers in other subsystems are not bound to the main thread.
    mutable QMutex m_mutex;
    std::optional<qint64> m_currentUserId;
};

} // namespace kestrelune
