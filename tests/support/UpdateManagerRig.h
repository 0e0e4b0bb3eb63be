#pragma once

#include "foundation/DefaultsKeys.h"
#include "foundation/UserDefaults.h"
#include "loopback/FakeHttpService.h"
#include "support/TranscriptionTestSupport.h"
#include "support/UpdateTestSupport.h"
#include "update/AppUpdateManager.h"
#include "update/UpdateAlertPresenting.h"

#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace kestrelune::test {

// Alerts that stay open until the test closes them.
class RecordedAlerts : public UpdateAlertPresenting {
public:
    struct Alert {
        QString message;
        QString informativeText;
        std::function<void()> closed;
    };

    void showAlert(const QString &message, const QString &informativeText, std::function<void()> closed) override
    {
        shown.append({ message, informativeText, std::move(closed) });
    }

    // Closes the oldest alert still open.
    void closeNext()
    {
        const Alert alert = shown.at(m_closed++);
        alert.closed();
    }

    [[nodiscard]] qsizetype openCount() const { return shown.size() - m_closed; }

    QList<Alert> shown;

private:
    qsizetype m_closed = 0;
};

// What an update manager needs, on loopback: a feed, a signing key, an install of version 1 under a
// temporary prefix, the user defaults, the log and the quit flag.
class UpdateManagerRig {
public:
    UpdateManagerRig()
        : install(QStringLiteral("1"))
        , defaults(std::make_shared<UserDefaults>(folder.filePath(QStringLiteral("defaults.json"))))
        , alerts(std::make_shared<RecordedAlerts>())
    {
        service.route("GET", QStringLiteral("/appcast.xml")).respond(HttpResponse::of(200, appcastFeed({})));
    }

    // A manager whose updater starts; `firstLaunch` leaves the defaults flag unset.
    std::unique_ptr<AppUpdateManager> make(bool enabled = true, bool firstLaunch = false)
    {
        if (!firstLaunch) {
            defaults->set(defaultskey::updaterFirstLaunchCompleted, true);
        }
        return std::make_unique<AppUpdateManager>(enabled, dependencies());
    }

    // A manager whose updater never starts (no signing key), so only the test drives it.
    std::unique_ptr<AppUpdateManager> makeDriven()
    {
        defaults->set(defaultskey::updaterFirstLaunchCompleted, true);
        AppUpdateManager::Dependencies driven = dependencies();
        driven.updater.publicKey.clear();
        return std::make_unique<AppUpdateManager>(true, std::move(driven));
    }

    [[nodiscard]] AppUpdateManager::Dependencies dependencies()
    {
        AppUpdateManager::Dependencies result;
        result.appLogger = logs.logger();
        result.userDefaults = defaults;
        result.alerts = alerts;
        result.updater.feedURL = service.url(QStringLiteral("/appcast.xml"));
        result.updater.publicKey = key.publicKeyBase64();
        result.updater.currentVersion = QStringLiteral("1");
        result.updater.installPrefix = install.prefix();
        result.updater.relaunch = [this](const QString &program) { relaunched.append(program); };
        result.setQuitCompletelyRequested = [this](bool requested) { quitCompletelyRequested = requested; };
        result.shortVersion = QStringLiteral("1.0.0");
        result.firstLaunchDelay = firstLaunchDelay;
        return result;
    }

    // Serves an archive of `version` signed with the rig's key.
    void publishUpdate(const QString &version, const QString &displayVersion)
    {
        const QByteArray archive = makeUpdateArchive({ version, "#!/bin/sh\nexit 0\n" });
        service.route("GET", QStringLiteral("/update.tar.gz")).respond(HttpResponse::of(200, archive));
        service.route("GET", QStringLiteral("/appcast.xml"))
            .respond(HttpResponse::of(200,
                appcastFeed({ { version, displayVersion, service.url(QStringLiteral("/update.tar.gz")),
                    key.sign(archive), archive.size() } })));
    }

    [[nodiscard]] QStringList messages() const { return logs.messages(); }

    QTemporaryDir folder;
    FakeHttpService service;
    UpdateSigningKey key;
    TestInstall install;
    LogCapture logs;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<RecordedAlerts> alerts;
    std::optional<bool> quitCompletelyRequested;
    QStringList relaunched;
    std::chrono::milliseconds firstLaunchDelay = std::chrono::hours(1);
};

} // namespace kestrelune::test
