#pragma once

#include "foundation/Cancellation.h"
#include "platform/Error.h"
#include "platform/audio/AudioTransportType.h"
#include "platform/audio/PulseContext.h"
#include "recording/AudioRouteDetector.h"
#include "recording/SystemAudioCapturing.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace kestrelune {

class AppLogger;
class PulseRecordStream;

class ScreenAudioError : public Error {
public:
    enum class Kind {
        streamError,
        // The default output has no monitor to record from (there is no display stream here).
        noDisplay,
        notCapturing,
        alreadyCapturing,
    };

    [[nodiscard]] static ScreenAudioError streamError(QString message);
    [[nodiscard]] static ScreenAudioError noDisplay();
    [[nodiscard]] static ScreenAudioError notCapturing();
    [[nodiscard]] static ScreenAudioError alreadyCapturing();

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] QString errorDescription() const override;

private:
    ScreenAudioError(Kind kind, QString message);

    Kind m_kind;
    QString m_message;
};

// Whether the system audio goes into the file: not when both default devices are built in, as the
// built-in microphone already hears the built-in speakers and the merged recording would double it.
struct EchoPrevention {
    bool shouldRecordSystemAudio = true;
    bool isBuiltInOutput = false;
    bool isBuiltInMic = false;

    // A transport type that cannot be read counts as not built in.
    [[nodiscard]] static EchoPrevention fromRoute(
        std::optional<AudioTransportType> output, std::optional<AudioTransportType> input);

    bool operator==(const EchoPrevention &) const = default;
};

// Records what the machine plays (the monitor of the sound server's default output) into a file of
// 48 kHz stereo float while a recording runs, and hands every buffer to its handler. The stream moves
// to the new default output's monitor when the default output changes; when the server ends the
// stream, it is rebuilt up to three times, one delay apart, and keeps writing into the same file.
// When both default devices are built in, the file gets silence of the same length while the
// handler still gets the real sound.
//
// Main thread: construction, operations, recovery and the end of its life (an application object must
// exist). Each buffer is copied out on the sound server's client thread and handled (handler, then
// file) on the capture's own audio thread, one at a time in capture order.
class ScreenAudioCapture final : public SystemAudioCapturing {
public:
    struct Dependencies {
        std::shared_ptr<AppLogger> appLogger;
        // The process's shared connection when empty.
        std::shared_ptr<PulseContext> pulseContext;
        int maxStreamRecoveryAttempts = 3;
        std::chrono::milliseconds streamRecoveryDelay { 1000 };
    };

    static constexpr double captureSampleRate = 48'000;
    static constexpr quint32 captureChannelCount = 2;
    // How much audio one delivery of the monitor stream carries: each wake-up of the client costs more
    // than the samples it brings, and the transcription packs 100 ms packets anyway; a killed recording
    // loses at most this much beyond what it had written.
    static constexpr std::chrono::milliseconds streamFragment { 100 };

    explicit ScreenAudioCapture(Dependencies dependencies);
    // Ends the stream and closes the file; no handler runs once it has returned.
    ~ScreenAudioCapture() override;
    ScreenAudioCapture(const ScreenAudioCapture &) = delete;
    ScreenAudioCapture &operator=(const ScreenAudioCapture &) = delete;

    [[nodiscard]] BufferHandler onAudioBuffer() const override;
    void setOnAudioBuffer(BufferHandler handler) override;
    void setOnWriteFailure(WriteFailureHandler handler) override;

    // Throws ScreenAudioError (alreadyCapturing, noDisplay, streamError) or the file writer's error.
    QCoro::Task<void> startCapture(QString path) override;
    // Each throws ScreenAudioError::notCapturing unless a capture runs (also while a recovery rebuilds
    // its stream): before a start has finished, and after a stop or three failed recoveries.
    QCoro::Task<void> stopCapture() override;
    // Once it has returned, nothing captured from its moment on reaches the handler or the file until
    // the resume's moment: a buffer that was being handed on when it was called is finished first.
    void pauseCapture(std::chrono::steady_clock::time_point at) override;
    void resumeCapture(std::chrono::steady_clock::time_point at) override;

    [[nodiscard]] bool isCapturing() const { return m_isCapturing; }
    [[nodiscard]] bool isPaused() const;
    [[nodiscard]] EchoPrevention echoPrevention() const;
    // The source the running stream records; empty without a stream.
    [[nodiscard]] QString monitorSourceName() const { return m_monitorSourceName; }

private:
    struct Shared;
    struct OpenedStream;

    // Opens a stream on the default output's monitor off the main thread. With a file path, the file
    // is made first and the new stream's samples count from the first one; otherwise they count once
    // the stream is installed.
    [[nodiscard]] QCoro::Task<OpenedStream> openMonitorStream(std::optional<QString> filePath, bool acceptAtOnce);
    void installStream(OpenedStream opened);
    void handleStreamStop(quint64 streamGeneration, const QString &error);
    QCoro::Task<void> recoverStream(quint64 captureGeneration);
    QCoro::Task<void> restartStream(quint64 captureGeneration);
    QCoro::Task<void> followDefaultSink();
    void resetCaptureState();
    void updateEchoPrevention();
    void defaultDeviceListener(const PulseChange &change);

    std::shared_ptr<AppLogger> m_appLogger;
    std::shared_ptr<PulseContext> m_pulseContext;
    AudioRouteDetector m_deviceDetector;
    const int m_maxStreamRecoveryAttempts;
    const std::chrono::milliseconds m_streamRecoveryDelay;
    std::shared_ptr<Shared> m_shared;

    std::unique_ptr<PulseRecordStream> m_stream;
    QString m_monitorSourceName;
    // The generation of m_stream; every opened stream gets the next one.
    quint64 m_streamGeneration = 0;
    quint64 m_lastStreamGeneration = 0;
    // Goes up at every start and every reset, so work begun for one capture never acts on a later one.
    quint64 m_captureGeneration = 0;
    bool m_isStarting = false;
    bool m_isCapturing = false;
    bool m_isRecoveringStream = false;
    bool m_isFollowingDefaultSink = false;
    bool m_defaultSinkChangedAgain = false;
    int m_streamRecoveryAttempts = 0;
    // Cancelled by a stop or reset: a recovery waiting for its next attempt ends at once.
    CancellationToken m_recoveryCancellation;
    PulseSubscription m_deviceSubscription;
    // Coroutines that outlive the capture check it after every wait.
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

} // namespace kestrelune
