#pragma once

#include <QString>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace kestrelune {

class AudioPCMBuffer;

// The system-audio capture as the recording engine holds it. Main thread, but for the handlers, which
// run on the capture's own audio thread.
class SystemAudioCapturing {
public:
    using BufferHandler = std::function<void(const std::shared_ptr<AudioPCMBuffer> &buffer)>;
    using WriteFailureHandler = std::function<void(const std::exception_ptr &failure)>;

    virtual ~SystemAudioCapturing() = default;

    // Receives every captured buffer that is not dropped while paused, whatever reaches the file.
    [[nodiscard]] virtual BufferHandler onAudioBuffer() const = 0;
    virtual void setOnAudioBuffer(BufferHandler handler) = 0;
    // Told the writer's error each time the file refuses a buffer, on the capture's own audio thread;
    // the capture goes on. Set before a start.
    virtual void setOnWriteFailure(WriteFailureHandler handler) = 0;

    // Each throws the capture's error.
    virtual QCoro::Task<void> startCapture(QString path) = 0;
    virtual QCoro::Task<void> stopCapture() = 0;
    // A pause leaves out what was captured from its moment on, up to the moment of the resume, whenever
    // it reaches the capture.
    virtual void pauseCapture(std::chrono::steady_clock::time_point at) = 0;
    virtual void resumeCapture(std::chrono::steady_clock::time_point at) = 0;
};

} // namespace kestrelune
