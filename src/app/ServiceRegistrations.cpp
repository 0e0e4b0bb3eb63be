#include "app/ServiceRegistrations.h"

#include "foundation/AppInfo.h"
#include "foundation/AppLogger.h"
#include "foundation/PostHogAnalytics.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "foundation/UserDefaults.h"
#include "platform/desktop/FileManager.h"

#include <QCoreApplication>

#include <mutex>

namespace kestrelune {
namespace {

// What several registrations share: the application's paths and the one store of user defaults.
class SharedParts {
public:
    explicit SharedParts(AppPaths paths)
        : m_paths(std::move(paths))
    {
    }

    [[nodiscard]] const AppPaths &paths() const { return m_paths; }

    // Made at first need, from whichever thread resolves first; it belongs to the main thread so
    // its coalesced writes run on an event loop that exists.
    [[nodiscard]] std::shared_ptr<UserDefaults> standardUserDefaults()
    {
        std::call_once(m_defaultsMade, [this] {
            m_defaults = std::make_shared<UserDefaults>(m_paths);
            if (const QCoreApplication *application = QCoreApplication::instance()) {
                m_defaults->moveToThread(application->thread());
            }
        });
        return m_defaults;
    }

private:
    AppPaths m_paths;
    std::once_flag m_defaultsMade;
    std::shared_ptr<UserDefaults> m_defaults;
};

} // namespace

void registerServices(ServiceContainer &container, AppPaths paths)
{
    const auto shared = std::make_shared<SharedParts>(std::move(paths));

    container.registerService(
        servicekey::appLogger, ServiceThread::any,
        [shared] {
            const AppInfo &info = AppInfo::main();
            AppLogger::Options options;
            options.logsFolder = shared->paths().logsFolder();
            options.subsystem = info.string(u"CFBundleIdentifier").value_or(AppLogger::defaultSubsystem.toString());
            options.appVersionDescription = AppLogger::versionDescription(
                info.string(appinfokey::shortVersion), info.string(appinfokey::buildNumber));
            options.revealFolder = [](const QString &folder) { FileManager().revealFolder(folder); };
            return std::make_shared<AppLogger>(std::move(options));
        },
        ServiceLifetime::onePerProcess);

    container.registerService(
        servicekey::postHogAnalytics, ServiceThread::any,
        [shared] {
            const AppInfo &info = AppInfo::main();
            return std::make_shared<PostHogAnalytics>(
                PostHogAnalytics::readProjectToken(info), shared->standardUserDefaults(), info);
        },
        ServiceLifetime::onePerProcess);
}

} // namespace kestrelune
