#pragma once

#include "platform/Error.h"
#include "platform/media/AudioFormat.h"
#include "recording/DictationAudioCapturing.h"
#include "recording/MicrophoneRecording.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrelune {

class AppLogger;
class AudioBufferNormalizing;
class AudioFileWriting;
class AudioPCMBuffer;

class MicRecorderError : public Error {
public:
    enum class Kind {
        engineError,
        alreadyRecording,
        notRecording,
        invalidFormat,
    };

    // With the file system's error number (errno) when it refused the recording's file.
    [[nodiscard]] static MicRecorderError engineError(QString message, int systemError = 0);
    [[nodiscard]] static MicRecorderError alreadyRecording();
    [[nodiscard]] static MicRecorderError notRecording();
    [[nodiscard]] static MicRecorderError invalidFormat();

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] int systemError() const { return m_systemError; }
    [[nodiscard]] QString errorDescription() const override;

private:
    MicRecorderError(Kind kind, QString message, int systemError = 0);

    Kind m_kind;
    QString m_message;
    int m_systemError;
};

// Records the microphone into one file while a recording runs (48 kHz mono float, whatever the
// capture delivers) and hands every buffer on, after writing it, to its handler. A pause leaves out
// what was captured while it lasted, cut where the capture says its samples were captured. A gap in
// the capture (no microphone for a while) is silence in the file for as long as the recording ran
// meanwhile, paused time left out, so what comes after it sits in the file at the time it was heard,
// beside the system audio of then; the handler gets none of that silence. A fresh capture source
// comes from its factory for every recording. Buffers of more than two float channels are cut to the
// first two and amplified fourfold with a hard limit. The operations run on the main thread, the
// buffers and gaps on the capture's output thread; their shared state is guarded, and once stop has
// returned nothing is written or handed on.
class MicrophoneRecorder final : public MicrophoneRecording {
public:
    using AudioCaptureFactory = std::function<std::unique_ptr<DictationAudioCapturing>()>;
    // Throws the writer's error when the file cannot be made.
    using AudioFileWriterFactory = std::function<std::unique_ptr<AudioFileWriting>(
        const QString &path, double sampleRate, quint32 channelCount)>;

    struct Dependencies {
        std::shared_ptr<AppLogger> appLogger;
        // The system default input, logged under "recording" as "Microphone"; the capture lives in a
        // subsystem above this one, so the owner hands the factory in.
        AudioCaptureFactory audioCaptureFactory;
        // An AudioFileWriter when empty.
        AudioFileWriterFactory audioFileWriterFactory;
        // A new AdaptiveVoiceLevelNormalizer with its standard settings when empty.
        std::shared_ptr<AudioBufferNormalizing> audioBufferNormalizer;
    };

    static constexpr float multiChannelConversionGain = 4.0F;
    static constexpr double captureSampleRate = 48'000;
    static constexpr quint32 captureChannelCount = 1;

    explicit MicrophoneRecorder(Dependencies dependencies);
    ~MicrophoneRecorder() override;
    MicrophoneRecorder(const MicrophoneRecorder &) = delete;
    MicrophoneRecorder &operator=(const MicrophoneRecorder &) = delete;

    [[nodiscard]] BufferHandler onAudioBuffer() const override;
    void setOnAudioBuffer(BufferHandler handler) override;
    void setOnWriteFailure(WriteFailureHandler handler) override;
    void setOnInputAvailabilityChange(InputAvailabilityHandler handler) override;

    // Throws MicRecorderError: alreadyRecording, or engineError with the writer's or the capture's text
    // (and the file system's error number when it refused the file).
    void startRecording(const QString &path) override;
    // Throws MicRecorderError::notRecording when no recording runs.
    void stopRecording() override;
    void pauseRecording(std::chrono::steady_clock::time_point at) override;
    void resumeRecording(std::chrono::steady_clock::time_point at) override;

    [[nodiscard]] bool isRecording() const override;
    [[nodiscard]] bool isPaused() const override;
    // The format of the last buffer received in the running recording.
    [[nodiscard]] std::optional<AudioFormat> recordingFormat() const;

    // A buffer of one or two channels as it is; one of more float channels as a new non-interleaved
    // buffer of its first two channels with the gain applied, limited to ±0.98. Buffers that cannot be
    // reduced are returned as they are.
    [[nodiscard]] static std::shared_ptr<AudioPCMBuffer> reduceToStereo(
        const std::shared_ptr<AudioPCMBuffer> &buffer, float gain);
    // Every float sample times the gain, limited to ±0.98; other sample types are left alone.
    static void applyClampedGain(AudioPCMBuffer &buffer, float gain);

private:
    struct State;

    void stopSteps();
    void resetRecordingState();
    static void handleCapturedBuffer(State &state, const std::shared_ptr<AudioPCMBuffer> &buffer);
    static void handleCaptureGap(
        State &state, std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to);

    std::shared_ptr<State> m_state;
    AudioCaptureFactory m_audioCaptureFactory;
    AudioFileWriterFactory m_audioFileWriterFactory;
    std::unique_ptr<DictationAudioCapturing> m_audioCapture;
    InputAvailabilityHandler m_onInputAvailabilityChange;
};

} // namespace kestrelune
