/*
 * Keeps the running duration of a recording and works out the length and audio file of one that
 * has ended. While recording, a repeating timer advances the duration, and its tick also carries
 * the periodic work: storing the elapsed time, reclassifying by speakers and saving an unsaved
 * identity. For ended recordings the length is read from the files, with the caller's fallback
 * used when they yield nothing.
 */
#include "recordingsession/RecordingViewModel.h"

#include "foundation/AppLogger.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/RecordingRecoveryStoreProtocol.h"
#include "recordings/RecordingService.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace kestrelune {
namespace {

// The two constants describe the same step, 100 ms and 0.1 s, and must change together: ten ticks
// add one second.
constexpr auto durationTimerInterval = 100ms;
constexpr double durationTimerStep = 0.1;

} // namespace

void RecordingViewModel::startDurationTimer()
{
    stopDurationTimer();
    m_timer = std::make_unique<QTimer>();
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(durationTimerInterval);
    connect(m_timer.get(), &QTimer::timeout, this, &RecordingViewModel::handleDurationTimerTick);
    m_timer->start();
}

void RecordingViewModel::stopDurationTimer()
{
    // Destroying the timer also drops its connection. The duration itself is kept, so a later
    // start counts on from it.
    m_timer.reset();
}

void RecordingViewModel::handleDurationTimerTick()
{
    m_recordingDuration += durationTimerStep;
    m_recordingDurationSubject.send(m_recordingDuration);
    const qint64 milliseconds = elapsedMs();
    if (m_currentRecordingId) {
        m_dependencies.activeRecordingSessionStore->updateDuration(*m_currentRecordingId, milliseconds);
    }
    if (milliseconds >= meetingReclassificationMs) {
        reclassifyRecordingBySpeakers();
    }
    // Tried again on each tick for as long as the flag stays set.
    if (m_recordingIdentityUnsaved) {
        saveRecordingIdentity();
    }
}

QCoro::Task<qint64> RecordingViewModel::loadDurationMs(QUrl audioURL, qint64 fallbackMs)
{
    const QString path = audioURL.toLocalFile();
    if (!QFileInfo::exists(path)) {
        co_return fallbackMs;
    }
    // The callback holds its own reference to the logger, so it does not depend on the view model
    // while the file is loading.
    const std::shared_ptr<AppLogger> logger = m_dependencies.appLogger;
    auto loading = RecordingService::loadAudioDurationMs(audioURL, fallbackMs, [logger, path](const QString &reason) {
        logger->log(u"Failed to load recording duration from file"_s, AppLogCategory::recording, AppLogLevel::error,
            { { u"path"_s, path }, { u"error"_s, reason } });
    });
    co_return co_await std::move(loading);
}

QCoro::Task<qint64> RecordingViewModel::resolveRecordingDurationMs(
    std::optional<QString> path, std::optional<QUrl> recoveryDirectory, qint64 fallbackMs)
{
    const std::weak_ptr<int> lifetime = m_lifetime;
    if (path) {
        const qint64 measured = co_await loadDurationMs(QUrl::fromLocalFile(*path), fallbackMs);
        // A result equal to the fallback is trusted if the file exists. With a fallback of 0 and
        // no file, 0 comes back and the search goes on in the recovery folder.
        if (measured != fallbackMs || QFileInfo::exists(*path) || lifetime.expired()) {
            co_return measured;
        }
    }
    if (!recoveryDirectory) {
        co_return fallbackMs;
    }
    const QDir folder(recoveryDirectory->toLocalFile());
    const qint64 microphone
        = co_await loadDurationMs(QUrl::fromLocalFile(folder.filePath(recoveryfile::microphoneAudio.toString())), 0);
    // Loading the second track reads members, so the lifetime is tested between the two.
    if (lifetime.expired()) {
        co_return fallbackMs;
    }
    const qint64 system
        = co_await loadDurationMs(QUrl::fromLocalFile(folder.filePath(recoveryfile::systemAudio.toString())), 0);
    // Tracks of 61000 and 58000 ms give 61000. A track that is missing counts as 0, and if both
    // are 0 the fallback is returned.
    const qint64 longest = std::max(microphone, system);
    co_return longest > 0 ? longest : fallbackMs;
}

QCoro::Task<std::optional<QUrl>> RecordingViewModel::resolveRecordingAudioURL(
    std::optional<QString> path, std::optional<QUrl> recoveryDirectory)
{
    // A known path is returned without checking that the file exists; the store is asked for
    // merged audio only when there is no path.
    if (path) {
        co_return QUrl::fromLocalFile(*path);
    }
    if (!recoveryDirectory) {
        co_return std::nullopt;
    }
    const auto store = m_dependencies.recordingRecoveryStore;
    co_return co_await store->prepareMergedAudio(*recoveryDirectory);
}

} // namespace kestrelune
