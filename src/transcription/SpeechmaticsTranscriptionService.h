#pragma once

#include "foundation/Cancellation.h"
#include "transcription/TranscriptionEvent.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrelune {

class AppInfo;
class RealtimeWebSocketTask;
class SpeechmaticsAuthService;

// A client of the Speechmatics realtime protocol with channel diarization: one connection carries
// labelled audio channels and every transcript names its channel ("Microphone" is speaker 0, any
// other channel speaker 1). It fetches a token, opens the connection, declares 16 kHz signed 16-bit
// audio and the recognition settings, and turns the service's messages into events for one handler.
//
// Main thread only. Always held in a shared pointer; its receive loop holds it weakly.
class SpeechmaticsTranscriptionService : public std::enable_shared_from_this<SpeechmaticsTranscriptionService> {
public:
    using EventHandler = std::function<void(const TranscriptionEvent &)>;

    struct Settings {
        QString language = QStringLiteral("en");
        QStringList channelLabels { QStringLiteral("Microphone"), QStringLiteral("System") };
        // The pause between opening the connection and the first message.
        std::chrono::milliseconds startRecognitionDelay { 500 };
    };

    // `endpoint` is the scheme and host of the realtime service (wss, or ws on loopback).
    [[nodiscard]] static std::shared_ptr<SpeechmaticsTranscriptionService> create(
        std::shared_ptr<SpeechmaticsAuthService> speechmaticsAuthService, QUrl endpoint, Settings settings);
    // The endpoint of the information file's "SpeechmaticsURL".
    [[nodiscard]] static QUrl configuredEndpoint(const AppInfo &info);
    ~SpeechmaticsTranscriptionService();
    SpeechmaticsTranscriptionService(const SpeechmaticsTranscriptionService &) = delete;
    SpeechmaticsTranscriptionService &operator=(const SpeechmaticsTranscriptionService &) = delete;

    // Stores the handler, fetches a token, opens the connection and, after the start delay, sends
    // "StartRecognition". Every failure reaches the handler as "Connection failed: " and is thrown.
    QCoro::Task<void> connect(EventHandler handler);
    // Ends the connection with 1001 and no event. Never fails.
    QCoro::Task<void> disconnect();
    // Raw audio in the declared format, one binary frame; dropped when there is no open connection.
    void sendAudio(const QByteArray &audio);

    [[nodiscard]] bool isRecognitionStarted() const { return m_isRecognitionStarted; }
    [[nodiscard]] const QStringList &channelLabels() const { return m_settings.channelLabels; }

    // The realtime URL for a token; none when the endpoint is not a WebSocket URL this client may open.
    [[nodiscard]] static std::optional<QUrl> connectionURL(const QUrl &endpoint, const QString &token);

private:
    SpeechmaticsTranscriptionService(
        std::shared_ptr<SpeechmaticsAuthService> speechmaticsAuthService, QUrl endpoint, Settings settings);

    QCoro::Task<void> connectWebSocket();
    void sendStartRecognition();
    void sendJSON(const QJsonObject &message);
    void handleMessage(const QString &text);
    void emitEvent(TranscriptionEvent event);

    std::shared_ptr<SpeechmaticsAuthService> m_speechmaticsAuthService;
    QUrl m_endpoint;
    std::unique_ptr<RealtimeWebSocketTask> m_webSocketTask;
    EventHandler m_transcriptionCallback;
    std::optional<QString> m_authToken;
    bool m_isRecognitionStarted = false;
    Settings m_settings;
    // Cancels the pause before the first message when the client disconnects meanwhile.
    CancellationToken m_connection;
};

} // namespace kestrelune
