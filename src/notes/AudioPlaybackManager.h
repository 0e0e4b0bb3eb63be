#pragma once

#include "foundation/Cancellation.h"
#include "foundation/EventStream.h"
#include "notes/AudioLoader.h"
#include "platform/Error.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <array>
#include <chrono>
#include <memory>
#include <optional>

namespace kestrelune {

class AccountEventBus;
class AudioPlayerController;

class AudioPlaybackError final : public Error {
public:
    enum class Kind {
        // The player failed without saying why.
        unknown,
        // A file outside the application's folders, or an address that is neither https nor on
        // this machine.
        refusedAddress,
        // The player said it played, but its position stood still, also once started anew.
        stalled,
    };

    explicit AudioPlaybackError(Kind kind)
        : m_kind(kind)
    {
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] QString errorDescription() const override;

private:
    Kind m_kind;
};

// The one player of the application: plays one note's audio at a time, from a file of the
// application's own folders or from the address the service signs for it, and publishes what every
// player view shows. A failure stops the player where it stands (paused, its position no longer
// moving), hides the player bar, prints one "Playback error: " line on the standard output and is
// announced for the window to tell the user; nothing is shown in a dialog. A load that fails before the
// audio reaches the player (no address for it, or one the player does not read) leaves no note current.
// The current note deleted here or found gone from the service stops and clears the player, with its bar.
// A player that plays without moving for `stallLimit` is started anew where it stood, up to
// `maximumRestarts` times before it has played on for a second; standing still once more then counts as
// a failure. Main thread only.
class AudioPlaybackManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(double currentPosition READ currentPosition NOTIFY currentPositionChanged)
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)
    Q_PROPERTY(bool showPlayer READ showPlayer NOTIFY showPlayerChanged)
    Q_PROPERTY(bool isLoadingAudio READ isLoadingAudio NOTIFY isLoadingAudioChanged)
    Q_PROPERTY(bool isBuffering READ isBuffering NOTIFY isBufferingChanged)
    Q_PROPERTY(double bufferedPosition READ bufferedPosition NOTIFY bufferedPositionChanged)
    Q_PROPERTY(float playbackRate READ playbackRate NOTIFY playbackRateChanged)

public:
    struct Dependencies {
        AudioLoader::Dependencies loader;
        // Local files are played when they lie in a recovery folder or below this folder (the
        // application's support folder); empty allows only the recovery folders.
        QString applicationFolder;
        // Optional: a sign-out stops and clears the player, so that nothing of one account plays on
        // for the next.
        std::shared_ptr<AccountEventBus> events;

        // The loader's services and the account events from the container, and the standard
        // support folder.
        [[nodiscard]] static Dependencies fromContainer(ServiceContainer &container);
    };

    static constexpr std::array<float, 4> availablePlaybackRates { 1.0F, 1.25F, 1.5F, 2.0F };
    // Longer than any wait of a playing player that still has its data: a seek or a rate change
    // on a streamed note takes a fraction of it.
    static constexpr std::chrono::milliseconds stallLimit { 3000 };
    // A new player may stand still as the one before did, and a person may click on while a new
    // player starts.
    static constexpr int maximumRestarts = 3;

    explicit AudioPlaybackManager(Dependencies dependencies, QObject *parent = nullptr);
    ~AudioPlaybackManager() override;

    [[nodiscard]] bool isPlaying() const { return m_isPlaying; }
    [[nodiscard]] double currentPosition() const { return m_currentPosition; }
    [[nodiscard]] double duration() const { return m_duration; }
    [[nodiscard]] const std::optional<QString> &currentRecordingId() const { return m_currentRecordingId; }
    [[nodiscard]] bool showPlayer() const { return m_showPlayer; }
    [[nodiscard]] bool isLoadingAudio() const { return m_isLoadingAudio; }
    [[nodiscard]] bool isBuffering() const { return m_isBuffering; }
    [[nodiscard]] double bufferedPosition() const { return m_bufferedPosition; }
    [[nodiscard]] float playbackRate() const { return m_playbackRate; }
    [[nodiscard]] bool isUserSeeking() const { return m_isUserSeeking; }
    [[nodiscard]] bool wasPlayingBeforeSeek() const { return m_wasPlayingBeforeSeek; }
    [[nodiscard]] const std::optional<QUrl> &currentPlaybackURL() const { return m_currentPlaybackURL; }
    [[nodiscard]] QString playbackRateLabel() const;
    [[nodiscard]] AudioPlayerController &playerController() const { return *m_playerController; }
    [[nodiscard]] const AudioLoader &audioLoader() const { return m_audioLoader; }

    // Plays a note's audio by its service id. The note already current resumes without reloading,
    // unless its audio failed or never reached the player, which loads it again.
    void playRecording(const QString &recordingId);
    // Plays a local file under the given id, with the same rule for the note already current.
    void playAudioFile(const QUrl &fileURL, const QString &recordingId);
    // Plays audio that belongs to no note (a spoken question or answer in Ask AI) from its address,
    // without the player bar; the address already current resumes with the same rule.
    void playAddress(const QUrl &url);
    // Whether the player reads from there: https (http on this machine), or a file of a recovery
    // folder or of the application's folder.
    [[nodiscard]] bool isAllowedSource(const QUrl &url) const;
    void togglePlayPause();
    void pause();
    void resume();
    void skip(double seconds);
    void seek(double seconds);
    void beginSeeking();
    void updateSeekPosition(double seconds);
    void endSeeking(double seconds);
    void cyclePlaybackRate();
    void stop();

Q_SIGNALS:
    void isPlayingChanged();
    void currentPositionChanged();
    void durationChanged();
    void currentRecordingIdChanged();
    void showPlayerChanged();
    void isLoadingAudioChanged();
    void isBufferingChanged();
    void bufferedPositionChanged();
    void playbackRateChanged();
    // The audio could not be played on; the description is the failure's, without the address's
    // signature.
    void playbackFailed(const QString &description);

private:
    // What a load starts from: a note id the loader resolves, or a known file.
    struct Source {
        std::optional<QString> recordingId;
        std::optional<QUrl> fileURL;
    };

    void start(const QString &recordingId, const Source &source);
    static QCoro::Task<void> runLoading(QPointer<AudioPlaybackManager> self, Source source, CancellationToken token);
    void startPlayback(const QUrl &url);
    void handlePlaybackError(const QString &description);
    void setupCallbacks();
    void resetForNewAudio();
    [[nodiscard]] double clamp(double seconds) const;
    void seekPlayer(double seconds);
    void resetSeeking();
    // Called with every position report of the playing player.
    void watchProgress(double seconds);
    void resetProgressWatch();

    void setIsPlaying(bool value);
    void setCurrentPosition(double value);
    void setDuration(double value);
    void setCurrentRecordingId(const std::optional<QString> &value);
    void setShowPlayer(bool value);
    void setIsLoadingAudio(bool value);
    void setIsBuffering(bool value);
    void setBufferedPosition(double value);
    void setPlaybackRate(float value);

    bool m_isPlaying = false;
    double m_currentPosition = 0;
    double m_duration = 0;
    std::optional<QString> m_currentRecordingId;
    bool m_showPlayer = false;
    bool m_isLoadingAudio = false;
    bool m_isBuffering = false;
    double m_bufferedPosition = 0;
    float m_playbackRate = 1.0F;
    AudioPlayerController *m_playerController;
    AudioLoader m_audioLoader;
    QString m_applicationFolder;
    TaskHandle m_loadingTask;
    bool m_isUserSeeking = false;
    bool m_wasPlayingBeforeSeek = false;
    std::optional<QUrl> m_currentPlaybackURL;
    // Set by a failure of the current audio; starting that note again then loads it anew.
    bool m_hasFailed = false;
    // Audio of no note plays without the bar.
    bool m_showsPlayerBar = true;
    double m_watchedPosition = 0;
    int m_reportsWithoutProgress = 0;
    // New players started since the audio last played on for a second.
    int m_restartsWithoutPlaying = 0;
    double m_playedSinceRestart = 0;
    Subscription m_signedOut;
    Subscription m_noteDeleted;
    Subscription m_noteGone;
};

} // namespace kestrelune
