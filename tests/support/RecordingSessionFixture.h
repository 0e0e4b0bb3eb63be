#pragma once

#include "foundation/APIClient.h"
#include "loopback/FakeHttpService.h"
#include "recording/RecordingEngine.h"
#include "recordingsession/RecordingViewModel.h"
#include "support/CaptureTestRig.h"
#include "support/PrivatePulseServer.h"
#include "support/TranscriptionTestSupport.h"

#include <QDBusConnection>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace kestrelune {
class APIClientProtocol;
class AudioMixing;
class DatabaseManager;
class PendingNoteEdits;
class FirebaseManager;
class UserDefaults;
} // namespace kestrelune

namespace kestrelune::test {

// A file's text, or empty when it cannot be read.
[[nodiscard]] QString readFile(const QString &path);

// A committed piece of a live transcript from one speaker.
[[nodiscard]] TranscriptionEvent committed(const QString &text, qint64 speaker);

class PrivateSystemBus;

// The engine seam as the controller drives it: records its starts, can fail them, and hands events
// and buffers to whatever handlers the controller installed, as the engine's threads would.
class ScriptedEngine final : public RecordingEngineProtocol {
public:
    QCoro::Task<void> startRecording(QString path, bool withTranscription) override;
    // Writes the capture files of the last start when asked to.
    QCoro::Task<void> stopRecording() override;
    QCoro::Task<void> waitForTranscriptionFinalization() override { co_return; }
    void pauseRecording() override;
    void resumeRecording() override;
    void setOnTranscriptionEvent(TransciptionService::EventHandler handler) override;
    void setOnAudioBuffer(AudioBufferHandler handler) override;
    void setOnCaptureFailure(CaptureFailureHandler handler) override { m_onCaptureFailure = std::move(handler); }
    void setOnMicrophoneAvailabilityChange(MicrophoneAvailabilityHandler handler) override
    {
        m_onMicrophoneAvailabilityChange = std::move(handler);
    }

    void emitEvent(const TranscriptionEvent &event) const;
    void emitBuffer(const std::shared_ptr<AudioPCMBuffer> &buffer) const;
    // As the engine tells the microphone going away (false) and coming back (true).
    void emitMicrophoneAvailability(bool available) const { m_onMicrophoneAvailabilityChange(available); }

    QStringList startedPaths;
    bool failStart = false;
    bool failStop = false;
    bool failPause = false;
    int stops = 0;
    QStringList pauses;
    // Seconds of silence each capture file holds after a stop; none are written at 0.
    double capturedSeconds = 0;

private:
    TransciptionService::EventHandler m_onEvent;
    AudioBufferHandler m_onBuffer;
    CaptureFailureHandler m_onCaptureFailure;
    MicrophoneAvailabilityHandler m_onMicrophoneAvailabilityChange;
};

// The real engine on a private sound server: a built-in microphone fed a tone, a USB output whose
// monitor gives the system audio, and the transcription pipeline on the loopback proxy.
class RealEngineRig {
public:
    // `silent`: connected, but nothing is ever written into it, so it gives not one frame.
    enum class Microphone { connected, silent, none };

    RealEngineRig() = default;
    // The transcription pipeline asks this service for its proxy tokens and streams to its proxy,
    // instead of the rig's own loopback proxy; called before start.
    void useService(std::shared_ptr<APIClientProtocol> apiClient, QUrl proxyRoot);
    RealEngineRig(const RealEngineRig &) = delete;
    RealEngineRig &operator=(const RealEngineRig &) = delete;

    // Starts a server of its own with the devices and the tone; false with the reason in errorString.
    // Without a microphone the server has the output only, as a computer with none connected.
    bool start(Microphone microphone = Microphone::connected);
    // Records from a server that another rig started, possibly in another process.
    void attach(const QString &pulseAddress);

    QString errorString;
    CaptureTestRig rig;
    ProxyEnvironment proxy;
    std::unique_ptr<PipeToneWriter> microphoneTone;
    // The server's module of the built-in microphone, which unloading takes away as unplugging would.
    std::optional<quint32> microphoneModule;
    std::shared_ptr<RecordingEngine> engine;

private:
    void makeEngine();

    std::shared_ptr<APIClientProtocol> m_serviceClient;
    QUrl m_serviceProxyRoot;
};

// A service the controller's store talks to in place of the fixture's scripted one.
struct RecordingServiceEndpoints {
    QUrl apiRoot;
    APIClient::TokenProvider token;
    QUrl realtimeDatabaseURL;
};

// The controller's services as the application builds them, on loopback and in a temporary folder:
// the REST service fake, a real database file, real recovery folders, the real repository and
// recording service, standard defaults of its own and the login manager on a private system bus.
class RecordingSessionFixture {
public:
    // With no engine given, a scripted one; with no recovery root, one in the fixture's folder; with no
    // mixer, the application's own.
    explicit RecordingSessionFixture(PrivateSystemBus &bus, std::shared_ptr<RecordingEngineProtocol> engine = {},
        const std::optional<QString> &recoveryRoot = std::nullopt, std::shared_ptr<AudioMixing> audioMixer = {});
    // On a connection to a private system bus, for a process of its own.
    RecordingSessionFixture(const QDBusConnection &systemBus, std::shared_ptr<RecordingEngineProtocol> engine,
        const std::optional<QString> &recoveryRoot,
        const std::optional<RecordingServiceEndpoints> &endpoints = std::nullopt,
        std::shared_ptr<AudioMixing> audioMixer = {});
    ~RecordingSessionFixture();
    RecordingSessionFixture(const RecordingSessionFixture &) = delete;
    RecordingSessionFixture &operator=(const RecordingSessionFixture &) = delete;

    // The blank recording answers with this id, or with 500 when none.
    void answerBlankRecordings(const std::optional<QString> &id);
    [[nodiscard]] RecordingViewModel &makeController();
    // The service's answers to the upload of a new recording (as "rec-new") and of "rec-42", which it
    // holds blank.
    void answerUploads();
    // The requests whose path starts with the prefix.
    [[nodiscard]] QList<RecordedRequest> apiRequests(const QByteArray &method, const QString &prefix) const;
    // Starts and waits for the blank-recording task to end.
    void startRecording(const std::optional<QString> &meetingAppName = std::nullopt);

    // While set, the recovery store finds no local database to keep its marks in, as when the
    // database is on a disk that takes no writes.
    bool databaseRefusesRecoveryMarks = false;
    QTemporaryDir dir;
    FakeHttpService api;
    LogCapture log;
    std::shared_ptr<UserDefaults> defaults;
    std::unique_ptr<DatabaseManager> databaseManager;
    std::shared_ptr<ScriptedEngine> scriptedEngine;
    RecordingViewModel::Dependencies dependencies;
    // The note screen's saves, over the same repository and database.
    std::shared_ptr<PendingNoteEdits> pendingNoteEdits;
    std::unique_ptr<RecordingViewModel> controller;
};

// A mono buffer of this format holding the samples.
[[nodiscard]] std::shared_ptr<AudioPCMBuffer> floatBuffer(const std::vector<float> &samples);
// A capture file of silence of the given length, as the recorder writes it.
void writeSilence(const QString &path, double seconds);
[[nodiscard]] std::shared_ptr<AudioPCMBuffer> int16Buffer(const std::vector<qint16> &samples);

} // namespace kestrelune::test
