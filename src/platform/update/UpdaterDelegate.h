#pragma once

#include "platform/update/AppcastItem.h"

#include <QString>

#include <functional>
#include <optional>

namespace kestrelune {

class UpdateError;

// Which kind of check a cycle ran.
enum class UpdateCheck { userInitiated, background };

// "user" or "background".
[[nodiscard]] QString updateCheckText(UpdateCheck check);

// What the updater reports about a cycle, on the main thread. A cycle ends with exactly one of
// `updaterDidAbort` and `updaterDidFinishUpdateCycle`.
class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;

    virtual void updaterDidFindValidUpdate(const AppcastItem &item) = 0;
    virtual void updaterWillDownloadUpdate(const AppcastItem &item) = 0;
    virtual void updaterDidDownloadUpdate(const AppcastItem &item) = 0;
    virtual void updaterFailedToDownloadUpdate(const AppcastItem &item, const UpdateError &error) = 0;
    virtual void updaterUserDidCancelDownload() = 0;
    virtual void updaterDidNotFindUpdate() = 0;
    // The update stays staged and is installed when the application quits, or at once (with a
    // relaunch) when the handler runs. Answering false installs it at quit without offering the handler.
    virtual bool updaterWillInstallUpdateOnQuit(const AppcastItem &item, std::function<void()> immediateInstallHandler)
        = 0;
    virtual void updaterDidAbort(const UpdateError &error) = 0;
    virtual void updaterDidFinishUpdateCycle(UpdateCheck check, const std::optional<UpdateError> &error) = 0;
};

} // namespace kestrelune
