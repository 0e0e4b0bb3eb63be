#include "askai/service/AIChatServiceImpl.h"

#include "askai/service/AIChatServiceError.h"
#include "foundation/APIClient.h"
#include "foundation/AsyncQueue.h"
#include "foundation/HTTPSession.h"
#include "foundation/TransportError.h"
#include "platform/eventstream/EventStreamSplitter.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

Q_LOGGING_CATEGORY(aiChatServiceLog, "kestrelune.askai.service")

// The failure of an answer whose next event is overdue, in the words of any other time-out.
std::exception_ptr timedOut()
{
    return std::make_exception_ptr(
        AIChatServiceError::streamingFailed(TransportError(TransportError::Kind::timedOut).errorDescription()));
}

// What the reader hands the consumer: a chunk, or the end of the stream (with its failure, if any).
struct StreamItem {
    std::optional<AIChatSSEChunk> chunk;
    std::exception_ptr failure;
};

bool isHorizontalSpace(char32_t codePoint)
{
    return codePoint == U'\t' || QChar::category(codePoint) == QChar::Separator_Space;
}

// The code point of one whole UTF-8 sequence; none for broken bytes.
std::optional<char32_t> codePointOf(QByteArrayView sequence)
{
    const QString decoded = QString::fromUtf8(sequence);
    const auto codePoints = decoded.toUcs4();
    if (codePoints.size() != 1 || codePoints.first() == QChar::ReplacementCharacter) {
        return std::nullopt;
    }
    return codePoints.first();
}

// Trims horizontal white space (tab and the Unicode space separators, not line ends) from both
// ends of UTF-8 text. Only the edges are decoded: answers repeat their whole text in every event.
QByteArrayView trimmedHorizontally(QByteArrayView line)
{
    while (!line.isEmpty()) {
        const auto lead = static_cast<uchar>(line.front());
        if (lead < 0x80) {
            if (!isHorizontalSpace(lead)) {
                break;
            }
            line = line.sliced(1);
            continue;
        }
        const qsizetype length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        const auto codePoint = codePointOf(line.first(qMin(length, line.size())));
        if (!codePoint || !isHorizontalSpace(*codePoint)) {
            break;
        }
        line = line.sliced(length);
    }
    while (!line.isEmpty()) {
        const auto last = static_cast<uchar>(line.back());
        if (last < 0x80) {
            if (!isHorizontalSpace(last)) {
                break;
            }
            line.chop(1);
            continue;
        }
        qsizetype start = line.size() - 1;
        while (start > 0 && line.size() - start < 4 && (static_cast<uchar>(line.at(start)) & 0xC0) == 0x80) {
            --start;
        }
        const auto codePoint = codePointOf(line.sliced(start));
        if (!codePoint || !isHorizontalSpace(*codePoint)) {
            break;
        }
        line.truncate(start);
    }
    return line;
}

// The payload a line sets, or none for an empty line or a comment. A "data:" line with nothing after
// it still sets one, the empty payload.
std::optional<QByteArrayView> payloadOfLine(QByteArrayView line)
{
    const QByteArrayView trimmed = trimmedHorizontally(line);
    if (trimmed.isEmpty() || trimmed.startsWith(':')) {
        return std::nullopt;
    }
    if (trimmed.startsWith("data:")) {
        return trimmedHorizontally(trimmed.sliced(5));
    }
    return trimmed;
}

std::optional<AIChatSSEChunk> chunkOfPayload(QByteArrayView payload)
{
    if (payload.isEmpty()) {
        return std::nullopt;
    }
    // Parsed where it lies, without a copy.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromRawData(payload.data(), payload.size()));
    if (!document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    // Checked first so that the many content events never pay for a failed decoding.
    if (object.contains(u"status"_s) && object.contains(u"thread_id"_s) && object.contains(u"message_id"_s)) {
        try {
            const auto status = SSEStatusResponse::decode(JSONObjectReader(object, {}));
            return status.status == u"finished"_s ? AIChatSSEChunk::finished(status.messageId)
                                                  : AIChatSSEChunk::start(status.threadId);
        } catch (const DecodingError &) {
            // Not a status record; it may still be a content record.
        }
    }
    const QJsonValue content = object.value(u"content"_s);
    if (content.isString()) {
        return AIChatSSEChunk::content(content.toString());
    }
    return std::nullopt;
}

// The last line of the block that sets a payload wins, so the lines are read from the end.
std::optional<QByteArrayView> payloadOfBlock(const QList<QByteArray> &lines)
{
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        if (const auto payload = payloadOfLine(*line)) {
            return payload;
        }
    }
    return std::nullopt;
}

std::optional<AIChatSSEChunk> chunkOfLines(const QList<QByteArray> &lines)
{
    const auto payload = payloadOfBlock(lines);
    return payload ? chunkOfPayload(*payload) : std::nullopt;
}

// Whether the bytes are the inside of one JSON string: no quote that is not escaped, and no escape
// left open at the end.
bool isInsideOfString(QByteArrayView bytes)
{
    for (qsizetype at = 0; at < bytes.size(); ++at) {
        if (bytes[at] == '\\') {
            if (++at == bytes.size()) {
                return false;
            }
        } else if (bytes[at] == '"') {
            return false;
        }
    }
    return true;
}

// The chunks of one answer's blocks, as `chunkOfLines` reads them. A content event repeats the whole
// answer so far, so parsing each one whole would parse the answer once for every event. A content
// payload that is one string member and ends with the string (`{"content":"…"}`) is therefore kept,
// and a later payload that begins with all of it but its closing `"}` has only its new end parsed, as
// the string of the same member: that end is complete JSON string text, so the answer is the kept
// one followed by the new end's text, as parsing the whole payload would give. Anything else is
// parsed whole.
class AnswerChunkReader {
public:
    std::optional<AIChatSSEChunk> chunkOf(const EventStreamBlock &lines)
    {
        for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
            if (const auto payload = payloadOfLine(*line)) {
                return chunkOfPayload(*line, *payload);
            }
        }
        return std::nullopt;
    }

private:
    std::optional<AIChatSSEChunk> chunkOfPayload(const QByteArray &line, QByteArrayView payload)
    {
        if (auto answer = grownAnswer(line, payload)) {
            return AIChatSSEChunk::content(std::move(*answer));
        }
        auto chunk = kestrelune::chunkOfPayload(payload);
        if (chunk && chunk->kind() == AIChatSSEChunk::Kind::content) {
            keep(line, payload, chunk->text());
        }
        return chunk;
    }

    std::optional<QString> grownAnswer(const QByteArray &line, QByteArrayView payload)
    {
        if (m_open.isEmpty() || payload.size() < m_open.size() + 2 || !payload.startsWith(m_open)
            || !payload.endsWith("\"}")) {
            return std::nullopt;
        }
        const QByteArrayView end = payload.sliced(m_open.size(), payload.size() - m_open.size() - 2);
        if (!isInsideOfString(end)) {
            return std::nullopt;
        }
        QByteArray member = m_open.first(m_headLength).toByteArray();
        member += end;
        member += "\"}";
        const QJsonValue content = QJsonDocument::fromJson(member).object().value(u"content"_s);
        if (!content.isString()) {
            return std::nullopt;
        }
        m_answer += content.toString();
        m_line = line;
        m_open = payload.chopped(2);
        return m_answer;
    }

    // Kept when the payload is its string member and the string's closing `"}`.
    void keep(const QByteArray &line, QByteArrayView payload, const QString &answer)
    {
        m_line.clear();
        m_open = {};
        if (!payload.endsWith("\"}")) {
            return;
        }
        // The member's name decodes to "content", so the first colon follows it.
        qsizetype quote = payload.indexOf(':') + 1;
        while (quote < payload.size() && QByteArrayView(" \t\r\n").contains(payload[quote])) {
            ++quote;
        }
        if (quote > payload.size() - 3 || payload[quote] != '"'
            || !isInsideOfString(payload.sliced(quote + 1, payload.size() - quote - 3))) {
            return;
        }
        m_line = line;
        m_open = payload.chopped(2);
        m_headLength = quote + 1;
        m_answer = answer;
    }

    // The line of the kept payload, which the view of that payload without its closing `"}` reads
    // from; the length of its head, up to the string's opening quote; the string.
    QByteArray m_line;
    QByteArrayView m_open;
    qsizetype m_headLength = 0;
    QString m_answer;
};

// The failure of an answer the service refused, in the REST client's words for the same status; the
// status itself goes to the log. None for an answer that was not refused.
std::exception_ptr refusalOf(std::optional<int> status)
{
    try {
        static_cast<void>(APIClient::validateResponse({}, status));
    } catch (const APIError &error) {
        qCWarning(aiChatServiceLog) << "Ask AI answer refused with HTTP status" << status.value_or(-1);
        return std::make_exception_ptr(AIChatServiceError::streamingFailed(error.errorDescription()));
    }
    return nullptr;
}

// An answer let through that is not the event stream asked for holds no answer: most often a network
// that signs its users in on a web page answered in the service's place. Only what came goes to the
// log, never the body. None for an event stream.
std::exception_ptr strayAnswerOf(const QByteArray &contentType)
{
    const qsizetype parameters = contentType.indexOf(';');
    const QByteArray mediaType = (parameters < 0 ? contentType : contentType.left(parameters)).trimmed().toLower();
    if (mediaType == "text/event-stream") {
        return nullptr;
    }
    qCWarning(aiChatServiceLog).noquote() << "Ask AI answer is not an event stream: Content-Type"
                                          << (contentType.isEmpty() ? QByteArray("none") : contentType.left(200));
    return std::make_exception_ptr(
        AIChatServiceError::streamingFailed(u"The server's answer could not be read. Check your internet connection; "
                                            u"if your network asks you to sign in on a web page, sign in there "
                                            u"first. Then try again."_s));
}

// Whether an answer whose body ended before its finished event was cut off. Only an answer that ended
// cleanly after some text is kept as it stands; one that ended in the middle of an event, or before
// any answer text, is what a network or proxy dropping the connection leaves, and leaves the user
// nothing to read.
class AnswerEnding {
public:
    void follow(const AIChatSSEChunk &chunk)
    {
        if (chunk.kind() == AIChatSSEChunk::Kind::content) {
            m_hasText = !chunk.text().isEmpty();
        } else if (chunk.kind() == AIChatSSEChunk::Kind::finished) {
            m_finished = true;
        }
    }

    // The rest of the body after its last whole event. A rest that reads as an event is one whose
    // empty line alone is missing; one whose payload does not read is an event cut short.
    void followLastBlock(const EventStreamBlock &lines, const std::optional<AIChatSSEChunk> &chunk)
    {
        if (chunk) {
            follow(*chunk);
        } else {
            m_endsMidEvent = payloadOfBlock(lines).has_value();
        }
    }

    // The failure the body's end makes of the answer, logged; none when the answer stands.
    [[nodiscard]] std::exception_ptr failure() const
    {
        if (m_finished || (m_hasText && !m_endsMidEvent)) {
            return nullptr;
        }
        qCWarning(aiChatServiceLog).noquote()
            << (m_endsMidEvent ? u"Ask AI answer cut off: the stream ended in the middle of an event"_s
                               : u"Ask AI answer cut off: the stream ended without any answer text"_s);
        return std::make_exception_ptr(AIChatServiceError::streamingFailed(
            TransportError(TransportError::Kind::connectionLost).errorDescription()));
    }

private:
    bool m_hasText = false;
    bool m_endsMidEvent = false;
    bool m_finished = false;
};

} // namespace

struct AIChatSSEStream::State {
    AsyncQueue<StreamItem> items;
    bool ended = false;
    // Cancelled by the consumer letting go of the stream, and through the asker's token.
    CancellationToken reading;
    CancellationRegistration askerCancellation;

    void deliver(StreamItem item) { items.push(std::move(item)); }
};

AIChatSSEStream::AIChatSSEStream(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

AIChatSSEStream::~AIChatSSEStream()
{
    m_state->askerCancellation = {};
    m_state->reading.cancel();
}

QCoro::Task<std::optional<AIChatSSEChunk>> AIChatSSEStream::next()
{
    const std::shared_ptr<State> state = m_state;
    if (state->ended) {
        co_return std::nullopt;
    }
    StreamItem item = co_await state->items.receive({});
    if (item.chunk) {
        co_return item.chunk;
    }
    state->ended = true;
    if (item.failure) {
        std::rethrow_exception(item.failure);
    }
    co_return std::nullopt;
}

AIChatServiceImpl::AIChatServiceImpl(std::shared_ptr<APIClientProtocol> apiClient, std::shared_ptr<HTTPSession> session,
    std::chrono::milliseconds eventTimeout)
    : m_apiClient(std::move(apiClient))
    , m_session(std::move(session))
    , m_eventTimeout(eventTimeout)
{
    if (!m_session) {
        // Nothing waits for connectivity: an answer is wanted now or not at all.
        SessionConfiguration configuration;
        configuration.waitsForConnectivity = false;
        m_session = HTTPSession::create(configuration);
    }
}

AIChatServiceImpl::~AIChatServiceImpl() = default;

QCoro::Task<AIChatThreadResponse> AIChatServiceImpl::fetchThread(QString threadId)
{
    if (threadId.isEmpty()) {
        throw AIChatServiceError::invalidThreadId();
    }
    const auto client = m_apiClient;
    const QString path = u"/ai-chat-thread/"_s + pathSegment(threadId);
    co_return co_await client->request<AIChatThreadResponse>(path, HTTPMethod::get, std::nullopt, true);
}

QCoro::Task<AIChatThreadResponse> AIChatServiceImpl::createRecordingThread(QString recordingId)
{
    if (recordingId.isEmpty()) {
        throw AIChatServiceError::invalidThreadId();
    }
    const auto client = m_apiClient;
    const QJsonObject body = encodeRecordingAskThreadRequestBody(RecordingAskThreadRequest { recordingId });
    co_return co_await client->request<AIChatThreadResponse>(
        u"/ai-chat-thread/recording/ask"_s, HTTPMethod::post, body, true);
}

std::unique_ptr<AIChatSSEStream> AIChatServiceImpl::streamRequest(
    const QString &path, const QJsonObject &body, CancellationToken cancellation)
{
    auto state = std::make_shared<AIChatSSEStream::State>();
    state->askerCancellation = cancellation.onCancel([reading = state->reading]() mutable { reading.cancel(); });
    auto stream = std::unique_ptr<AIChatSSEStream>(new AIChatSSEStream(state));
    startDetached(readStream(m_apiClient, m_session, path, body, state, state->reading, m_eventTimeout));
    return stream;
}

QCoro::Task<void> AIChatServiceImpl::readStream(std::shared_ptr<APIClientProtocol> client,
    std::shared_ptr<HTTPSession> session, QString path, QJsonObject body,
    std::shared_ptr<AIChatSSEStream::State> stream, CancellationToken cancellation,
    std::chrono::milliseconds eventTimeout)
{
    std::exception_ptr failure;
    // The exchange ends with the asker's token, or when the next whole event is overdue.
    CancellationToken exchange;
    const CancellationRegistration forward = cancellation.onCancel([exchange]() mutable { exchange.cancel(); });
    bool eventOverdue = false;
    QTimer eventTimer;
    eventTimer.setSingleShot(true);
    QObject::connect(&eventTimer, &QTimer::timeout, &eventTimer, [&eventOverdue, exchange]() mutable {
        eventOverdue = true;
        exchange.cancel();
    });
    try {
        // The request waits for the sign-in token, which the keyring may be slow to give.
        PreparedRequest prepared = co_await client->streamRequest(path, HTTPMethod::post, body);
        eventTimer.start(eventTimeout);
        const std::unique_ptr<HTTPBodyStream> answer
            = session->openStream(prepared.request, std::move(prepared.method), std::move(prepared.body), exchange);
        const std::optional<int> status = co_await answer->statusCode();
        if (const std::exception_ptr refusal = refusalOf(status)) {
            // Only the status counts: the body is left unread, and letting go of the answer hangs up.
            failure = refusal;
        } else if (const std::exception_ptr stray = strayAnswerOf(answer->contentType())) {
            failure = stray;
        } else {
            EventStreamSplitter splitter(maximumBlockSize);
            AnswerChunkReader chunks;
            AnswerEnding ending;
            bool finished = false;
            while (!finished) {
                const QByteArray bytes = co_await answer->read();
                if (cancellation.isCancelled()) {
                    break;
                }
                if (bytes.isEmpty()) {
                    if (const auto last = splitter.finish()) {
                        auto chunk = chunks.chunkOf(*last);
                        ending.followLastBlock(*last, chunk);
                        if (chunk) {
                            stream->deliver(StreamItem { std::move(chunk), nullptr });
                        }
                    }
                    failure = ending.failure();
                    break;
                }
                const std::vector<EventStreamBlock> blocks = splitter.feed(bytes);
                if (!blocks.empty()) {
                    eventTimer.start(eventTimeout);
                }
                for (const EventStreamBlock &block : blocks) {
                    auto chunk = chunks.chunkOf(block);
                    if (!chunk) {
                        continue;
                    }
                    ending.follow(*chunk);
                    const bool isFinished = chunk->kind() == AIChatSSEChunk::Kind::finished;
                    const qint64 messageId = chunk->messageId();
                    stream->deliver(StreamItem { std::move(chunk), nullptr });
                    if (isFinished) {
                        std::printf("Ask AI answer finished: message %lld\n", static_cast<long long>(messageId));
                        std::fflush(stdout);
                        finished = true;
                        break;
                    }
                }
            }
        }
    } catch (const APIError &) {
        // The request could not be built: the reader gets the REST client's own error.
        failure = std::current_exception();
    } catch (const TransportError &error) {
        if (!cancellation.isCancelled()) {
            failure = eventOverdue
                ? timedOut()
                : std::make_exception_ptr(AIChatServiceError::streamingFailed(error.errorDescription()));
        }
    } catch (const EventStreamOverflow &error) {
        qCWarning(aiChatServiceLog) << "Ask AI answer broken: an event grew past" << error.maximumBlockSize()
                                    << "bytes";
        failure = std::make_exception_ptr(AIChatServiceError::streamingFailed(error.errorDescription()));
    } catch (const CancelledError &) {
        // Stopped before the answer's head arrived: the stream ends as any cancelled one, unless it
        // was the head that was overdue.
        if (eventOverdue && !cancellation.isCancelled()) {
            failure = timedOut();
        }
    } catch (const Error &) {
        // The request was not sent for want of the sign-in token: the reader gets the token store's error.
        failure = std::current_exception();
    }
    stream->deliver(StreamItem { std::nullopt, failure });
}

std::optional<AIChatSSEChunk> AIChatServiceImpl::parseStreamLine(const QString &block)
{
    const QByteArray text = block.toUtf8();
    return chunkOfLines(text.split('\n'));
}

QJsonObject encodeCreateRealtimeThreadRequestBody(const CreateRealtimeThreadRequest &request)
{
    return request.toJSON();
}

QJsonObject encodeRealtimeMessageRequestBody(const RealtimeMessageRequest &request)
{
    return request.toJSON();
}

QJsonObject encodeRecordingAskThreadRequestBody(const RecordingAskThreadRequest &request)
{
    return request.toJSON();
}

bool isServerThreadId(const QString &threadId)
{
    if (!threadId.contains(u'-')) {
        return true;
    }
    static const QRegularExpression decimal(u"^[+-]?[0-9]+$"_s);
    if (!decimal.match(threadId).hasMatch()) {
        return false;
    }
    bool inRange = false;
    (void)threadId.toLongLong(&inRange);
    return inRange;
}

} // namespace kestrelune
