#pragma once

#include "foundation/AppLogEntry.h"
#include "platform/Error.h"
#include "platform/audio/CaptureDevice.h"
#include "platform/media/AudioFormat.h"
#include "recording/AudioInputDevice.h"
#include "recording/DictationAudioCapturing.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <span>

namespace kestrelune {

class AppLogger;
class AudioInputDeviceProvider;
class MicrophoneSettingsStore;
class PulseContext;
class ServiceContainer;

// The application's microphone source, for dictation and for recordings: it records one input
// device of the sound server and hands each captured chunk to its handler as a 48 kHz mono 16-bit
// interleaved buffer (the server converts whatever the device has). It picks the device by its
// selection and picks again while running when the input devices or the default input change, when
// the server ends the stream (its device went away, the connection broke) and when a suspended
// device resumes. Going on from one stream to another, it tells the gap handler the time in between
// in which nothing was captured, reckoned from when the samples of either stream came.
//
// start, stop and tearDown may be called from any thread; they hold the session lock, so they never
// run at the same time as each other or as a recovery, and the caller waits until the work is done
// (one of them may call another from within). The server's events are taken to the main thread,
// which runs the recovery: an application object must exist for them. The handlers of buffers and of
// gaps run on the controller's own output thread; they must not throw, nor call stop, tearDown or the
// destructor.
class AVCaptureDictationAudioController final : public DictationAudioCapturing {
public:
    enum class DeviceSelection {
        // Follows the dictation microphone setting.
        dictationPreference,
        // Always the system's default input.
        systemDefault,
    };

    // How soon captured audio has to reach the handler.
    enum class Delivery {
        // In short fragments: dictated words show as they are spoken.
        prompt,
        // In long fragments, small pieces gathered: a little later, for far fewer wake-ups of the
        // capture's threads over a long recording.
        batched,
    };

    class CaptureError : public AudioCaptureError {
    public:
        enum class Kind {
            cannotAddInput,
            noInputDevice,
            cannotAddOutput,
        };

        [[nodiscard]] static CaptureError cannotAddInput(QString deviceName);
        [[nodiscard]] static CaptureError noInputDevice();
        [[nodiscard]] static CaptureError cannotAddOutput();

        [[nodiscard]] Kind kind() const { return m_kind; }
        [[nodiscard]] const QString &deviceName() const { return m_deviceName; }
        [[nodiscard]] QString errorDescription() const override;
        [[nodiscard]] bool foundNoInputDevice() const override { return m_kind == Kind::noInputDevice; }

    private:
        CaptureError(Kind kind, QString deviceName);

        Kind m_kind;
        QString m_deviceName;
    };

    struct Dependencies {
        std::shared_ptr<AppLogger> appLogger;
        std::shared_ptr<MicrophoneSettingsStore> microphoneSettingsStore;
        std::shared_ptr<AudioInputDeviceProvider> audioInputDeviceProvider;
        std::shared_ptr<PulseContext> pulseContext;

        // "appLogger", "microphoneSettingsStore" and "audioInputDeviceProvider" from the container, on
        // the process's shared connection to the sound server.
        [[nodiscard]] static Dependencies fromContainer(ServiceContainer &container);
    };

    // What one choice of the input device looks at, read once for it.
    struct SelectionInputs {
        DeviceSelection deviceSelection = DeviceSelection::dictationPreference;
        // The dictation microphone setting, trimmed; nothing when unset.
        std::optional<QString> preferredUID;
        // The setting's value that stands for the system default input.
        QString systemDefaultMarker;
        CaptureDeviceList platformDevices;
        // The device list's entry with the preferred uid; looked up only for a uid other than the marker.
        std::optional<AudioInputDevice> preferredInputDevice;
        // The device list's first built-in device; looked up only without a preferred uid.
        std::optional<AudioInputDevice> builtInInputDevice;
    };

    struct InputSelection {
        CaptureDevice device;
        // Why this device, with the setting and the device, for the log.
        AppLogMetadata metadata;
    };

    // The microphone source of a recording: the system default input, logged under recording as
    // "Microphone", delivered in batches. A fresh one for each recording.
    [[nodiscard]] static std::unique_ptr<DictationAudioCapturing> makeRecordingMicrophoneCapture(
        Dependencies dependencies);

    // The device to record, or nothing when there is none at all.
    [[nodiscard]] static std::optional<InputSelection> selectInputDevice(const SelectionInputs &inputs);
    // Whether a capture device is the listed device: the same uid, the same name ignoring case, or
    // either name containing the other ignoring case, tried in that order.
    [[nodiscard]] static bool matches(const CaptureDevice &captureDevice, const AudioInputDevice &inputDevice);
    // The format of every buffer handed to the handler.
    [[nodiscard]] static AudioFormat outputFormat();
    // How much audio the server is asked to gather for each delivery.
    [[nodiscard]] static std::chrono::milliseconds fragment(Delivery delivery);

    // `logName` is the word put into log messages ("Dictation", "Microphone").
    AVCaptureDictationAudioController(DeviceSelection deviceSelection, AppLogCategory logCategory, QString logName,
        Dependencies dependencies, Delivery delivery = Delivery::prompt);
    // Ends the capture; no handler runs once it has returned.
    ~AVCaptureDictationAudioController() override;
    AVCaptureDictationAudioController(const AVCaptureDictationAudioController &) = delete;
    AVCaptureDictationAudioController &operator=(const AVCaptureDictationAudioController &) = delete;

    // Throws CaptureError; after a failure the handler and the device watch stay until stop or tearDown.
    void setOnInputAvailabilityChange(InputAvailabilityHandler handler) override;
    void setOnCaptureGap(CaptureGapHandler handler) override;
    void start(BufferHandler onAudioBuffer) override;
    void stop() override;
    // The session keeps nothing between runs here but its stream, so this leaves what stop leaves.
    void tearDown() override;

    [[nodiscard]] DeviceSelection deviceSelection() const;
    // Between a successful start and the next stop or tearDown, also while a failed recovery left
    // the capture silent until the next change.
    [[nodiscard]] bool isRunning() const;

private:
    class Session;
    std::shared_ptr<Session> m_session;
};

} // namespace kestrelune
