#pragma once

#include <QString>

#include <array>
#include <optional>

namespace kestrelune {

// The appearance choice stored under "appTheme"; the theme cards list the options in this order.
enum class GeneralThemeOption { automatic, light, dark };

inline constexpr std::array allGeneralThemeOptions { GeneralThemeOption::automatic, GeneralThemeOption::light,
    GeneralThemeOption::dark };

[[nodiscard]] inline QString generalThemeOptionRawValue(GeneralThemeOption option)
{
    switch (option) {
    case GeneralThemeOption::automatic:
        return QStringLiteral("auto");
    case GeneralThemeOption::light:
        return QStringLiteral("light");
    case GeneralThemeOption::dark:
        return QStringLiteral("dark");
    }
    return {};
}

// Raw values are exact and lower-case: "Auto" or "" name no option (callers then take automatic).
[[nodiscard]] inline std::optional<GeneralThemeOption> generalThemeOptionFromRawValue(const QString &rawValue)
{
    for (const GeneralThemeOption option : allGeneralThemeOptions) {
        if (generalThemeOptionRawValue(option) == rawValue) {
            return option;
        }
    }
    return std::nullopt;
}

} // namespace kestrelune
