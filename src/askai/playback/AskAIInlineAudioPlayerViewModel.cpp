/*
 * Plays one audio address through the player shared by the application and mirrors what that
 * player reports. load() takes an address and reads its length with a short-lived controller of
 * its own; play() hands the address to the shared player, and followPlayer() then copies position,
 * length and playing state back at each of its signals. isCurrent() asks afresh whether the shared
 * player holds this address, which keeps this model from steering or copying other audio. A static
 * slot names the model that plays, so that play() can pause the one before it.
 */
#include "askai/playback/AskAIInlineAudioPlayerViewModel.h"

#include "notes/AudioPlaybackManager.h"
#include "notes/AudioPlayerController.h"
#include "platform/playback/PlaybackModule.h"

#include <algorithm>
#include <cmath>

namespace kestrelune {

namespace {

// The slot is a QPointer, so a model destroyed while in it reads as null and needs no clearing of
// its own.
QPointer<AskAIInlineAudioPlayerViewModel> &activeSlot()
{
    static QPointer<AskAIInlineAudioPlayerViewModel> slot;
    return slot;
}

} // namespace

AskAIInlineAudioPlayerViewModel::AskAIInlineAudioPlayerViewModel(AudioPlaybackManager *playbackManager, QObject *parent)
    : QObject(parent)
    , m_playbackManager(playbackManager)
{
    // Without a manager isCurrent() stays false, play() returns early and load() ends at once with
    // a length of 0.
    if (playbackManager == nullptr) {
        return;
    }
    for (const auto signal : { &AudioPlaybackManager::isPlayingChanged, &AudioPlaybackManager::currentPositionChanged,
             &AudioPlaybackManager::durationChanged, &AudioPlaybackManager::currentRecordingIdChanged }) {
        connect(playbackManager, signal, this, &AskAIInlineAudioPlayerViewModel::followPlayer);
    }
}

AskAIInlineAudioPlayerViewModel::~AskAIInlineAudioPlayerViewModel()
{
    // Paused audio counts as current too, so it is stopped as well.
    if (isCurrent()) {
        m_playbackManager->stop();
    }
}

AskAIInlineAudioPlayerViewModel *AskAIInlineAudioPlayerViewModel::activePlayer()
{
    return activeSlot();
}

double AskAIInlineAudioPlayerViewModel::progress() const
{
    return m_duration > 0 ? m_currentTime / m_duration : 0;
}

bool AskAIInlineAudioPlayerViewModel::isCurrent() const
{
    // A playback with a recording id belongs to a note and does not count, even when its address
    // is the same.
    return m_playbackManager != nullptr && m_currentURL && !m_playbackManager->currentRecordingId()
        && m_playbackManager->currentPlaybackURL() == m_currentURL;
}

void AskAIInlineAudioPlayerViewModel::load(const QUrl &url, bool shouldAutoPlay)
{
    // Position and length are kept for the same address, so playing goes on from where it was.
    if (m_currentURL == url) {
        if (shouldAutoPlay && !m_isPlaying) {
            play();
        }
        return;
    }
    // Must come before the new address is stored, as isCurrent() compares the player with the old
    // one.
    if (isCurrent()) {
        m_playbackManager->stop();
    }
    m_currentURL = url;
    m_pendingStartTime.reset();
    if (activeSlot() == this) {
        activeSlot() = nullptr;
    }
    setPlaying(false);
    setCurrentTime(0);
    setDuration(0);
    setLoading(true);
    delete m_durationReader;

    // With no reader the length stays 0 until the player reports one.
    if (!m_playbackManager || !m_playbackManager->isAllowedSource(url)) {
        finishLoading(shouldAutoPlay);
        return;
    }
    auto *reader = playback::newAudioPlayerController(this);
    m_durationReader = reader;
    reader->onDurationChange = [this, reader](double seconds) {
        if (reader == m_durationReader && std::isfinite(seconds) && seconds >= 0) {
            setDuration(seconds);
        }
    };
    // Whatever the status, anything but unknown ends the loading, so an address that cannot be
    // read does not leave the model loading.
    reader->onStatusChange = [this, reader, shouldAutoPlay](AudioPlayerController::ItemStatus status) {
        if (reader != m_durationReader || status == AudioPlayerController::ItemStatus::unknown) {
            return;
        }
        m_durationReader = nullptr;
        // The reader is still running this callback, so it may only be deleted once control is
        // back in the event loop.
        reader->deleteLater();
        finishLoading(shouldAutoPlay);
    };
    reader->load(url);
}

void AskAIInlineAudioPlayerViewModel::finishLoading(bool shouldAutoPlay)
{
    setLoading(false);
    if (shouldAutoPlay) {
        play();
    }
}

void AskAIInlineAudioPlayerViewModel::play()
{
    // The other model is paused while the player still holds its audio; after playAddress() its
    // isCurrent() would be false and it could not reach the player.
    if (AskAIInlineAudioPlayerViewModel *active = activeSlot(); active != nullptr && active != this) {
        active->pause();
    }
    if (!m_playbackManager || !m_currentURL || !m_playbackManager->isAllowedSource(*m_currentURL)) {
        return;
    }
    if (isCurrent()) {
        m_playbackManager->resume();
    } else {
        // Audio new to the player keeps its shown position: 30 of 120 seconds is saved and sought
        // later by followPlayer(), while 0 or 120 of 120 starts from the beginning.
        if (m_currentTime > 0 && m_currentTime < m_duration) {
            m_pendingStartTime = m_currentTime;
        }
        m_playbackManager->playAddress(*m_currentURL);
    }
    setPlaying(true);
    activeSlot() = this;
}

void AskAIInlineAudioPlayerViewModel::pause()
{
    if (isCurrent()) {
        m_playbackManager->pause();
    }
    setPlaying(false);
    if (activeSlot() == this) {
        activeSlot() = nullptr;
    }
}

void AskAIInlineAudioPlayerViewModel::togglePlayPause()
{
    if (m_isPlaying) {
        pause();
    } else {
        play();
    }
}

void AskAIInlineAudioPlayerViewModel::beginSeeking()
{
    // A second call would find the audio already paused and overwrite m_wasPlayingBeforeSeek with
    // false.
    if (m_isUserSeeking) {
        return;
    }
    setUserSeeking(true);
    m_wasPlayingBeforeSeek = m_isPlaying;
    if (m_isPlaying) {
        pause();
    }
}

void AskAIInlineAudioPlayerViewModel::updateSeekProgress(double fraction)
{
    if (m_duration > 0) {
        // A fraction of 0.25 in 80 seconds gives 20, and 1.3 is clamped to 80.
        setCurrentTime(std::clamp(fraction, 0.0, 1.0) * m_duration);
    }
}

void AskAIInlineAudioPlayerViewModel::endSeeking(double fraction)
{
    if (m_duration <= 0) {
        setUserSeeking(false);
        return;
    }
    const double time = std::clamp(fraction, 0.0, 1.0) * m_duration;
    setCurrentTime(time);
    // When the player holds other audio or none, the time only stays in m_currentTime, from which
    // play() makes the pending start.
    if (isCurrent()) {
        m_playbackManager->seek(time);
    }
    setUserSeeking(false);
    if (m_wasPlayingBeforeSeek) {
        play();
    }
}

void AskAIInlineAudioPlayerViewModel::followPlayer()
{
    if (!isCurrent()) {
        // Another audio took the player: this one is paused where it was.
        if (m_isPlaying) {
            setPlaying(false);
            if (activeSlot() == this) {
                activeSlot() = nullptr;
            }
        }
        return;
    }
    const double playerDuration = m_playbackManager->duration();
    if (std::isfinite(playerDuration) && playerDuration > 0) {
        setDuration(playerDuration);
        if (m_pendingStartTime) {
            // Cleared before the seek, so a signal sent during it cannot make this method seek
            // again.
            const double start = *std::exchange(m_pendingStartTime, std::nullopt);
            m_playbackManager->seek(start);
        }
    }
    // During a drag, or while a start is pending, the player's own position would overwrite the
    // one to be kept.
    if (!m_isUserSeeking && !m_pendingStartTime) {
        const double position = m_playbackManager->currentPosition();
        setCurrentTime(std::isnan(position) || position < 0 ? 0 : position);
    }
    // Loading counts as playing, so the wait between playAddress() and the first sound does not
    // switch the state off.
    const bool playing = m_playbackManager->isPlaying() || m_playbackManager->isLoadingAudio();
    if (m_isPlaying && !playing && !m_isUserSeeking) {
        setPlaying(false);
        if (activeSlot() == this) {
            activeSlot() = nullptr;
        }
    } else if (!m_isPlaying && m_playbackManager->isPlaying()) {
        // The player plays this audio without play() having been called here, so the model takes
        // the slot now.
        setPlaying(true);
        activeSlot() = this;
    }
}

// Like the other setters, emits only on a real change; all share stateChanged(), so a listener has
// to read again whatever it shows.
void AskAIInlineAudioPlayerViewModel::setPlaying(bool value)
{
    if (m_isPlaying != value) {
        m_isPlaying = value;
        Q_EMIT stateChanged();
    }
}

void AskAIInlineAudioPlayerViewModel::setLoading(bool value)
{
    if (m_isLoading != value) {
        m_isLoading = value;
        Q_EMIT stateChanged();
    }
}

void AskAIInlineAudioPlayerViewModel::setCurrentTime(double value)
{
    if (m_currentTime != value) {
        m_currentTime = value;
        Q_EMIT stateChanged();
    }
}

void AskAIInlineAudioPlayerViewModel::setDuration(double value)
{
    if (m_duration != value) {
        m_duration = value;
        Q_EMIT stateChanged();
    }
}

void AskAIInlineAudioPlayerViewModel::setUserSeeking(bool value)
{
    if (m_isUserSeeking != value) {
        m_isUserSeeking = value;
        Q_EMIT stateChanged();
    }
}

} // namespace kestrelune
