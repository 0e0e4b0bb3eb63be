/*
 * Turns the updater's callbacks into the state behind the update item and the sidebar card, and
 * the user's clicks into checks and installs. A check starts the updater if needed; the user
 * driver and the delegate methods then report what was found, downloaded or failed, and listeners
 * hear of it through stateChanged. An update becomes ready in one of two ways, as a stored reply
 * or as an install handler, and installUpdate() uses whichever is there. The user-initiated flag
 * lasts until the cycle ends and decides whether some outcomes are shown or only logged.
 */
#include "update/AppUpdateManager.h"

#include "foundation/AppInfo.h"
#include "foundation/AppLogger.h"
#include "foundation/DefaultsKeys.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "foundation/UserDefaults.h"
#include "platform/update/Relaunch.h"
#include "platform/update/UpdateError.h"
#include "platform/update/UpdateInstaller.h"
#include "update/UpdateAlertPresenting.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

const QString unknownVersion = u"unknown"_s;
const QString checkFailedMessage = u"Couldn’t check for updates"_s;

AppLogMetadata itemMetadata(const AppcastItem &item)
{
    return { { u"version"_s, item.displayVersion }, { u"build"_s, item.version } };
}

AppLogMetadata errorMetadata(const UpdateError &error)
{
    AppLogMetadata metadata { { u"error"_s, error.errorDescription() } };
    if (!error.detail().isEmpty()) {
        metadata.insert(u"detail"_s, error.detail());
    }
    return metadata;
}

// A cycle that ends so leaves the user's question unanswered: nothing is known about newer releases.
bool feedFailed(const UpdateError &error)
{
    return error.kind() == UpdateError::Kind::feedUnavailable || error.kind() == UpdateError::Kind::invalidFeed;
}

} // namespace

AppUpdateManager::Dependencies AppUpdateManager::Dependencies::standard(ServiceContainer &container,
    std::shared_ptr<UpdateAlertPresenting> alerts, std::function<void(bool)> setQuitCompletelyRequested,
    SingleInstance *instance)
{
    const AppInfo &info = AppInfo::main();
    Dependencies dependencies;
    dependencies.appLogger = container.resolve(servicekey::appLogger);
    dependencies.userDefaults = container.resolve(servicekey::userDefaults);
    dependencies.alerts = std::move(alerts);
    dependencies.setQuitCompletelyRequested = std::move(setQuitCompletelyRequested);
    dependencies.shortVersion = info.string(appinfokey::shortVersion);
    // Strict mode makes a malformed address an invalid URL instead of repairing it, and a missing
    // entry gives an empty one.
    dependencies.updater.feedURL = QUrl(info.string(appinfokey::updateFeedURL).value_or(QString()), QUrl::StrictMode);
    dependencies.updater.publicKey = info.string(appinfokey::updatePublicKey).value_or(QString()).toLatin1();
    dependencies.updater.currentVersion = info.string(appinfokey::buildNumber).value_or(u"0"_s);
    dependencies.updater.installPrefix = updateinstaller::installPrefixOf(QCoreApplication::applicationFilePath());
    dependencies.updater.relaunch = [instance](const QString &program) {
        // Quits only when relaunchApplication() reports success; otherwise this process keeps
        // running. The captured pointer must stay valid for as long as the updater may call this.
        if (relaunchApplication(instance, program)) {
            QCoreApplication::quit();
        }
    };
    return dependencies;
}

AppUpdateManager::AppUpdateManager(bool isUpdaterEnabled, Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
    , m_isUpdaterEnabled(isUpdaterEnabled)
{
    // With updates disabled m_updater stays null. checkForUpdates() and installUpdate() therefore
    // test the same flag before anything else, as startUpdater() would dereference the null
    // pointer.
    if (!m_isUpdaterEnabled) {
        log(u"Updates are disabled for this run of the application"_s);
        return;
    }
    // The callbacks hold a guarded pointer, so one that arrives after the manager is gone finds
    // null instead of a dangling address.
    const QPointer self(this);
    m_userDriver.onUpdateAvailable = [self](const AppcastItem &item, const UpdateChoiceReply &reply) {
        if (!self) {
            // The question still gets an answer, so that the cycle is not left waiting for one.
            reply(UpdateChoice::dismiss);
            return;
        }
        self->showUpdateAvailableAlert(item, reply);
    };
    m_userDriver.hasReadyToInstallUpdate = [self] { return self != nullptr && self->hasReadyToInstallUpdate(); };
    m_userDriver.onNoUpdateFound = [self](const UpdateError &error) {
        if (self) {
            self->noUpdateFound(error);
        }
    };
    m_userDriver.onReadyToInstall = [self](UpdateChoiceReply reply) {
        if (self) {
            self->readyToInstall(std::move(reply));
        }
    };
    m_userDriver.onError = [self](const QString &message, const UpdateError &error) {
        if (self) {
            self->log(message, AppLogLevel::error, errorMetadata(error));
        }
    };
    // Created after the callbacks are set, so that they are in place whichever way the updater
    // keeps the driver.
    m_updater = std::make_unique<Updater>(m_dependencies.updater, m_userDriver, *this);
    // The can-check value is read anew on the main thread after each change, as a change may be
    // announced before the updater has settled.
    const auto refreshCanCheck = [self] {
        QTimer::singleShot(0, self, [self] {
            if (self && self->m_updater) {
                self->m_canCheckForUpdates = self->m_updater->canCheckForUpdates();
                Q_EMIT self->stateChanged();
            }
        });
    };
    connect(m_updater.get(), &Updater::canCheckForUpdatesChanged, this, refreshCanCheck);
    refreshCanCheck();
    startUpdaterIfNeeded();
}

AppUpdateManager::~AppUpdateManager() = default;

// Either form will do: the handler comes from updaterWillInstallUpdateOnQuit(), the reply from the
// user driver through readyToInstall().
bool AppUpdateManager::hasReadyToInstallUpdate() const
{
    return static_cast<bool>(m_immediateInstallHandler) || static_cast<bool>(m_readyToInstallReply);
}

QString AppUpdateManager::updateItemTitle() const
{
    if (hasReadyToInstallUpdate()) {
        return u"Update app now"_s;
    }
    return m_isDownloadingUpdate ? u"Downloading..."_s : u"Check for updates"_s;
}

// Before the updater has started the item stays enabled, because the click itself starts it.
// Afterwards a download disables it; otherwise it needs a ready update or an updater that can
// check.
bool AppUpdateManager::isUpdateItemEnabled() const
{
    return !m_hasStartedUpdater || (!m_isDownloadingUpdate && (m_canCheckForUpdates || hasReadyToInstallUpdate()));
}

void AppUpdateManager::performUpdateItemAction()
{
    if (hasReadyToInstallUpdate()) {
        installUpdate();
    } else {
        checkForUpdates();
    }
}

void AppUpdateManager::startUpdaterIfNeeded()
{
    UserDefaults &defaults = *m_dependencies.userDefaults;
    if (defaults.get(defaultskey::updaterFirstLaunchCompleted).value_or(false)) {
        log(u"Starting updater automatically"_s);
        if (!m_hasStartedUpdater) {
            startUpdater();
        }
        return;
    }
    // Stored before the delay has passed: if the application quits in between, the next launch
    // starts the updater at once.
    defaults.set(defaultskey::updaterFirstLaunchCompleted, true);
    log(u"Delaying automatic updater start on first launch"_s);
    QTimer::singleShot(m_dependencies.firstLaunchDelay, this, [this] {
        // A check by the user may have started the updater during the delay.
        if (!m_hasStartedUpdater) {
            startUpdater();
        }
    });
}

// Returns nothing both after a successful start and when already started, and the error when the
// start fails. The started flag stays false then, so the next check tries again.
std::optional<UpdateError> AppUpdateManager::startUpdater()
{
    if (m_hasStartedUpdater) {
        return std::nullopt;
    }
    try {
        m_updater->start();
    } catch (const UpdateError &error) {
        log(u"Updater failed to start"_s, AppLogLevel::error, errorMetadata(error));
        return error;
    }
    m_hasStartedUpdater = true;
    log(u"Updater started"_s);
    return std::nullopt;
}

void AppUpdateManager::checkForUpdates()
{
    if (!m_isUpdaterEnabled) {
        log(u"Ignored update check because updates are disabled"_s);
        return;
    }
    // A build without a feed or signing key, or with an insecure feed, cannot check at all.
    if (const std::optional<UpdateError> failure = startUpdater()) {
        showCheckFailedAlert(*failure);
        return;
    }
    // Set before the check begins and also when it joins a running one, since noUpdateFound() and
    // updaterDidAbort() read it to decide on an alert.
    m_isUserInitiatedUpdateCheck = true;
    // The published copy of the can-check value reaches the manager a turn of the event loop after the
    // updater's, so the updater's own decides: right after the start it can already check.
    if (m_updater->canCheckForUpdates()) {
        log(u"User triggered update check"_s);
        m_updater->checkForUpdates();
        return;
    }
    // A cycle runs already (an automatic check, most likely); its outcome answers the user as well.
    log(u"User update check joined the running check"_s);
}

void AppUpdateManager::installUpdate()
{
    if (!m_isUpdaterEnabled) {
        log(u"Ignored install request because updates are disabled"_s);
        return;
    }
    if (!hasReadyToInstallUpdate()) {
        log(u"Ignored install request because no update is ready"_s);
        return;
    }
    // State and quit request come before the install is triggered, because the reply or handler
    // may go through with the install within the call.
    m_isInstallingUpdate = true;
    Q_EMIT stateChanged();
    setQuitCompletelyRequested(true);
    log(u"Installing update"_s, AppLogLevel::info, availableVersion());
    if (m_readyToInstallReply) {
        // Taken out of the member before the call, so a second request cannot send the same reply
        // twice and a cycle that ends during the call cannot destroy the function being run.
        const UpdateChoiceReply reply = std::exchange(m_readyToInstallReply, nullptr);
        reply(UpdateChoice::install);
        return;
    }
    // A copy: the handler may end the cycle, which clears the stored one.
    const std::function<void()> handler = m_immediateInstallHandler;
    handler();
}

QString AppUpdateManager::updateAvailableText(const AppcastItem &item)
{
    if (item.requiresPackageManager) {
        return u"Kestrelune "_s + item.displayVersion + u" is available. Update it with your package manager."_s;
    }
    return u"Kestrelune "_s + item.displayVersion + u" will download in the background."_s;
}

// A version "1.4.0" gives "Kestrelune 1.4.0 is currently the newest version available."; a missing
// or empty one gives the text without a number, so no gap shows.
QString AppUpdateManager::upToDateText(const std::optional<QString> &shortVersion)
{
    if (!shortVersion || shortVersion->isEmpty()) {
        return u"Kestrelune is up to date."_s;
    }
    return u"Kestrelune "_s + *shortVersion + u" is currently the newest version available."_s;
}

void AppUpdateManager::showUpdateAvailableAlert(const AppcastItem &item, UpdateChoiceReply reply)
{
    const QPointer self(this);
    // The alert may return before it is answered, so item and reply are captured by value. Each
    // path through the callback replies exactly once, with dismiss when the manager has gone or a
    // package manager does the update.
    m_dependencies.alerts->showAlert(u"Update Available"_s, updateAvailableText(item), [self, item, reply] {
        if (!self) {
            reply(UpdateChoice::dismiss);
            return;
        }
        // An install through the package manager has nothing for this process to download.
        if (item.requiresPackageManager) {
            self->log(u"User acknowledged update for the package manager"_s, AppLogLevel::info,
                { { u"version"_s, item.displayVersion } });
            reply(UpdateChoice::dismiss);
            return;
        }
        self->log(u"User acknowledged background update download"_s, AppLogLevel::info,
            { { u"version"_s, item.displayVersion } });
        reply(UpdateChoice::install);
    });
}

void AppUpdateManager::showUpToDateAlert(const UpdateError &error)
{
    log(u"No update found"_s, AppLogLevel::info, errorMetadata(error));
    m_dependencies.alerts->showAlert(u"You're up to date."_s, upToDateText(m_dependencies.shortVersion), [] {});
}

void AppUpdateManager::showCheckFailedAlert(const UpdateError &error)
{
    m_dependencies.alerts->showAlert(checkFailedMessage, error.errorDescription(), [] {});
}

// The download is over and no install runs yet, so the item and the card offer the update. An
// install handler stored earlier stays, but installUpdate() prefers the reply.
void AppUpdateManager::readyToInstall(UpdateChoiceReply reply)
{
    m_isDownloadingUpdate = false;
    m_isInstallingUpdate = false;
    m_readyToInstallReply = std::move(reply);
    Q_EMIT stateChanged();
    log(u"Update ready to install from custom user driver"_s, AppLogLevel::info, availableVersion());
}

// The flag is only read here; updaterDidFinishUpdateCycle() clears it when the cycle ends.
void AppUpdateManager::noUpdateFound(const UpdateError &error)
{
    if (m_isUserInitiatedUpdateCheck) {
        showUpToDateAlert(error);
        return;
    }
    log(u"No update found during automatic check"_s, AppLogLevel::info, errorMetadata(error));
}

void AppUpdateManager::updaterDidFindValidUpdate(const AppcastItem &item)
{
    m_availableUpdate = item;
    Q_EMIT stateChanged();
    log(u"Update found"_s, AppLogLevel::info, itemMetadata(item));
}

void AppUpdateManager::updaterWillDownloadUpdate(const AppcastItem &item)
{
    m_availableUpdate = item;
    m_isDownloadingUpdate = true;
    Q_EMIT stateChanged();
    log(u"Started downloading update"_s, AppLogLevel::info, itemMetadata(item));
}

void AppUpdateManager::updaterDidDownloadUpdate(const AppcastItem &item)
{
    m_availableUpdate = item;
    m_isDownloadingUpdate = false;
    Q_EMIT stateChanged();
    log(u"Finished downloading update"_s, AppLogLevel::info, itemMetadata(item));
}

void AppUpdateManager::updaterFailedToDownloadUpdate(const AppcastItem &item, const UpdateError &error)
{
    m_isDownloadingUpdate = false;
    Q_EMIT stateChanged();
    AppLogMetadata metadata = itemMetadata(item);
    metadata.insert(errorMetadata(error));
    log(u"Update download failed"_s, AppLogLevel::error, metadata);
}

void AppUpdateManager::updaterUserDidCancelDownload()
{
    m_isDownloadingUpdate = false;
    Q_EMIT stateChanged();
    log(u"Update download canceled"_s, AppLogLevel::info, availableVersion());
}

void AppUpdateManager::updaterDidNotFindUpdate()
{
    // A ready install outlives the cycle that found it.
    if (hasReadyToInstallUpdate()) {
        return;
    }
    m_availableUpdate.reset();
    m_isDownloadingUpdate = false;
    Q_EMIT stateChanged();
    log(u"No update found"_s);
}

bool AppUpdateManager::updaterWillInstallUpdateOnQuit(
    const AppcastItem &item, std::function<void()> immediateInstallHandler)
{
    m_availableUpdate = item;
    m_isDownloadingUpdate = false;
    m_isInstallingUpdate = false;
    // The handler replaces an earlier reply, which installUpdate() would otherwise use first.
    m_readyToInstallReply = nullptr;
    const QPointer self(this);
    // The wrapper marks the install as running even when it is not reached through
    // installUpdate(), and passes the call on even if the manager is gone.
    m_immediateInstallHandler = [self, handler = std::move(immediateInstallHandler)] {
        if (self) {
            self->m_isInstallingUpdate = true;
            Q_EMIT self->stateChanged();
        }
        handler();
    };
    Q_EMIT stateChanged();
    log(u"Update ready to install on quit"_s, AppLogLevel::info, itemMetadata(item));
    return true;
}

void AppUpdateManager::updaterDidAbort(const UpdateError &error)
{
    // Worked out first, because the flag is cleared below. A user's check that ends in invalidFeed
    // gets an alert; the same error in an automatic check is only logged.
    const bool leavesUserUnanswered = m_isUserInitiatedUpdateCheck && feedFailed(error);
    m_availableUpdate.reset();
    m_isDownloadingUpdate = false;
    m_isInstallingUpdate = false;
    m_immediateInstallHandler = nullptr;
    m_readyToInstallReply = nullptr;
    m_isUserInitiatedUpdateCheck = false;
    // Emitted once all these fields are reset, so listeners do not see half of the old state.
    Q_EMIT stateChanged();
    // The cycle is over, so an earlier request to quit completely is withdrawn.
    setQuitCompletelyRequested(false);
    log(u"Update cycle aborted"_s, AppLogLevel::error, errorMetadata(error));
    if (leavesUserUnanswered) {
        showCheckFailedAlert(error);
    }
}

void AppUpdateManager::updaterDidFinishUpdateCycle(UpdateCheck check, const std::optional<UpdateError> &error)
{
    if (error) {
        // An update that is already ready survives a cycle that ends in an error: its handler or
        // reply stays, and so does a request to quit completely.
        if (!hasReadyToInstallUpdate()) {
            m_isDownloadingUpdate = false;
            Q_EMIT stateChanged();
            setQuitCompletelyRequested(false);
        }
        AppLogMetadata metadata = errorMetadata(*error);
        metadata.insert(u"check"_s, updateCheckText(check));
        log(u"Update cycle finished with error"_s, AppLogLevel::error, metadata);
    } else {
        if (!hasReadyToInstallUpdate()) {
            m_isDownloadingUpdate = false;
        }
        // The install has ended with the cycle, so the used handler goes and the update is no
        // longer offered. An update merely waiting keeps its handler, as m_isInstallingUpdate is
        // false then.
        if (m_isInstallingUpdate) {
            m_immediateInstallHandler = nullptr;
            m_readyToInstallReply = nullptr;
            m_isInstallingUpdate = false;
        }
        Q_EMIT stateChanged();
        log(u"Update cycle finished"_s, AppLogLevel::info, { { u"check"_s, updateCheckText(check) } });
    }
    // Cleared after success and error alike, so that the next automatic check stays silent.
    m_isUserInitiatedUpdateCheck = false;
}

void AppUpdateManager::log(const QString &message, AppLogLevel level, const AppLogMetadata &metadata)
{
    m_dependencies.appLogger->log(message, AppLogCategory::appUpdate, level, metadata);
}

AppLogMetadata AppUpdateManager::availableVersion() const
{
    return { { u"version"_s, m_availableUpdate ? m_availableUpdate->displayVersion : unknownVersion } };
}

void AppUpdateManager::setQuitCompletelyRequested(bool requested)
{
    if (m_dependencies.setQuitCompletelyRequested) {
        m_dependencies.setQuitCompletelyRequested(requested);
    }
}

} // namespace kestrelune
