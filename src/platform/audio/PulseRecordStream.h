#pragma once

#include "platform/audio/PulseContext.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <span>

struct pa_stream;

namespace kestrelune {

// A record stream of 32-bit float samples from one source. The samples handler runs on the sound
// server's client thread with interleaved frames as they arrive: it copies what it needs and returns
// quickly, never blocks, and never destroys the stream.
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

    using SamplesHandler = std::function<void(std::span<const float> interleaved, int channels)>;
    // Runs once, on the client thread, when the server ends the stream or the connection breaks.
    using EndHandler = std::function<void()>;

    // Nothing when the source does not exist or the server refuses the stream.
    [[nodiscard]] static std::unique_ptr<PulseRecordStream> open(
        std::shared_ptr<PulseContext> context, Options options, SamplesHandler onSamples, EndHandler onEnd = {});

    // Once it returns no handler runs any more. Not from a handler.
    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream &) = delete;
    PulseRecordStream &operator=(const PulseRecordStream &) = delete;

    [[nodiscard]] int channels() const { return m_channels; }
    [[nodiscard]] quint32 sampleRate() const { return m_sampleRate; }
    // The source the server connected the stream to at its start.
    [[nodiscard]] QString sourceName() const { return m_sourceName; }

private:
    PulseRecordStream(std::shared_ptr<PulseContext> context, SamplesHandler onSamples, EndHandler onEnd);

    // Called on the main loop's thread.
    void handleState();
    void handleReadable();

    std::shared_ptr<PulseContext> m_context;
    SamplesHandler m_onSamples;
    EndHandler m_onEnd;
    pa_stream *m_stream = nullptr;
    bool m_wasReady = false;
    int m_channels = 0;
    quint32 m_sampleRate = 0;
    QString m_sourceName;
};

} // namespace kestrelune
