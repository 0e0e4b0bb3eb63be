#pragma once

namespace kestrelune {

class AudioPCMBuffer;

// What the microphone recorder knows of its voice level normaliser.
class AudioBufferNormalizing {
public:
    virtual ~AudioBufferNormalizing() = default;

    // Applies the normaliser to the buffer's samples in place.
    virtual void apply(AudioPCMBuffer &buffer) = 0;
    // Back to the state it was made in, between recordings.
    virtual void reset() = 0;
};

} // namespace kestrelune
