/*
 * Answers the updater's questions without a window: where the reply is fixed it is given at once,
 * otherwise the event goes to a closure its owner has set. A choice reply is moved into that
 * closure, which from then on has to answer it. The progress callbacks have empty bodies, so a
 * download or extraction leaves no trace here.
 */
#include "update/SilentUpdateUserDriver.h"

namespace kestrelune {

void SilentUpdateUserDriver::showUpdatePermissionRequest(std::function<void(UpdatePermissionResponse)> reply)
{
    reply(UpdatePermissionResponse {
        .automaticUpdateChecks = true, .automaticUpdateDownloading = true, .sendSystemProfile = false });
}

void SilentUpdateUserDriver::showUserInitiatedUpdateCheck(UpdateCancellation /*cancellation*/) { }

void SilentUpdateUserDriver::showUpdateFound(const AppcastItem &item, UpdateChoiceReply reply)
{
    // A release that offers nothing to download is never announced, whatever the manager could do.
    if (item.informationOnly || !onUpdateAvailable) {
        // No closure receives this reply, so it is answered here before returning.
        reply(UpdateChoice::dismiss);
        return;
    }
    onUpdateAvailable(item, std::move(reply));
}

void SilentUpdateUserDriver::showDownloadInitiated(UpdateCancellation /*cancellation*/) { }

void SilentUpdateUserDriver::showDownloadDidReceiveExpectedContentLength(qint64 /*length*/) { }

void SilentUpdateUserDriver::showDownloadDidReceiveData(qint64 /*length*/) { }

void SilentUpdateUserDriver::showDownloadDidStartExtractingUpdate() { }

void SilentUpdateUserDriver::showExtractionReceivedProgress(double /*progress*/) { }

void SilentUpdateUserDriver::showReadyToInstallAndRelaunch(UpdateChoiceReply reply)
{
    // One install waits at a time; the one already held stays in place.
    if (hasReadyToInstallUpdate && hasReadyToInstallUpdate()) {
        // The newcomer is dismissed without reaching `onReadyToInstall`, so it cannot displace the
        // reply already held.
        reply(UpdateChoice::dismiss);
        return;
    }
    if (onReadyToInstall) {
        onReadyToInstall(std::move(reply));
    }
}

void SilentUpdateUserDriver::showUpdateNotFound(const UpdateError &error, UpdateAcknowledgement acknowledgement)
{
    if (onNoUpdateFound) {
        onNoUpdateFound(error);
    }
    // Runs after the closure and also when none is set, so the acknowledgement does not depend on
    // a listener.
    acknowledgement();
}

void SilentUpdateUserDriver::showUpdaterError(const UpdateError &error, UpdateAcknowledgement acknowledgement)
{
    if (onError) {
        onError(updaterErrorMessage.toString(), error);
    }
    acknowledgement();
}

void SilentUpdateUserDriver::showInstallingUpdate(bool /*applicationTerminated*/) { }

void SilentUpdateUserDriver::dismissUpdateInstallation() { }

} // namespace kestrelune
