#pragma once

#include <QObject>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAudioOutput;
class QMediaPlayer;

namespace kestrelune {

// Owns the media player of the audio being played and reports what it does through six optional
// callbacks, each on the main thread from the event loop, never from inside one of its own calls. A
// new player is made for every load. Main thread only.
//
// The media backend seeks and changes the rate with a flush of its pipeline. Now and then, as a
// flushed sink that has played before plays again, the sound server's client reads the stream's
// clock hours off; the sink then schedules its samples that far ahead and stays silent through every
// later flush, while the player says it plays. A sink that has not played yet reads it right. So a
// player that has played is never flushed: a seek or a change of rate goes to a new player for the
// same audio, which takes the position and the rate before it plays, and takes over from the old one
// once it has loaded; the old one plays on meanwhile.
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

    [[nodiscard]] bool hasPlayer() const { return m_player != nullptr || m_next != nullptr; }
    // Do nothing without a player.
    virtual void play();
    virtual void pause();
    // At once, or as a new player takes over.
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
    // Waiting to play while a new player that is to play loads.
    [[nodiscard]] virtual TimeControlStatus timeControlStatus() const;
    // Exact; the completion runs on the main thread from the event loop, also when the player went
    // away meanwhile.
    virtual void seek(double seconds, std::function<void()> completion = {});
    // The failure the player reported for the current item, when it gave one.
    [[nodiscard]] virtual std::optional<QString> itemError() const;
    [[nodiscard]] virtual QUrl source() const;

private:
    void setupObservers();
    [[nodiscard]] ItemStatus itemStatus() const;
    void reportStatus();
    void reportTimeControl();
    void reportDuration();
    void reportBufferedPosition();
    // Runs a report from the event loop, unless the player has changed meanwhile.
    void queueReport(void (AudioPlayerController::*report)());
    // Readies a new player to take over, from `position` (none: from where the current one stands
    // then), playing if the current one plays.
    void prepareNext(std::optional<qint64> position);
    // The new player has loaded, or failed to: it takes the rate and the position, plays if it is
    // to, and the one before goes.
    void takeOver();
    // The position the views are shown: where a player that is to take over starts.
    [[nodiscard]] qint64 shownPosition() const;

    QUrl m_url;
    // The player goes first: it still refers to its output.
    std::unique_ptr<QAudioOutput> m_audioOutput;
    std::unique_ptr<QMediaPlayer> m_player;
    // A player loading to take over (also the first one of a load), where it starts, and whether it
    // is to play.
    std::unique_ptr<QAudioOutput> m_nextOutput;
    std::unique_ptr<QMediaPlayer> m_next;
    std::optional<qint64> m_nextPosition;
    bool m_nextPlays = false;
    // Whether the current player has played since it took over; it is then never flushed.
    bool m_hasPlayed = false;
    float m_rate = 1.0F;
    // A rate settling.
    std::optional<float> m_waitingRate;
    std::vector<QMetaObject::Connection> m_observations;
    QMetaObject::Connection m_nextLoaded;
    QTimer m_timeObserver;
    QTimer m_rateSettling;
    // Changes with every load, take-over and cleanup, so a report queued for an earlier player is
    // dropped.
    quint64 m_generation = 0;
    ItemStatus m_lastStatus = ItemStatus::unknown;
    std::optional<QString> m_error;
};

} // namespace kestrelune
