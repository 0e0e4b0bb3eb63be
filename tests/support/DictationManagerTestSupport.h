#pragma once

#include "support/ManualClock.h"

#include "dictation/AVCaptureDictationAudioController.h"
#include "dictation/DictationAudioStreamer.h"
#include "dictation/DictationManager.h"
#include "dictation/DictationTextPasting.h"
#include "dictation/DictationsRepository.h"
#include "dictation/SonioxDictationService.h"
#include "foundation/PostHogAnalytics.h"
#include "model/User.h"
#include "platform/media/AudioPCMBuffer.h"
#include "recording/MicrophoneSettingsStore.h"
#include "recording/PermissionManagerV2.h"
#include "support/TranscriptionTestSupport.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <utility>

namespace kestrelune::test {

// The signed-in user the sessions are reported for.
inline User dictatingUser()
{
    User user;
    user.id = 31;
    user.name = QStringLiteral("Ada");
    user.email = QStringLiteral("ada@example.com");
    return user;
}

// What the scripted microphones of one test share: how many starts fail and how, and the current handler.
struct MicrophoneScript {
    std::mutex mutex;
    int failingStarts = 0;
    // A failing start finds no microphone at all, rather than one the server would not open.
    bool failsWithoutMicrophone = false;
    int starts = 0;
    DictationAudioCapturing::BufferHandler handler;
    DictationAudioCapturing::InputAvailabilityHandler availabilityHandler;
};

// A microphone that hands over only what the test delivers.
class ScriptedMicrophone final : public DictationAudioCapturing {
public:
    explicit ScriptedMicrophone(std::shared_ptr<MicrophoneScript> script)
        : m_script(std::move(script))
    {
    }

    void start(BufferHandler onAudioBuffer) override
    {
        const std::lock_guard lock(m_script->mutex);
        ++m_script->starts;
        if (m_script->failingStarts > 0) {
            --m_script->failingStarts;
            if (m_script->failsWithoutMicrophone) {
                throw AVCaptureDictationAudioController::CaptureError::noInputDevice();
            }
            throw AVCaptureDictationAudioController::CaptureError::cannotAddInput(
                QStringLiteral("Scripted microphone"));
        }
        m_script->handler = std::move(onAudioBuffer);
    }

    void stop() override
    {
        const std::lock_guard lock(m_script->mutex);
        m_script->handler = {};
    }

    void tearDown() override { stop(); }

    void setOnInputAvailabilityChange(InputAvailabilityHandler handler) override
    {
        const std::lock_guard lock(m_script->mutex);
        m_script->availabilityHandler = std::move(handler);
    }

    void setOnCaptureGap(CaptureGapHandler) override { }

private:
    std::shared_ptr<MicrophoneScript> m_script;
};

inline std::shared_ptr<AudioPCMBuffer> sineBuffer(
    const AudioFormat &format, quint32 frames, double amplitude, qint64 firstFrame = 0)
{
    auto buffer = std::make_shared<AudioPCMBuffer>(format, frames);
    buffer->setFrameLength(frames);
    for (quint32 frame = 0; frame < frames; ++frame) {
        const double value
            = amplitude * std::sin(2 * std::numbers::pi * 440.0 * double(firstFrame + frame) / format.sampleRate);
        if (format.commonFormat == AudioCommonFormat::float32) {
            buffer->samples<float>(0)[frame] = float(value);
        } else {
            buffer->samples<qint16>(0)[frame] = qint16(std::lround(value * 32767));
        }
    }
    return buffer;
}

inline AudioFormat captureFormat()
{
    return AVCaptureDictationAudioController::outputFormat();
}

// Every paste the manager asked for, with its target; or, while `failure` is set, none: each fails so.
class RecordingPaster final : public DictationTextPasting {
public:
    void paste(const QString &text, const std::optional<RunningApplication> &target) override
    {
        if (failure) {
            throw DictationPasteError(*failure);
        }
        pastes.append({ text, target });
    }

    QList<std::pair<QString, std::optional<RunningApplication>>> pastes;
    std::optional<DictationPasteError::Kind> failure;
};

// The real services of a dictation session against loopback fakes: the realtime proxy and the REST
// service (tokens, dictation history, analytics), a logger whose entries are kept, the user's
// defaults and microphone setting in a temporary folder and a hand-moved clock. The microphone is the
// caller's: a scripted capture or a real one.
class DictationManagerRig {
public:
    DictationManagerRig();
    ~DictationManagerRig();
    DictationManagerRig(const DictationManagerRig &) = delete;
    DictationManagerRig &operator=(const DictationManagerRig &) = delete;

    // A started manager (unless told otherwise) over the given streamer.
    void makeManager(std::unique_ptr<DictationAudioStreamer> recorder, bool startManager = true);

    // Waits for the log to hold this message `count` times.
    [[nodiscard]] bool waitForLog(const QString &message, int count = 1, int timeoutMs = 5000) const;
    [[nodiscard]] int logCount(const QString &message) const;
    // Analytics event names sent so far.
    [[nodiscard]] QStringList analyticsEvents() const;
    [[nodiscard]] QList<QJsonObject> analyticsEventObjects() const;
    // The bodies of the dictations stored so far.
    [[nodiscard]] QList<QJsonObject> storedDictations() const;
    // Bytes of audio the proxy received on a connection.
    [[nodiscard]] static qint64 audioBytes(const FakeWebSocketConnection *connection);
    // Answers the end of the stream with the proxy's "finished", as the real proxy does.
    static void finishOnEndOfStream(FakeWebSocketConnection *connection);
    static void commit(FakeWebSocketConnection *connection, const QString &text);

    void advance(std::chrono::milliseconds duration) { m_now += duration; }

    ProxyEnvironment env;
    LogCapture logs;
    QTemporaryDir folder;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<PostHogAnalytics> analytics;
    std::shared_ptr<DictationsRepository> repository;
    std::shared_ptr<MicrophoneSettingsStore> microphoneSettings;
    bool microphoneAvailable = true;
    bool keyboardAccessAvailable = true;
    std::unique_ptr<PermissionManagerV2> permissionManager;
    std::shared_ptr<RecordingPaster> paster = std::make_shared<RecordingPaster>();
    // What the manager pastes with; the recording paster unless a test sets another before makeManager.
    std::shared_ptr<DictationTextPasting> textPaster = paster;
    RunningApplication frontmost { 0x1200007, 4242, QStringLiteral("/usr/bin/gedit"), QStringLiteral("Gedit") };
    std::unique_ptr<DictationManager> manager;
    // What a failure card that leaves by itself waits on.
    std::shared_ptr<ManualClock> failureClock = std::make_shared<ManualClock>();

private:
    std::chrono::steady_clock::time_point m_now = std::chrono::steady_clock::now();
};

} // namespace kestrelune::test
