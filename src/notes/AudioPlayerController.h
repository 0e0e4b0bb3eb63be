#pragma once

#include <QObject>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrelune {

namespace playback {
class PlayerPipeline;
struct PipelineEvent;
} // namespace playback

// Owns the media player of the audio being played and reports what it does through six optional
// callbacks, each on the main thread from the event loop, never from inside one of its own calls. A
// new player is made for every load. Main thread only.
//
// A change of rate keeps the voice's pitch. A player paused for `releaseAfterPause` gives the sound
// server's stream back, so that a paused note does not wake the program; playing again loads it anew
// where it stood.
//
// Its code lives in the playback module (platform/playback/PlaybackModule.h), the only part linked to
// the multimedia libraries: the program makes one with playback::newAudioPlayerController() and reaches
// every operation through a virtual call; what is inline here only reads members.
class AudioPlayerController : public QObject {
public:
    enum class ItemStatus { unknown, readyToPlay, failed };
    enum class TimeControlStatus { paused, waitingToPlayAtSpecifiedRate, playing };

    static constexpr std::chrono::milliseconds positionInterval { 100 };
    // Longer than the pause between a person's quick clicks on the speed button.
    static constexpr std::chrono::milliseconds rateSettling { 300 };
    // Longer than a person's pause to seek or to change the speed, which then plays on at once.
    static constexpr std::chrono::milliseconds releaseAfterPause { 2000 };

    // In the playback module only.
    explicit AudioPlayerController(QObject *parent = nullptr);
    ~AudioPlayerController() override;

    std::function<void(ItemStatus)> onStatusChange;
    std::function<void(TimeControlStatus)> onTimeControlChange;
    std::function<void(double)> onDurationChange;
    std::function<void(double)> onPositionChange;
    std::function<void(double)> onBufferedPositionChange;
    std::function<void()> onPlayerItemEnded;

    // Replaces whatever was loaded by the audio at the URL (a local file or a remote address).
    virtual void load(const QUrl &url);
    // Stops and releases the player and every observation.
    virtual void cleanup();

    [[nodiscard]] bool hasPlayer() const { return m_pipeline != nullptr; }
    // Do nothing without a player.
    virtual void play();
    virtual void pause();
    // At once, or once the audio has loaded.
    virtual void setRate(float rate);
    // A rate a person steps to, who may click on: each replaces the one before, and the latest is set
    // once none has followed for `rateSettling`. Every change is heard as a short gap, so a run of
    // quick clicks makes one.
    virtual void settleOnRate(float rate);
    // 0 unless playing, as the rate of a paused player reads; a rate still waiting counts as set.
    [[nodiscard]] virtual float rate() const;
    // A new player for the same audio that plays on where this one stands (or was sent by a seek
    // still under way), at its rate: the way out of a player that plays but no longer moves.
    virtual void restart();
    // Waiting to play while the player that is to play loads, moves or starts.
    [[nodiscard]] virtual TimeControlStatus timeControlStatus() const;
    // Exact; the completion runs on the main thread from the event loop, also when the player went
    // away meanwhile.
    virtual void seek(double seconds, std::function<void()> completion = {});
    // The failure the player reported for the current item, when it gave one.
    [[nodiscard]] virtual std::optional<QString> itemError() const;
    [[nodiscard]] virtual QUrl source() const;

private:
    // Opens the audio of `m_url`, to play from `position` when it is to play.
    void open(qint64 position, bool playing);
    void handle(const playback::PipelineEvent &event);
    [[nodiscard]] ItemStatus itemStatus() const;
    void reportStatus();
    void reportTimeControl();
    void reportDuration();
    void reportBufferedPosition();
    // Runs a report from the event loop, unless the player has changed meanwhile.
    void queueReport(void (AudioPlayerController::*report)());
    void setWantsPlaying(bool playing);
    // A move of the player: the position shown stays `position` until the player has come to rest.
    quint64 moveTo(qint64 position);
    void release();
    // The position the views are shown: where a move goes, else where the player stands.
    [[nodiscard]] qint64 shownPosition() const;

    QUrl m_url;
    std::unique_ptr<playback::PlayerPipeline> m_pipeline;
    bool m_wantsPlaying = false;
    // The pipeline sounds (it has reached its playing state).
    bool m_sounding = false;
    bool m_loaded = false;
    float m_rate = 1.0F;
    // A rate settling.
    std::optional<float> m_waitingRate;
    // The move the player has not come to rest from, and where it goes.
    quint64 m_moveSequence = 0;
    std::optional<qint64> m_moveTarget;
    // Where the player last stood, in milliseconds.
    mutable qint64 m_lastPosition = 0;
    qint64 m_duration = 0;
    QTimer m_timeObserver;
    QTimer m_rateSettling;
    QTimer m_releaseTimer;
    // Changes with every load, restart and cleanup, so a report queued for an earlier player is dropped.
    quint64 m_generation = 0;
    ItemStatus m_status = ItemStatus::unknown;
    ItemStatus m_lastStatus = ItemStatus::unknown;
    std::optional<QString> m_error;
};

} // namespace kestrelune
