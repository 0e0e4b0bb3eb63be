#pragma once

#include "foundation/AppLogEntry.h"
#include "platform/update/AppcastItem.h"
#include "platform/update/Updater.h"
#include "platform/update/UpdaterDelegate.h"
#include "update/SilentUpdateUserDriver.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrelune {

class AppLogger;
class ServiceContainer;
class SingleInstance;
class UpdateAlertPresenting;
class UserDefaults;

// Keeps the application up to date through the updater without any window of its own: it owns the
// updater and its silent user driver, publishes the update state that the menus and the sidebar card
// show, offers a check and the install of a ready update, shows the alerts "Update Available",
// "You're up to date." and, when a check the user asked for cannot tell, why, and logs every step
// under "AppUpdate". Main thread.
class AppUpdateManager : public QObject, public UpdaterDelegate {
    Q_OBJECT

public:
    struct Dependencies {
        std::shared_ptr<AppLogger> appLogger;
        std::shared_ptr<UserDefaults> userDefaults;
        std::shared_ptr<UpdateAlertPresenting> alerts;
        UpdaterConfiguration updater;
        // The application's quit-completely flag: set while an install runs, so the termination it
        // brings is carried out instead of hiding to the tray.
        std::function<void(bool)> setQuitCompletelyRequested;
        // The application's short version, named by the up-to-date alert.
        std::optional<QString> shortVersion;
        std::chrono::milliseconds firstLaunchDelay = std::chrono::seconds(5);

        // The application's own: `appLogger` and `userDefaults` from the container; the feed, signing
        // key and versions from the information file; the install prefix of the running program; a
        // relaunch that lets go of the single-instance guard before it starts the new program, then quits.
        [[nodiscard]] static Dependencies standard(ServiceContainer &container,
            std::shared_ptr<UpdateAlertPresenting> alerts, std::function<void(bool)> setQuitCompletelyRequested,
            SingleInstance *instance);
    };

    AppUpdateManager(bool isUpdaterEnabled, Dependencies dependencies, QObject *parent = nullptr);
    ~AppUpdateManager() override;

    // The user asks for a check (tray menu, application menu). While updates are on it always ends in
    // an alert: the update found, "You're up to date.", or why no check could be made (no feed or
    // signing key in this build, a feed that cannot be loaded or read).
    void checkForUpdates();
    // The user asks to install the ready update ("Update app now", "Relaunch to update").
    void installUpdate();

    // The published state; `stateChanged` follows every assignment.
    [[nodiscard]] const std::optional<AppcastItem> &availableUpdate() const { return m_availableUpdate; }
    [[nodiscard]] bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    [[nodiscard]] bool isDownloadingUpdate() const { return m_isDownloadingUpdate; }
    [[nodiscard]] bool isInstallingUpdate() const { return m_isInstallingUpdate; }
    [[nodiscard]] bool hasStartedUpdater() const { return m_hasStartedUpdater; }
    [[nodiscard]] bool hasReadyToInstallUpdate() const;
    [[nodiscard]] bool isUpdaterEnabled() const { return m_isUpdaterEnabled; }

    // The update item of the menus, as it reads now: "Update app now" while an install is ready,
    // "Downloading..." while a download runs, else "Check for updates".
    [[nodiscard]] QString updateItemTitle() const;
    // Before the updater has started the item can always be chosen; after, not while downloading, nor
    // while no check can start and no install is ready.
    [[nodiscard]] bool isUpdateItemEnabled() const;
    // What choosing the item does: installs the ready update, else checks.
    void performUpdateItemAction();

    [[nodiscard]] SilentUpdateUserDriver &userDriver() { return m_userDriver; }
    // Nothing while updates are off.
    [[nodiscard]] Updater *updater() const { return m_updater.get(); }

    void updaterDidFindValidUpdate(const AppcastItem &item) override;
    void updaterWillDownloadUpdate(const AppcastItem &item) override;
    void updaterDidDownloadUpdate(const AppcastItem &item) override;
    void updaterFailedToDownloadUpdate(const AppcastItem &item, const UpdateError &error) override;
    void updaterUserDidCancelDownload() override;
    void updaterDidNotFindUpdate() override;
    bool updaterWillInstallUpdateOnQuit(
        const AppcastItem &item, std::function<void()> immediateInstallHandler) override;
    void updaterDidAbort(const UpdateError &error) override;
    void updaterDidFinishUpdateCycle(UpdateCheck check, const std::optional<UpdateError> &error) override;

    // The alerts' texts.
    [[nodiscard]] static QString updateAvailableText(const AppcastItem &item);
    [[nodiscard]] static QString upToDateText(const std::optional<QString> &shortVersion);

Q_SIGNALS:
    void stateChanged();

private:
    void startUpdaterIfNeeded();
    // The reason when the updater cannot start; nothing once it runs.
    std::optional<UpdateError> startUpdater();
    void showUpdateAvailableAlert(const AppcastItem &item, UpdateChoiceReply reply);
    void showUpToDateAlert(const UpdateError &error);
    void showCheckFailedAlert(const UpdateError &error);
    void readyToInstall(UpdateChoiceReply reply);
    void noUpdateFound(const UpdateError &error);
    void log(const QString &message, AppLogLevel level = AppLogLevel::info, const AppLogMetadata &metadata = {});
    [[nodiscard]] AppLogMetadata availableVersion() const;
    void setQuitCompletelyRequested(bool requested);

    Dependencies m_dependencies;
    std::optional<AppcastItem> m_availableUpdate;
    bool m_canCheckForUpdates = false;
    bool m_isDownloadingUpdate = false;
    bool m_isInstallingUpdate = false;
    SilentUpdateUserDriver m_userDriver;
    std::unique_ptr<Updater> m_updater;
    bool m_isUpdaterEnabled;
    std::function<void()> m_immediateInstallHandler;
    UpdateChoiceReply m_readyToInstallReply;
    bool m_hasStartedUpdater = false;
    bool m_isUserInitiatedUpdateCheck = false;
};

} // namespace kestrelune
