#pragma once

#include "platform/audio/PulseContext.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <variant>
#include <vector>

struct pa_stream;

namespace kestrelune {

// A record stream from one source, in 32-bit float or 16-bit integer samples: the handler's sample
// type chooses, and the server converts to it. The handlers run on the sound server's client thread:
// the samples handler gets interleaved frames as they arrive, copies what it needs and returns
// quickly; no handler blocks or destroys the stream. Samples held back for gathering are the one
// exception: the destructor hands them on, on its caller's thread.
class PulseRecordStream {
public:
    struct Options {
        // Empty: the server's default source; the server moves the stream when the default changes.
        // A named source is kept: when it goes away the stream ends rather than hearing another one.
        QString sourceName;
        quint32 sampleRate = 48'000;
        // 0: as many as the source has.
        int channels = 0;
        // How much audio one delivery carries, about. Each delivery wakes the client thread: a longer
        // fragment costs less CPU, a shorter one brings the samples sooner.
        std::chrono::milliseconds fragment { 20 };
        // Pieces that add up to less than this (from a source that does not keep to the fragment) are
        // held back and handed on together once they add up to it, or once the first of them has
        // waited a fragment. Zero hands on each piece as it arrives.
        std::chrono::milliseconds gathering { 0 };
        // What sound settings show for the stream.
        QString streamName;
    };

    using FloatSamplesHandler = std::function<void(std::span<const float> interleaved, int channels)>;
    using Int16SamplesHandler = std::function<void(std::span<const qint16> interleaved, int channels)>;
    using SamplesHandler = std::variant<FloatSamplesHandler, Int16SamplesHandler>;

    // Why the stream ended: the server's error code and its text.
    struct End {
        int errorCode = 0;
        QString errorDescription;
    };
    // Runs once when the server ends the stream (its source went away, say) or the connection breaks.
    using EndHandler = std::function<void(const End &end)>;

    enum class Event {
        // The source stopped delivering (the server suspended it) and later started again.
        suspended,
        resumed,
        // The server connected the stream to another source.
        moved,
    };
    using EventHandler = std::function<void(Event event)>;

    // Nothing when the source does not exist or the server refuses the stream.
    [[nodiscard]] static std::unique_ptr<PulseRecordStream> open(std::shared_ptr<PulseContext> context, Options options,
        SamplesHandler onSamples, EndHandler onEnd = {}, EventHandler onEvent = {});

    // Hands on the samples held back, then no handler runs any more. Not from a handler.
    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream &) = delete;
    PulseRecordStream &operator=(const PulseRecordStream &) = delete;

    [[nodiscard]] int channels() const { return m_channels; }
    [[nodiscard]] quint32 sampleRate() const { return m_sampleRate; }
    // The source the server connected the stream to at its start.
    [[nodiscard]] QString sourceName() const { return m_sourceName; }

private:
    PulseRecordStream(
        std::shared_ptr<PulseContext> context, SamplesHandler onSamples, EndHandler onEnd, EventHandler onEvent);

    // Called on the main loop's thread.
    void handleState();
    void handleReadable();
    template <typename Sample>
    void take(const std::function<void(std::span<const Sample>, int)> &handler, const void *data, size_t bytes);
    template <typename Sample> [[nodiscard]] std::vector<Sample> &held();
    // Also from the destructor, with the loop's lock held.
    void handOnHeld();
    template <typename Sample> void handOnHeld(const std::function<void(std::span<const Sample>, int)> &handler);
    void handleSuspended();
    void handleMoved();

    std::shared_ptr<PulseContext> m_context;
    SamplesHandler m_onSamples;
    EndHandler m_onEnd;
    EventHandler m_onEvent;
    pa_stream *m_stream = nullptr;
    bool m_wasReady = false;
    int m_channels = 0;
    quint32 m_sampleRate = 0;
    QString m_sourceName;
    // Gathering: the pieces held back, in the handler's sample type, and the timer that ends the wait
    // of the first of them.
    size_t m_gatheringFrames = 0;
    std::chrono::microseconds m_holdLimit { 0 };
    std::vector<float> m_heldFloats;
    std::vector<qint16> m_heldInt16s;
    pa_time_event *m_holdTimer = nullptr;
    bool m_holdTimerArmed = false;
};

} // namespace kestrelune
