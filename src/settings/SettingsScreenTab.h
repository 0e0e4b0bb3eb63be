#pragma once

namespace kestrelune {

// The tabs of the settings screen; `general` opens when no tab is asked for.
enum class SettingsScreenTab { account, general, shortcuts, team };

} // namespace kestrelune
