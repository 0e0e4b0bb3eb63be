#pragma once

#include "platform/media/AudioFormat.h"

#include <memory>

struct SwrContext;

namespace kestrelune {

class AudioPCMBuffer;

// Converts buffers from one PCM format to another, resampling where the rates differ. A resampler
// keeps its state from one buffer to the next and holds back the few input frames its filter still
// needs to look ahead, so a buffer's output can come out a little shorter, or empty for a tiny first
// buffer; what was held back comes out with the following buffers.
class AudioConverter {
public:
    // Nothing when the media libraries cannot convert between the two formats.
    [[nodiscard]] static std::unique_ptr<AudioConverter> create(const AudioFormat &from, const AudioFormat &to);
    ~AudioConverter();
    AudioConverter(const AudioConverter &) = delete;
    AudioConverter &operator=(const AudioConverter &) = delete;

    [[nodiscard]] const AudioFormat &inputFormat() const { return m_from; }
    [[nodiscard]] const AudioFormat &outputFormat() const { return m_to; }

    // Converts the input (in the input format) into the output (in the output format) up to the
    // output's capacity and sets the output's frame length; output beyond the capacity waits for the
    // next call. False when the libraries report a failure.
    [[nodiscard]] bool convert(const AudioPCMBuffer &input, AudioPCMBuffer &output);

private:
    struct ResamplerDeleter {
        void operator()(SwrContext *context) const;
    };

    AudioConverter(const AudioFormat &from, const AudioFormat &to, SwrContext *resampler);

    AudioFormat m_from;
    AudioFormat m_to;
    std::unique_ptr<SwrContext, ResamplerDeleter> m_resampler;
};

} // namespace kestrelune
