/*
 * Runs a scripted HTTP/1.1 server on loopback, driven by socket signals and timers. Each accepted
 * socket gets an HttpConnection, whose state machine turns arriving bytes into a RecordedRequest,
 * picks the route when the headers end and hands the finished request to the service to record.
 * Requests then queue on the connection, and one answer at a time is fetched from its route, held
 * by its gate or delay, and written in the framing its Delivery asks for. The m_answering flag
 * keeps later requests waiting until finishAnswer runs, which for event streams and generated
 * bodies can be long after the headers went out.
 */
#include "FakeHttpService.h"

#include "TestSupportError.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QTcpSocket>
#include <QTimer>

#include <deque>
#include <exception>
#include <limits>
#include <utility>

using namespace Qt::StringLiterals;

namespace kestrelune::test {
namespace {

// Longer request or header lines are refused rather than buffered without end.
constexpr qsizetype maxLineLength = 64 * 1024;
// A generated body is written on only while less than this waits in the socket, so it goes out at
// the pace the client reads it.
constexpr qint64 generatedWriteAhead = 256 * 1024;

// Interim (1xx), 204 and 304 answers end at their headers, so deliver writes neither a body nor a
// computed Content-Length for them.
bool statusAllowsBody(int status)
{
    return status >= 200 && status != 204 && status != 304;
}

// Whether a comma-separated header value such as "keep-alive, close" lists the token.
bool listsToken(const QByteArray &headerValue, QByteArrayView token)
{
    // "keep-alive, close" splits into "keep-alive" and " close"; without the trim the second item
    // would not match "close".
    const QList<QByteArray> items = headerValue.split(',');
    for (const QByteArray &item : items) {
        if (QByteArrayView(item.trimmed()).compare(token, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// Ends with the line break of the status line alone; the caller adds the headers and the blank
// line that closes them.
QByteArray statusLine(int status)
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + httpReasonPhrase(status) + "\r\n";
}

// The size is in hexadecimal and leaves out the framing: 26 bytes give "1a", a line break, the
// bytes and another line break. Empty input would give the frame that ends a body, so callers
// filter it out first.
QByteArray chunkFrame(const QByteArray &bytes)
{
    return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
}

} // namespace

// One accepted TCP connection: parses requests as bytes arrive and answers them strictly in order.
class HttpConnection : public QObject {
public:
    HttpConnection(FakeHttpService *service, QTcpSocket *socket, int id);

    [[nodiscard]] bool isOpen() const { return m_socket->state() == QAbstractSocket::ConnectedState; }
    bool writeStreamBytes(const ServerSentEventStream *stream, const QByteArray &bytes);
    void endStream(const ServerSentEventStream *stream);
    void abortConnection() { m_socket->abort(); }

private:
    // A chunked body cycles through ChunkSize, ChunkData and ChunkDataEnd until a chunk of size 0
    // leads to Trailers. In Stopped, input is read from the socket and thrown away.
    enum class State { RequestLine, Headers, Body, ChunkSize, ChunkData, ChunkDataEnd, Trailers, Stopped };

    struct PendingAnswer {
        // Absent for a malformed request, answered with 400 in its turn.
        std::optional<RecordedRequest> request;
        // Points into the service's route list. The routes are allocated one by one, so adding
        // more while this request waits does not move them.
        const Route *route = nullptr;
        bool closeAfter = false;
    };

    void readAvailable();
    bool parseStep();
    std::optional<QByteArray> takeLine();
    bool startRequest(const QByteArray &line);
    bool addHeader(const QByteArray &line);
    bool finishHeaders();
    bool consumeBody(State nextState);
    bool parseChunkSize(const QByteArray &line);
    bool reject();
    void finishRequest();
    void answerNext();
    void deliverAfterDelay(const HttpResponse &response, const RecordedRequest &request, bool closeAfter);
    void deliver(const HttpResponse &response, const RecordedRequest &request, bool closeAfter);
    void finishAnswer(bool closeAfter);
    void writeGenerated();
    void disconnected();

    FakeHttpService *m_service;
    QTcpSocket *m_socket;
    int m_id;
    // Parsing only moves m_position forward; the consumed front of m_buffer is cut off once, at
    // the end of readAvailable.
    QByteArray m_buffer;
    qsizetype m_position = 0;
    State m_state = State::RequestLine;

    RecordedRequest m_request;
    const Route *m_route = nullptr;
    bool m_closeAfter = false;
    // Bytes still to come of the body, or of the current chunk when the body is chunked.
    qint64 m_remaining = 0;
    qint64 m_storedBodyLimit = std::numeric_limits<qint64>::max();
    // While a paced body is read: how much per turn, and the wait before the next turn.
    std::optional<std::pair<qint64, std::chrono::milliseconds>> m_bodyPace;
    QTimer m_paceTimer;
    // Fed piece by piece as the body arrives, so the digest covers bodies that are not stored too.
    QCryptographicHash m_hash { QCryptographicHash::Sha256 };

    std::deque<PendingAnswer> m_pending;
    // True from the moment a response is chosen until finishAnswer, including the time spent
    // behind a gate, a delay or an open stream.
    bool m_answering = false;
    QPointer<ServerSentEventStream> m_stream;
    bool m_streamClosesConnection = false;

    // Set only while a generated body is under way; an empty function turns writeGenerated into a
    // no-op.
    std::function<QByteArray(qint64)> m_nextChunk;
    qint64 m_generatedBytes = 0;
    bool m_generatedClosesConnection = false;
};

// The service owns the connection and the connection owns the socket. bytesWritten fires for all
// output, not just generated bodies, and writeGenerated tells the cases apart by m_nextChunk.
HttpConnection::HttpConnection(FakeHttpService *service, QTcpSocket *socket, int id)
    : QObject(service)
    , m_service(service)
    , m_socket(socket)
    , m_id(id)
{
    m_socket->setParent(this);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::readAvailable);
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpConnection::disconnected);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &HttpConnection::writeGenerated);
    m_paceTimer.setSingleShot(true);
    connect(&m_paceTimer, &QTimer::timeout, this, &HttpConnection::readAvailable);
}

// Runs on new data and on each tick of the pace timer: takes in bytes, parses as far as they
// reach, then starts an answer if none is in progress. One read may complete several pipelined
// requests.
void HttpConnection::readAvailable()
{
    // Once the connection is being closed nothing more is parsed; keeping what still arrives would
    // only pile up a rejected upload in memory.
    if (m_state == State::Stopped) {
        m_socket->readAll();
        return;
    }
    if (m_bodyPace) {
        // The socket holds no more than one turn's worth, so the rest waits in the client.
        if (m_paceTimer.isActive()) {
            return;
        }
        // With a pace of 1000 bytes per 100 ms, each turn takes at most 1000 bytes, and readyRead
        // signals before the next tick are ignored. The timer restarts even if nothing was read,
        // so it polls until the body ends. Its last tick comes after the pace is cleared and picks
        // up whatever the socket still holds.
        m_buffer.append(m_socket->read(m_bodyPace->first));
        m_paceTimer.start(m_bodyPace->second);
    } else if (m_buffer.isEmpty()) {
        // Taking the socket's buffer whole when ours is drained, and trimming ours once per read rather
        // than once per request, keeps large bodies linear in their size.
        m_buffer = m_socket->readAll();
    } else {
        m_buffer.append(m_socket->readAll());
    }
    while (m_state != State::Stopped && parseStep()) { }
    m_buffer.remove(0, m_position);
    m_position = 0;
    answerNext();
}

// Advances the state machine by one step. True means there may be more to parse in the buffer;
// false means the step needs more bytes or the request was rejected, and either ends the loop in
// readAvailable.
bool HttpConnection::parseStep()
{
    switch (m_state) {
    case State::RequestLine: {
        const auto line = takeLine();
        if (!line) {
            return false;
        }
        // A stray line break between requests is tolerated, as RFC 9112 allows.
        return line->isEmpty() ? true : startRequest(*line);
    }
    case State::Headers: {
        const auto line = takeLine();
        if (!line) {
            return false;
        }
        return line->isEmpty() ? finishHeaders() : addHeader(*line);
    }
    case State::Body:
        // RequestLine as the following state tells consumeBody that the end of these bytes is the
        // end of the request.
        return consumeBody(State::RequestLine);
    case State::ChunkSize: {
        const auto line = takeLine();
        return line && parseChunkSize(*line);
    }
    case State::ChunkData:
        return consumeBody(State::ChunkDataEnd);
    // The line break after a chunk's data is not counted in its size. Anything before that line
    // break means the announced size was wrong.
    case State::ChunkDataEnd: {
        const auto line = takeLine();
        if (!line) {
            return false;
        }
        if (!line->isEmpty()) {
            return reject();
        }
        m_state = State::ChunkSize;
        return true;
    }
    // Trailer fields are read and dropped; they do not join the recorded headers. The blank line
    // after them completes the request.
    case State::Trailers: {
        const auto line = takeLine();
        if (!line) {
            return false;
        }
        if (line->isEmpty()) {
            finishRequest();
        }
        return true;
    }
    case State::Stopped:
        return false;
    }
    return false;
}

// Returns the next line without its ending, accepting a bare line feed as well as CR LF. Without a
// full line it leaves m_position alone, so the same line is tried again when more bytes are in. It
// also returns nothing after rejecting an overlong line, which the caller handles the same way.
std::optional<QByteArray> HttpConnection::takeLine()
{
    const qsizetype end = m_buffer.indexOf('\n', m_position);
    if (end < 0) {
        if (m_buffer.size() - m_position > maxLineLength) {
            reject();
        }
        return std::nullopt;
    }
    QByteArray line = m_buffer.mid(m_position, end - m_position);
    m_position = end + 1;
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    return line;
}

bool HttpConnection::startRequest(const QByteArray &line)
{
    // Splitting at each single space makes the check strict: a doubled space yields an empty
    // fourth part and the line is refused.
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty() || !parts[2].startsWith("HTTP/1.")) {
        return reject();
    }
    // A fresh record matters on a reused connection: the body size counts from 0 again and
    // bodyStored is true again.
    m_request = RecordedRequest();
    m_request.connectionId = m_id;
    m_request.method = parts[0];
    m_request.target = parts[1];
    // "/a%20b?x=1" gives rawPath "/a%20b", path "/a b" and rawQuery "x=1". Routes are matched
    // against rawPath, not against the decoded form.
    const qsizetype queryStart = m_request.target.indexOf('?');
    m_request.rawPath = queryStart < 0 ? m_request.target : m_request.target.left(queryStart);
    m_request.rawQuery = queryStart < 0 ? QByteArray() : m_request.target.mid(queryStart + 1);
    m_request.path = QUrl::fromPercentEncoding(m_request.rawPath);
    m_request.query = QUrlQuery(QString::fromUtf8(m_request.rawQuery));
    m_state = State::Headers;
    return true;
}

bool HttpConnection::addHeader(const QByteArray &line)
{
    const qsizetype colon = line.indexOf(':');
    // Folded continuation lines and whitespace inside names are obsolete forms that servers must refuse.
    if (colon <= 0 || line.front() == ' ' || line.front() == '\t') {
        return reject();
    }
    const QByteArray name = line.left(colon);
    if (name.contains(' ') || name.contains('\t')) {
        return reject();
    }
    m_request.headers.append(name, line.mid(colon + 1).trimmed());
    return true;
}

// The route is looked up before the body arrives because it decides how much of the body is kept
// and how fast it is read. A route added after this point does not take over the request.
bool HttpConnection::finishHeaders()
{
    m_route = m_service->findRoute(m_request.method, m_request.rawPath);
    m_storedBodyLimit
        = m_route && m_route->m_storedBodyLimit ? *m_route->m_storedBodyLimit : std::numeric_limits<qint64>::max();
    m_closeAfter = listsToken(m_request.headers.value("Connection"), "close");
    m_hash.reset();
    if (m_route && m_route->m_bodyPace) {
        m_bodyPace = m_route->m_bodyPace;
        // Capping the socket's own buffer is what makes the client feel the pace: once it is full,
        // Qt stops reading and TCP flow control holds the sender back. finishRequest lifts the
        // cap, for requests without a body too.
        m_socket->setReadBufferSize(m_bodyPace->first);
    }

    bool chunked = false;
    qint64 contentLength = 0;
    const QByteArray transferEncoding = m_request.headers.value("Transfer-Encoding");
    // Transfer-Encoding takes precedence, and Content-Length is then not looked at. The last
    // coding has to be chunked, since nothing else marks the body's end: "gzip, chunked" passes,
    // "chunked, gzip" is refused. Only the chunk framing is removed, so the recorded body stays
    // compressed.
    if (!transferEncoding.isNull()) {
        const QList<QByteArray> codings = transferEncoding.split(',');
        if (QByteArrayView(codings.last().trimmed()).compare("chunked", Qt::CaseInsensitive) != 0) {
            return reject();
        }
        chunked = true;
    } else {
        // Repeated lengths must agree as text: "5" twice is accepted, "5" with "05" is refused.
        // With no such header contentLength stays 0, meaning no body.
        const QList<QByteArray> lengths = m_request.headers.values("Content-Length");
        for (const QByteArray &length : lengths) {
            bool ok = false;
            const qint64 value = length.toLongLong(&ok);
            if (!ok || value < 0 || (length != lengths.first())) {
                return reject();
            }
            contentLength = value;
        }
    }

    const bool expectsBody = chunked || contentLength > 0;
    // Answering "100 Continue" while an earlier answer is still being written would corrupt it; the
    // client then sends its body after its own short wait.
    if (expectsBody && listsToken(m_request.headers.value("Expect"), "100-continue") && !m_answering
        && m_pending.empty()) {
        m_socket->write(statusLine(100) + "\r\n");
    }

    if (chunked) {
        m_state = State::ChunkSize;
    } else if (contentLength > 0) {
        // Reserving no more than the stored limit keeps a huge announced upload from claiming
        // memory: a limit of 1000 and a length of 5000 reserve 1000 bytes.
        m_request.body.reserve(std::min(contentLength, m_storedBodyLimit));
        m_remaining = contentLength;
        m_state = State::Body;
    } else {
        finishRequest();
    }
    return true;
}

// Takes as much of the body or chunk as has arrived and leaves bytes beyond it, such as the next
// pipelined request, in the buffer. Hash and size cover all of it, stored or not.
bool HttpConnection::consumeBody(State nextState)
{
    const qsizetype available = m_buffer.size() - m_position;
    if (available == 0) {
        return false;
    }
    const qsizetype count = static_cast<qsizetype>(std::min<qint64>(m_remaining, available));
    const QByteArrayView piece(m_buffer.constData() + m_position, count);
    m_hash.addData(piece);
    const qint64 size = m_request.bodySize + count;
    if (m_request.bodyStored) {
        // With a limit of 10 and pieces of 6 bytes, the first is stored; the second would make 12,
        // so the stored 6 are dropped and from then on bytes are only hashed and counted.
        if (size <= m_storedBodyLimit) {
            m_request.body.append(piece);
        } else {
            m_request.bodyStored = false;
            m_request.body = QByteArray();
        }
    }
    m_request.bodySize = size;
    m_position += count;
    m_remaining -= count;
    if (m_remaining == 0) {
        if (nextState == State::RequestLine) {
            finishRequest();
        } else {
            m_state = nextState;
        }
    }
    return true;
}

bool HttpConnection::parseChunkSize(const QByteArray &line)
{
    // "1A;name=value" is cut to "1A", which is 26 bytes; chunk extensions are ignored. Fifteen
    // hexadecimal digits at most keep the value below 2^60, within qint64.
    const qsizetype extension = line.indexOf(';');
    const QByteArray digits = (extension < 0 ? line : line.left(extension)).trimmed();
    bool ok = false;
    const qint64 size = digits.toLongLong(&ok, 16);
    if (!ok || size < 0 || digits.size() > 15) {
        return reject();
    }
    if (size == 0) {
        m_state = State::Trailers;
    } else {
        m_remaining = size;
        m_state = State::ChunkData;
    }
    return true;
}

// Queues the 400 instead of writing it, so answers owed to earlier requests go out first. Returns
// false so that callers can pass it straight on to end the parsing loop.
bool HttpConnection::reject()
{
    m_state = State::Stopped;
    m_pending.push_back(PendingAnswer { std::nullopt, nullptr, true });
    return false;
}

// Completes the request in a fixed order: the digest has to be in place before the record is
// copied into the service's list, and record sets the arrival time before the request moves into
// the queue.
void HttpConnection::finishRequest()
{
    if (m_bodyPace) {
        m_bodyPace.reset();
        // A size of 0 means no limit to Qt, so the next request is read at full speed.
        m_socket->setReadBufferSize(0);
    }
    m_request.bodySha256 = m_hash.result();
    // The answer works from its own copy: a responder may record further requests, which can move the
    // list's storage, and a service that keeps no requests has no list to look in.
    m_service->record(m_request);
    RecordedRequest request = std::exchange(m_request, RecordedRequest());
    m_pending.push_back(
        PendingAnswer { std::move(request), m_route, m_closeAfter || m_service->m_closesAfterEachAnswer });
    m_state = State::RequestLine;
}

// Starts the oldest waiting answer unless one is in progress. The responder is called here, when
// the request's turn comes, not when it arrives; what it returns can therefore depend on the
// answers before it.
void HttpConnection::answerNext()
{
    while (!m_answering && !m_pending.empty() && isOpen()) {
        // Copied out before the pop, because delivering may clear m_pending or start the next
        // answer while this request is still in use.
        const PendingAnswer next = m_pending.front();
        m_pending.pop_front();
        if (!next.request) {
            m_socket->write(statusLine(400) + "Content-Length: 0\r\nConnection: close\r\n\r\n");
            // disconnectFromHost sends what is still buffered before it closes, so the 400 reaches
            // the client.
            m_socket->disconnectFromHost();
            return;
        }
        const RecordedRequest &request = *next.request;
        const HttpResponse response = next.route ? next.route->answer(request) : HttpResponse::of(404);
        m_answering = true;
        // The gate emits opened once, hence the single-shot connection. The lambda's copy of the
        // response shares ownership of the gate, and naming this as context drops the callback if
        // the connection is deleted first.
        if (response.gate && !response.gate->isOpen()) {
            connect(
                response.gate.get(), &AnswerGate::opened, this,
                [this, response, request, closeAfter = next.closeAfter] {
                    deliverAfterDelay(response, request, closeAfter);
                },
                Qt::SingleShotConnection);
        } else {
            deliverAfterDelay(response, request, next.closeAfter);
        }
    }
}

// With no delay the answer is written within this call, so finishAnswer may already have run when
// it returns.
void HttpConnection::deliverAfterDelay(const HttpResponse &response, const RecordedRequest &request, bool closeAfter)
{
    if (response.delay.count() > 0) {
        QTimer::singleShot(
            response.delay, this, [this, response, request, closeAfter] { deliver(response, request, closeAfter); });
    } else {
        deliver(response, request, closeAfter);
    }
}

// Writes the head and then the body as the delivery kind asks. The client may have left during a
// gate or delay, so the socket is checked again first. The two drop deliveries return without
// finishAnswer: m_answering stays set and requests queued behind them get no answer.
void HttpConnection::deliver(const HttpResponse &response, const RecordedRequest &request, bool closeAfter)
{
    if (!isOpen()) {
        return;
    }
    using Delivery = HttpResponse::Delivery;
    if (response.delivery == Delivery::DropWithoutAnswer) {
        m_state = State::Stopped;
        m_socket->disconnectFromHost();
        return;
    }
    if (response.delivery == Delivery::DropAfterPartialHeaders) {
        m_state = State::Stopped;
        // The text stops inside a header field, with no line end, so the client is left with an
        // incomplete head when the connection closes.
        m_socket->write(statusLine(response.status) + "Content-Type: appl");
        m_socket->disconnectFromHost();
        return;
    }

    // Either side can ask for the close: the request or service through closeAfter, or the
    // scripted response through its own Connection header.
    const bool closes = closeAfter || listsToken(response.headers.value("Connection"), "close");
    // A HEAD request still gets the headers, including the length the body would have, but no body
    // bytes.
    const bool sendsBody = statusAllowsBody(response.status) && request.method != "HEAD";
    QByteArray head = statusLine(response.status);
    for (const auto &[name, value] : response.headers.entries()) {
        head += name + ": " + value + "\r\n";
    }
    switch (response.delivery) {
    case Delivery::Complete:
        // A Content-Length set by the script is kept as it is, even where it differs from the
        // body's size.
        if (statusAllowsBody(response.status) && !response.headers.contains("Content-Length")) {
            head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        }
        break;
    case Delivery::Chunked:
    case Delivery::Generated:
        head += "Transfer-Encoding: chunked\r\n";
        break;
    case Delivery::EventStream:
        if (!response.headers.contains("Content-Type")) {
            head += "Content-Type: text/event-stream\r\n";
        }
        head += "Cache-Control: no-cache\r\nTransfer-Encoding: chunked\r\n";
        break;
    case Delivery::UntilClose:
    case Delivery::DropWithoutAnswer:
    case Delivery::DropAfterPartialHeaders:
        break;
    }
    const bool untilClose = response.delivery == Delivery::UntilClose;
    if ((closeAfter || untilClose) && !response.headers.contains("Connection")) {
        head += "Connection: close\r\n";
    }
    head += "\r\n";
    m_socket->write(head);

    switch (response.delivery) {
    case Delivery::Complete:
    case Delivery::UntilClose:
        if (sendsBody) {
            m_socket->write(response.body);
        }
        finishAnswer(closes || untilClose);
        break;
    case Delivery::Chunked:
        if (sendsBody) {
            for (const QByteArray &chunk : response.chunks) {
                // An empty chunk would read as the end of the body.
                if (!chunk.isEmpty()) {
                    m_socket->write(chunkFrame(chunk));
                }
            }
            // The zero-size chunk with an empty trailer section ends the body and lets the
            // connection be reused.
            m_socket->write("0\r\n\r\n");
        }
        finishAnswer(closes);
        break;
    // finishAnswer is not called here. The answer stays in progress until endStream or a
    // disconnect, and later requests on this connection wait that long.
    case Delivery::EventStream:
        m_streamClosesConnection = closes;
        // The stream must be current before anyone can write to it or end it.
        m_stream = m_service->createEventStream(request, this);
        m_service->announceEventStream(m_stream, response.onStreamOpened);
        break;
    case Delivery::Generated:
        if (!sendsBody) {
            finishAnswer(closes);
            break;
        }
        m_nextChunk = response.nextChunk;
        m_generatedBytes = 0;
        m_generatedClosesConnection = closes;
        // Writes the first chunks right away; after that, bytesWritten calls writeGenerated again
        // as the socket drains.
        writeGenerated();
        break;
    case Delivery::DropWithoutAnswer:
    case Delivery::DropAfterPartialHeaders:
        break;
    }
}

// On a close, requests already queued are dropped unanswered, though the service has recorded
// them. Otherwise the next answer starts at once, from inside this call.
void HttpConnection::finishAnswer(bool closeAfter)
{
    m_answering = false;
    if (closeAfter) {
        m_state = State::Stopped;
        m_pending.clear();
        m_socket->disconnectFromHost();
        return;
    }
    answerNext();
}

// Tops up the socket until generatedWriteAhead bytes wait in it: with 64 KiB chunks and nothing
// sent yet, it stops after four. The generator is told the body bytes so far without framing, so
// chunks of 100 and 50 bytes lead to calls with 0, 100 and 150.
void HttpConnection::writeGenerated()
{
    while (m_nextChunk && isOpen() && m_socket->bytesToWrite() < generatedWriteAhead) {
        const QByteArray chunk = m_nextChunk(m_generatedBytes);
        if (chunk.isEmpty()) {
            // Cleared before finishAnswer, which may start another generated answer that sets
            // m_nextChunk anew; clearing it afterwards would cut that one off.
            m_nextChunk = nullptr;
            m_socket->write("0\r\n\r\n");
            finishAnswer(m_generatedClosesConnection);
            return;
        }
        m_generatedBytes += chunk.size();
        m_socket->write(chunkFrame(chunk));
    }
}

// The comparison with m_stream keeps a stream that has ended from writing into a later answer on
// the same connection. Empty bytes count as success but are not written, as their frame would end
// the body.
bool HttpConnection::writeStreamBytes(const ServerSentEventStream *stream, const QByteArray &bytes)
{
    if (m_stream != stream || !isOpen()) {
        return false;
    }
    if (!bytes.isEmpty()) {
        m_socket->write(chunkFrame(bytes));
    }
    return true;
}

void HttpConnection::endStream(const ServerSentEventStream *stream)
{
    if (m_stream != stream || !isOpen()) {
        return;
    }
    m_socket->write("0\r\n\r\n");
    m_stream->markClosed();
    m_stream = nullptr;
    // Comes last because it can start the next answer, which may itself be an event stream and
    // take over m_stream.
    finishAnswer(m_streamClosesConnection);
}

// Ends all that was in progress on this socket: queued requests, the generator and the open
// stream. The stream object itself stays, as it belongs to the service.
void HttpConnection::disconnected()
{
    m_state = State::Stopped;
    m_pending.clear();
    m_nextChunk = nullptr;
    if (m_stream) {
        m_stream->markClosed();
        m_stream = nullptr;
    }
    m_service->connectionClosed(m_id);
    // Deferred because this slot can run from within a call on this very object, such as
    // abortConnection.
    deleteLater();
}

ServerSentEventStream::ServerSentEventStream(RecordedRequest request, HttpConnection *connection, QObject *parent)
    : QObject(parent)
    , m_request(std::move(request))
    , m_connection(connection)
{
}

bool ServerSentEventStream::isOpen() const
{
    return m_open && m_connection && m_connection->isOpen();
}

// Data "a", line break, "b" becomes two data lines followed by the blank line that makes the
// client dispatch the event. Empty data still sends one empty data line, and an empty event name
// leaves the event line out.
bool ServerSentEventStream::send(const QByteArray &event, const QByteArray &data)
{
    QByteArray frame;
    if (!event.isEmpty()) {
        frame += "event: " + event + '\n';
    }
    const QList<QByteArray> lines = data.split('\n');
    for (const QByteArray &line : lines) {
        frame += "data: " + line + '\n';
    }
    frame += '\n';
    return sendRaw(frame);
}

// Each call goes out as one HTTP chunk, so a frame split over two calls reaches the client as two
// chunks.
bool ServerSentEventStream::sendRaw(const QByteArray &bytes)
{
    return m_open && m_connection && m_connection->writeStreamBytes(this, bytes);
}

// endStream marks the stream closed only while it is current and the socket is connected; the call
// after it covers the other cases. Ending twice has no further effect.
void ServerSentEventStream::end()
{
    if (m_open && m_connection) {
        m_connection->endStream(this);
    }
    markClosed();
}

// No final chunk is written, so the client sees a body that breaks off rather than one that ends.
void ServerSentEventStream::abort()
{
    if (m_open && m_connection) {
        m_connection->abortConnection();
    }
    markClosed();
}

// The flag falls before the signal, so a slot that calls end or abort finds the stream closed
// already, and closed is emitted once at most.
void ServerSentEventStream::markClosed()
{
    if (m_open) {
        m_open = false;
        Q_EMIT closed();
    }
}

HttpResponse HttpResponse::of(int status, QByteArray body, QByteArray contentType)
{
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    if (!contentType.isEmpty()) {
        response.headers.append("Content-Type", std::move(contentType));
    }
    return response;
}

HttpResponse HttpResponse::json(const QJsonValue &value, int status)
{
    return of(status, toJsonBytes(value), "application/json");
}

HttpResponse HttpResponse::chunked(QList<QByteArray> chunks, QByteArray contentType)
{
    HttpResponse response = of(200, {}, std::move(contentType));
    response.chunks = std::move(chunks);
    response.delivery = Delivery::Chunked;
    return response;
}

HttpResponse HttpResponse::eventStream(std::function<void(ServerSentEventStream *)> onOpened)
{
    HttpResponse response;
    response.delivery = Delivery::EventStream;
    response.onStreamOpened = std::move(onOpened);
    return response;
}

HttpResponse HttpResponse::generated(std::function<QByteArray(qint64 written)> nextChunk, QByteArray contentType)
{
    HttpResponse response = of(200, {}, std::move(contentType));
    response.nextChunk = std::move(nextChunk);
    response.delivery = Delivery::Generated;
    return response;
}

HttpResponse HttpResponse::dripping(
    QByteArray opening, QByteArray drip, std::chrono::milliseconds interval, QByteArray contentType)
{
    // Built on an event stream, whose sendRaw does not add event framing. The Content-Type set at
    // the end takes the place of the text/event-stream that deliver would add.
    return eventStream([opening, drip, interval](ServerSentEventStream *stream) {
        stream->sendRaw(opening);
        auto *timer = new QTimer(stream);
        // For a drip of "abc" the index runs 0, 1, 2, 0, and each byte is a chunk of its own. The
        // drip needs at least one byte, since the index wraps by its size. The timer belongs to
        // the stream and stops at the first failed write.
        QObject::connect(timer, &QTimer::timeout, stream, [stream, timer, drip, next = qsizetype(0)]() mutable {
            if (!stream->sendRaw(drip.sliced(next, 1))) {
                timer->stop();
            }
            next = (next + 1) % drip.size();
        });
        timer->start(interval);
    }).withHeader("Content-Type", contentType);
}

HttpResponse HttpResponse::untilClose(int status, QByteArray body, QByteArray contentType)
{
    HttpResponse response = of(status, std::move(body), std::move(contentType));
    response.delivery = Delivery::UntilClose;
    return response;
}

HttpResponse HttpResponse::dropConnection()
{
    HttpResponse response;
    response.delivery = Delivery::DropWithoutAnswer;
    return response;
}

HttpResponse HttpResponse::dropAfterPartialHeaders()
{
    HttpResponse response;
    response.delivery = Delivery::DropAfterPartialHeaders;
    return response;
}

// Like the other functions that adjust a response, it changes a copy, so one base response can
// serve several variants.
HttpResponse HttpResponse::withHeader(QByteArray name, QByteArray value) const
{
    HttpResponse response = *this;
    response.headers.append(std::move(name), std::move(value));
    return response;
}

HttpResponse HttpResponse::withDelay(std::chrono::milliseconds delay) const
{
    HttpResponse response = *this;
    response.delay = delay;
    return response;
}

HttpResponse HttpResponse::heldBy(std::shared_ptr<AnswerGate> gate) const
{
    HttpResponse response = *this;
    response.gate = std::move(gate);
    return response;
}

// The flag is set before the signal, because releasing one answer may start the next on that
// connection; if it is held by the same gate, it has to find the gate open.
void AnswerGate::open()
{
    if (m_open) {
        return;
    }
    m_open = true;
    Q_EMIT opened();
}

QByteArray httpReasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 413:
        return "Content Too Large";
    case 416:
        return "Range Not Satisfiable";
    case 422:
        return "Unprocessable Content";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        // Keeps the status line complete for codes not listed above; clients go by the number.
        return "Status";
    }
}

// Wraps the value in an array, which QJsonDocument does accept, and cuts off the two brackets:
// null becomes [null] and then null again.
QByteArray toJsonBytes(const QJsonValue &value)
{
    const QByteArray wrapped = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

Route::Route(QByteArray method, const QString &path, PathMatch match)
    : m_method(std::move(method))
    , m_path(path)
    , m_match(match)
    , m_responder([](const RecordedRequest &) { return HttpResponse::of(200); })
{
    if (match == PathMatch::Pattern) {
        // Anchoring makes the expression cover the whole path: "/a/[0-9]+" matches "/a/12" but not
        // "/a/12/b".
        m_pattern.setPattern(QRegularExpression::anchoredPattern(path));
    }
}

Route &Route::respond(HttpResponse response)
{
    m_responder = [response = std::move(response)](const RecordedRequest &) { return response; };
    return *this;
}

Route &Route::respondWith(Responder responder)
{
    m_responder = std::move(responder);
    return *this;
}

Route &Route::respondInSequence(QList<HttpResponse> responses)
{
    // The responder clamps its index to the last element, so an empty list would leave it none to
    // return.
    if (responses.isEmpty()) {
        throw TestSupportError(u"A response sequence needs at least one response."_s);
    }
    // The counter lives in the stored lambda and so is shared by all connections using this route.
    // Responses 500 and 200 answer successive calls with 500, 200, 200 and so on.
    m_responder = [responses = std::move(responses), next = qsizetype(0)](const RecordedRequest &) mutable {
        const HttpResponse &response = responses.at(std::min(next, responses.size() - 1));
        ++next;
        return response;
    };
    return *this;
}

// A body of exactly this size is still stored. Without a call to this function there is no limit.
Route &Route::storeBodiesUpTo(qint64 bytes)
{
    m_storedBodyLimit = bytes;
    return *this;
}

// The byte count has to be above 0, since each turn reads at most that many and 0 would never
// finish a body.
Route &Route::readBodiesAt(qint64 bytes, std::chrono::milliseconds interval)
{
    m_bodyPace = std::pair(bytes, interval);
    return *this;
}

// Methods compare case-sensitively, and a "GET" route does not take HEAD requests. Prefix is plain
// text, not path segments: "/api" also matches "/apiary".
bool Route::matches(const QByteArray &method, const QByteArray &rawPath) const
{
    if (m_method != "*" && m_method != method) {
        return false;
    }
    const QString path = QString::fromLatin1(rawPath);
    switch (m_match) {
    case PathMatch::Exact:
        return path == m_path;
    case PathMatch::Prefix:
        return path.startsWith(m_path);
    case PathMatch::Pattern:
        return m_pattern.match(path).hasMatch();
    }
    return false;
}

// The exception's text becomes the body of the 500, so the cause shows on the client side as well
// as in the log.
HttpResponse Route::answer(const RecordedRequest &request) const
{
    // A throwing responder is a broken test script: answer 500 so the client side fails visibly
    // instead of the exception unwinding through the event loop.
    try {
        return m_responder(request);
    } catch (const std::exception &error) {
        qWarning("Fake HTTP route for %s failed: %s", request.rawPath.constData(), error.what());
        return HttpResponse::of(500, error.what(), "text/plain");
    }
}

FakeHttpService::FakeHttpService(QObject *parent, quint16 port)
    : QObject(parent)
{
    // Started before the server listens, so arrivedAt is valid from the first request on.
    m_clock.start();
    connect(&m_server, &QTcpServer::newConnection, this, &FakeHttpService::acceptConnections);
    if (!m_server.listen(QHostAddress::LocalHost, port)) {
        throw TestSupportError(u"The fake HTTP service cannot listen on loopback: "_s + m_server.errorString());
    }
}

FakeHttpService::~FakeHttpService() = default;

QUrl FakeHttpService::baseUrl() const
{
    QUrl url;
    url.setScheme(u"http"_s);
    url.setHost(u"127.0.0.1"_s);
    // Asks the server for its port rather than using the constructor's argument, which may have
    // been 0.
    url.setPort(m_server.serverPort());
    return url;
}

QUrl FakeHttpService::url(const QString &pathAndQuery) const
{
    // "/a?x=1" resolves to that path and query under the base URL; an absolute URL would replace
    // the base altogether.
    return baseUrl().resolved(QUrl(pathAndQuery));
}

Route &FakeHttpService::route(const QByteArray &method, const QString &path, PathMatch match)
{
    // Route's constructor is private and open to this class as a friend, which std::make_unique is
    // not. The returned reference stays valid as further routes are added, because the vector
    // holds pointers.
    m_routes.push_back(std::unique_ptr<Route>(new Route(method, path, match)));
    return *m_routes.back();
}

// Compares the still-encoded path without its query, and sees only requests that were kept.
QList<RecordedRequest> FakeHttpService::requestsTo(const QString &rawPath) const
{
    QList<RecordedRequest> matching;
    for (const RecordedRequest &request : m_requests) {
        if (QLatin1String(request.rawPath) == rawPath) {
            matching.append(request);
        }
    }
    return matching;
}

void FakeHttpService::acceptConnections()
{
    // One newConnection signal can stand for several waiting sockets, so the loop takes them all.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        m_openConnections.insert(m_nextConnectionId);
        new HttpConnection(this, socket, m_nextConnectionId++);
    }
}

// Searches from the newest route back. A null result means a 404 later in answerNext, and no body
// limit or pace in finishHeaders.
const Route *FakeHttpService::findRoute(const QByteArray &method, const QByteArray &rawPath) const
{
    for (auto route = m_routes.rbegin(); route != m_routes.rend(); ++route) {
        if ((*route)->matches(method, rawPath)) {
            return route->get();
        }
    }
    return nullptr;
}

// Stamps the caller's object, so the responder sees the arrival time even when requests are not
// kept. In that case requestReceived is not emitted either, as there is no list entry for its
// index to name.
void FakeHttpService::record(RecordedRequest &request)
{
    request.arrivedAt = std::chrono::milliseconds(m_clock.elapsed());
    if (!m_keepsRequests) {
        return;
    }
    m_requests.append(request);
    Q_EMIT requestReceived(static_cast<int>(m_requests.size() - 1));
}

// Parented to the service and listed there, so the stream remains available after its connection
// is deleted.
ServerSentEventStream *FakeHttpService::createEventStream(const RecordedRequest &request, HttpConnection *connection)
{
    auto *stream = new ServerSentEventStream(request, connection, this);
    m_eventStreams.append(stream);
    return stream;
}

// The response's own callback runs before the signal and may already have ended the stream; the
// pointer remains valid for the signal because the service owns the object.
void FakeHttpService::announceEventStream(
    ServerSentEventStream *stream, const std::function<void(ServerSentEventStream *)> &onOpened)
{
    if (onOpened) {
        onOpened(stream);
    }
    Q_EMIT eventStreamOpened(stream);
}

void FakeHttpService::connectionClosed(int connectionId)
{
    m_openConnections.remove(connectionId);
}

} // namespace kestrelune::test
