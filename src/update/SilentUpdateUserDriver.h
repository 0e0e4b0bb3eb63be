#pragma once

#include "platform/update/UpdateUserDriver.h"

#include <QString>

#include <functional>

namespace kestrelune {

// The updater's user driver that shows nothing: fixed questions are answered here, and a found
// release, a ready install, a no-update result and errors go to the closures the update manager
// fills. Every other request is accepted and ignored. Main thread.
class SilentUpdateUserDriver : public UpdateUserDriver {
public:
    // Fixed text of the error closure for errors the updater reports.
    static constexpr QStringView updaterErrorMessage = u"Updater reported an error";

    std::function<void(const AppcastItem &item, UpdateChoiceReply reply)> onUpdateAvailable;
    std::function<bool()> hasReadyToInstallUpdate;
    std::function<void(const UpdateError &error)> onNoUpdateFound;
    std::function<void(UpdateChoiceReply reply)> onReadyToInstall;
    std::function<void(const QString &message, const UpdateError &error)> onError;

    void showUpdatePermissionRequest(std::function<void(UpdatePermissionResponse)> reply) override;
    void showUserInitiatedUpdateCheck(UpdateCancellation cancellation) override;
    void showUpdateFound(const AppcastItem &item, UpdateChoiceReply reply) override;
    void showDownloadInitiated(UpdateCancellation cancellation) override;
    void showDownloadDidReceiveExpectedContentLength(qint64 length) override;
    void showDownloadDidReceiveData(qint64 length) override;
    void showDownloadDidStartExtractingUpdate() override;
    void showExtractionReceivedProgress(double progress) override;
    void showReadyToInstallAndRelaunch(UpdateChoiceReply reply) override;
    void showUpdateNotFound(const UpdateError &error, UpdateAcknowledgement acknowledgement) override;
    void showUpdaterError(const UpdateError &error, UpdateAcknowledgement acknowledgement) override;
    void showInstallingUpdate(bool applicationTerminated) override;
    void dismissUpdateInstallation() override;
};

} // namespace kestrelune
