#pragma once

#include "foundation/APIClient.h"
#include "foundation/AppLogger.h"
#include "loopback/FakeHttpService.h"
#include "loopback/FakeWebSocketServer.h"
#include "transcription/TranscriptionEvent.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrelune {

// Readable events in failure messages: "committed[2, 0-40]: Hello", "partial: Hi", "error: …".
[[nodiscard]] QString describe(const TranscriptionEvent &event);
[[nodiscard]] QStringList describe(const std::vector<TranscriptionEvent> &events);

} // namespace kestrelune

namespace kestrelune::test {

// One entry of the structured log as the system-log seam received it.
struct LoggedEntry {
    QString message;
    AppLogLevel level = AppLogLevel::info;
    AppLogMetadata metadata;
    QString line;
};

// A real logger whose system-log output the test reads back.
class LogCapture {
public:
    LogCapture();

    [[nodiscard]] std::shared_ptr<AppLogger> logger() const { return m_logger; }
    // Everything logged so far, in order.
    [[nodiscard]] std::vector<LoggedEntry> entries() const;
    [[nodiscard]] QStringList messages() const;
    [[nodiscard]] std::vector<LoggedEntry> entriesWith(const QString &message) const;
    // Every line and metadata value, for searching for what must never be logged.
    [[nodiscard]] QString allText() const;

private:
    class Sink;

    QTemporaryDir m_folder;
    std::shared_ptr<Sink> m_sink;
    std::shared_ptr<AppLogger> m_logger;
};

// The realtime proxy on loopback: the REST service that hands out proxy tokens and the WebSocket
// server behind the transcribe path, with a REST client pointed at the former.
class ProxyEnvironment {
public:
    ProxyEnvironment();

    FakeHttpService http;
    FakeWebSocketServer webSockets;
    std::shared_ptr<APIClient> apiClient;

    [[nodiscard]] QUrl proxyRoot() const;
    // Every token request from now on answers with this token.
    void answerTokens(const QString &token);
    // Token requests from now on fail with this status.
    void refuseTokens(int status = 500);
    [[nodiscard]] Route &tokenRoute();
    [[nodiscard]] int tokenRequestCount() const;

    // The accepted connection at this position, once it exists (nullptr after the QTRY time-out).
    [[nodiscard]] FakeWebSocketConnection *connection(int index, int timeoutMs = 5000) const;
    // The messages of a connection once there are at least `count`.
    [[nodiscard]] static bool waitForMessages(FakeWebSocketConnection *connection, int count, int timeoutMs = 5000);
};

[[nodiscard]] bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000);

} // namespace kestrelune::test
