#pragma once

#include "model/Team.h"
#include "model/User.h"

#include <optional>

namespace kestrelune::test {

// The signed-in user the team pages are shown to, with or without a team.
inline User ada(std::optional<Team> team = std::nullopt)
{
    User user;
    user.id = 7;
    user.name = QStringLiteral("Ada Lovelace");
    user.email = QStringLiteral("ada@example.com");
    user.team = std::move(team);
    return user;
}

} // namespace kestrelune::test
