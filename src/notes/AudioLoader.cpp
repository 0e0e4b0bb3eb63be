/*
 * Finds the address a note's audio is played from and tells which addresses may be played at all.
 * Resolving refreshes the recording, then looks for an upload session, then for a file in a
 * recovery folder, and asks the service for a signed address only when none of these has settled
 * the matter. Each stage returns, throws or falls through to the next, so their order is the order
 * of preference.
 */
#include "notes/AudioLoader.h"

#include "foundation/ConnectivityMonitor.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/RecordingRecoveryStore.h"
#include "recordings/RecordingService.h"
#include "recordings/RecordingsRepository.h"

#include <QDebug>
#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace kestrelune {

namespace {

// Takes the store as an argument so that the coroutine can pass its own copy and never reach back
// into a loader that may be gone.
bool isLocalRecoveryFile(const RecordingRecoveryStore *store, const QUrl &url)
{
    if (store == nullptr || !url.isLocalFile()) {
        return false;
    }
    const QString path = url.toLocalFile();
    if (path.isEmpty()) {
        return false;
    }
    const QFileInfo file(path);
    // isFile() is also true for a link to a file, hence the separate test for links.
    return file.isFile() && !file.isSymLink() && store->isOwnFolder(file.absolutePath());
}

} // namespace

QString AudioLoaderError::errorDescription() const
{
    switch (m_kind) {
    case Kind::invalidURL:
        return u"Invalid signed URL"_s;
    case Kind::audioNotReady:
        return u"Audio is still being prepared"_s;
    }
    return {};
}

AudioLoader::Dependencies AudioLoader::Dependencies::fromContainer(ServiceContainer &container)
{
    // The cast gives null when the registered store is of another type; the recovery check then
    // answers false for every URL.
    return { container.resolve(servicekey::recordingService), container.resolve(servicekey::recordingsRepository),
        container.resolve(servicekey::activeRecordingSessionStore),
        std::dynamic_pointer_cast<const RecordingRecoveryStore>(
            container.resolve(servicekey::recordingRecoveryStore)) };
}

AudioLoader::AudioLoader(Dependencies dependencies)
    : m_dependencies(std::move(dependencies))
{
}

bool AudioLoader::isLocalRecoveryFile(const QUrl &url) const
{
    return kestrelune::isLocalRecoveryFile(m_dependencies.recoveryStore.get(), url);
}

bool AudioLoader::isPlayableRemoteURL(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    return scheme == u"https"_s || (scheme == u"http"_s && isLoopbackHost(url.host()));
}

QCoro::Task<QUrl> AudioLoader::resolveAudioURL(QString recordingId) const
{
    // This copy lives in the coroutine's frame and keeps the services alive across each wait.
    const Dependencies dependencies = m_dependencies;
    std::optional<Recording> recording;
    try {
        recording = co_await dependencies.repository->refreshRecording(recordingId);
    } catch (const std::exception &error) {
        // The service can still sign the audio of a note the lookup does not know.
        qInfo().noquote() << "Audio lookup of a note failed, asking for its signed address:" << describeError(error);
    }
    if (recording) {
        const ActiveRecordingSessionStore::Sessions sessions = dependencies.activeRecordingSessionStore->sessions();
        const auto sessionUnder = [&sessions](const QString &id) -> std::optional<ActiveRecordingSession> {
            const auto found = sessions.constFind(id);
            return found == sessions.constEnd() ? std::nullopt : std::optional(found.value());
        };
        const std::optional<ActiveRecordingSession> byId = sessionUnder(recording->id);
        // A session may be filed under either id. Without a service id both lookups use the same
        // key.
        const std::optional<ActiveRecordingSession> byServiceId
            = sessionUnder(recording->recordingId.value_or(recording->id));
        const std::optional<ActiveRecordingSession> session = byId ? byId : byServiceId;
        // Before the upload is complete, a session without a usable file means "not ready"; no
        // signed address is requested.
        if (session && !session->uploadCompleted) {
            if (kestrelune::isLocalRecoveryFile(dependencies.recoveryStore.get(), session->audioURL)) {
                co_return session->audioURL;
            }
            throw AudioLoaderError(AudioLoaderError::Kind::audioNotReady);
        }
        // Either session can hold the audio back, even when the other one already has its merged
        // audio.
        if ((byId && !byId->mergedAudioAvailable) || (byServiceId && !byServiceId->mergedAudioAvailable)) {
            throw AudioLoaderError(AudioLoaderError::Kind::audioNotReady);
        }
        if (kestrelune::isLocalRecoveryFile(dependencies.recoveryStore.get(), recording->audioURL)) {
            co_return recording->audioURL;
        }
    }
    // Strict parsing turns malformed text into an invalid URL, which the check below refuses.
    const QString signedText = co_await dependencies.recordingService->fetchSignedURL(recordingId);
    const QUrl url(signedText, QUrl::StrictMode);
    // Anything but an encrypted address (or one on this machine) is refused as if it were malformed.
    if (!isPlayableRemoteURL(url)) {
        throw AudioLoaderError(AudioLoaderError::Kind::invalidURL);
    }
    co_return url;
}

} // namespace kestrelune
