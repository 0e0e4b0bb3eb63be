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
class AudioPlayerController : public QObject {
    Q_OBJECT

public:
    enum class ItemStatus { unknown, readyToPlay, failed };
    enum class TimeControlStatus { paused, waitingToPlayAtSpecifiedRate, playing };

    static constexpr std::chrono::milliseconds positionInterval { 100 };
    // A restarted player counts as back where it stood once it has played this far past it.
    static constexpr std::chrono::milliseconds resumeSettled { 500 };
    static constexpr int maximumResumeSeeks = 5;

    // Chooses the GStreamer media backend for the process: the FFmpeg one crashes on a machine
    // without an audio device. Call before the first player exists (best before the application
    // object); an explicit choice in the environment is overridden.
    static void selectMediaBackend();

    explicit AudioPlayerController(QObject *parent = nullptr);
    ~AudioPlayerController() override;

    std::function<void(ItemStatus)> onStatusChange;
    std::function<void(TimeControlStatus)> onTimeControlChange;
    std::function<void(double)> onDurationChange;
    std::function<void(double)> onPositionChange;
    std::function<void(double)> onBufferedPositionChange;
    std::function<void()> onPlayerItemEnded;

    // Replaces whatever was loaded by the audio at the URL (a local file or a remote address).
    void load(const QUrl &url);
    // Stops and releases the player and every observation.
    void cleanup();

    [[nodiscard]] bool hasPlayer() const { return m_player != nullptr; }
    // Do nothing without a player.
    void play();
    void pause();
    // The media backend changes the rate with a flush of its pipeline, as it does a seek, and now and
    // then a flush leaves the sound server's sink waiting for good: the more flushes, the likelier. A
    // change is therefore made at once only when the last flush of a playing player has played on;
    // otherwise the latest rate asked for waits until then, and the ones between are dropped.
    void setRate(float rate);
    // 0 unless playing, as the rate of a paused player reads; a rate still waiting counts as set.
    [[nodiscard]] float rate() const;
    // A new player for the same audio that plays on where this one stands (or was sent by a seek
    // that never played on), at its rate: the way out of a player that plays but no longer moves.
    void restart();
    [[nodiscard]] TimeControlStatus timeControlStatus() const;
    // Exact; the completion runs on the main thread once the player has taken the position, also when
    // the player went away meanwhile.
    void seek(double seconds, std::function<void()> completion = {});
    // The failure the player reported for the current item, when it gave one.
    [[nodiscard]] std::optional<QString> itemError() const;
    [[nodiscard]] QUrl source() const;

private:
    void setupObservers();
    [[nodiscard]] ItemStatus itemStatus() const;
    void reportStatus();
    void reportTimeControl();
    void reportBufferedPosition();
    void applyRate(float rate);
    // Lets a waiting rate follow once the last flush has played on from where it began.
    void settleFlush(qint64 position);
    // The position the views are shown: where a restarted player is headed until it gets there.
    [[nodiscard]] qint64 shownPosition() const;

    std::unique_ptr<QAudioOutput> m_audioOutput;
    std::unique_ptr<QMediaPlayer> m_player;
    std::vector<QMetaObject::Connection> m_observations;
    QTimer m_timeObserver;
    // Changes with every load and cleanup, so a report queued for an earlier player is dropped.
    quint64 m_generation = 0;
    ItemStatus m_lastStatus = ItemStatus::unknown;
    std::optional<QString> m_error;
    std::optional<float> m_waitingRate;
    // Where the last flush of the playing player began (milliseconds); none once it has played on.
    std::optional<qint64> m_flushStart;
    // Where a restarted player goes once it has loaded (milliseconds).
    std::optional<qint64> m_resumePosition;
    // Where a restarted player must be seen playing from, and how many more times it is sent there.
    std::optional<qint64> m_resumeCheck;
    int m_resumeSeeksLeft = 0;
    void checkResumed();
};

} // namespace kestrelune
