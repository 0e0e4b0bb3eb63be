/*
 * Holds one shared object, made on first use, that turns each posted request into a signal.
 */
#include "ui/shell/SettingsShortcutRequests.h"

namespace kestrelune {

SettingsShortcutRequests &SettingsShortcutRequests::shared()
{
    static SettingsShortcutRequests requests;
    return requests;
}

void SettingsShortcutRequests::post(std::optional<SettingsScreenTab> tab)
{
    Q_EMIT openSettingsShortcutRequested(tab);
}

} // namespace kestrelune
