#include "notes/AudioPlayerController.h"

#include <QtMultimedia/QAudioOutput>
#include <QtMultimedia/QMediaPlayer>
#include <QtMultimedia/QMediaTimeRange>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrelune {

namespace {

double toSeconds(qint64 milliseconds)
{
    return double(milliseconds) / 1000.0;
}

} // namespace

void AudioPlayerController::selectMediaBackend()
{
    qputenv("QT_MEDIA_BACKEND", "gstreamer");
}

AudioPlayerController::AudioPlayerController(QObject *parent)
    : QObject(parent)
{
    m_timeObserver.setInterval(positionInterval);
    connect(&m_timeObserver, &QTimer::timeout, this, [this] {
        if (m_player == nullptr) {
            return;
        }
        settleFlush(m_player->position());
        checkResumed();
        const double seconds = toSeconds(shownPosition());
        if (std::isfinite(seconds) && onPositionChange) {
            onPositionChange(seconds);
        }
        reportBufferedPosition();
    });
}

AudioPlayerController::~AudioPlayerController()
{
    cleanup();
}

void AudioPlayerController::load(const QUrl &url)
{
    cleanup();
    m_audioOutput = std::make_unique<QAudioOutput>();
    m_player = std::make_unique<QMediaPlayer>();
    m_player->setAudioOutput(m_audioOutput.get());
    setupObservers();
    m_player->setSource(url);
}

void AudioPlayerController::cleanup()
{
    ++m_generation;
    if (m_player != nullptr) {
        m_player->pause();
    }
    m_timeObserver.stop();
    for (const QMetaObject::Connection &observation : m_observations) {
        disconnect(observation);
    }
    m_observations.clear();
    m_lastStatus = ItemStatus::unknown;
    m_error.reset();
    m_waitingRate.reset();
    m_flushStart.reset();
    m_resumePosition.reset();
    m_resumeCheck.reset();
    // The player goes first: it still refers to its output.
    m_player.reset();
    m_audioOutput.reset();
}

void AudioPlayerController::setupObservers()
{
    if (m_player == nullptr) {
        return;
    }
    QMediaPlayer *player = m_player.get();
    const quint64 generation = m_generation;
    // Queued, as the player reports some changes from inside setSource() and play(), before their
    // caller has finished its own step.
    const auto current = [this, generation] { return generation == m_generation && m_player != nullptr; };
    m_observations.push_back(connect(
        player, &QMediaPlayer::mediaStatusChanged, this,
        [this, current](QMediaPlayer::MediaStatus status) {
            if (!current()) {
                return;
            }
            const bool loaded = status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferingMedia
                || status == QMediaPlayer::BufferedMedia;
            if (m_resumePosition && loaded) {
                m_flushStart = *m_resumePosition;
                m_player->setPosition(*std::exchange(m_resumePosition, std::nullopt));
            }
            if (status == QMediaPlayer::EndOfMedia) {
                m_timeObserver.stop();
                if (onPlayerItemEnded) {
                    onPlayerItemEnded();
                }
                return;
            }
            reportStatus();
            reportTimeControl();
            reportBufferedPosition();
        },
        Qt::QueuedConnection));
    m_observations.push_back(connect(
        player, &QMediaPlayer::errorOccurred, this,
        [this, current](QMediaPlayer::Error error, const QString &text) {
            if (!current() || error == QMediaPlayer::NoError) {
                return;
            }
            if (!text.isEmpty()) {
                m_error = text;
            }
            reportStatus();
        },
        Qt::QueuedConnection));
    m_observations.push_back(connect(
        player, &QMediaPlayer::playbackStateChanged, this,
        [this, current](QMediaPlayer::PlaybackState state) {
            if (!current()) {
                return;
            }
            if (state == QMediaPlayer::PlayingState) {
                m_timeObserver.start();
            } else {
                m_timeObserver.stop();
                // A flush of a player that does not play is over once it returns.
                m_flushStart.reset();
                if (m_waitingRate && !m_resumePosition) {
                    applyRate(*m_waitingRate);
                }
            }
            reportTimeControl();
        },
        Qt::QueuedConnection));
    m_observations.push_back(connect(
        player, &QMediaPlayer::durationChanged, this,
        [this, current](qint64 duration) {
            const double seconds = toSeconds(duration);
            if (current() && duration > 0 && std::isfinite(seconds) && onDurationChange) {
                onDurationChange(seconds);
            }
        },
        Qt::QueuedConnection));
    m_observations.push_back(connect(
        player, &QMediaPlayer::bufferProgressChanged, this,
        [this, current](float) {
            if (current()) {
                reportBufferedPosition();
            }
        },
        Qt::QueuedConnection));
}

AudioPlayerController::ItemStatus AudioPlayerController::itemStatus() const
{
    if (m_player == nullptr) {
        return ItemStatus::unknown;
    }
    if (m_player->error() != QMediaPlayer::NoError) {
        return ItemStatus::failed;
    }
    switch (m_player->mediaStatus()) {
    case QMediaPlayer::InvalidMedia:
        return ItemStatus::failed;
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::BufferingMedia:
    case QMediaPlayer::BufferedMedia:
    case QMediaPlayer::StalledMedia:
    case QMediaPlayer::EndOfMedia:
        return ItemStatus::readyToPlay;
    case QMediaPlayer::NoMedia:
    case QMediaPlayer::LoadingMedia:
        break;
    }
    return ItemStatus::unknown;
}

void AudioPlayerController::reportStatus()
{
    // The item's status moves once from unknown to ready or failed; the player's later buffering
    // states are time-control changes, not new statuses.
    const ItemStatus status = itemStatus();
    if (status == m_lastStatus) {
        return;
    }
    m_lastStatus = status;
    if (status == ItemStatus::failed && !m_error && !m_player->errorString().isEmpty()) {
        m_error = m_player->errorString();
    }
    if (onStatusChange) {
        onStatusChange(status);
    }
}

AudioPlayerController::TimeControlStatus AudioPlayerController::timeControlStatus() const
{
    if (m_player == nullptr || m_player->playbackState() != QMediaPlayer::PlayingState) {
        return TimeControlStatus::paused;
    }
    // Buffering still has enough data to go on; only a stalled or unloaded item waits.
    switch (m_player->mediaStatus()) {
    case QMediaPlayer::LoadingMedia:
    case QMediaPlayer::StalledMedia:
        return TimeControlStatus::waitingToPlayAtSpecifiedRate;
    default:
        return TimeControlStatus::playing;
    }
}

void AudioPlayerController::reportTimeControl()
{
    // Every change is reported with the status of the moment, also when it reads as before: a pause
    // and a play in quick succession arrive after both happened, and the owner may have changed its
    // own state in between.
    if (onTimeControlChange) {
        onTimeControlChange(timeControlStatus());
    }
}

void AudioPlayerController::reportBufferedPosition()
{
    if (m_player == nullptr || !onBufferedPositionChange) {
        return;
    }
    const QMediaTimeRange ranges = m_player->bufferedTimeRange();
    if (!ranges.isEmpty()) {
        // The ranges count milliseconds.
        onBufferedPositionChange(toSeconds(ranges.intervals().constFirst().end()));
        return;
    }
    // A file on this disk is all there once it has loaded; a stream without ranges has nothing yet.
    const bool localLoaded = m_player->source().isLocalFile() && itemStatus() == ItemStatus::readyToPlay;
    onBufferedPositionChange(localLoaded ? toSeconds(m_player->duration()) : 0.0);
}

void AudioPlayerController::play()
{
    if (m_player != nullptr) {
        m_player->play();
    }
}

void AudioPlayerController::pause()
{
    if (m_player != nullptr) {
        m_player->pause();
    }
}

void AudioPlayerController::setRate(float rate)
{
    if (m_player == nullptr) {
        return;
    }
    if (m_flushStart || m_resumePosition) {
        m_waitingRate = rate;
        return;
    }
    applyRate(rate);
}

void AudioPlayerController::applyRate(float rate)
{
    m_waitingRate.reset();
    if (m_player->playbackRate() == qreal(rate)) {
        return;
    }
    const bool playing = m_player->playbackState() == QMediaPlayer::PlayingState;
    m_player->setPlaybackRate(rate);
    if (playing) {
        m_flushStart = m_player->position();
    }
}

void AudioPlayerController::settleFlush(qint64 position)
{
    if (!m_flushStart) {
        return;
    }
    // The flush puts the position where it began, or before when a seek went back; a tick's worth
    // further on, the pipeline has played on from there.
    m_flushStart = std::min(*m_flushStart, position);
    if (position < *m_flushStart + positionInterval.count()) {
        return;
    }
    m_flushStart.reset();
    if (m_waitingRate) {
        applyRate(*m_waitingRate);
    }
}

float AudioPlayerController::rate() const
{
    if (m_player == nullptr || m_player->playbackState() != QMediaPlayer::PlayingState) {
        return 0;
    }
    return m_waitingRate.value_or(float(m_player->playbackRate()));
}

void AudioPlayerController::restart()
{
    if (m_player == nullptr) {
        return;
    }
    const QUrl url = m_player->source();
    // A flush that never played on stands for where the player was sent: a seek's target, or where
    // the rate changed.
    const qint64 position = m_flushStart.value_or(shownPosition());
    const float rate = m_waitingRate.value_or(float(m_player->playbackRate()));
    load(url);
    // A new player plays at the normal rate, and cannot move before it has loaded.
    m_resumePosition = position;
    m_resumeCheck = position;
    m_resumeSeeksLeft = maximumResumeSeeks;
    if (qreal(rate) != m_player->playbackRate()) {
        m_waitingRate = rate;
    }
    m_player->play();
}

void AudioPlayerController::checkResumed()
{
    if (!m_resumeCheck || m_resumePosition || m_player->playbackState() != QMediaPlayer::PlayingState) {
        return;
    }
    // A streamed source may drop the seek made as it loads and play from the start instead, which
    // would cost the listener their place: once it plays, it is sent where it stood again.
    const qint64 at = m_player->position();
    if (at > *m_resumeCheck + resumeSettled.count() || m_resumeSeeksLeft == 0) {
        m_resumeCheck.reset();
        return;
    }
    if (at >= *m_resumeCheck - resumeSettled.count()) {
        return;
    }
    --m_resumeSeeksLeft;
    m_flushStart = *m_resumeCheck;
    m_player->setPosition(*m_resumeCheck);
}

qint64 AudioPlayerController::shownPosition() const
{
    if (m_player == nullptr) {
        return 0;
    }
    if (m_resumePosition) {
        return *m_resumePosition;
    }
    const qint64 at = m_player->position();
    // A restarted player that dropped its seek plays from elsewhere only until it is sent back.
    if (m_resumeCheck && at < *m_resumeCheck - resumeSettled.count()) {
        return *m_resumeCheck;
    }
    return at;
}

void AudioPlayerController::seek(double seconds, std::function<void()> completion)
{
    const qint64 milliseconds = std::llround(seconds * 1000.0);
    m_resumeCheck.reset();
    if (m_resumePosition) {
        // A restarted player still loading goes there once it has loaded.
        m_resumePosition = milliseconds;
    } else if (m_player != nullptr) {
        // A seek flushes the pipeline as a rate change does.
        if (m_player->playbackState() == QMediaPlayer::PlayingState) {
            m_flushStart = milliseconds;
        }
        m_player->setPosition(milliseconds);
    }
    if (completion) {
        QMetaObject::invokeMethod(this, std::move(completion), Qt::QueuedConnection);
    }
}

std::optional<QString> AudioPlayerController::itemError() const
{
    return m_error;
}

QUrl AudioPlayerController::source() const
{
    return m_player != nullptr ? m_player->source() : QUrl();
}

} // namespace kestrelune
