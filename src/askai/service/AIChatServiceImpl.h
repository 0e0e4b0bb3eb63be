#pragma once

#include "askai/service/AIChatRecords.h"
#include "foundation/Cancellation.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace kestrelune {

class APIClientProtocol;
class HTTPSession;

// An answer being streamed. Chunks wait in an unbounded buffer, so the reader never waits for its
// consumer. Destroying the stream stops its reading. Main thread only.
class AIChatSSEStream {
public:
    ~AIChatSSEStream();
    AIChatSSEStream(const AIChatSSEStream &) = delete;
    AIChatSSEStream &operator=(const AIChatSSEStream &) = delete;

    // The next chunk, waiting for it; none once the stream has ended normally. Throws
    // `AIChatServiceError::streamingFailed` when it ended with a failure, the REST client's `APIError`
    // when its request could not be built, or the token provider's failure when the request was not sent.
    QCoro::Task<std::optional<AIChatSSEChunk>> next();

private:
    friend class AIChatServiceImpl;
    struct State;
    explicit AIChatSSEStream(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

// The client of the service's AI chat endpoints: sends a question and hands the answer back as it
// streams in, fetches stored threads and the thread of a note. It keeps no state: several askers
// share it, and each stops only the answers it asked for. Main thread only; the answer's bytes arrive
// from the network layer's own thread.
class AIChatServiceImpl {
public:
    // The most one event block of an answer may hold; a stream that passes it is broken. Answers
    // repeat their whole text in every content event, and even a very long one stays far below.
    static constexpr qsizetype maximumBlockSize = 4LL * 1024 * 1024;

    // The longest an answer may go without a whole event before it ends as timed out. Bytes alone
    // keep no answer alive: an answer whose bytes never complete an event would otherwise keep its
    // asker waiting for good, however long the whole answer is allowed to take.
    static constexpr std::chrono::milliseconds defaultEventTimeout { std::chrono::seconds(60) };

    // Without a session, the answers stream on one of the client's own.
    explicit AIChatServiceImpl(std::shared_ptr<APIClientProtocol> apiClient,
        std::shared_ptr<HTTPSession> session = nullptr, std::chrono::milliseconds eventTimeout = defaultEventTimeout);
    ~AIChatServiceImpl();
    AIChatServiceImpl(const AIChatServiceImpl &) = delete;
    AIChatServiceImpl &operator=(const AIChatServiceImpl &) = delete;

    // `invalidThreadId` for an empty id, before anything is sent; the REST client's failures as they are.
    QCoro::Task<AIChatThreadResponse> fetchThread(QString threadId);
    // The note's chat thread with its messages; `invalidThreadId` for an empty id.
    QCoro::Task<AIChatThreadResponse> createRecordingThread(QString recordingId);
    // POSTs the body to the path and starts reading the answer. Cancelling the token stops the
    // reading, and the stream then ends without a failure; no other answer is touched. When the request
    // cannot be built, the stream ends with the REST client's error. An answer whose body ends before
    // its finished event, in the middle of an event or without any answer text, ends with
    // `streamingFailed` as a lost connection does.
    [[nodiscard]] std::unique_ptr<AIChatSSEStream> streamRequest(
        const QString &path, const QJsonObject &body, CancellationToken cancellation = {});

    // One event block (lines separated by line feeds) as a chunk: the last line that is neither
    // empty nor a comment carries the payload ("data:" stripped); data lines are not joined. None
    // when the payload is no status and no content record.
    [[nodiscard]] static std::optional<AIChatSSEChunk> parseStreamLine(const QString &block);

private:
    static QCoro::Task<void> readStream(std::shared_ptr<APIClientProtocol> client, std::shared_ptr<HTTPSession> session,
        QString path, QJsonObject body, std::shared_ptr<AIChatSSEStream::State> stream, CancellationToken cancellation,
        std::chrono::milliseconds eventTimeout);

    std::shared_ptr<APIClientProtocol> m_apiClient;
    std::shared_ptr<HTTPSession> m_session;
    std::chrono::milliseconds m_eventTimeout;
};

[[nodiscard]] QJsonObject encodeCreateRealtimeThreadRequestBody(const CreateRealtimeThreadRequest &request);
[[nodiscard]] QJsonObject encodeRealtimeMessageRequestBody(const RealtimeMessageRequest &request);
[[nodiscard]] QJsonObject encodeRecordingAskThreadRequestBody(const RecordingAskThreadRequest &request);

// Whether the id names a thread the service stored: anything but a text with "-" that does not read
// as a 64-bit decimal integer. Temporary ids are UUIDs, so they never do.
[[nodiscard]] bool isServerThreadId(const QString &threadId);

} // namespace kestrelune
