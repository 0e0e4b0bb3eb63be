#pragma once

#include "platform/audio/PulseContext.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <variant>

struct pa_stream;

namespace kestrelune {

// A record stream from one source, in 32-bit float or 16-bit integer samples: the handler's sample
// type chooses, and the server converts to it. The handlers run on the sound server's client thread:
// the samples handler gets interleaved frames as they arrive, copies what it needs and returns
// quickly; no handler blocks or destroys the stream.
class PulseRecordStream {
public:
    struct Options {
        // Empty: the server's default source; the server moves the stream when the default changes.
        // A named source is kept: when it goes away the stream ends rather than hearing another one.
        QString sourceName;
        quint32 sampleRate = 48'000;
        // 0: as many as the source has.
        int channels = 0;
        // How much audio one delivery carries, about.
        std::chrono::milliseconds fragment { 20 };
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

    // Once it returns no handler runs any more. Not from a handler.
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
};

} // namespace kestrelune
