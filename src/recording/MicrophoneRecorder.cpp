#include "recording/MicrophoneRecorder.h"

#include "foundation/AppLogger.h"
#include "platform/media/AudioPCMBuffer.h"
#include "recording/AdaptiveVoiceLevelNormalizer.h"
#include "recording/AudioBufferNormalizing.h"
#include "recording/AudioFileWriter.h"
#include "recording/AudioFileWriting.h"
#include "recording/RecordingPauses.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

using Clock = std::chrono::steady_clock;

constexpr float sampleLimit = 0.98F;
// Silence goes into the file a second at a time, however long the gap.
constexpr quint32 silenceFrames = quint32(MicrophoneRecorder::captureSampleRate);

void writeSilence(AudioFileWriting &writer, qint64 frames)
{
    const AudioFormat format { AudioCommonFormat::float32, MicrophoneRecorder::captureSampleRate,
        MicrophoneRecorder::captureChannelCount, false };
    AudioPCMBuffer silence(format, silenceFrames);
    while (frames > 0) {
        silence.setFrameLength(quint32(std::min<qint64>(frames, silenceFrames)));
        writer.write(silence);
        frames -= silence.frameLength();
    }
}

} // namespace

MicRecorderError::MicRecorderError(Kind kind, QString message, int systemError)
    : m_kind(kind)
    , m_message(std::move(message))
    , m_systemError(systemError)
{
}

MicRecorderError MicRecorderError::engineError(QString message, int systemError)
{
    return MicRecorderError(Kind::engineError, std::move(message), systemError);
}

MicRecorderError MicRecorderError::alreadyRecording()
{
    return MicRecorderError(Kind::alreadyRecording, {});
}

MicRecorderError MicRecorderError::notRecording()
{
    return MicRecorderError(Kind::notRecording, {});
}

MicRecorderError MicRecorderError::invalidFormat()
{
    return MicRecorderError(Kind::invalidFormat, {});
}

QString MicRecorderError::errorDescription() const
{
    switch (m_kind) {
    case Kind::engineError:
        return u"Audio engine error: "_s + m_message;
    case Kind::alreadyRecording:
        return u"Microphone recorder already recording"_s;
    case Kind::notRecording:
        return u"Microphone recorder not recording"_s;
    case Kind::invalidFormat:
        return u"Invalid audio format"_s;
    }
    return {};
}

// What the main thread's operations share with the buffers arriving on the capture's output thread,
// which hold it weakly.
struct MicrophoneRecorder::State {
    std::shared_ptr<AppLogger> appLogger;
    std::shared_ptr<AudioBufferNormalizing> audioBufferNormalizer;

    // The write of a buffer holds it too, so a stop never closes a file under a write.
    mutable std::mutex lock;
    std::unique_ptr<AudioFileWriting> audioFileWriter;
    std::optional<AudioFormat> recordingFormat;
    bool isRecording = false;
    // Of the running recording.
    RecordingPauses pauses;
    BufferHandler onAudioBuffer;
    WriteFailureHandler onWriteFailure;
};

MicrophoneRecorder::MicrophoneRecorder(Dependencies dependencies)
    : m_state(std::make_shared<State>())
    , m_audioCaptureFactory(std::move(dependencies.audioCaptureFactory))
    , m_audioFileWriterFactory(std::move(dependencies.audioFileWriterFactory))
{
    m_state->appLogger = std::move(dependencies.appLogger);
    m_state->audioBufferNormalizer = dependencies.audioBufferNormalizer
        ? std::move(dependencies.audioBufferNormalizer)
        : std::make_shared<AdaptiveVoiceLevelNormalizer>();
    if (!m_audioFileWriterFactory) {
        m_audioFileWriterFactory = [](const QString &path, double sampleRate, quint32 channelCount) {
            return std::make_unique<AudioFileWriter>(path, sampleRate, channelCount);
        };
    }
    m_audioCapture = m_audioCaptureFactory();
}

MicrophoneRecorder::~MicrophoneRecorder()
{
    // The capture goes first: once it is gone no buffer can arrive.
    m_audioCapture.reset();
}

MicrophoneRecorder::BufferHandler MicrophoneRecorder::onAudioBuffer() const
{
    const std::lock_guard lock(m_state->lock);
    return m_state->onAudioBuffer;
}

void MicrophoneRecorder::setOnAudioBuffer(BufferHandler handler)
{
    const std::lock_guard lock(m_state->lock);
    m_state->onAudioBuffer = std::move(handler);
}

void MicrophoneRecorder::setOnWriteFailure(WriteFailureHandler handler)
{
    const std::lock_guard lock(m_state->lock);
    m_state->onWriteFailure = std::move(handler);
}

void MicrophoneRecorder::setOnInputAvailabilityChange(InputAvailabilityHandler handler)
{
    m_onInputAvailabilityChange = std::move(handler);
}

void MicrophoneRecorder::startRecording(const QString &path)
{
    if (isRecording()) {
        throw MicRecorderError::alreadyRecording();
    }
    m_state->appLogger->log(u"Creating microphone audio file writer"_s, AppLogCategory::recording, AppLogLevel::info,
        {
            { u"sampleRate"_s, QString::number(captureSampleRate, 'f', 1) },
            { u"sourceChannelCount"_s, QString::number(captureChannelCount) },
            { u"writerChannelCount"_s, QString::number(captureChannelCount) },
            { u"captureBackend"_s, u"AVCaptureSession"_s },
        });

    std::unique_ptr<AudioFileWriting> writer;
    try {
        writer = m_audioFileWriterFactory(path, captureSampleRate, captureChannelCount);
    } catch (const std::exception &error) {
        resetRecordingState();
        throw MicRecorderError::engineError(
            describeError(error), AudioFileWriter::systemErrorOf(std::current_exception()));
    }
    {
        const std::lock_guard lock(m_state->lock);
        m_state->audioFileWriter = std::move(writer);
    }
    m_audioCapture = m_audioCaptureFactory();
    m_audioCapture->setOnInputAvailabilityChange(m_onInputAvailabilityChange);
    m_audioCapture->setOnCaptureGap([weakState = std::weak_ptr(m_state)](Clock::time_point from, Clock::time_point to) {
        if (const auto state = weakState.lock()) {
            handleCaptureGap(*state, from, to);
        }
    });
    {
        const std::lock_guard lock(m_state->lock);
        m_state->isRecording = true;
        m_state->pauses.clear();
    }
    try {
        m_audioCapture->start([weakState = std::weak_ptr(m_state)](const std::shared_ptr<AudioPCMBuffer> &buffer) {
            if (const auto state = weakState.lock()) {
                handleCapturedBuffer(*state, buffer);
            }
        });
    } catch (const std::exception &error) {
        stopSteps();
        // The source's failure stays with it: the engine tells a missing microphone in the user's words.
        std::throw_with_nested(MicRecorderError::engineError(describeError(error)));
    }
    m_state->appLogger->log(u"Microphone AVCapture recorder started"_s, AppLogCategory::recording);
}

void MicrophoneRecorder::stopRecording()
{
    if (!isRecording()) {
        throw MicRecorderError::notRecording();
    }
    stopSteps();
}

void MicrophoneRecorder::pauseRecording(Clock::time_point at)
{
    const std::lock_guard lock(m_state->lock);
    if (!m_state->isRecording) {
        throw MicRecorderError::notRecording();
    }
    m_state->pauses.pause(at);
}

void MicrophoneRecorder::resumeRecording(Clock::time_point at)
{
    const std::lock_guard lock(m_state->lock);
    if (!m_state->isRecording) {
        throw MicRecorderError::notRecording();
    }
    m_state->pauses.resume(at);
}

bool MicrophoneRecorder::isRecording() const
{
    const std::lock_guard lock(m_state->lock);
    return m_state->isRecording;
}

bool MicrophoneRecorder::isPaused() const
{
    const std::lock_guard lock(m_state->lock);
    return m_state->isRecording && m_state->pauses.isPaused();
}

std::optional<AudioFormat> MicrophoneRecorder::recordingFormat() const
{
    const std::lock_guard lock(m_state->lock);
    return m_state->recordingFormat;
}

// The flags drop first, then the capture stops, which waits for a buffer being handled: the writer
// is closed only once nothing can write to it.
void MicrophoneRecorder::stopSteps()
{
    {
        const std::lock_guard lock(m_state->lock);
        m_state->isRecording = false;
    }
    m_audioCapture->stop();
    {
        const std::lock_guard lock(m_state->lock);
        if (m_state->audioFileWriter) {
            m_state->audioFileWriter->close();
        }
    }
    resetRecordingState();
}

void MicrophoneRecorder::resetRecordingState()
{
    {
        const std::lock_guard lock(m_state->lock);
        m_state->audioFileWriter.reset();
        m_state->recordingFormat.reset();
        m_state->isRecording = false;
        m_state->pauses.clear();
    }
    m_state->audioBufferNormalizer->reset();
}

void MicrophoneRecorder::handleCapturedBuffer(State &state, const std::shared_ptr<AudioPCMBuffer> &buffer)
{
    BufferHandler handler;
    WriteFailureHandler failureHandler;
    std::exception_ptr failure;
    std::vector<std::shared_ptr<AudioPCMBuffer>> outputs;
    {
        const std::lock_guard lock(state.lock);
        if (!state.isRecording) {
            return;
        }
        outputs = state.pauses.keptParts(buffer);
        if (outputs.empty()) {
            return;
        }
        state.recordingFormat = buffer->format();
        for (std::shared_ptr<AudioPCMBuffer> &output : outputs) {
            output = reduceToStereo(output, multiChannelConversionGain);
            if (!state.audioFileWriter) {
                continue;
            }
            try {
                state.audioFileWriter->write(*output);
            } catch (const std::exception &error) {
                state.appLogger->log(u"Microphone recorder write error"_s, AppLogCategory::recording,
                    AppLogLevel::error, { { u"error"_s, describeError(error) } });
                failure = std::current_exception();
                failureHandler = state.onWriteFailure;
            }
        }
        handler = state.onAudioBuffer;
    }
    // Outside the lock: the handlers reach into their owners, which may call back.
    if (failure && failureHandler) {
        failureHandler(failure);
    }
    if (handler) {
        for (const std::shared_ptr<AudioPCMBuffer> &output : outputs) {
            handler(output);
        }
    }
}

// Also while paused: the part of the gap before the pause is the recording's, and the file gets it now.
void MicrophoneRecorder::handleCaptureGap(State &state, Clock::time_point from, Clock::time_point to)
{
    WriteFailureHandler failureHandler;
    std::exception_ptr failure;
    {
        const std::lock_guard lock(state.lock);
        if (!state.isRecording || !state.audioFileWriter) {
            return;
        }
        const std::chrono::duration<double> missed = state.pauses.recordedWithin(from, to);
        const auto frames = qint64(std::llround(missed.count() * captureSampleRate));
        if (frames <= 0) {
            return;
        }
        state.appLogger->log(u"Microphone recorder wrote silence for a capture gap"_s, AppLogCategory::recording,
            AppLogLevel::info, { { u"seconds"_s, QString::number(missed.count(), 'f', 3) } });
        try {
            writeSilence(*state.audioFileWriter, frames);
        } catch (const std::exception &error) {
            state.appLogger->log(u"Microphone recorder write error"_s, AppLogCategory::recording, AppLogLevel::error,
                { { u"error"_s, describeError(error) } });
            failure = std::current_exception();
            failureHandler = state.onWriteFailure;
        }
    }
    if (failure && failureHandler) {
        failureHandler(failure);
    }
}

std::shared_ptr<AudioPCMBuffer> MicrophoneRecorder::reduceToStereo(
    const std::shared_ptr<AudioPCMBuffer> &buffer, float gain)
{
    const AudioFormat &input = buffer->format();
    if (input.channelCount <= 2) {
        return buffer;
    }
    const AudioFormat stereo { input.commonFormat, input.sampleRate, 2, false };
    if (!stereo.isValid() || input.commonFormat != AudioCommonFormat::float32) {
        return buffer;
    }
    const quint32 frames = buffer->frameLength();
    std::shared_ptr<AudioPCMBuffer> reduced;
    try {
        reduced = std::make_shared<AudioPCMBuffer>(stereo, frames);
    } catch (const std::bad_alloc &) {
        return buffer;
    }
    reduced->setFrameLength(frames);
    // An interleaved buffer keeps its channels side by side in one plane: each frame gives up its
    // first two samples.
    if (input.interleaved) {
        const std::span<const float> samples = buffer->samples<float>(0);
        const std::span<float> left = reduced->samples<float>(0);
        const std::span<float> right = reduced->samples<float>(1);
        for (quint32 frame = 0; frame < frames; ++frame) {
            left[frame] = samples[std::size_t(frame) * input.channelCount];
            right[frame] = samples[std::size_t(frame) * input.channelCount + 1];
        }
    } else {
        for (quint32 channel = 0; channel < 2; ++channel) {
            std::memcpy(reduced->plane(channel), buffer->plane(channel), std::size_t(frames) * sizeof(float));
        }
    }
    applyClampedGain(*reduced, gain);
    return reduced;
}

void MicrophoneRecorder::applyClampedGain(AudioPCMBuffer &buffer, float gain)
{
    if (buffer.format().commonFormat != AudioCommonFormat::float32) {
        return;
    }
    for (quint32 plane = 0; plane < buffer.format().planeCount(); ++plane) {
        for (float &sample : buffer.samples<float>(plane)) {
            sample = std::max(-sampleLimit, std::min(sampleLimit, sample * gain));
        }
    }
}

} // namespace kestrelune
