#include "support/SettingsScreenRig.h"

#include "settings/service/SettingsRepository.h"
#include "settings/service/SettingsService.h"

using namespace Qt::StringLiterals;

namespace kestrelune::test {

SettingsScreenRig::SettingsScreenRig(const QJsonObject &user)
{
    harness.signInAs(user);
    auth = harness.makeViewModel();
}

SettingsScreen::Dependencies SettingsScreenRig::dependencies()
{
    return { *auth, nullptr, nullptr, AppPaths(folder.filePath(u"support"_s), folder.filePath(u"config/Kestrelune"_s)),
        AppInfo(QJsonObject()),
        [this](const QUrl &url) {
            opened.append(url);
            return true;
        },
        std::nullopt,
        std::make_shared<SettingsRepository>(
            std::make_shared<SettingsService>(harness.apiClient, u"first-password"_s)) };
}

} // namespace kestrelune::test
