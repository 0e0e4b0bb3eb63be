#pragma once

#include "transcription/PCMAudioBuffer.h"

namespace kestrelune {

// A level gate between the two streams of a recording: while the system audio (the other side of a
// call, played through the speakers) is audible, and for a short hold afterwards, microphone packets
// are silenced so the microphone stream does not transcribe the same voices a second time. Silenced
// packets keep their length; they are still sent.
//
// Not thread-safe: its owner serialises the calls.
class EchoCanceller {
public:
    // `threshold` is a sample magnitude on the scale -1 to 1; `holdFrames` counts microphone frames.
    explicit EchoCanceller(float threshold = 0.01F, int holdFrames = 1920);

    [[nodiscard]] float threshold() const { return m_threshold; }
    [[nodiscard]] int holdFrames() const { return m_holdFrames; }
    [[nodiscard]] bool lastSpeakerHadAudio() const { return m_lastSpeakerHadAudio; }
    [[nodiscard]] int silenceFramesRemaining() const { return m_silenceFramesRemaining; }

    // Opens the hold at the packet's first sample louder than the threshold; a packet without one (or
    // of a sample type other than float or 16-bit) only marks the system audio as quiet.
    void observeSystemPacket(const PCMAudioBuffer &packet);
    // Zeroes the packet in place while the system audio is audible or the hold lasts.
    void gateMicrophonePacket(PCMAudioBuffer &packet);

private:
    float m_threshold;
    int m_holdFrames;
    bool m_lastSpeakerHadAudio = false;
    int m_silenceFramesRemaining = 0;
};

} // namespace kestrelune
