#pragma once

#include "settings/SettingsScreenTab.h"

#include <QObject>

#include <optional>

namespace kestrelune {

// The process-wide request to open settings in the main window ("openSettingsShortcutRequested"):
// any part of the application posts it, with the tab to open first or none; the main frame listens.
// Main thread only.
class SettingsShortcutRequests : public QObject {
    Q_OBJECT

public:
    [[nodiscard]] static SettingsShortcutRequests &shared();

    void post(std::optional<SettingsScreenTab> tab = std::nullopt);

Q_SIGNALS:
    void openSettingsShortcutRequested(std::optional<kestrelune::SettingsScreenTab> tab);

private:
    SettingsShortcutRequests() = default;
};

} // namespace kestrelune
