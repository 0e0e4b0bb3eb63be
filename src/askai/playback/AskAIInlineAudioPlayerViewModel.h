#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <optional>

namespace kestrelune {

class AudioPlaybackManager;
class AudioPlayerController;

// The state of one inline player of Ask AI: the audio of one spoken question or answer, played
// through the application's one player. It publishes whether it plays, its position and the
// length, reads the length before the first play, and seeks by a fraction of the length. One
// inline player plays at a time: starting one pauses the one that played. Main thread only.
class AskAIInlineAudioPlayerViewModel : public QObject {
    Q_OBJECT

public:
    explicit AskAIInlineAudioPlayerViewModel(AudioPlaybackManager *playbackManager, QObject *parent = nullptr);
    // Audio still playing from this player stops with it, as no control would be left to stop it.
    ~AskAIInlineAudioPlayerViewModel() override;

    // The inline player that plays; none while none does.
    [[nodiscard]] static AskAIInlineAudioPlayerViewModel *activePlayer();

    [[nodiscard]] bool isPlaying() const { return m_isPlaying; }
    [[nodiscard]] bool isLoading() const { return m_isLoading; }
    // Seconds.
    [[nodiscard]] double currentTime() const { return m_currentTime; }
    [[nodiscard]] double duration() const { return m_duration; }
    [[nodiscard]] bool isUserSeeking() const { return m_isUserSeeking; }
    [[nodiscard]] const std::optional<QUrl> &currentURL() const { return m_currentURL; }
    // The played fraction; 0 while the length is unknown.
    [[nodiscard]] double progress() const;

    // Takes the audio at the address and reads its length; the address already taken only starts
    // playing when asked to and not playing.
    void load(const QUrl &url, bool shouldAutoPlay);
    void play();
    void pause();
    void togglePlayPause();
    // A drag over the waveform: the shown position follows the fraction, the audio moves at the end.
    void beginSeeking();
    void updateSeekProgress(double fraction);
    void endSeeking(double fraction);

Q_SIGNALS:
    void stateChanged();

private:
    [[nodiscard]] bool isCurrent() const;
    void followPlayer();
    void finishLoading(bool shouldAutoPlay);
    void setPlaying(bool value);
    void setLoading(bool value);
    void setCurrentTime(double value);
    void setDuration(double value);
    void setUserSeeking(bool value);

    QPointer<AudioPlaybackManager> m_playbackManager;
    // Reads the length of the audio before it is played; gone once read.
    QPointer<AudioPlayerController> m_durationReader;
    bool m_isPlaying = false;
    bool m_isLoading = false;
    double m_currentTime = 0;
    double m_duration = 0;
    bool m_isUserSeeking = false;
    std::optional<QUrl> m_currentURL;
    bool m_wasPlayingBeforeSeek = false;
    // Where a play of audio the player does not hold yet starts, once the player knows its length.
    std::optional<double> m_pendingStartTime;
};

} // namespace kestrelune
