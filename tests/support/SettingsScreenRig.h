#pragma once

#include "accounts/AuthViewModel.h"
#include "support/AccountsTestHarness.h"
#include "ui/settings/SettingsScreen.h"

#include <QJsonObject>
#include <QList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace kestrelune::test {

// What a settings screen stands on in a test: the real sign-in state of the user, whom the harness's
// loopback service confirms, the Account tab saving through the real settings service over the
// harness's REST client, and the screen's folders in a temporary folder of the rig's own.
struct SettingsScreenRig {
    explicit SettingsScreenRig(const QJsonObject &user);

    // The screen's dependencies, without a shortcut store or an avatar loader and with the
    // application's information empty; the addresses the screen opens are kept in `opened`.
    [[nodiscard]] SettingsScreen::Dependencies dependencies();

    AuthHarness harness;
    std::unique_ptr<AuthViewModel> auth;
    QTemporaryDir folder;
    QList<QUrl> opened;
};

} // namespace kestrelune::test
