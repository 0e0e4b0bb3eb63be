#pragma once

#include "dictation/DictationAudioStreamer.h"
#include "dictation/DictationManager.h"
#include "dictation/DictationTextPasting.h"
#include "dictation/DictationsRepository.h"
#include "dictation/SonioxDictationService.h"
#include "foundation/PostHogAnalytics.h"
#include "model/User.h"
#include "recording/MicrophoneSettingsStore.h"
#include "recording/PermissionManagerV2.h"
#include "support/TranscriptionTestSupport.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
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

// Every paste the manager asked for, with its target.
class RecordingPaster final : public DictationTextPasting {
public:
    void paste(const QString &text, const std::optional<RunningApplication> &target) override
    {
        pastes.append({ text, target });
    }

    QList<std::pair<QString, std::optional<RunningApplication>>> pastes;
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
    RunningApplication frontmost { 0x1200007, 4242, QStringLiteral("/usr/bin/gedit"), QStringLiteral("Gedit") };
    std::unique_ptr<DictationManager> manager;

private:
    std::chrono::steady_clock::time_point m_now = std::chrono::steady_clock::now();
};

} // namespace kestrelune::test
