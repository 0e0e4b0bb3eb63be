#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace kestrelune {

// The four places of the main frame, in the order of the sidebar's rows. A destination is known by
// its raw value ("search", "home", "meetings", "dictation").
enum class SideMenuDestination { search, home, meetings, dictation };

inline constexpr std::array allSideMenuDestinations { SideMenuDestination::search, SideMenuDestination::home,
    SideMenuDestination::meetings, SideMenuDestination::dictation };

[[nodiscard]] QString rawValue(SideMenuDestination destination);
// Exactly the four raw values, case-sensitive; nothing for any other text.
[[nodiscard]] std::optional<SideMenuDestination> sideMenuDestination(QStringView rawValue);
// The row title, shown as it stands.
[[nodiscard]] QString title(SideMenuDestination destination);
// The name of the row's icon.
[[nodiscard]] QString symbolName(SideMenuDestination destination);

} // namespace kestrelune
