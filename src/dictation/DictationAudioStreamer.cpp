/*
 * Drives a microphone capture from the main thread and passes its buffers to the caller's handler
 * on the capture's output thread. The two threads meet in a lock-guarded handler slot, which start
 * fills, stop empties and the forwarding callback reads for each buffer. Starting and restarting
 * share one path: try the capture at hand, clean up but keep the handler, discard the capture
 * object, then try again through audioCapture(), which asks the factory for a new one. If that
 * fails too, the handler is dropped and the error goes to the caller.
 */
#include "dictation/DictationAudioStreamer.h"

#include "foundation/AppLogger.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "platform/media/AudioPCMBuffer.h"

#include <new>

using namespace Qt::StringLiterals;

namespace kestrelune {

DictationAudioStreamer::DictationAudioStreamer(ServiceContainer &container)
    : DictationAudioStreamer(container.resolve(servicekey::appLogger),
        makeDictationAudioCapture(AVCaptureDictationAudioController::Dependencies::fromContainer(container)),
        [&container] {
            // Dependencies are gathered from the container again on each call, because the first
            // set was moved into the first capture.
            return makeDictationAudioCapture(AVCaptureDictationAudioController::Dependencies::fromContainer(container));
        })
{
}

DictationAudioStreamer::DictationAudioStreamer(std::shared_ptr<AppLogger> appLogger,
    std::unique_ptr<DictationAudioCapturing> audioCapture, AudioCaptureFactory audioCaptureFactory)
    : m_appLogger(std::move(appLogger))
    , m_audioCapture(std::move(audioCapture))
    , m_audioCaptureFactory(std::move(audioCaptureFactory))
{
}

std::unique_ptr<DictationAudioCapturing> DictationAudioStreamer::makeDictationAudioCapture(
    AVCaptureDictationAudioController::Dependencies dependencies)
{
    return std::make_unique<AVCaptureDictationAudioController>(
        AVCaptureDictationAudioController::DeviceSelection::dictationPreference, AppLogCategory::dictation,
        u"Dictation"_s, std::move(dependencies));
}

std::shared_ptr<AudioPCMBuffer> DictationAudioStreamer::copyPCMBuffer(const AudioPCMBuffer &source)
{
    try {
        // The allocation and the copying both happen inside the try, so running out of memory in
        // either gives null; any other exception passes through.
        return std::make_shared<AudioPCMBuffer>(source);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void DictationAudioStreamer::start(BufferHandler onAudioBuffer)
{
    if (m_isRunning) {
        log(u"Dictation audio streamer start ignored because capture is already running"_s);
        return;
    }
    log(u"Starting dictation audio streamer"_s);
    // Set before the capture starts: a buffer arriving while start is still at work would
    // otherwise find an empty slot and be lost.
    setHandler(std::move(onAudioBuffer));
    try {
        DictationAudioCapturing &capture = audioCapture();
        capture.tearDown();
        capture.start(forwardCapturedBuffer());
        m_isRunning = true;
        log(u"Dictation audio streamer started"_s);
        return;
    } catch (const std::exception &error) {
        log(u"Dictation audio streamer start failed; retrying with a fresh capture session"_s, AppLogLevel::error,
            { { u"error"_s, describeError(error) } });
    }
    // False keeps the handler, which the second attempt still needs; with true the retry would run
    // but discard its buffers.
    cleanUpCapture(false);
    recreateAudioCapture();
    try {
        audioCapture().start(forwardCapturedBuffer());
    } catch (const std::exception &error) {
        log(u"Dictation audio streamer failed to start"_s, AppLogLevel::error,
            { { u"error"_s, describeError(error) } });
        cleanUpCapture(true);
        throw;
    }
    m_isRunning = true;
    log(u"Dictation audio streamer started after fresh capture session retry"_s);
}

void DictationAudioStreamer::stop()
{
    if (!m_isRunning) {
        log(u"Dictation audio streamer stop ignored because capture is not running"_s);
        return;
    }
    log(u"Stopping dictation audio streamer"_s);
    // Emptied before the capture is stopped, so buffers that arrive during the shutdown are
    // discarded.
    setHandler({});
    cleanUpCapture(true);
    log(u"Dictation audio streamer stopped"_s);
}

void DictationAudioStreamer::restartForPreferredInputDevice()
{
    if (!m_isRunning) {
        log(u"Dictation audio streamer input-device restart ignored because capture is not running"_s);
        return;
    }
    bool hasHandler = false;
    {
        // The lock ends with this block, before cleanUpCapture stops the capture. The output
        // thread takes the same lock for each buffer, so a stop that waits for that thread could
        // deadlock if it were still held.
        const std::lock_guard lock(m_onAudioBuffer->lock);
        hasHandler = m_onAudioBuffer->handler != nullptr;
    }
    // Reached when start was given an empty function: setHandler stores null for it, and the
    // capture keeps running with its buffers discarded.
    if (!hasHandler) {
        log(u"Dictation audio streamer input-device restart ignored because no buffer handler is available"_s,
            AppLogLevel::error);
        return;
    }
    log(u"Restarting dictation audio streamer for preferred input device"_s);
    // The capture object itself is reused for this first attempt; it is replaced only if reopening
    // it fails.
    cleanUpCapture(false);
    try {
        audioCapture().start(forwardCapturedBuffer());
        m_isRunning = true;
        log(u"Dictation audio streamer restarted for preferred input device"_s);
        return;
    } catch (const std::exception &error) {
        log(u"Dictation audio streamer input-device restart failed; retrying with a fresh capture session"_s,
            AppLogLevel::error, { { u"error"_s, describeError(error) } });
    }
    cleanUpCapture(false);
    recreateAudioCapture();
    try {
        audioCapture().start(forwardCapturedBuffer());
    } catch (const std::exception &error) {
        log(u"Dictation audio streamer failed to restart for preferred input device"_s, AppLogLevel::error,
            { { u"error"_s, describeError(error) } });
        // The handler is gone after this, so a later restart is ignored and recording resumes only
        // through start with a new handler.
        cleanUpCapture(true);
        throw;
    }
    m_isRunning = true;
    log(u"Dictation audio streamer restarted with a fresh capture session for preferred input device"_s);
}

DictationAudioStreamer::BufferHandler DictationAudioStreamer::forwardCapturedBuffer() const
{
    // The callback holds neither the streamer nor a strong reference to the slot, so a capture
    // that calls it after the streamer is destroyed finds the slot expired and returns.
    return [weakSlot = std::weak_ptr(m_onAudioBuffer)](const std::shared_ptr<AudioPCMBuffer> &buffer) {
        const auto slot = weakSlot.lock();
        if (!slot) {
            return;
        }
        std::shared_ptr<const BufferHandler> handler;
        {
            const std::lock_guard lock(slot->lock);
            // Taking a shared reference lets the handler run outside the lock: setHandler need not
            // wait for a slow handler, and one replaced in mid-call stays alive until it returns.
            handler = slot->handler;
        }
        if (!handler) {
            return;
        }
        // If the copy fails, the handler gets the capture's own buffer, so no audio is skipped.
        const auto copy = copyPCMBuffer(*buffer);
        (*handler)(copy ? copy : buffer);
    };
}

void DictationAudioStreamer::setOnInputAvailabilityChange(DictationAudioCapturing::InputAvailabilityHandler handler)
{
    // Kept here as well as passed on, because audioCapture() gives it to captures made later,
    // including the one made for a retry.
    m_onInputAvailabilityChange = std::move(handler);
    if (m_audioCapture) {
        m_audioCapture->setOnInputAvailabilityChange(m_onInputAvailabilityChange);
    }
}

DictationAudioCapturing &DictationAudioStreamer::audioCapture()
{
    if (!m_audioCapture && m_audioCaptureFactory) {
        m_audioCapture = m_audioCaptureFactory();
        if (m_audioCapture) {
            m_audioCapture->setOnInputAvailabilityChange(m_onInputAvailabilityChange);
        }
    }
    if (!m_audioCapture) {
        throw AVCaptureDictationAudioController::CaptureError::noInputDevice();
    }
    return *m_audioCapture;
}

void DictationAudioStreamer::setHandler(BufferHandler onAudioBuffer)
{
    // An empty function becomes a null pointer, so readers of the slot need test only the pointer.
    auto handler = onAudioBuffer ? std::make_shared<const BufferHandler>(std::move(onAudioBuffer)) : nullptr;
    const std::lock_guard lock(m_onAudioBuffer->lock);
    m_onAudioBuffer->handler = std::move(handler);
}

void DictationAudioStreamer::cleanUpCapture(bool dropHandler)
{
    log(u"Cleaning up dictation audio streamer resources"_s, AppLogLevel::info,
        { { u"isRunning"_s, logFlagText(m_isRunning) } });
    if (m_audioCapture) {
        // Also runs after a failed start, so stop and tearDown must accept a capture that is not
        // running.
        m_audioCapture->stop();
        m_audioCapture->tearDown();
    }
    if (dropHandler) {
        setHandler({});
    }
    m_isRunning = false;
}

void DictationAudioStreamer::recreateAudioCapture()
{
    log(u"Recreating dictation audio capture session"_s);
    if (m_audioCapture) {
        // Both callers have just run cleanUpCapture, so the capture receives these two calls twice
        // in a row and must tolerate that.
        m_audioCapture->stop();
        m_audioCapture->tearDown();
    }
    // The next attempt makes the fresh one.
    m_audioCapture.reset();
}

void DictationAudioStreamer::log(const QString &message, AppLogLevel level, const AppLogMetadata &metadata) const
{
    if (m_appLogger) {
        m_appLogger->log(message, AppLogCategory::dictation, level, metadata);
    }
}

} // namespace kestrelune
