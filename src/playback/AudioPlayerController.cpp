#include "notes/AudioPlayerController.h"

#include <QtMultimedia/QAudioOutput>
#include <QtMultimedia/QMediaPlayer>
#include <QtMultimedia/QMediaTimeRange>

#include <QPointer>

#include <cmath>
#include <utility>

namespace kestrelune {

namespace {

// A seek that took leaves the player there, give or take a frame; one the source refused leaves it
// at the start.
constexpr qint64 refusedSeekMargin = 500;

double toSeconds(qint64 milliseconds)
{
    return double(milliseconds) / 1000.0;
}

} // namespace

AudioPlayerController::AudioPlayerController(QObject *parent)
    : QObject(parent)
{
    m_timeObserver.setInterval(positionInterval);
    connect(&m_timeObserver, &QTimer::timeout, this, [this] {
        if (m_player == nullptr) {
            return;
        }
        const double seconds = toSeconds(shownPosition());
        if (std::isfinite(seconds) && onPositionChange) {
            onPositionChange(seconds);
        }
        reportBufferedPosition();
    });
    m_rateSettling.setSingleShot(true);
    m_rateSettling.setInterval(rateSettling);
    connect(&m_rateSettling, &QTimer::timeout, this, [this] {
        if (m_waitingRate) {
            setRate(*m_waitingRate);
        }
    });
}

AudioPlayerController::~AudioPlayerController()
{
    cleanup();
}

void AudioPlayerController::load(const QUrl &url)
{
    cleanup();
    m_url = url;
    prepareNext(std::nullopt);
}

void AudioPlayerController::cleanup()
{
    ++m_generation;
    if (m_player != nullptr) {
        m_player->pause();
    }
    m_timeObserver.stop();
    m_rateSettling.stop();
    for (const QMetaObject::Connection &observation : m_observations) {
        disconnect(observation);
    }
    m_observations.clear();
    disconnect(m_nextLoaded);
    m_lastStatus = ItemStatus::unknown;
    m_error.reset();
    m_waitingRate.reset();
    m_nextPosition.reset();
    m_nextPlays = false;
    m_hasPlayed = false;
    m_rate = 1.0F;
    m_next.reset();
    m_nextOutput.reset();
    m_player.reset();
    m_audioOutput.reset();
    m_url.clear();
}

void AudioPlayerController::prepareNext(std::optional<qint64> position)
{
    m_nextPosition = position;
    m_nextPlays = m_player != nullptr && m_player->playbackState() == QMediaPlayer::PlayingState;
    m_nextOutput = std::make_unique<QAudioOutput>();
    m_next = std::make_unique<QMediaPlayer>();
    m_next->setAudioOutput(m_nextOutput.get());
    // A report queued by a player that has gone finds the pointer cleared.
    const QPointer<QMediaPlayer> next(m_next.get());
    m_nextLoaded = connect(
        next, &QMediaPlayer::mediaStatusChanged, this,
        [this, next](QMediaPlayer::MediaStatus status) {
            // Loaded once it has prerolled: while it reports buffering before, it cannot seek yet.
            if (next != nullptr && next == m_next.get()
                && (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::InvalidMedia
                    || next->error() != QMediaPlayer::NoError)) {
                takeOver();
            }
        },
        Qt::QueuedConnection);
    m_next->setSource(m_url);
    queueReport(&AudioPlayerController::reportTimeControl);
}

void AudioPlayerController::takeOver()
{
    disconnect(m_nextLoaded);
    const qint64 position = m_nextPosition.value_or(m_player != nullptr ? m_player->position() : 0);
    const bool plays = std::exchange(m_nextPlays, false);
    m_nextPosition.reset();
    std::unique_ptr<QMediaPlayer> next = std::move(m_next);
    std::unique_ptr<QAudioOutput> nextOutput = std::move(m_nextOutput);
    const bool loaded = next->error() == QMediaPlayer::NoError && next->mediaStatus() != QMediaPlayer::InvalidMedia;
    // Both flush the pipeline, before its sink has played. The move goes first: the backend waits
    // for the pipeline to settle before it moves, and the rate sets it going again.
    if (loaded && position != 0) {
        next->setPosition(position);
        // A source that cannot seek (a server without byte ranges) leaves the new player at the
        // start. The current one then moves itself, and fails as that source makes it fail.
        if (m_player != nullptr && next->position() + refusedSeekMargin < position) {
            next.reset();
            nextOutput.reset();
            m_player->setPosition(position);
            if (plays) {
                m_player->play();
            }
            queueReport(&AudioPlayerController::reportTimeControl);
            return;
        }
    }
    ++m_generation;
    m_timeObserver.stop();
    for (const QMetaObject::Connection &observation : m_observations) {
        disconnect(observation);
    }
    m_observations.clear();
    m_player = std::move(next);
    m_audioOutput = std::move(nextOutput);
    m_hasPlayed = false;
    setupObservers();
    if (loaded) {
        if (qreal(m_rate) != m_player->playbackRate()) {
            m_player->setPlaybackRate(m_rate);
        }
        if (plays) {
            m_player->play();
            m_hasPlayed = true;
        }
    }
    // The new player told its length and its status before anyone listened; the length comes first,
    // as the player tells it.
    queueReport(&AudioPlayerController::reportDuration);
    queueReport(&AudioPlayerController::reportStatus);
    queueReport(&AudioPlayerController::reportTimeControl);
    queueReport(&AudioPlayerController::reportBufferedPosition);
}

void AudioPlayerController::queueReport(void (AudioPlayerController::*report)())
{
    QMetaObject::invokeMethod(
        this,
        [this, report, generation = m_generation] {
            if (generation == m_generation) {
                (this->*report)();
            }
        },
        Qt::QueuedConnection);
}

void AudioPlayerController::setupObservers()
{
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
            }
            reportTimeControl();
        },
        Qt::QueuedConnection));
    m_observations.push_back(connect(
        player, &QMediaPlayer::durationChanged, this,
        [this, current](qint64) {
            if (current()) {
                reportDuration();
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
    if (m_next != nullptr && m_nextPlays) {
        return TimeControlStatus::waitingToPlayAtSpecifiedRate;
    }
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

void AudioPlayerController::reportDuration()
{
    if (m_player == nullptr || !onDurationChange) {
        return;
    }
    const double seconds = toSeconds(m_player->duration());
    if (m_player->duration() > 0 && std::isfinite(seconds)) {
        onDurationChange(seconds);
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
    if (m_next != nullptr) {
        m_nextPlays = true;
        queueReport(&AudioPlayerController::reportTimeControl);
    } else if (m_player != nullptr) {
        m_player->play();
        m_hasPlayed = true;
    }
}

void AudioPlayerController::pause()
{
    if (m_next != nullptr && m_nextPlays) {
        m_nextPlays = false;
        queueReport(&AudioPlayerController::reportTimeControl);
    }
    if (m_player != nullptr) {
        m_player->pause();
    }
}

void AudioPlayerController::setRate(float rate)
{
    m_rateSettling.stop();
    m_waitingRate.reset();
    if (!hasPlayer() || rate == m_rate) {
        return;
    }
    m_rate = rate;
    if (m_next != nullptr) {
        // Taken as the new player takes over.
        return;
    }
    if (m_hasPlayed) {
        prepareNext(std::nullopt);
    } else {
        m_player->setPlaybackRate(rate);
    }
}

void AudioPlayerController::settleOnRate(float rate)
{
    if (!hasPlayer()) {
        return;
    }
    m_waitingRate = rate;
    m_rateSettling.start();
}

float AudioPlayerController::rate() const
{
    if (timeControlStatus() == TimeControlStatus::paused) {
        return 0;
    }
    return m_waitingRate.value_or(m_rate);
}

void AudioPlayerController::restart()
{
    if (!hasPlayer()) {
        return;
    }
    if (m_next == nullptr) {
        prepareNext(shownPosition());
    }
    m_nextPlays = true;
}

qint64 AudioPlayerController::shownPosition() const
{
    if (m_next != nullptr && m_nextPosition) {
        return *m_nextPosition;
    }
    return m_player != nullptr ? m_player->position() : 0;
}

void AudioPlayerController::seek(double seconds, std::function<void()> completion)
{
    const qint64 milliseconds = std::llround(seconds * 1000.0);
    if (m_next != nullptr) {
        m_nextPosition = milliseconds;
    } else if (m_hasPlayed) {
        prepareNext(milliseconds);
    } else if (m_player != nullptr) {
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
    return m_url;
}

} // namespace kestrelune
