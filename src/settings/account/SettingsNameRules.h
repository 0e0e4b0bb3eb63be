#pragma once

#include "model/User.h"

#include <QString>

namespace kestrelune {

// How the settings screens name a user. "Trimmed" removes white space and line breaks at both ends;
// a name that trims to nothing counts as missing.
struct SettingsNameRules {
    // The trimmed name, else the e-mail exactly as stored.
    [[nodiscard]] static QString displayName(const User &user);
    // The name on the account's own avatar while it is edited: the trimmed edited name, else the
    // display name of the user the screen was opened with.
    [[nodiscard]] static QString accountDisplayName(const QString &nameText, const User &openedWith);
    // The first word of the name (else of the e-mail's part before the "@", else the product's name)
    // followed by "'s team".
    [[nodiscard]] static QString defaultTeamName(const User &user);
};

} // namespace kestrelune
