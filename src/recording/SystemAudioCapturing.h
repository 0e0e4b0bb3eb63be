#pragma once

#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>

namespace kestrelune {

class AudioPCMBuffer;

// The system-audio capture as the recording engine holds it. Main thread, but for the handler, which
// runs on the capture's own audio thread.
class SystemAudioCapturing {
public:
    using BufferHandler = std::function<void(const std::shared_ptr<AudioPCMBuffer> &buffer)>;

    virtual ~SystemAudioCapturing() = default;

    // Receives every captured buffer that is not dropped while paused, whatever reaches the file.
    [[nodiscard]] virtual BufferHandler onAudioBuffer() const = 0;
    virtual void setOnAudioBuffer(BufferHandler handler) = 0;

    // Each throws the capture's error.
    virtual QCoro::Task<void> startCapture(QString path) = 0;
    virtual QCoro::Task<void> stopCapture() = 0;
    virtual void pauseCapture() = 0;
    virtual void resumeCapture() = 0;
};

} // namespace kestrelune
