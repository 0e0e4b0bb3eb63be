#pragma once

#include <QtGlobal>

#include <optional>

namespace kestrelune {

// The signed-in user's id, for the stores that keep data per user.
class UserSessionManaging {
public:
    virtual ~UserSessionManaging() = default;

    // Absent when nobody is signed in; read synchronously.
    [[nodiscard]] virtual std::optional<qint64> currentUserId() const = 0;
};

} // namespace kestrelune
