#pragma once

#include <Qt>

namespace kestrelune {

// Whether focus that arrived for the reason was given by the keyboard, the only focus a ring shows: Tab,
// Shift+Tab or a shortcut while a key is what the user last pressed. Qt hands the focus on as if by Tab
// when the focused widget is hidden, which a click often causes; that focus is no keyboard focus, nor is
// a click's or the window's activation. Main thread only.
[[nodiscard]] bool isKeyboardFocus(Qt::FocusReason reason);

} // namespace kestrelune
