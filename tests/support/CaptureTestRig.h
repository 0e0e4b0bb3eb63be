#pragma once

#include "dictation/AVCaptureDictationAudioController.h"
#include "recording/MicrophoneRecorder.h"
#include "recording/ScreenAudioCapture.h"
#include "support/AccountsTestHarness.h"
#include "support/PrivatePulseServer.h"

#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

namespace kestrelune {
class AudioInputDeviceProvider;
class MicrophoneSettingsStore;
class PulseContext;
class UserDefaults;
} // namespace kestrelune

namespace kestrelune::test {

// The root mean square of a sine wave of this peak amplitude, as recentLevel reports it.
inline double sineLevel(double amplitude)
{
    return amplitude / std::numbers::sqrt2;
}

// Keeps what a microphone capture hands over, from whichever thread it comes.
class BufferCollector {
public:
    [[nodiscard]] DictationAudioCapturing::BufferHandler handler() const;

    [[nodiscard]] int bufferCount() const;
    [[nodiscard]] qint64 frameCount() const;
    // Every format seen, each once.
    [[nodiscard]] QList<AudioFormat> formats() const;
    [[nodiscard]] bool allOffMainThread() const;
    // The samples of the 16-bit buffers, in the order they came.
    [[nodiscard]] std::vector<qint16> samples() const;
    // The root mean square of the last samples, full scale being 1.
    [[nodiscard]] double recentLevel(std::size_t sampleCount = 4'800) const;

private:
    struct State {
        mutable std::mutex mutex;
        int buffers = 0;
        QList<AudioFormat> formats;
        bool offMainThread = true;
        std::vector<qint16> samples;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// What a microphone capture runs on in a test: a private sound server, and the services the capture
// resolves (the dictation microphone setting, the device list and a logger whose entries are kept).
class CaptureTestRig {
public:
    CaptureTestRig();
    ~CaptureTestRig();
    CaptureTestRig(const CaptureTestRig &) = delete;
    CaptureTestRig &operator=(const CaptureTestRig &) = delete;

    // Starts the server; false with the reason in errorString().
    bool start();
    [[nodiscard]] QString errorString() const { return server.errorString(); }

    [[nodiscard]] AVCaptureDictationAudioController::Dependencies dependencies() const;
    [[nodiscard]] std::unique_ptr<AVCaptureDictationAudioController> makeController(
        AVCaptureDictationAudioController::DeviceSelection selection,
        const QString &logName = QStringLiteral("Test")) const;
    // What a meeting's microphone recorder and system-audio capture need, on this server.
    [[nodiscard]] MicrophoneRecorder::Dependencies microphoneRecorderDependencies() const;
    [[nodiscard]] ScreenAudioCapture::Dependencies systemAudioDependencies() const;

    // A pipe source whose FIFO is `<name>.fifo` in the server's folder; a bus of "pci" makes it built in.
    std::optional<quint32> addPipeSource(const QString &name, const QString &description, const QString &bus = {},
        int channels = 1, int sampleRate = 48'000);
    [[nodiscard]] QString fifoOf(const QString &name) const;
    bool setDefaultSource(const QString &name);
    // Returns once the client has seen every change the server made before the call.
    void settle() const;

    // Every entry with this message so far, once the logger has written them.
    [[nodiscard]] QList<SystemLogRecord> logged(const QString &message) const;

    PrivatePulseServer server;
    QTemporaryDir folder;
    std::shared_ptr<PulseContext> context;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<MicrophoneSettingsStore> settings;
    std::shared_ptr<AudioInputDeviceProvider> provider;
    std::shared_ptr<RecordingSystemLog> systemLog = std::make_shared<RecordingSystemLog>();
    std::shared_ptr<AppLogger> logger;
};

} // namespace kestrelune::test
