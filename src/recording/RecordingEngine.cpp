/*
 * Runs a recording by driving three parts in a fixed order: the microphone recorder, then the
 * system-audio capture, then, if asked, the transcription service. The last two are waited for,
 * and a stop, another start or the engine's destruction can come in during a wait. So the
 * coroutines test m_lifetime before touching a member again, and a start also compares its number
 * with m_recordingNumber. Audio and failures take another path: the captures call closures that
 * reach the user's handlers through the shared Routing, which its lock guards against the main
 * thread replacing a handler.
 */
#include "recording/RecordingEngine.h"

#include "foundation/AppLogger.h"
#include "platform/media/AudioPCMBuffer.h"
#include "recording/AudioFileWriter.h"
#include "recording/DictationAudioCapturing.h"
#include "recording/MicrophoneRecorder.h"
#include "transcription/PCMAudioBuffer.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// The file system's error number behind a part's failure to make or write its capture file; zero
// for any other failure.
int fileSystemErrorOf(const std::exception_ptr &failure)
{
    // An exception_ptr shows its type only when rethrown. The recorder's own error carries its
    // number; whatever else was thrown is left to the file writer to read.
    try {
        std::rethrow_exception(failure);
    } catch (const MicRecorderError &error) {
        return error.systemError();
    } catch (...) {
        return AudioFileWriter::systemErrorOf(failure);
    }
}

PCMSampleType pcmSampleType(AudioCommonFormat format)
{
    switch (format) {
    case AudioCommonFormat::int16:
        return PCMSampleType::int16;
    case AudioCommonFormat::int32:
        return PCMSampleType::int32;
    case AudioCommonFormat::float32:
        return PCMSampleType::float32;
    case AudioCommonFormat::float64:
        return PCMSampleType::float64;
    }
    return PCMSampleType::float32;
}

// The pipeline takes its own buffer type: the same samples, with the planes' bytes up to the frame length.
PCMAudioBuffer pcmAudioBuffer(const AudioPCMBuffer &buffer)
{
    const AudioFormat &format = buffer.format();
    PCMAudioBuffer converted;
    converted.format.sampleRate = format.sampleRate;
    converted.format.sampleType = pcmSampleType(format.commonFormat);
    converted.format.channelCount = int(format.channelCount);
    converted.format.layout = format.interleaved ? PCMLayout::interleaved : PCMLayout::planar;
    // Interleaved samples share one plane, so its size counts the channels; a planar plane holds
    // one channel. 480 stereo frames of 4-byte samples make 3840 bytes interleaved, or 1920 in
    // each planar plane.
    const auto planeBytes = qsizetype(buffer.frameLength()) * qsizetype(format.bytesPerSample())
        * (format.interleaved ? qsizetype(format.channelCount) : 1);
    for (quint32 plane = 0; plane < format.planeCount(); ++plane) {
        // This QByteArray constructor copies the bytes, so the result stays valid after the
        // capture's buffer has gone.
        converted.planes.append(QByteArray(reinterpret_cast<const char *>(buffer.plane(plane)), planeBytes));
    }
    return converted;
}

// The parameters are taken by value so that the coroutine's own frame holds them: the service
// lives until its stop has finished, whatever becomes of the engine or of the lambda that made the
// call.
QCoro::Task<void> finalizeTranscription(
    std::weak_ptr<int> engineAlive, std::shared_ptr<TransciptionService> transcriptionService)
{
    if (engineAlive.expired()) {
        co_return;
    }
    auto stopping = transcriptionService->stop();
    co_await std::move(stopping);
}

} // namespace

RecordingEngineError::RecordingEngineError(Kind kind, QString message, int systemError)
    : m_kind(kind)
    , m_message(std::move(message))
    , m_systemError(systemError)
{
}

RecordingEngineError RecordingEngineError::setupFailed(QString message, int systemError)
{
    return RecordingEngineError(Kind::setupFailed, std::move(message), systemError);
}

RecordingEngineError RecordingEngineError::captureWriteFailed(int systemError)
{
    return RecordingEngineError(Kind::captureWriteFailed, {}, systemError);
}

RecordingEngineError RecordingEngineError::noMicrophone()
{
    return RecordingEngineError(Kind::noMicrophone, {});
}

RecordingEngineError RecordingEngineError::invalidPath(QString message)
{
    return RecordingEngineError(Kind::invalidPath, std::move(message));
}

RecordingEngineError RecordingEngineError::notRecording()
{
    return RecordingEngineError(Kind::notRecording, {});
}

RecordingEngineError RecordingEngineError::alreadyRecording()
{
    return RecordingEngineError(Kind::alreadyRecording, {});
}

QString RecordingEngineError::errorDescription() const
{
    switch (m_kind) {
    case Kind::setupFailed:
        return u"Setup failed: "_s + m_message;
    case Kind::invalidPath:
        return u"Invalid path: "_s + m_message;
    case Kind::notRecording:
        return u"No recording in progress"_s;
    case Kind::alreadyRecording:
        return u"Recording already in progress"_s;
    case Kind::captureWriteFailed:
        // A used-up quota is told like a full disk, since freeing space is the remedy for both.
        // Other numbers go into the text through strerror.
        if (m_systemError == ENOSPC || m_systemError == EDQUOT) {
            return u"The disk is full, so the recording was stopped. What was recorded up to then is kept; "
                   "free up some space to record again."_s;
        }
        return u"The recording was stopped because it could no longer be saved to the disk (%1). What was "
               "recorded up to then is kept."_s.arg(QString::fromLocal8Bit(std::strerror(m_systemError)));
    case Kind::noMicrophone:
        return noMicrophoneDescription();
    }
    return {};
}

RecordingEngine::CaptureFilePaths RecordingEngine::captureFilePaths(const QString &path)
{
    // Only the last component's last extension goes; a leading dot starts a name, not an extension.
    const qsizetype nameStart = path.lastIndexOf(u'/') + 1;
    // "/tmp/talk.v2.m4a" gives the base "/tmp/talk.v2". In "/a.b/talk" the last dot is at 2,
    // before the name's start at 5, and in "/tmp/.talk" both are at 5, so these two paths stay
    // whole. Without a slash lastIndexOf gives -1 and the name starts at 0.
    const qsizetype dot = path.lastIndexOf(u'.');
    const QString base = dot > nameStart ? path.left(dot) : path;
    return { base + u"_microphone.caf"_s, base + u"_system.caf"_s };
}

RecordingEngine::RecordingEngine(Dependencies dependencies)
    : m_appLogger(std::move(dependencies.appLogger))
    , m_micRecorder(std::move(dependencies.micRecorder))
    , m_screenCapture(std::move(dependencies.screenCapture))
    , m_transcriptionService(std::move(dependencies.transcriptionService))
    , m_routing(std::make_shared<Routing>())
{
    // Set here, before a capture handler exists, and not changed afterwards; that is why
    // routeAudioBuffer may read it without the lock.
    m_routing->transcriptionService = m_transcriptionService;
    // Until the user sets a handler this is the member's empty default, so the service has
    // something callable from the beginning.
    m_transcriptionService->setOnTranscriptionEvent(m_onTranscriptionEvent);
}

// Releasing m_lifetime is what tells suspended coroutines that the engine is gone, and releasing
// m_routing lets the captures' closures find nothing and return. Both work only while others hold
// these two weakly.
RecordingEngine::~RecordingEngine() = default;

void RecordingEngine::setOnTranscriptionEvent(TransciptionService::EventHandler handler)
{
    m_onTranscriptionEvent = std::move(handler);
    m_transcriptionService->setOnTranscriptionEvent(m_onTranscriptionEvent);
}

void RecordingEngine::setOnAudioBuffer(AudioBufferHandler handler)
{
    // The capture threads copy the handler under this same lock. A call already under way keeps
    // its copy, so the old handler may still be running when this returns.
    const std::lock_guard guard(m_routing->lock);
    m_routing->onAudioBuffer = std::move(handler);
}

void RecordingEngine::setOnCaptureFailure(CaptureFailureHandler handler)
{
    const std::lock_guard guard(m_routing->lock);
    m_routing->onCaptureFailure = std::move(handler);
}

void RecordingEngine::setOnMicrophoneAvailabilityChange(MicrophoneAvailabilityHandler handler)
{
    const std::lock_guard guard(m_routing->lock);
    m_routing->onMicrophoneAvailabilityChange = std::move(handler);
}

// The flag is made once per call and shared by all copies of the returned function. Handing one
// result to both captures therefore gives them a single report between them, and the next
// recording gets a fresh flag.
MicrophoneRecording::WriteFailureHandler RecordingEngine::routeWriteFailure() const
{
    // Both captures write to one disk, and a refusing disk refuses every buffer: the first refusal
    // tells it. A write that fails for another reason (a buffer that cannot be converted) is the
    // capture's own business.
    return [weakRouting = std::weak_ptr(m_routing), told = std::make_shared<std::atomic<bool>>(false)](
               const std::exception_ptr &failure) {
        const int systemError = AudioFileWriter::systemErrorOf(failure);
        // The order matters: a failure without a system error must return before the exchange, or
        // it would use up the one report. The exchange is atomic, so of two capture threads
        // failing at once just one sees false and goes on.
        if (systemError == 0 || told->exchange(true)) {
            return;
        }
        const auto routing = weakRouting.lock();
        if (!routing) {
            return;
        }
        CaptureFailureHandler handler;
        {
            // The handler is copied under the lock and called outside it. Called inside, a handler
            // that sets a new one would deadlock on the non-recursive mutex, and a slow one would
            // hold up the other capture's thread.
            const std::lock_guard guard(routing->lock);
            handler = routing->onCaptureFailure;
        }
        if (handler) {
            handler(RecordingEngineError::captureWriteFailed(systemError));
        }
    };
}

MicrophoneRecording::BufferHandler RecordingEngine::routeAudioBuffer(
    StreamType streamType, bool withTranscription) const
{
    return [weakRouting = std::weak_ptr(m_routing), streamType, withTranscription](
               const std::shared_ptr<AudioPCMBuffer> &buffer) {
        const auto routing = weakRouting.lock();
        if (!routing || !buffer) {
            return;
        }
        // The captures start before transcriptionService->start() is called, so buffers can arrive
        // at the service ahead of its start.
        if (withTranscription) {
            routing->transcriptionService->appendAudioBuffer(pcmAudioBuffer(*buffer), streamType);
        }
        AudioBufferHandler handler;
        {
            const std::lock_guard guard(routing->lock);
            handler = routing->onAudioBuffer;
        }
        if (handler) {
            handler(buffer, streamType);
        }
    };
}

// A path alone does not prove it: if recording 1 is stopped during a wait and recording 2 starts,
// a path is set again, but the number is 2 and the start of recording 1 learns that it was
// overtaken.
bool RecordingEngine::isCurrentRecording(quint64 recordingNumber) const
{
    return m_currentFilePath.has_value() && m_recordingNumber == recordingNumber;
}

// The path is taken by value because the coroutine still needs it after its caller's expression
// may have ended. The errors thrown here reach the caller when the task is awaited.
QCoro::Task<void> RecordingEngine::startRecording(QString path, bool withTranscription)
{
    if (m_currentFilePath) {
        throw RecordingEngineError::alreadyRecording();
    }
    if (path.isEmpty()) {
        throw RecordingEngineError::invalidPath(u"File path cannot be empty"_s);
    }
    const CaptureFilePaths paths = captureFilePaths(path);
    // Tested after each wait before a member is used; once it has expired, `this` must not be
    // touched, and only the locals below are still valid.
    const std::weak_ptr<int> alive = m_lifetime;
    // Held for the waits, so the parts outlive an engine destroyed meanwhile.
    const auto micRecorder = m_micRecorder;
    const auto screenCapture = m_screenCapture;
    const auto transcriptionService = m_transcriptionService;

    // The handlers go in before either part starts, so the first buffer or an early write failure
    // already has somewhere to go.
    micRecorder->setOnAudioBuffer(routeAudioBuffer(StreamType::microphone, withTranscription));
    screenCapture->setOnAudioBuffer(routeAudioBuffer(StreamType::system, withTranscription));
    const MicrophoneRecording::WriteFailureHandler writeFailure = routeWriteFailure();
    micRecorder->setOnWriteFailure(writeFailure);
    screenCapture->setOnWriteFailure(writeFailure);
    micRecorder->setOnInputAvailabilityChange([weakRouting = std::weak_ptr(m_routing)](bool available) {
        const auto routing = weakRouting.lock();
        if (!routing) {
            return;
        }
        MicrophoneAvailabilityHandler handler;
        {
            const std::lock_guard guard(routing->lock);
            handler = routing->onMicrophoneAvailabilityChange;
        }
        if (handler) {
            handler(available);
        }
    });
    StartedFiles made;
    try {
        micRecorder->startRecording(paths.microphone);
    } catch (const MicRecorderError &error) {
        // A recorder busy with another recording made no file of this one.
        made.microphone = error.kind() != MicRecorderError::Kind::alreadyRecording;
        // This recording has no number yet. Nothing has been waited for since the check at the
        // top, so no path is set and failStart resets and cleans up. It does not return.
        failStart(std::current_exception(), std::nullopt, paths, made);
    } catch (...) {
        // Another failure may have come after the file was created, so the file counts as made;
        // removing one that does not exist does nothing.
        made.microphone = true;
        failStart(std::current_exception(), std::nullopt, paths, made);
    }
    made.microphone = true;
    log(u"Microphone recorder started"_s, false, paths.microphone);
    // There is no wait between the check for a running recording and these assignments, so two
    // starts on the main thread cannot both get through. They come before the first wait so that a
    // stop arriving during it finds a recording to stop.
    const quint64 recordingNumber = ++m_recordingNumber;
    m_currentFilePath = path;
    m_systemAudioPath = paths.system;
    m_micAudioPath = paths.microphone;

    // C++ allows no co_await inside a catch block, so the failure is kept here and dealt with
    // after it, where waiting is possible.
    std::exception_ptr failure;
    try {
        auto capturing = screenCapture->startCapture(paths.system);
        co_await std::move(capturing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.expired()) {
        throw RecordingEngineError::notRecording();
    }
    if (failure) {
        log(u"Screen recorder start failed"_s, true, paths.system, describeError(failure));
        // An error from this stop is only logged; the caller is to hear why the capture did not
        // start.
        try {
            micRecorder->stopRecording();
            log(u"Microphone recorder stopped after screen recorder failure"_s, false, paths.microphone);
        } catch (const std::exception &error) {
            log(u"Failed to stop microphone recorder after screen recorder failure"_s, true, paths.microphone,
                describeError(error));
        }
        failStart(failure, recordingNumber, paths, made);
    }
    made.system = true;
    if (!isCurrentRecording(recordingNumber)) {
        // A stop ran while the capture started and found no stream: the one started since goes here.
        try {
            auto stopping = screenCapture->stopCapture();
            co_await std::move(stopping);
        } catch (...) {
            failure = std::current_exception();
        }
        if (alive.expired()) {
            throw RecordingEngineError::notRecording();
        }
        if (failure) {
            log(u"Failed to stop screen recorder after recording was stopped during startup"_s, true, paths.system,
                describeError(failure));
        } else {
            log(u"Screen recorder stopped after recording was stopped during startup"_s, false, paths.system);
        }
        // As an engine error this passes through failStart unchanged, so the caller sees
        // notRecording and not setupFailed.
        failStart(std::make_exception_ptr(RecordingEngineError::notRecording()), recordingNumber, paths, made);
    }
    log(u"Screen recorder started"_s, false, paths.system);
    if (!withTranscription) {
        co_return;
    }

    try {
        auto starting = transcriptionService->start();
        co_await std::move(starting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.expired()) {
        throw RecordingEngineError::notRecording();
    }
    if (failure) {
        // A stop that ran meanwhile has stopped both parts already.
        if (micRecorder->isRecording()) {
            micRecorder->stopRecording();
        }
        if (isCurrentRecording(recordingNumber)) {
            std::exception_ptr stopFailure;
            try {
                // The path stays set during this wait, so a new start is refused with
                // alreadyRecording unless a stop has reset the state first.
                auto stopping = screenCapture->stopCapture();
                co_await std::move(stopping);
            } catch (...) {
                stopFailure = std::current_exception();
            }
            if (alive.expired()) {
                throw RecordingEngineError::notRecording();
            }
            // Logged only: the error handed to failStart below remains the one that kept the
            // transcription from starting.
            if (stopFailure) {
                log(u"Error stopping screen recording"_s, true, paths.system, describeError(stopFailure));
            }
        }
        failStart(failure, recordingNumber, paths, made);
    }
    // A stop came while the service was starting and has seen to both captures. What remains is
    // the service, which may have finished starting after that stop.
    if (!isCurrentRecording(recordingNumber)) {
        auto stopping = transcriptionService->stop();
        co_await std::move(stopping);
        if (alive.expired()) {
            throw RecordingEngineError::notRecording();
        }
        failStart(std::make_exception_ptr(RecordingEngineError::notRecording()), recordingNumber, paths, made);
    }
}

void RecordingEngine::failStart(const std::exception_ptr &failure, std::optional<quint64> recordingNumber,
    const CaptureFilePaths &paths, StartedFiles made)
{
    // A stop that ran meanwhile has reset already, and a recording started since is not this one's.
    if (!m_currentFilePath || m_recordingNumber == recordingNumber) {
        resetRecordingState();
        if (made.microphone) {
            QFile::remove(paths.microphone);
        }
        if (made.system) {
            QFile::remove(paths.system);
        }
    }
    // Rethrowing sorts the failure by type. An engine error leaves as it is and a missing input
    // device becomes noMicrophone. Any other standard exception becomes setupFailed with its text
    // and error number: a recorder error carrying ENOSPC keeps ENOSPC.
    try {
        std::rethrow_exception(failure);
    } catch (const RecordingEngineError &) {
        throw;
    } catch (const std::exception &error) {
        if (foundNoInputDevice(failure)) {
            log(u"Recording start found no microphone"_s, true, paths.microphone, describeError(error));
            throw RecordingEngineError::noMicrophone();
        }
        throw RecordingEngineError::setupFailed(describeError(error), fileSystemErrorOf(failure));
    }
}

QCoro::Task<void> RecordingEngine::stopRecording()
{
    if (!m_currentFilePath) {
        throw RecordingEngineError::notRecording();
    }
    try {
        m_micRecorder->stopRecording();
    } catch (...) {
        // Without this reset the path would stay set and each later start would be refused as
        // alreadyRecording.
        resetRecordingState();
        throw;
    }
    // The wait below may outlast the engine or see its members reset, so what is needed afterwards
    // is copied into the coroutine first.
    const std::weak_ptr<int> alive = m_lifetime;
    const std::optional<QString> micAudioPath = m_micAudioPath;
    const std::optional<QString> systemAudioPath = m_systemAudioPath;
    const auto screenCapture = m_screenCapture;
    if (micAudioPath) {
        log(u"Microphone recorder stopped"_s, false, *micAudioPath);
    }
    try {
        auto stopping = screenCapture->stopCapture();
        co_await std::move(stopping);
    } catch (const std::exception &) {
        // The capture may have no stream (a start still waiting for it, or one ended by the server):
        // the stop goes on, as the microphone file is what the recording needs.
        if (!alive.expired()) {
            m_appLogger->log(u"Error stopping screen recording"_s, AppLogCategory::recording);
        }
    }
    // Unlike a start, a stop that outlives the engine returns without an error, as both captures
    // have been told to stop by now.
    if (alive.expired()) {
        co_return;
    }
    if (systemAudioPath) {
        log(u"Screen recorder stopped"_s, false, *systemAudioPath);
    }
    // The number goes up with each new task so that a waiter can tell whether the handle it waited
    // on has been replaced. The task is also made for a recording without transcription, and it
    // ignores its cancellation token.
    m_finalizeNumber += 1;
    m_transcriptionFinalizeTask.emplace([alive, transcriptionService = m_transcriptionService](CancellationToken) {
        return finalizeTranscription(alive, transcriptionService);
    });
    // This comes after the capture's wait because the path, while set, keeps a new start from
    // taking over parts that are still stopping.
    resetRecordingState();
}

QCoro::Task<void> RecordingEngine::waitForTranscriptionFinalization()
{
    // Nothing is pending before the first stop, or once an earlier wait has cleared the handle.
    if (!m_transcriptionFinalizeTask) {
        co_return;
    }
    const quint64 finalizeNumber = m_finalizeNumber;
    const std::weak_ptr<int> alive = m_lifetime;
    auto finished = m_transcriptionFinalizeTask->finished();
    co_await std::move(finished);
    // A later stop's finalisation stays for its own wait.
    if (!alive.expired() && finalizeNumber == m_finalizeNumber) {
        m_transcriptionFinalizeTask.reset();
    }
}

void RecordingEngine::pauseRecording()
{
    setPaused(true);
}

void RecordingEngine::resumeRecording()
{
    setPaused(false);
}

void RecordingEngine::setPaused(bool paused)
{
    if (!m_currentFilePath) {
        throw RecordingEngineError::notRecording();
    }
    // One moment for both: each capture cuts its own stream there, however late its samples reach it.
    const auto at = std::chrono::steady_clock::now();
    if (paused) {
        m_micRecorder->pauseRecording(at);
        m_screenCapture->pauseCapture(at);
    } else {
        m_micRecorder->resumeRecording(at);
        m_screenCapture->resumeCapture(at);
    }
}

void RecordingEngine::resetRecordingState()
{
    // Only the captures are unhooked. The user's handlers stay in m_routing and serve the next
    // recording.
    m_micRecorder->setOnAudioBuffer({});
    m_screenCapture->setOnAudioBuffer({});
    m_micRecorder->setOnWriteFailure({});
    m_screenCapture->setOnWriteFailure({});
    // m_recordingNumber is deliberately not reset: counting on from it keeps a start that is still
    // waiting from matching a later recording.
    m_currentFilePath.reset();
    m_systemAudioPath.reset();
    m_micAudioPath.reset();
}

// Uses m_appLogger, so a coroutine may call it after a wait only once it has checked that the
// engine is alive.
void RecordingEngine::log(
    const QString &message, bool isError, const QString &path, const std::optional<QString> &error)
{
    AppLogMetadata metadata { { u"path"_s, path } };
    if (error) {
        metadata.insert(u"error"_s, *error);
    }
    m_appLogger->log(message, AppLogCategory::recording, isError ? AppLogLevel::error : AppLogLevel::info, metadata);
}

} // namespace kestrelune
