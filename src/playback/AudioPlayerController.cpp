/*
 * Keeps the state of one note player and drives a PlayerPipeline, which works on its own thread
 * and answers with events. Commands change the state here at once and pass numbered moves on;
 * handle() turns the answers into the owner's callbacks. Until the newest move settles, its target
 * stands in for the position, and a player that should play reads as waiting. load() comes first,
 * as play() and pause() do nothing without a pipeline. A generation counter drops reports meant
 * for an earlier pipeline.
 */
#include "notes/AudioPlayerController.h"

#include "playback/PlayerPipeline.h"

#include <cmath>

namespace kestrelune {

using playback::PipelineEvent;
using playback::PlayerPipeline;

namespace {

double toSeconds(qint64 milliseconds)
{
    return double(milliseconds) / 1000.0;
}

} // namespace

AudioPlayerController::AudioPlayerController(QObject *parent)
    : QObject(parent)
{
    // GStreamer and the elements load on the playback thread before the first note is played.
    PlayerPipeline::warmUp();
    m_timeObserver.setInterval(positionInterval);
    connect(&m_timeObserver, &QTimer::timeout, this, [this] {
        if (m_pipeline == nullptr) {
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
            // Passed by value, so setRate() can clear m_waitingRate before it uses the rate.
            setRate(*m_waitingRate);
        }
    });
    m_releaseTimer.setSingleShot(true);
    m_releaseTimer.setInterval(releaseAfterPause);
    connect(&m_releaseTimer, &QTimer::timeout, this, [this] { release(); });
}

AudioPlayerController::~AudioPlayerController()
{
    AudioPlayerController::cleanup();
}

void AudioPlayerController::load(const QUrl &url)
{
    cleanup();
    m_url = url;
    open(0, false);
}

void AudioPlayerController::open(qint64 position, bool playing)
{
    // Captured by value: once cleanup() or restart() has raised m_generation, events of this
    // pipeline no longer match.
    const quint64 generation = m_generation;
    m_pipeline = std::make_unique<PlayerPipeline>(m_url, [this, generation](const PipelineEvent &event) {
        if (generation == m_generation) {
            handle(event);
        }
    });
    if (position > 0) {
        m_pipeline->seek(position, moveTo(position));
    }
    // A new pipeline starts at rate 1, so restart() needs the kept rate sent again. After a seek
    // to 12000 as move 7, the rate goes out as move 8 with the same target, and only the answer to
    // 8 settles it.
    if (m_rate != 1.0F) {
        m_pipeline->setRate(m_rate, moveTo(position));
    }
    if (playing) {
        setWantsPlaying(true);
    }
    queueReport(&AudioPlayerController::reportTimeControl);
}

void AudioPlayerController::cleanup()
{
    ++m_generation;
    m_timeObserver.stop();
    m_rateSettling.stop();
    m_releaseTimer.stop();
    m_pipeline.reset();
    m_wantsPlaying = false;
    m_sounding = false;
    m_loaded = false;
    m_rate = 1.0F;
    m_waitingRate.reset();
    m_moveTarget.reset();
    m_lastPosition = 0;
    m_duration = 0;
    m_status = ItemStatus::unknown;
    // Back to unknown as well, or reportStatus() would take the next note's ready status for one
    // already reported.
    m_lastStatus = ItemStatus::unknown;
    m_error.reset();
    m_url.clear();
}

void AudioPlayerController::handle(const PipelineEvent &event)
{
    switch (event.kind) {
    case PipelineEvent::Kind::loaded:
        m_loaded = true;
        m_status = ItemStatus::readyToPlay;
        // setWantsPlaying() starts no release countdown before loading ends, so a note that loads
        // while paused gets its countdown here.
        if (!m_wantsPlaying) {
            m_releaseTimer.start();
        }
        reportStatus();
        reportTimeControl();
        reportBufferedPosition();
        break;
    case PipelineEvent::Kind::failed:
        if (!event.text.isEmpty()) {
            m_error = event.text;
        }
        m_status = ItemStatus::failed;
        reportStatus();
        break;
    case PipelineEvent::Kind::playing:
        m_sounding = true;
        reportTimeControl();
        break;
    case PipelineEvent::Kind::paused:
        m_sounding = false;
        reportTimeControl();
        break;
    case PipelineEvent::Kind::ended:
        m_sounding = false;
        // Comes before the callback, so the owner finds the player paused and a play() from within
        // the callback stands.
        setWantsPlaying(false);
        if (onPlayerItemEnded) {
            onPlayerItemEnded();
        }
        break;
    case PipelineEvent::Kind::durationKnown:
        m_duration = event.milliseconds;
        reportDuration();
        break;
    case PipelineEvent::Kind::settled:
        // An answer to an overtaken move is ignored: with moves 7 and 8 sent, settling 7 leaves
        // the target of 8 in place.
        if (event.sequence == m_moveSequence && m_moveTarget) {
            m_lastPosition = *m_moveTarget;
            m_moveTarget.reset();
            reportTimeControl();
        }
        break;
    }
}

void AudioPlayerController::queueReport(void (AudioPlayerController::*report)())
{
    // Queued, so the owner hears of a change only after the call that made it has returned; the
    // report then reads the state of that later moment.
    QMetaObject::invokeMethod(
        this,
        [this, report, generation = m_generation] {
            if (generation == m_generation) {
                (this->*report)();
            }
        },
        Qt::QueuedConnection);
}

AudioPlayerController::ItemStatus AudioPlayerController::itemStatus() const
{
    return m_pipeline != nullptr ? m_status : ItemStatus::unknown;
}

void AudioPlayerController::reportStatus()
{
    // The item's status moves once from unknown to ready or failed.
    const ItemStatus status = itemStatus();
    if (status == m_lastStatus) {
        return;
    }
    m_lastStatus = status;
    if (onStatusChange) {
        onStatusChange(status);
    }
}

AudioPlayerController::TimeControlStatus AudioPlayerController::timeControlStatus() const
{
    if (m_pipeline == nullptr || !m_wantsPlaying) {
        return TimeControlStatus::paused;
    }
    // A sounding pipeline with a move under way still counts as waiting, until the settled event
    // clears the target.
    if (m_sounding && !m_moveTarget) {
        return TimeControlStatus::playing;
    }
    return TimeControlStatus::waitingToPlayAtSpecifiedRate;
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
    if (m_pipeline != nullptr && onDurationChange && m_duration > 0) {
        onDurationChange(toSeconds(m_duration));
    }
}

void AudioPlayerController::reportBufferedPosition()
{
    if (m_pipeline == nullptr || !onBufferedPositionChange) {
        return;
    }
    // A file on this disk is all there once it has loaded.
    if (m_url.isLocalFile()) {
        // The pipeline sends the duration ahead of the loaded event, so a known length is already
        // in m_duration here.
        onBufferedPositionChange(m_loaded ? toSeconds(m_duration) : 0.0);
        return;
    }
    const std::optional<double> share = m_pipeline->bufferedShare();
    // A share of 0.25 of a 240000 ms note gives 60 seconds; without a share or a duration it
    // reports 0.
    onBufferedPositionChange(share && m_duration > 0 ? *share * toSeconds(m_duration) : 0.0);
}

// Needs a pipeline: callers check for one first. The position timer runs only while playing is
// wanted, and each pause after loading starts the release countdown afresh.
void AudioPlayerController::setWantsPlaying(bool playing)
{
    m_wantsPlaying = playing;
    if (playing) {
        m_releaseTimer.stop();
        m_pipeline->play();
        m_timeObserver.start();
    } else {
        m_pipeline->pause();
        m_timeObserver.stop();
        if (m_loaded) {
            m_releaseTimer.start();
        }
    }
    queueReport(&AudioPlayerController::reportTimeControl);
}

// Each move gets a higher number than the last, and its target replaces the earlier one, so
// shownPosition() gives the new place at once.
quint64 AudioPlayerController::moveTo(qint64 position)
{
    m_moveTarget = position;
    return ++m_moveSequence;
}

void AudioPlayerController::release()
{
    // A load under way is left to end: whoever waits for its status hears it.
    if (m_pipeline == nullptr || m_wantsPlaying || !m_loaded) {
        return;
    }
    // Read before the stream is dropped. The target then holds this position until the next play
    // has loaded the note again and settled there.
    const qint64 position = shownPosition();
    m_pipeline->release(position, moveTo(position));
    m_sounding = false;
}

void AudioPlayerController::play()
{
    if (m_pipeline != nullptr) {
        setWantsPlaying(true);
    }
}

void AudioPlayerController::pause()
{
    if (m_pipeline != nullptr) {
        setWantsPlaying(false);
    }
}

void AudioPlayerController::setRate(float rate)
{
    // A rate set directly overrides one still waiting in settleOnRate(), which would otherwise
    // replace it when the timer fires.
    m_rateSettling.stop();
    m_waitingRate.reset();
    if (!hasPlayer() || rate == m_rate) {
        return;
    }
    m_rate = rate;
    // The pipeline changes rate by a seek, so this is a move to the present position.
    m_pipeline->setRate(rate, moveTo(shownPosition()));
    if (m_wantsPlaying) {
        queueReport(&AudioPlayerController::reportTimeControl);
    }
}

void AudioPlayerController::settleOnRate(float rate)
{
    if (!hasPlayer()) {
        return;
    }
    // Each call restarts the timer, so 1.2, 1.4 and 1.5 in quick succession cause one setRate(1.5)
    // and a single seek.
    m_waitingRate = rate;
    m_rateSettling.start();
}

float AudioPlayerController::rate() const
{
    if (timeControlStatus() == TimeControlStatus::paused) {
        return 0;
    }
    // A waiting rate is already given here, before the pipeline has it.
    return m_waitingRate.value_or(m_rate);
}

void AudioPlayerController::restart()
{
    if (!hasPlayer()) {
        return;
    }
    // Must be read while the old pipeline still exists; the new one starts from here.
    const qint64 position = shownPosition();
    // Reports of the player that stood still are dropped; its status (loaded) carries over.
    ++m_generation;
    m_pipeline.reset();
    m_sounding = false;
    m_moveTarget.reset();
    m_releaseTimer.stop();
    open(position, true);
}

qint64 AudioPlayerController::shownPosition() const
{
    // A pending target comes first, because the pipeline may still report the place before the
    // move. If it reports none, the last known position is used.
    if (m_moveTarget) {
        return *m_moveTarget;
    }
    if (m_pipeline != nullptr) {
        if (const std::optional<qint64> position = m_pipeline->position()) {
            m_lastPosition = *position;
        }
    }
    return m_lastPosition;
}

void AudioPlayerController::seek(double seconds, std::function<void()> completion)
{
    // Rounds to the nearest millisecond: 1.2346 seconds becomes 1235.
    const qint64 milliseconds = std::llround(seconds * 1000.0);
    if (m_pipeline != nullptr) {
        m_pipeline->seek(milliseconds, moveTo(milliseconds));
        if (m_wantsPlaying) {
            queueReport(&AudioPlayerController::reportTimeControl);
        }
    }
    // Runs from the event loop even without a pipeline, and does not wait for the seek to settle.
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
