#pragma once

#include "platform/update/AppcastItem.h"

#include <functional>

namespace kestrelune {

class UpdateError;

// The answer to the updater's question about a release.
enum class UpdateChoice { install, dismiss };

using UpdateChoiceReply = std::function<void(UpdateChoice)>;
using UpdateAcknowledgement = std::function<void()>;
using UpdateCancellation = std::function<void()>;

// The answer to the updater's permission request. The updater acts on the automatic checks; it
// sends no system profile whatever the answer, and downloads only once a found release's reply
// chooses install.
struct UpdatePermissionResponse {
    bool automaticUpdateChecks = false;
    bool automaticUpdateDownloading = false;
    bool sendSystemProfile = false;

    bool operator==(const UpdatePermissionResponse &) const = default;
};

// How the updater shows its progress and asks its questions: the host supplies one. Every request
// arrives on the main thread; a reply or acknowledgement may be given later, and only its first
// answer counts.
class UpdateUserDriver {
public:
    virtual ~UpdateUserDriver() = default;

    // Asked once, when the updater starts without a stored answer.
    virtual void showUpdatePermissionRequest(std::function<void(UpdatePermissionResponse)> reply) = 0;
    virtual void showUserInitiatedUpdateCheck(UpdateCancellation cancellation) = 0;
    // The reply's install choice downloads the release; for a release that is information-only or
    // needs the package manager, the cycle ends whatever the choice.
    virtual void showUpdateFound(const AppcastItem &item, UpdateChoiceReply reply) = 0;
    virtual void showDownloadInitiated(UpdateCancellation cancellation) = 0;
    virtual void showDownloadDidReceiveExpectedContentLength(qint64 length) = 0;
    virtual void showDownloadDidReceiveData(qint64 length) = 0;
    virtual void showDownloadDidStartExtractingUpdate() = 0;
    virtual void showExtractionReceivedProgress(double progress) = 0;
    // The install choice replaces the application's files and relaunches it; dismiss keeps the
    // update to be installed when the application quits.
    virtual void showReadyToInstallAndRelaunch(UpdateChoiceReply reply) = 0;
    virtual void showUpdateNotFound(const UpdateError &error, UpdateAcknowledgement acknowledgement) = 0;
    virtual void showUpdaterError(const UpdateError &error, UpdateAcknowledgement acknowledgement) = 0;
    virtual void showInstallingUpdate(bool applicationTerminated) = 0;
    // The cycle ended without an install: whatever the driver shows of it can go.
    virtual void dismissUpdateInstallation() = 0;
};

} // namespace kestrelune
