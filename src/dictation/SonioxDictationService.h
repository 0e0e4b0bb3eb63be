#pragma once

#include "foundation/Cancellation.h"
#include "transcription/PCMAudioBuffer.h"
#include "transcription/SonioxRealtimeSocket.h"
#include "transcription/TranscriptionEvent.h"
#include "transcription/TranscriptionSettings.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrelune {

class APIClientProtocol;
class ServiceContainer;
class UserDefaults;

// What a dictation connection is opened with: the cached user's language and words to remember.
using SonioxDictationSettings = TranscriptionSettings;

// One dictation's live text over the service's realtime proxy, one session at a time: it opens a
// connection with the user's settings (no speaker separation), forwards audio, turns the proxy's
// messages into committed and partial text, errors and the end of the stream for one handler, and at
// the end asks the proxy to finish, waits a short while for the last text and closes. It keeps no
// keep-alive and never reconnects: a lost connection ends the session with an error event.
//
// Main thread only; every event reaches the handler there. Always held in a shared pointer; the owner
// may let it go at any time, and whatever still runs for it then ends quietly.
class SonioxDictationService : public std::enable_shared_from_this<SonioxDictationService> {
public:
    using EventHandler = std::function<void(const TranscriptionEvent &)>;

    // 5 MiB: just under 164 s of 16 kHz 16-bit mono audio may wait while the connection opens.
    static constexpr qint64 maxPendingAudioBytes = 5LL * 1024 * 1024;

    struct Dependencies {
        std::shared_ptr<APIClientProtocol> apiClient;
        // Where the signed-in user is cached; without it connections have no language and no words.
        std::shared_ptr<UserDefaults> defaults;
        QUrl proxyRoot;

        // The REST client ("apiClient") and user defaults ("userDefaults") of the container, and the
        // proxy root of the information file.
        [[nodiscard]] static Dependencies fromContainer(ServiceContainer &container);
    };

    struct Timings {
        // How long a finish waits for the proxy's "finished" before it closes anyway.
        std::chrono::milliseconds finishedStreamWait { std::chrono::seconds(2) };
        std::chrono::milliseconds finishedStreamPoll { std::chrono::milliseconds(50) };
    };

    [[nodiscard]] static std::shared_ptr<SonioxDictationService> create(Dependencies dependencies);
    [[nodiscard]] static std::shared_ptr<SonioxDictationService> create(Dependencies dependencies, Timings timings);
    ~SonioxDictationService();
    SonioxDictationService(const SonioxDictationService &) = delete;
    SonioxDictationService &operator=(const SonioxDictationService &) = delete;

    // Drops any connection and the audio waiting for one, so the next session starts clean.
    void prepareForNewSession();
    // Opens a connection and starts reading it; returns once it is open. A connection overtaken by a
    // disconnect or a newer connect fails with CancelledError and reports nothing; any other failure
    // closes the socket, reaches the handler as "Connection failed: " and is thrown.
    QCoro::Task<void> connect(EventHandler handler);
    // One buffer of 16 kHz mono 16-bit interleaved PCM, sent as one message; queued while the connection
    // opens, dropped once closed. A buffer without samples is ignored.
    void sendAudio(const PCMAudioBuffer &buffer);
    // Asks for the end of the stream, waits up to about 2 s for the proxy's "finished", then closes.
    // Never fails.
    QCoro::Task<void> disconnect();

    [[nodiscard]] bool didReceiveFinishedStream() const { return m_didReceiveFinishedStream; }
    [[nodiscard]] const SonioxDictationSettings &dictationSettings() const { return m_dictationSettings; }
    [[nodiscard]] const SonioxRealtimeSocket &socket() const { return *m_socket; }

private:
    SonioxDictationService(Dependencies dependencies, Timings timings);

    QCoro::Task<void> openConnection(QUuid connectionID);
    [[nodiscard]] SonioxDictationSettings loadDictationSettings() const;
    void closeSocket();
    QCoro::Task<void> endStream();
    static QCoro::Task<void> receiveMessages(
        std::weak_ptr<SonioxDictationService> weak, QUuid connectionID, QUuid loopID, CancellationToken cancellation);
    void endReceiveLoop(const QUuid &loopID);
    void handleMessage(const QString &text);
    [[nodiscard]] bool shouldIncludeToken(const QJsonObject &token) const;
    [[nodiscard]] SonioxRealtimeSocket::AudioSendErrorHandler audioSendErrorHandler();
    void deliver(const TranscriptionEvent &event);

    std::shared_ptr<UserDefaults> m_defaults;
    Timings m_timings;
    std::unique_ptr<SonioxRealtimeSocket> m_socket;
    TaskHandle m_receiverTask;
    // Which loop `m_receiverTask` runs, so that an older loop ending late leaves it alone.
    std::optional<QUuid> m_receiverTaskID;
    EventHandler m_transcriptionCallback = [](const TranscriptionEvent &) {};
    bool m_didReceiveFinishedStream = false;
    SonioxDictationSettings m_dictationSettings;
};

} // namespace kestrelune
