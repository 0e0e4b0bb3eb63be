#pragma once

#include "platform/Error.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <memory>

namespace kestrelune {

class ActiveRecordingSessionStore;
class RecordingRecoveryStore;
class RecordingService;
class RecordingsRepository;
class ServiceContainer;

class AudioLoaderError final : public Error {
public:
    enum class Kind { invalidURL, audioNotReady };

    explicit AudioLoaderError(Kind kind)
        : m_kind(kind)
    {
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] QString errorDescription() const override;

private:
    Kind m_kind;
};

// From which URL a note's audio can be played right now: the file of a recording still in flight,
// the note's own file while it lies in a recovery folder, or else the address the service signs for
// it. Nothing is cached; every call asks again. Main thread only.
class AudioLoader {
public:
    struct Dependencies {
        std::shared_ptr<RecordingService> recordingService;
        std::shared_ptr<RecordingsRepository> repository;
        std::shared_ptr<ActiveRecordingSessionStore> activeRecordingSessionStore;
        // Tells the recovery folders, wherever they were made; without it no local file is played.
        std::shared_ptr<const RecordingRecoveryStore> recoveryStore;

        // From the container's keys `recordingService`, `recordingsRepository`,
        // `activeRecordingSessionStore` and `recordingRecoveryStore`.
        [[nodiscard]] static Dependencies fromContainer(ServiceContainer &container);
    };

    explicit AudioLoader(Dependencies dependencies);

    // Fails with AudioLoaderError or with the signed-address request's own error. Works on copies of
    // the dependencies, so it may outlive the loader.
    [[nodiscard]] QCoro::Task<QUrl> resolveAudioURL(QString recordingId) const;

    // An existing regular file (not a link) directly inside one of the recovery store's folders.
    [[nodiscard]] bool isLocalRecoveryFile(const QUrl &url) const;
    // https, or plain http to this machine.
    [[nodiscard]] static bool isPlayableRemoteURL(const QUrl &url);

    [[nodiscard]] const Dependencies &dependencies() const { return m_dependencies; }

private:
    Dependencies m_dependencies;
};

} // namespace kestrelune
