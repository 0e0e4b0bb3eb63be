#pragma once

#include "transcription/TranscriptionEvent.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace kestrelune {

class AppInfo;
class RealtimeWebSocketTask;
class ScribeAuthService;

// A client of the Scribe realtime speech-to-text endpoint: fetches a scribe token, opens the
// WebSocket and turns the endpoint's messages into events for one handler. It sends no audio.
//
// Main thread only. Always held in a shared pointer; its receive loop holds it weakly.
class RealtimeTranscriptionService : public std::enable_shared_from_this<RealtimeTranscriptionService> {
public:
    using EventHandler = std::function<void(const TranscriptionEvent &)>;

    // `endpoint` is the scheme and host (wss, or ws on loopback); `modelId` goes out as "model_id".
    [[nodiscard]] static std::shared_ptr<RealtimeTranscriptionService> create(
        std::shared_ptr<ScribeAuthService> scribeAuthService, QString modelId, QUrl endpoint);
    // The endpoint of the information file's "ScribeURL".
    [[nodiscard]] static QUrl configuredEndpoint(const AppInfo &info);
    ~RealtimeTranscriptionService();
    RealtimeTranscriptionService(const RealtimeTranscriptionService &) = delete;
    RealtimeTranscriptionService &operator=(const RealtimeTranscriptionService &) = delete;

    // Stores the handler, fetches a token and opens the connection. Every failure reaches the handler
    // as "Connection failed: " and its description, then is thrown.
    QCoro::Task<void> connect(EventHandler handler);
    // Ends the connection with 1001 and no event.
    QCoro::Task<void> disconnect();

    // The realtime URL with its query items in the endpoint's order; none when the endpoint is not a
    // WebSocket URL this client may open.
    [[nodiscard]] static std::optional<QUrl> connectionURL(
        const QUrl &endpoint, const QString &modelId, const std::optional<QString> &token);

private:
    RealtimeTranscriptionService(std::shared_ptr<ScribeAuthService> scribeAuthService, QString modelId, QUrl endpoint);

    void openWebSocket();
    void handleMessage(const QString &text);
    void emitEvent(TranscriptionEvent event);

    std::shared_ptr<ScribeAuthService> m_scribeAuthService;
    QString m_modelId;
    QUrl m_endpoint;
    std::unique_ptr<RealtimeWebSocketTask> m_webSocketTask;
    EventHandler m_transcriptionCallback;
    std::optional<QString> m_scribeToken;
};

} // namespace kestrelune
