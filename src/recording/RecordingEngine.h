#pragma once

#include "foundation/Cancellation.h"
#include "platform/Error.h"
#include "recording/MicrophoneRecording.h"
#include "recording/SystemAudioCapturing.h"
#include "transcription/StreamType.h"
#include "transcription/TransciptionService.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrelune {

class AppLogger;
class AudioPCMBuffer;

class RecordingEngineError : public Error {
public:
    enum class Kind {
        setupFailed,
        invalidPath,
        notRecording,
        alreadyRecording,
        // A capture file stopped taking audio while recording: the disk is full or failing.
        captureWriteFailed,
        // The start found no microphone to record from; the text says what the user can do.
        noMicrophone,
    };

    // With the file system's error number (errno) when it refused a capture file.
    [[nodiscard]] static RecordingEngineError setupFailed(QString message, int systemError = 0);
    [[nodiscard]] static RecordingEngineError invalidPath(QString message);
    [[nodiscard]] static RecordingEngineError notRecording();
    [[nodiscard]] static RecordingEngineError alreadyRecording();
    // `systemError` is the file system's error number; the text tells it in the user's words.
    [[nodiscard]] static RecordingEngineError captureWriteFailed(int systemError);
    [[nodiscard]] static RecordingEngineError noMicrophone();

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const QString &message() const { return m_message; }
    // Nonzero when the file system refused a capture file: ENOSPC, EROFS …
    [[nodiscard]] int systemError() const { return m_systemError; }
    [[nodiscard]] QString errorDescription() const override;

private:
    RecordingEngineError(Kind kind, QString message, int systemError = 0);

    Kind m_kind;
    QString m_message;
    int m_systemError;
};

// The recording engine as the recording session controller holds it. Main thread; the audio handler
// runs on the capture threads.
class RecordingEngineProtocol {
public:
    using AudioBufferHandler
        = std::function<void(const std::shared_ptr<AudioPCMBuffer> &buffer, StreamType streamType)>;
    using CaptureFailureHandler = std::function<void(const RecordingEngineError &error)>;
    // False when the microphone went away while recording and none took its place: the recording goes
    // on with the system audio only. True when a microphone is recorded again. On the main thread.
    using MicrophoneAvailabilityHandler = std::function<void(bool available)>;

    virtual ~RecordingEngineProtocol() = default;

    virtual QCoro::Task<void> startRecording(QString path, bool withTranscription) = 0;
    virtual QCoro::Task<void> stopRecording() = 0;
    virtual QCoro::Task<void> waitForTranscriptionFinalization() = 0;
    virtual void pauseRecording() = 0;
    virtual void resumeRecording() = 0;

    virtual void setOnTranscriptionEvent(TransciptionService::EventHandler handler) = 0;
    virtual void setOnAudioBuffer(AudioBufferHandler handler) = 0;
    // Told once a recording, on a capture thread, when the disk refuses a capture file
    // (captureWriteFailed); the recording goes on until it is stopped.
    virtual void setOnCaptureFailure(CaptureFailureHandler handler) = 0;
    virtual void setOnMicrophoneAvailabilityChange(MicrophoneAvailabilityHandler handler) = 0;
};

// Runs one recording at a time: the microphone into "<base>_microphone.caf" and the system audio into
// "<base>_system.caf" beside the given path (whose last extension is dropped for the base), and, when
// asked, both live streams into the transcription pipeline. A failed start undoes what it started and
// leaves neither capture file behind. A stop returns once both captures have stopped; the pipeline
// finishes in the background until waitForTranscriptionFinalization(). A disk that refuses a capture
// file while recording is told through the capture-failure handler.
//
// Every operation on the main thread. The buffers reach the pipeline and the audio handler on the
// thread of the capture that delivered them, possibly both at once; the handler may be replaced at
// any time.
class RecordingEngine final : public RecordingEngineProtocol {
public:
    struct Dependencies {
        std::shared_ptr<AppLogger> appLogger;
        std::shared_ptr<MicrophoneRecording> micRecorder;
        std::shared_ptr<SystemAudioCapturing> screenCapture;
        std::shared_ptr<TransciptionService> transcriptionService;
    };

    struct CaptureFilePaths {
        QString microphone;
        QString system;
        bool operator==(const CaptureFilePaths &) const = default;
    };

    // The two capture files of a recording's path.
    [[nodiscard]] static CaptureFilePaths captureFilePaths(const QString &path);

    explicit RecordingEngine(Dependencies dependencies);
    ~RecordingEngine() override;
    RecordingEngine(const RecordingEngine &) = delete;
    RecordingEngine &operator=(const RecordingEngine &) = delete;

    // Throws RecordingEngineError: alreadyRecording, invalidPath, notRecording when a stop came first,
    // setupFailed with the failing part's text (and the file system's error number when a capture file
    // could not be made); a RecordingEngineError of a part passes unchanged.
    QCoro::Task<void> startRecording(QString path, bool withTranscription) override;
    // Throws RecordingEngineError::notRecording, or the microphone recorder's own when it had stopped.
    QCoro::Task<void> stopRecording() override;
    // Never throws.
    QCoro::Task<void> waitForTranscriptionFinalization() override;
    // Throw notRecording, or the recorder's or the capture's error when either has nothing running.
    void pauseRecording() override;
    void resumeRecording() override;

    // Also becomes the pipeline's handler.
    void setOnTranscriptionEvent(TransciptionService::EventHandler handler) override;
    void setOnAudioBuffer(AudioBufferHandler handler) override;
    void setOnCaptureFailure(CaptureFailureHandler handler) override;
    void setOnMicrophoneAvailabilityChange(MicrophoneAvailabilityHandler handler) override;

    // The path of the running recording; nothing while idle.
    [[nodiscard]] std::optional<QString> currentFilePath() const { return m_currentFilePath; }

private:
    // What the capture threads read; the captures' handlers hold it weakly.
    struct Routing {
        std::shared_ptr<TransciptionService> transcriptionService;
        std::mutex lock;
        AudioBufferHandler onAudioBuffer;
        CaptureFailureHandler onCaptureFailure;
        MicrophoneAvailabilityHandler onMicrophoneAvailabilityChange;
    };

    [[nodiscard]] MicrophoneRecording::BufferHandler routeAudioBuffer(
        StreamType streamType, bool withTranscription) const;
    // The write-failure handler both captures of one recording share.
    [[nodiscard]] MicrophoneRecording::WriteFailureHandler routeWriteFailure() const;
    [[nodiscard]] bool isCurrentRecording(quint64 recordingNumber) const;
    void setPaused(bool paused);
    // The capture files a start has made so far.
    struct StartedFiles {
        bool microphone = false;
        bool system = false;
    };

    // Unless a stop or a later start has taken over, resets and removes the files the start made; then
    // throws the engine's error for the failure.
    [[noreturn]] void failStart(const std::exception_ptr &failure, std::optional<quint64> recordingNumber,
        const CaptureFilePaths &paths, StartedFiles made);
    void resetRecordingState();
    void log(const QString &message, bool isError, const QString &path, const std::optional<QString> &error = {});

    std::shared_ptr<AppLogger> m_appLogger;
    std::shared_ptr<MicrophoneRecording> m_micRecorder;
    std::shared_ptr<SystemAudioCapturing> m_screenCapture;
    std::shared_ptr<TransciptionService> m_transcriptionService;
    std::optional<QString> m_currentFilePath;
    std::optional<QString> m_systemAudioPath;
    std::optional<QString> m_micAudioPath;
    // Tells a start that resumes after a wait whether its recording is still the running one.
    quint64 m_recordingNumber = 0;
    std::optional<TaskHandle> m_transcriptionFinalizeTask;
    quint64 m_finalizeNumber = 0;
    TransciptionService::EventHandler m_onTranscriptionEvent = [](const TranscriptionEvent &) {};
    std::shared_ptr<Routing> m_routing;
    // Coroutines that outlive the engine check it after every wait.
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

} // namespace kestrelune
