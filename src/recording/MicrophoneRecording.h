#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace kestrelune {

class AudioPCMBuffer;

// The microphone recorder as the recording engine holds it. Main thread, but for the handler, which
// runs on the capture's output thread.
class MicrophoneRecording {
public:
    using BufferHandler = std::function<void(const std::shared_ptr<AudioPCMBuffer> &buffer)>;

    virtual ~MicrophoneRecording() = default;

    // Receives every buffer that is written (or failed to be written) while recording and not paused.
    [[nodiscard]] virtual BufferHandler onAudioBuffer() const = 0;
    virtual void setOnAudioBuffer(BufferHandler handler) = 0;

    // Each throws the recorder's error.
    virtual void startRecording(const QString &path) = 0;
    virtual void stopRecording() = 0;
    virtual void pauseRecording() = 0;
    virtual void resumeRecording() = 0;

    [[nodiscard]] virtual bool isRecording() const = 0;
    [[nodiscard]] virtual bool isPaused() const = 0;
};

} // namespace kestrelune
