#pragma once

#include "dictation/AVCaptureDictationAudioController.h"
#include "recording/DictationAudioCapturing.h"

#include <functional>
#include <memory>
#include <mutex>

namespace kestrelune {

class AppLogger;
class AudioPCMBuffer;
class ServiceContainer;

// The microphone of dictation and of spoken questions: starts and stops a capture for one session at
// a time and hands the caller a private copy of every captured buffer. A start or a restart that
// fails is tried once more with a brand-new capture, which is then kept. Main thread; the caller's
// handler runs on the capture's output thread (see DictationAudioCapturing).
class DictationAudioStreamer {
public:
    using BufferHandler = DictationAudioCapturing::BufferHandler;
    using AudioCaptureFactory = std::function<std::unique_ptr<DictationAudioCapturing>()>;

    // A capture of the dictation microphone setting, made from the container's services, and the
    // same again for every fresh attempt; the container outlives the streamer.
    explicit DictationAudioStreamer(ServiceContainer &container);
    // Without a capture the first start makes one; without a factory, or when it makes none, the
    // microphone counts as missing. Without a logger nothing is logged.
    DictationAudioStreamer(std::shared_ptr<AppLogger> appLogger, std::unique_ptr<DictationAudioCapturing> audioCapture,
        AudioCaptureFactory audioCaptureFactory);
    DictationAudioStreamer(const DictationAudioStreamer &) = delete;
    DictationAudioStreamer &operator=(const DictationAudioStreamer &) = delete;

    // Follows the dictation microphone setting, logging under dictation as "Dictation".
    [[nodiscard]] static std::unique_ptr<DictationAudioCapturing> makeDictationAudioCapture(
        AVCaptureDictationAudioController::Dependencies dependencies);
    // A copy the capture will never touch; nothing when it cannot be allocated.
    [[nodiscard]] static std::shared_ptr<AudioPCMBuffer> copyPCMBuffer(const AudioPCMBuffer &source);

    // Ignored while streaming (the handler given then is not taken). Throws the second attempt's
    // error when both fail, leaving the streamer idle without a handler.
    void start(BufferHandler onAudioBuffer);
    // Ignored while idle; once it returns no buffer reaches the handler. Never fails.
    void stop();
    // Opens the running capture again, so that the dictation microphone setting as it is now applies.
    // Ignored while idle or without a handler. Throws as start does.
    void restartForPreferredInputDevice();

    [[nodiscard]] bool isRunning() const { return m_isRunning; }
    // Handed to every capture the streamer starts.
    void setOnInputAvailabilityChange(DictationAudioCapturing::InputAvailabilityHandler handler);

private:
    // The caller's handler, read on the output thread for every buffer.
    struct HandlerSlot {
        std::mutex lock;
        std::shared_ptr<const BufferHandler> handler;
    };

    // One for each attempt; holds the streamer's handler slot weakly.
    [[nodiscard]] BufferHandler forwardCapturedBuffer() const;
    // The capture to start, made first when there is none yet.
    [[nodiscard]] DictationAudioCapturing &audioCapture();
    void setHandler(BufferHandler onAudioBuffer);
    void cleanUpCapture(bool dropHandler);
    void recreateAudioCapture();
    void log(const QString &message, AppLogLevel level = AppLogLevel::info, const AppLogMetadata &metadata = {}) const;

    std::shared_ptr<AppLogger> m_appLogger;
    std::unique_ptr<DictationAudioCapturing> m_audioCapture;
    AudioCaptureFactory m_audioCaptureFactory;
    DictationAudioCapturing::InputAvailabilityHandler m_onInputAvailabilityChange;
    bool m_isRunning = false;
    std::shared_ptr<HandlerSlot> m_onAudioBuffer = std::make_shared<HandlerSlot>();
};

} // namespace kestrelune
