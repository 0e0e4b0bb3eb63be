#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace kestrelune::playback {

// What a pipeline tells its owner, on the main thread from the event loop.
struct PipelineEvent {
    enum class Kind {
        // The audio is ready to play; it says so once.
        loaded,
        failed,
        // The pipeline sounds, or no longer does.
        playing,
        paused,
        ended,
        durationKnown,
        // A move (a seek, a change of rate, a release) has come to rest; `sequence` is the last move
        // it covers.
        settled,
    };

    Kind kind;
    QString text;
    qint64 milliseconds = 0;
    quint64 sequence = 0;
};

class PipelineDriver;
struct PipelineLink;

// One GStreamer playbin of one address, with its rate applied by scaletempo, so that a voice played
// faster keeps its pitch. Every change of state, seek and release runs in order on the playback
// thread: the pipeline's state changes wait for the sound server and the decoders, which the main
// thread must not. Queries are answered on the calling thread. Made and commanded on the main thread.
class PlayerPipeline {
public:
    using Listener = std::function<void(const PipelineEvent &)>;

    // Starts loading the audio, paused; `listener` hears the events until close().
    PlayerPipeline(const QUrl &url, Listener listener);
    ~PlayerPipeline();

    PlayerPipeline(const PlayerPipeline &) = delete;
    PlayerPipeline &operator=(const PlayerPipeline &) = delete;

    void play();
    void pause();
    // Moves to the position; a rate, when given, applies from there.
    void seek(qint64 milliseconds, quint64 sequence);
    void setRate(float rate, quint64 sequence);
    // Gives the sound server's stream back, as a paused pipeline that keeps it is woken by its
    // clock; the next play() loads again and goes on from `milliseconds`.
    void release(qint64 milliseconds, quint64 sequence);
    // Stops and drops the pipeline; no event follows.
    void close();

    [[nodiscard]] std::optional<qint64> position() const;
    [[nodiscard]] std::optional<qint64> duration() const;
    // The share of the audio read ahead, 0 to 1, when the source says.
    [[nodiscard]] std::optional<double> bufferedShare() const;

    // Loads GStreamer and the elements a note plays through on the playback thread, so that the
    // first note does not wait for them.
    static void warmUp();

private:
    std::shared_ptr<PipelineLink> m_link;
    std::shared_ptr<PipelineDriver> m_driver;
};

} // namespace kestrelune::playback
