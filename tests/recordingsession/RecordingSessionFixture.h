#pragma once

#include "recording/RecordingEngine.h"
#include "recordingsession/RecordingViewModel.h"
#include "support/FakeHttpService.h"
#include "support/TranscriptionTestSupport.h"

#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace kestrelune {
class DatabaseManager;
class FirebaseManager;
class UserDefaults;
} // namespace kestrelune

namespace kestrelune::test {

class PrivateSystemBus;

// The engine seam as the controller drives it: records its starts, can fail them, and hands events
// and buffers to whatever handlers the controller installed, as the engine's threads would.
class ScriptedEngine final : public RecordingEngineProtocol {
public:
    QCoro::Task<void> startRecording(QString path, bool withTranscription) override;
    QCoro::Task<void> stopRecording() override { co_return; }
    QCoro::Task<void> waitForTranscriptionFinalization() override { co_return; }
    void pauseRecording() override { }
    void resumeRecording() override { }
    void setOnTranscriptionEvent(TransciptionService::EventHandler handler) override;
    void setOnAudioBuffer(AudioBufferHandler handler) override;

    void emitEvent(const TranscriptionEvent &event) const;
    void emitBuffer(const std::shared_ptr<AudioPCMBuffer> &buffer) const;

    QStringList startedPaths;
    bool failStart = false;

private:
    TransciptionService::EventHandler m_onEvent;
    AudioBufferHandler m_onBuffer;
};

// The controller's services as the application builds them, on loopback and in a temporary folder:
// the REST service fake, a real database file, real recovery folders, the real repository and
// recording service, standard defaults of its own and the login manager on a private system bus.
class RecordingSessionFixture {
public:
    // With no engine given, a scripted one.
    explicit RecordingSessionFixture(PrivateSystemBus &bus, std::shared_ptr<RecordingEngineProtocol> engine = {});
    ~RecordingSessionFixture();
    RecordingSessionFixture(const RecordingSessionFixture &) = delete;
    RecordingSessionFixture &operator=(const RecordingSessionFixture &) = delete;

    // The blank recording answers with this id, or with 500 when none.
    void answerBlankRecordings(const std::optional<QString> &id);
    [[nodiscard]] RecordingViewModel &makeController();
    // Starts and waits for the blank-recording task to end.
    void startRecording(const std::optional<QString> &meetingAppName = std::nullopt);

    QTemporaryDir dir;
    FakeHttpService api;
    LogCapture log;
    std::shared_ptr<UserDefaults> defaults;
    std::unique_ptr<DatabaseManager> databaseManager;
    std::shared_ptr<ScriptedEngine> scriptedEngine;
    RecordingViewModel::Dependencies dependencies;
    std::unique_ptr<RecordingViewModel> controller;
};

// A mono buffer of this format holding the samples.
[[nodiscard]] std::shared_ptr<AudioPCMBuffer> floatBuffer(const std::vector<float> &samples);
[[nodiscard]] std::shared_ptr<AudioPCMBuffer> int16Buffer(const std::vector<qint16> &samples);

} // namespace kestrelune::test
