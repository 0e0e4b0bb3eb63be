/*
 * Exercises the Ask AI chat service over real HTTP against a fake service on the loopback. A
 * streaming request is handed to a StreamReader, which collects the chunks, the end and any
 * failure, while the test plays the server through a ServerSentEventStream or a canned response.
 * The cases cover parsing, time-outs, cut-off and oversized answers, cancelling, and the plain
 * thread requests. Sending and reading both depend on the event loop, so results are awaited with
 * the QTRY macros before they are compared.
 */
#include "askai/service/AIChatServiceImpl.h"
#include "askai/service/AIChatServiceError.h"
#include "foundation/APIError.h"
#include "foundation/TransportError.h"
#include "support/AskAITestSupport.h"
#include "support/FloodingAnswer.h"
#include "support/HttpServiceThread.h"
#include "support/MainThreadWatch.h"
#include "support/StdoutCapture.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTest>
#include <QTimer>

#include <array>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

using OptionalChunk = std::optional<AIChatSSEChunk>;
// Lets the type travel through a data column and QFETCH. The macro specialises a Qt template and
// so has to stand outside the project's and the unnamed namespace.
Q_DECLARE_METATYPE(OptionalChunk)
using Chunks = QList<AIChatSSEChunk>;
Q_DECLARE_METATYPE(Chunks)

namespace {

// A complete thread with one message, enough for decoding to succeed; the fetch by id and the
// request for a note's thread both answer with it.
const QJsonObject storedThread {
    { u"id"_s, 42 },
    { u"title"_s, u"Budget"_s },
    { u"created_at"_s, u"2024-05-01T09:00:00Z"_s },
    { u"updated_at"_s, u"2024-05-01T09:05:00Z"_s },
    { u"related_messages"_s,
        QJsonArray { QJsonObject { { u"id"_s, 7 }, { u"question"_s, u"Totals?"_s }, { u"answer"_s, u"Ten."_s } } } },
};

} // namespace

class AIChatServiceImplTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<AskAIRig> m_rig;

    // Starts a request, keeps its reader in m_streams and runs the event loop until the service
    // sees the new stream. Returns null if none arrives in time, so callers check the pointer
    // before using it. The stream belongs to the service and must not be deleted.
    ServerSentEventStream *openAnswer(const CancellationToken &cancellation = {})
    {
        // Counted before the request goes out, so an earlier stream is not mistaken for the new
        // one: with one already open, the wait lasts until there are two.
        const qsizetype before = m_rig->service.eventStreams().size();
        m_streams.push_back(std::make_unique<StreamReader>(m_rig->chatService->streamRequest(
            u"/ai-chat-thread/v2/stream"_s, QJsonObject { { u"question"_s, u"Q"_s } }, cancellation)));
        if (!QTest::qWaitFor([&] { return m_rig->service.eventStreams().size() > before; })) {
            return nullptr;
        }
        return m_rig->service.eventStreams().last();
    }

    // The index follows the order of the openAnswer() calls, 0 being the first; an index with no
    // reader makes at() throw.
    StreamReader &reader(std::size_t index = 0) { return *m_streams.at(index); }

    // Declared after the rig, so the readers are destroyed before the chat service their streams
    // came from.
    std::vector<std::unique_ptr<StreamReader>> m_streams;

private Q_SLOTS:
    void init()
    {
        // The default answer is an open event stream that the test feeds by hand; tests that need
        // another answer route the same path again before they ask.
        m_rig = std::make_unique<AskAIRig>();
        m_rig->service.route("POST", u"/api/ai-chat-thread/v2/stream"_s, PathMatch::Prefix)
            .respond(HttpResponse::eventStream());
    }

    void cleanup()
    {
        // Readers go before the rig, whose service and client their streams still use.
        m_streams.clear();
        m_rig.reset();
    }

    void parsesOneEventBlock_data()
    {
        QTest::addColumn<QString>("block");
        QTest::addColumn<OptionalChunk>("expected");
        const auto content = [](const QString &text) { return OptionalChunk(AIChatSSEChunk::content(text)); };
        QTest::newRow("data with a space") << u"data: {\"content\":\"Hi\"}"_s << content(u"Hi"_s);
        QTest::newRow("data without a space") << u"data:{\"content\":\"Hi\"}"_s << content(u"Hi"_s);
        // The trimming also has to take a no-break space, U+00A0, at the end of the block.
        QTest::newRow("surrounding blanks and tabs") << u" \t data: {\"content\":\"Hi\"} \u00a0"_s << content(u"Hi"_s);
        // This differs from the event stream standard, which joins several data lines with line
        // feeds; here the last line replaces the one before.
        QTest::newRow("two data lines: the second wins, not joined")
            << u"data: {\"content\":\"one\"}\ndata: {\"content\":\"two\"}"_s << content(u"two"_s);
        QTest::newRow("event line before data") << u"event: message\ndata: {\"content\":\"Hi\"}"_s << content(u"Hi"_s);
        // The last line that is no comment becomes the payload, whatever its field name. Here that
        // is the event line, which does not parse, so the good data line before it is lost too.
        QTest::newRow("event line after data: it wins and is no JSON")
            << u"data: {\"content\":\"Hi\"}\nevent: message"_s << OptionalChunk();
        QTest::newRow("a bare JSON line") << u"{\"content\":\"Hi\"}"_s << content(u"Hi"_s);
        QTest::newRow("comments only") << u": ping\n: pong"_s << OptionalChunk();
        QTest::newRow("comment after data is skipped") << u"data: {\"content\":\"Hi\"}\n: ping"_s << content(u"Hi"_s);
        QTest::newRow("empty data") << u"data:"_s << OptionalChunk();
        // All three of status, thread_id and message_id are needed; with one missing and no
        // content either, nothing is delivered.
        QTest::newRow("status without message_id")
            << u"data: {\"status\":\"started\",\"thread_id\":17}"_s << OptionalChunk();
        // A valid status takes precedence over content in the same object, so the "x" is dropped.
        // The start chunk carries the thread id, 17.
        QTest::newRow("status with content too")
            << u"data: {\"status\":\"started\",\"thread_id\":17,\"message_id\":3,\"content\":\"x\"}"_s
            << OptionalChunk(AIChatSSEChunk::start(17));
        // Unlike the start chunk, the finished chunk carries the message id: 9, not 17.
        QTest::newRow("finished") << u"data: {\"status\":\"finished\",\"thread_id\":17,\"message_id\":9}"_s
                                  << OptionalChunk(AIChatSSEChunk::finished(9));
        QTest::newRow("thread_id as text is no status")
            << u"data: {\"status\":\"started\",\"thread_id\":\"17\",\"message_id\":9}"_s << OptionalChunk();
        QTest::newRow("content of another type") << u"data: {\"content\":5}"_s << OptionalChunk();
        QTest::newRow("text outside ASCII")
            << u"data: {\"content\":\"Grüße, 東京 ✓\"}"_s << content(u"Grüße, 東京 ✓"_s);
    }

    void parsesOneEventBlock()
    {
        QFETCH(QString, block);
        QFETCH(OptionalChunk, expected);
        QCOMPARE(AIChatServiceImpl::parseStreamLine(block), expected);
    }

    // The rows fit one rule: an id without a dash counts as the service's own, and one with a dash
    // only if it reads as a 64-bit integer. So "-42" passes, while "12-3", a uuid and a number
    // below the range do not. True does not mean usable: the empty id passes here and is refused
    // by fetchThread().
    void tellsServiceThreadIdsFromTemporaryOnes_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("isServer");
        QTest::newRow("decimal") << u"42"_s << true;
        QTest::newRow("negative") << u"-42"_s << true;
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("letters") << u"abc"_s << true;
        QTest::newRow("dash inside digits") << u"12-3"_s << false;
        QTest::newRow("uuid") << u"3f2504e0-4f89-11d3-9a0c-0305e82c3301"_s << false;
        QTest::newRow("below the 64-bit range") << u"-99999999999999999999"_s << false;
    }

    void tellsServiceThreadIdsFromTemporaryOnes()
    {
        QFETCH(QString, id);
        QFETCH(bool, isServer);
        QCOMPARE(isServerThreadId(id), isServer);
    }

    void sendsTheQuestionAsAStreamingPost()
    {
        ServerSentEventStream *stream = openAnswer();
        QVERIFY(stream != nullptr);
        // The request was recorded when the stream opened, so its headers and body are complete by
        // now.
        const RecordedRequest &request = stream->request();
        QCOMPARE(request.method, "POST");
        QCOMPARE(request.headers.value("Accept"), "text/event-stream");
        QCOMPARE(request.headers.value("Content-Type"), "application/json");
        QCOMPARE(request.headers.value("Authorization"), "Bearer token-1");
        QCOMPARE(request.jsonBody().object(), (QJsonObject { { u"question"_s, u"Q"_s } }));
    }

    void deliversBlocksCutAtAnyByte()
    {
        ServerSentEventStream *stream = openAnswer();
        QVERIFY(stream != nullptr);
        // Four blocks that give three chunks: the status, the content after an event line ended by
        // CRLF, and the second of two data lines; the closing comment gives none. LF and CRLF are
        // mixed on purpose within one answer.
        const QByteArray body = statusBlock(u"started"_s, 17, 0) + "event: message\r\n" + contentBlock(u"Grüße"_s)
            + "data: {\"content\":\"one\"}\ndata: {\"content\":\"two\"}\n\n" + ": keep-alive\n\n";
        // One byte at a time, so the multi-byte characters and the line ends are split too.
        for (qsizetype at = 0; at < body.size(); ++at) {
            QVERIFY(stream->sendRaw(body.mid(at, 1)));
        }
        QTRY_COMPARE(reader().chunks().size(), 3);
        QCOMPARE(reader().chunks(),
            (QList {
                AIChatSSEChunk::start(17), AIChatSSEChunk::content(u"Grüße"_s), AIChatSSEChunk::content(u"two"_s) }));
        // The service has not closed the stream, so the reader must still be waiting for more.
        QVERIFY(!reader().hasEnded());
    }

    // Each content event repeats the whole answer so far; however little of it is read anew, every
    // event reads as it would alone.
    void readsEachEventOfAGrowingAnswerAsAlone_data()
    {
        QTest::addColumn<QByteArrayList>("payloads");
        QTest::addColumn<Chunks>("expected");
        // Turns the expected texts into content chunks, one for each event that must be delivered.
        const auto contents = [](const QStringList &texts) {
            Chunks chunks;
            for (const QString &text : texts) {
                chunks.append(AIChatSSEChunk::content(text));
            }
            return chunks;
        };
        QTest::newRow("grown by pieces") << QByteArrayList { "{\"content\":\"The\"}", "{\"content\":\"The launch\"}",
            "{\"content\":\"The launch moves\"}" }
                                         << contents({ u"The"_s, u"The launch"_s, u"The launch moves"_s });
        QTest::newRow("escapes and text outside ASCII")
            << QByteArrayList { "{\"content\":\"a\\\"b\"}", "{\"content\":\"a\\\"b\\nGrüße\"}",
                   "{\"content\":\"a\\\"b\\nGrüße \\u00e9\\\\\"}" }
            << contents({ u"a\"b"_s, u"a\"b\nGrüße"_s, u"a\"b\nGrüße é\\"_s });
        // The first event ends in a lone high surrogate, D83D, and the second adds DE00. Decoded
        // apart and put together, the two must form the single character U+1F600, not two
        // replacement characters.
        QTest::newRow("a surrogate pair across two events") << QByteArrayList { "{\"content\":\"x\\ud83d\"}",
            "{\"content\":\"x\\ud83d\\ude00\"}" } << contents({ u"x"_s + QChar(0xd83d), u"x\U0001F600"_s });
        // The text is a followed by an escaped backslash, so the quote after it closes the string.
        // Looking only at the character before the quote would take it for an escaped one.
        QTest::newRow("the kept answer ends in an escaped backslash") << QByteArrayList { "{\"content\":\"a\\\\\"}",
            "{\"content\":\"a\\\\b\"}" } << contents({ u"a\\"_s, u"a\\b"_s });
        QTest::newRow("blanks around the colon") << QByteArrayList { "{\"content\" : \"one\"}",
            "{\"content\" : \"one two\"}" } << contents({ u"one"_s, u"one two"_s });
        QTest::newRow("an escaped name") << QByteArrayList { "{\"c\\u006fntent\":\"a\"}", "{\"c\\u006fntent\":\"ab\"}" }
                                         << contents({ u"a"_s, u"ab"_s });
        QTest::newRow("empty at first") << QByteArrayList { "{\"content\":\"\"}", "{\"content\":\"a\"}" }
                                        << contents({ QString(), u"a"_s });
        // "other" does not continue "first answer", so nothing of the kept text may be reused;
        // "other text" then grows from the new start.
        QTest::newRow("an answer that starts again") << QByteArrayList { "{\"content\":\"first answer\"}",
            "{\"content\":\"other\"}", "{\"content\":\"other text\"}" }
                                                     << contents({ u"first answer"_s, u"other"_s, u"other text"_s });
        // The text does not grow, but what follows it does. The event still has to be read to its
        // end, and it yields the same text again.
        QTest::newRow("another member after the text") << QByteArrayList { "{\"content\":\"one\"}",
            "{\"content\":\"one\",\"x\":\"y\"}", "{\"content\":\"one\", \"x\":2}" }
                                                       << contents({ u"one"_s, u"one"_s, u"one"_s });
        // With a name given twice the last value wins, so stopping after the first, already known
        // value would wrongly give "one".
        QTest::newRow("the same member again after the text") << QByteArrayList { "{\"content\":\"one\"}",
            "{\"content\":\"one\",\"content\":\"two\"}" } << contents({ u"one"_s, u"two"_s });
        QTest::newRow("broken ends are no chunk") << QByteArrayList { "{\"content\":\"one\"}",
            "{\"content\":\"one \xff\"}", "{\"content\":\"one \\u12\"}", "{\"content\":\"one \\\"}",
            "{\"content\":\"one two\"}" } << contents({ u"one"_s, u"one two"_s });
        // A status in between must neither discard the text kept from "a" nor become part of it.
        QTest::newRow("status events between") << QByteArrayList {
            "{\"content\":\"a\"}", "{\"status\":\"started\",\"thread_id\":17,\"message_id\":0}", "{\"content\":\"ab\"}"
        } << Chunks { AIChatSSEChunk::content(u"a"_s), AIChatSSEChunk::start(17), AIChatSSEChunk::content(u"ab"_s) };
    }

    void readsEachEventOfAGrowingAnswerAsAlone()
    {
        QFETCH(QByteArrayList, payloads);
        QFETCH(Chunks, expected);
        ServerSentEventStream *stream = openAnswer();
        QVERIFY(stream != nullptr);
        for (const QByteArray &payload : std::as_const(payloads)) {
            QVERIFY(stream->sendRaw("data: " + payload + "\n\n"));
        }
        // A clean end counts as success only because each row delivers some text; an answer
        // without any would end as cut off.
        stream->end();
        QTRY_VERIFY(reader().hasEnded());
        QCOMPARE(reader().chunks(), expected);
        QCOMPARE(reader().failure(), std::nullopt);
    }

    void stopsReadingAtTheFinishedEvent()
    {
        ServerSentEventStream *stream = openAnswer();
        QVERIFY(stream != nullptr);
        // Captured only once the stream is open, so the list below has to hold the finished line
        // and nothing else.
        StdoutCapture output;
        // Sent in one write, so the block after the finished event is probably already at the
        // client when it stops; it still must not be delivered.
        stream->sendRaw(contentBlock(u"Done"_s) + statusBlock(u"finished"_s, 17, 9) + contentBlock(u"after"_s));
        QTRY_VERIFY(reader().hasEnded());
        QCOMPARE(reader().chunks(), (QList { AIChatSSEChunk::content(u"Done"_s), AIChatSSEChunk::finished(9) }));
        QCOMPARE(reader().failure(), std::nullopt);
        // The client hangs up instead of reading on.
        QTRY_VERIFY(!stream->isOpen());
        QCOMPARE(output.lines(), QStringList { u"Ask AI answer finished: message 9"_s });
    }

    void deliversALastBlockWithoutItsEmptyLine()
    {
        ServerSentEventStream *stream = openAnswer();
        QVERIFY(stream != nullptr);
        // The last event lacks its empty line, but its JSON is whole, so it is delivered and the
        // end counts as clean. An unfinished JSON at the same place ends the answer as cut off.
        stream->sendRaw(contentBlock(u"first"_s) + "data: {\"content\":\"last\"}");
        stream->end();
        QTRY_VERIFY(reader().hasEnded());
        QCOMPARE(
            reader().chunks(), (QList { AIChatSSEChunk::content(u"first"_s), AIChatSSEChunk::content(u"last"_s) }));
        QCOMPARE(reader().failure(), std::nullopt);
    }

    // A refused answer is told as the REST client tells the same status; the status goes to the log.
    void endsWithStreamingFailedForAnHTTPError_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("description");
        QTest::newRow("401") << 401 << u"Streaming failed: Session expired. Please log in again."_s;
        QTest::newRow("500") << 500 << u"Streaming failed: Server error occurred"_s;
        QTest::newRow("404") << 404 << u"Streaming failed: Request failed with status 404"_s;
    }

    void endsWithStreamingFailedForAnHTTPError()
    {
        QFETCH(int, status);
        QFETCH(QString, description);
        // The body is a well-formed content event under the right type, so an empty chunk list
        // proves that the status alone decided.
        m_rig->service.route("POST", u"/api/ai-chat-thread/v2/stream"_s)
            .respond(HttpResponse::of(status, contentBlock(u"not an answer"_s), "text/event-stream"));
        // Has to be set before the request; QtTest fails the test if the message does not come, so
        // this checks the log line as well.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(u"Ask AI answer refused with HTTP status %1"_s.arg(status)));
        StreamReader failing(m_rig->chatService->streamRequest(u"/ai-chat-thread/v2/stream"_s, {}));
        QTRY_VERIFY(failing.hasEnded());
        QVERIFY(failing.chunks().isEmpty());
        QVERIFY(failing.failure().has_value());
        QCOMPARE(failing.failure()->kind(), AIChatServiceError::Kind::streamingFailed);
        QCOMPARE(failing.failure()->errorDescription(), description);
    }

    void endsWithStreamingFailedForAnAnswerThatIsNoEventStream_data()
    {
        // Shared by the rows whose Content-Type is wrong or missing: the user reads the same
        // advice, and only the log tells them apart.
        const QString checkTheNetwork = u"Streaming failed: The server's answer could not be read. Check your "
                                        u"internet connection; if your network asks you to sign in on a web page, "
                                        u"sign in there first. Then try again."_s;
        QTest::addColumn<HttpResponse>("answer");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("a network's sign-in page")
            << HttpResponse::of(200, "<html><body><form>Sign in to the guest network</form></body></html>",
                   "text/html; charset=utf-8")
            << checkTheNetwork << u"Ask AI answer is not an event stream: Content-Type text/html; charset=utf-8"_s;
        // The rest of the announced body never comes, and the connection stays open.
        QTest::newRow("JSON cut short of its length")
            << HttpResponse::of(200, "{\"answer\":\"The bud", "application/json").withHeader("Content-Length", "4096")
            << checkTheNetwork << u"Ask AI answer is not an event stream: Content-Type application/json"_s;
        // The body would parse as an event, yet the missing type alone is enough to refuse it.
        QTest::newRow("events without their type") << HttpResponse::of(200, contentBlock(u"Ten."_s)) << checkTheNetwork
                                                   << u"Ask AI answer is not an event stream: Content-Type none"_s;
        // The head is that of a stream; the connection closes before the announced body is whole.
        QTest::newRow("an event stream that breaks")
            << HttpResponse::of(200, statusBlock(u"started"_s, 17, 0), "text/event-stream")
                   .withHeader("Content-Length", "4096")
                   .withHeader("Connection", "close")
            << u"Streaming failed: The connection to the server was lost."_s << QString();
    }

    // Whatever comes in place of the event stream ends the answer with a failure the chat shows, and
    // says in the log what came instead.
    void endsWithStreamingFailedForAnAnswerThatIsNoEventStream()
    {
        QFETCH(HttpResponse, answer);
        QFETCH(QString, description);
        QFETCH(QString, logLine);
        m_rig->service.route("POST", u"/api/ai-chat-thread/v2/stream"_s).respond(answer);
        // The broken event stream has the right type, so that row names no log line to wait for.
        if (!logLine.isEmpty()) {
            QTest::ignoreMessage(QtWarningMsg, qPrintable(logLine));
        }
        StreamReader failing(m_rig->chatService->streamRequest(u"/ai-chat-thread/v2/stream"_s, {}));
        QTRY_VERIFY(failing.hasEnded());
        QVERIFY(failing.failure().has_value());
        QCOMPARE(failing.failure()->kind(), AIChatServiceError::Kind::streamingFailed);
        QCOMPARE(failing.failure()->errorDescription(), description);
    }

    // An answer cut off where a network or proxy dropped it: the body ends, framed by its length or by
    // the connection closing, in the middle of an event or before any answer text. It ends as a broken
    // stream does, and says in the log how it ended, without the answer's text.
    void endsWithStreamingFailedForAnAnswerCutOff_data()
    {
        const QByteArray started = statusBlock(u"started"_s, 17, 0);
        // Stops inside the JSON string, with neither the closing quote nor the empty line.
        const QByteArray cut = "data: {\"content\":\"The orch";
        const QString midEvent = u"Ask AI answer cut off: the stream ended in the middle of an event"_s;
        const QString noText = u"Ask AI answer cut off: the stream ended without any answer text"_s;
        QTest::addColumn<HttpResponse>("answer");
        QTest::addColumn<Chunks>("expected");
        QTest::addColumn<QString>("logLine");
        // The length matches the bytes sent, so the HTTP exchange itself completes without an
        // error; only the unfinished event shows that something is missing.
        QTest::newRow("mid-event, framed by its length") << HttpResponse::of(200, started + cut, "text/event-stream")
                                                         << Chunks { AIChatSSEChunk::start(17) } << midEvent;
        QTest::newRow("mid-event, framed by the connection closing")
            << HttpResponse::untilClose(200, started + cut, "text/event-stream") << Chunks { AIChatSSEChunk::start(17) }
            << midEvent;
        QTest::newRow("mid-event after some text")
            << HttpResponse::of(200, started + contentBlock(u"The"_s) + cut, "text/event-stream")
            << Chunks { AIChatSSEChunk::start(17), AIChatSSEChunk::content(u"The"_s) } << midEvent;
        // The line is complete but the event is not, since no empty line follows; that too counts
        // as the middle of an event.
        QTest::newRow("between the lines of an event")
            << HttpResponse::untilClose(200, started + "event: message\n", "text/event-stream")
            << Chunks { AIChatSSEChunk::start(17) } << midEvent;
        // A whole event came and none is half done, but a start chunk is no answer text.
        QTest::newRow("after the started event alone")
            << HttpResponse::of(200, started, "text/event-stream") << Chunks { AIChatSSEChunk::start(17) } << noText;
        // The empty content is delivered as a chunk and still does not count as text. The
        // unfinished comment does not count as an event either, so the log speaks of missing text
        // and not of a broken event.
        QTest::newRow("after empty text and a comment")
            << HttpResponse::untilClose(200, started + contentBlock(QString()) + ": ping", "text/event-stream")
            << Chunks { AIChatSSEChunk::start(17), AIChatSSEChunk::content(QString()) } << noText;
    }

    void endsWithStreamingFailedForAnAnswerCutOff()
    {
        QFETCH(HttpResponse, answer);
        QFETCH(Chunks, expected);
        QFETCH(QString, logLine);
        m_rig->service.route("POST", u"/api/ai-chat-thread/v2/stream"_s).respond(answer);
        QTest::ignoreMessage(QtWarningMsg, qPrintable(logLine));
        StreamReader cutOff(m_rig->chatService->streamRequest(u"/ai-chat-thread/v2/stream"_s, {}));
        QTRY_VERIFY(cutOff.hasEnded());
        // Whole events before the cut have been delivered and stay; only the unfinished one is
        // dropped.
        QCOMPARE(cutOff.chunks(), expected);
        QVERIFY(cutOff.failure().has_value());
        QCOMPARE(cutOff.failure()->kind(), AIChatServiceError::Kind::streamingFailed);
        QCOMPARE(cutOff.failure()->errorDescription(), u"Streaming failed: The connection to the server was lost."_s);
    }

    // Without its finished event, an answer that ended cleanly after some text keeps that text.
    void anAnswerEndingCleanlyAfterTextKeepsIt_data()
    {
        const QByteArray answered = statusBlock(u"started"_s, 17, 0) + contentBlock(u"The orchestra plays."_s);
        QTest::addColumn<HttpResponse>("answer");
        QTest::newRow("framed by its length") << HttpResponse::of(200, answered, "text/event-stream");
        // The comment line has no empty line after it, but a pending comment does not make the
        // answer cut off.
        QTest::newRow("framed by the connection closing")
            << HttpResponse::untilClose(200, answered + ": ping\n", "text/event-stream");
    }

    void anAnswerEndingCleanlyAfterTextKeepsIt()
    {
        QFETCH(HttpResponse, answer);
        m_rig->service.route("POST", u"/api/ai-chat-thread/v2/stream"_s).respond(answer);
        StreamReader ended(m_rig->chatService->streamRequest(u"/ai-chat-thread/v2/stream"_s, {}));
        QTRY_VERIFY(ended.hasEnded());
        QCOMPARE(
            ended.chunks(), (Chunks { AIChatSSEChunk::start(17), AIChatSSEChunk::content(u"The orchestra plays."_s) }));
        QCOMPARE(ended.failure(), std::nullopt);
    }

    void endsWithStreamingFailedWhenTheConnectionBreaks()
    {
        ServerSentEventStream *stream = openAnswer();
        QVERIFY(stream != nullptr);
        stream->sendRaw(contentBlock(u"partial"_s));
        // Waits for the first chunk, so the connection breaks in the middle of a running answer
        // and not before it began.
        QTRY_COMPARE(reader().chunks().size(), 1);
        stream->abort();
        QTRY_VERIFY(reader().hasEnded());
        QVERIFY(reader().failure().has_value());
        // Only the prefix is fixed here; the rest of the text is left open.
        QVERIFY(reader().failure()->errorDescription().startsWith(u"Streaming failed: "_s));
    }

    void anAnswerWithoutWholeEventsEndsAsTimedOut_data()
    {
        QTest::addColumn<QByteArray>("opening");
        QTest::addColumn<QByteArray>("drip");
        QTest::addColumn<Chunks>("expected");
        QTest::newRow("an event that never ends")
            << QByteArray("data: {\"content\":\"") << QByteArray("a") << Chunks {};
        QTest::newRow("an event that never ends after a whole one") << statusBlock(u"started"_s, 17, 0)
                + "data: {\"content\":\"" << QByteArray("a") << Chunks { AIChatSSEChunk::start(17) };
        // Each line is complete, but without an empty line no block ends, so these comments must
        // not extend the wait.
        QTest::newRow("line ends without the empty line") << QByteArray() << QByteArray(": ping\n") << Chunks {};
    }

    // A byte every 50 ms keeps the connection busy but completes no event: the answer ends with the
    // usual time-out once no whole event has come for the service's event time-out.
    void anAnswerWithoutWholeEventsEndsAsTimedOut()
    {
        QFETCH(QByteArray, opening);
        QFETCH(QByteArray, drip);
        QFETCH(Chunks, expected);
        m_rig->service.route("POST", u"/api/ai-chat-thread/v2/stream"_s)
            .respond(HttpResponse::dripping(opening, drip, 50ms, "text/event-stream"));
        // A chat service of its own with an event time-out of 400 ms. At one drip every 50 ms
        // about eight arrive in that time, so the connection is far from idle when the answer is
        // given up.
        AIChatServiceImpl chatService(m_rig->apiClient, nullptr, 400ms);
        QElapsedTimer clock;
        clock.start();

        StreamReader dripping(chatService.streamRequest(u"/ai-chat-thread/v2/stream"_s, {}));

        QTRY_VERIFY(dripping.hasEnded());
        // Allows a tenth less than the time-out, 360 ms, because a timer may fire a little early.
        QVERIFY(clock.elapsed() >= 400 * 9 / 10);
        QCOMPARE(dripping.chunks(), expected);
        QVERIFY(dripping.failure().has_value());
        // The expected text is built from the transport's own time-out error, so both must tell
        // the user the same thing.
        QCOMPARE(dripping.failure()->errorDescription(),
            AIChatServiceError::streamingFailed(TransportError(TransportError::Kind::timedOut).errorDescription())
                .errorDescription());
        QTRY_VERIFY(!m_rig->service.eventStreams().constLast()->isOpen());
    }

    // Whole events keep an answer going however long it takes, each well within the event time-out.
    void eventsKeepALongAnswerGoing()
    {
        // The limit is one second and events come every 100 ms for more than 2.5 seconds. The
        // answer outlives the limit more than twice over, which works only if each whole event
        // starts the wait anew.
        AIChatServiceImpl chatService(m_rig->apiClient, nullptr, 1s);
        StreamReader answer(chatService.streamRequest(u"/ai-chat-thread/v2/stream"_s, {}));
        QTRY_COMPARE(m_rig->service.eventStreams().size(), 1);
        ServerSentEventStream *stream = m_rig->service.eventStreams().first();
        QElapsedTimer clock;
        clock.start();
        QString text;
        Chunks expected;
        // Declared after everything its handler refers to, so it is destroyed first and cannot
        // fire into dead variables.
        QTimer events;
        connect(&events, &QTimer::timeout, this, [&] {
            text += u"word "_s;
            expected.append(AIChatSSEChunk::content(text));
            // Half an event now, the rest with the next one.
            stream->sendRaw(contentBlock(text).first(8));
            stream->sendRaw(contentBlock(text).sliced(8));
            // The tick that passes 2500 ms still sends its content, then stops the timer and sends
            // the finished event, so that chunk is the last one expected.
            if (clock.elapsed() > 2500) {
                events.stop();
                stream->sendRaw(statusBlock(u"finished"_s, 17, 9));
                expected.append(AIChatSSEChunk::finished(9));
            }
        });
        events.start(100ms);

        // The answer alone takes over 2.5 seconds, so the wait is made much longer than that.
        QTRY_VERIFY_WITH_TIMEOUT(answer.hasEnded(), 15000);
        QCOMPARE(answer.failure(), std::nullopt);
        QCOMPARE(answer.chunks(), expected);
        QVERIFY(clock.elapsed() > 2500);
    }

    void cancelMidStreamEndsItWithoutAnError()
    {
        CancellationToken cancellation;
        ServerSentEventStream *stream = openAnswer(cancellation);
        QVERIFY(stream != nullptr);
        stream->sendRaw(contentBlock(u"partial"_s));
        QTRY_COMPARE(reader().chunks().size(), 1);

        cancellation.cancel();

        QTRY_VERIFY(reader().hasEnded());
        // Cancelling is the asker's own wish and ends the answer as a normal end does, with the
        // text so far kept.
        QCOMPARE(reader().failure(), std::nullopt);
        QTRY_VERIFY(!stream->isOpen());
        // Whatever still arrives is not read.
        stream->sendRaw(contentBlock(u"late"_s));
        // That nothing arrives cannot be awaited, so the event loop gets a short fixed time in
        // which a late chunk could show up.
        QTest::qWait(20);
        QCOMPARE(reader().chunks().size(), 1);
    }

    // The token is cancelled before the request is made; the reader must still see an end, with no
    // chunk and no failure, and not wait for ever.
    void anAnswerAskedAlreadyCancelledEndsAtOnce()
    {
        CancellationToken cancellation;
        cancellation.cancel();
        StreamReader answer(m_rig->chatService->streamRequest(u"/ai-chat-thread/v2/stream"_s, {}, cancellation));
        QTRY_VERIFY(answer.hasEnded());
        QVERIFY(answer.chunks().isEmpty());
        QCOMPARE(answer.failure(), std::nullopt);
    }

    // Answers asked by different askers share the client: the end of one, finished or stopped by its
    // asker, leaves every other one reading, whichever was asked first.
    void oneAnswerEndingLeavesTheOthersReading_data()
    {
        QTest::addColumn<bool>("endsTheNewer");
        QTest::addColumn<bool>("byCancelling");
        QTest::newRow("older finishes") << false << false;
        QTest::newRow("older is cancelled") << false << true;
        QTest::newRow("newer finishes") << true << false;
        QTest::newRow("newer is cancelled") << true << true;
    }

    void oneAnswerEndingLeavesTheOthersReading()
    {
        QFETCH(bool, endsTheNewer);
        QFETCH(bool, byCancelling);
        std::array<CancellationToken, 2> cancellations;
        ServerSentEventStream *older = openAnswer(cancellations[0]);
        ServerSentEventStream *newer = openAnswer(cancellations[1]);
        QVERIFY(older != nullptr && newer != nullptr);
        // openAnswer() was called for the older answer first, so reader 0 is the older and reader
        // 1 the newer. If the newer ends, ending is 1, going is 0 and the text below goes to the
        // older stream.
        const std::size_t ending = endsTheNewer ? 1 : 0;
        const std::size_t going = 1 - ending;
        ServerSentEventStream *goingStream = endsTheNewer ? older : newer;

        if (byCancelling) {
            cancellations.at(ending).cancel();
        } else {
            (endsTheNewer ? newer : older)->sendRaw(statusBlock(u"finished"_s, 1, 2));
        }
        QTRY_VERIFY(reader(ending).hasEnded());

        // Sent only after the other answer has ended, so its arrival shows that this one is still
        // being read.
        goingStream->sendRaw(contentBlock(u"still streaming"_s));
        QTRY_COMPARE(reader(going).chunks(), (QList { AIChatSSEChunk::content(u"still streaming"_s) }));
        QVERIFY(goingStream->isOpen());
        QVERIFY(!reader(going).hasEnded());
    }

    void aConsumerThatLetsGoStopsTheReading()
    {
        // Held directly and not in a StreamReader, so the test itself can let go of the answer
        // while it is running.
        auto answer = m_rig->chatService->streamRequest(u"/ai-chat-thread/v2/stream"_s, {});
        // The request must have reached the service first; otherwise there would be no connection
        // whose closing could be seen.
        QTRY_COMPARE(m_rig->service.eventStreams().size(), 1);
        ServerSentEventStream *stream = m_rig->service.eventStreams().first();
        answer.reset();
        QTRY_VERIFY(!stream->isOpen());
    }

    void refusesABlockPastTheLimit()
    {
        ServerSentEventStream *stream = openAnswer();
        QVERIFY(stream != nullptr);
        // With the limit of 4194304 bytes, 64 pieces of 65536 reach it exactly and the <= in the
        // loop adds a 65th, which passes it. The loop ends earlier if the client has hung up.
        const QByteArray piece(64 * 1024, 'x');
        stream->sendRaw("data: {\"content\":\"");
        for (qsizetype sent = 0; sent <= AIChatServiceImpl::maximumBlockSize && stream->isOpen();
             sent += piece.size()) {
            stream->sendRaw(piece);
        }
        QTRY_VERIFY(reader().hasEnded());
        QVERIFY(reader().failure().has_value());
        QCOMPARE(reader().failure()->kind(), AIChatServiceError::Kind::streamingFailed);
    }

    // The answer is read a stretch at a time and each event bounded as it grows: the stream fails as
    // soon as the answer is broken, never holding much of it, and the window stays responsive.
    void boundsAFloodingAnswerAsItArrives_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("logged");
        // The most the client should take in before it gives up: up to the block limit for an
        // endless event, nothing for a refusal.
        QTest::addColumn<qint64>("read");
        QTest::newRow("an event without end")
            << 200 << u"Streaming failed: The server's answer was too large to read. Please try again."_s
            << u"Ask AI answer broken: an event grew past 4194304 bytes"_s
            << qint64(AIChatServiceImpl::maximumBlockSize);
        // Only the status of a refusal counts: its body is not read.
        QTest::newRow("a refusal without end") << 500 << u"Streaming failed: Server error occurred"_s
                                               << u"Ask AI answer refused with HTTP status 500"_s << qint64(0);
    }

    // Measures what a flood costs the client: bytes taken, stalls of the main thread and growth in
    // memory. The service runs on a thread of its own, so that producing the flood does not count
    // as a stall.
    void boundsAFloodingAnswerAsItArrives()
    {
        QFETCH(int, status);
        QFETCH(QString, description);
        QFETCH(QString, logged);
        QFETCH(qint64, read);
        QTest::ignoreMessage(QtWarningMsg, qPrintable(logged));
        // Blanks without a line end: the event never completes.
        const FloodingAnswer flood(' ', "text/event-stream", status, "data: {\"content\":\"");
        const HttpServiceThread service([&flood](FakeHttpService &fake) {
            fake.route("POST", u"/api/ai-chat-thread/v2/stream"_s).respond(flood.response());
            // Used only for warming up. Connection: close makes sure that this exchange leaves no
            // idle connection behind, which would keep the later count of open connections above
            // zero.
            fake.route("GET", u"/ready"_s).respond(HttpResponse::of(204).withHeader("Connection", "close"));
        });
        // A session and client of its own, pointed at the flooding service instead of the rig's;
        // the token provider answers that there is none.
        const auto session = HTTPSession::create(SessionConfiguration::standard());
        const auto client = std::make_shared<APIClient>(
            service.apiRoot(), session, []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
        AIChatServiceImpl chat(client, session);
        // The first exchange starts the network layer's threads; that cost is not the answer's.
        waitForTask(session->send(QNetworkRequest(service.url(u"/ready"_s)), "GET", std::nullopt));

        // Started after the warm-up, so that the thread start is in neither the stall nor the
        // memory figures.
        MainThreadWatch watch;
        QElapsedTimer clock;
        clock.start();
        StreamReader answer(chat.streamRequest(u"/ai-chat-thread/v2/stream"_s, {}));
        QTRY_VERIFY_WITH_TIMEOUT(answer.hasEnded(), 120000);
        const auto elapsed = std::chrono::milliseconds(clock.elapsed());

        QVERIFY(answer.failure().has_value());
        QCOMPARE(answer.failure()->errorDescription(), description);
        // The client hung up instead of reading on; the fake sends no more.
        QTRY_COMPARE_WITH_TIMEOUT(service.openConnectionCount(), 0, FloodingAnswer::hangUpPatienceMs);
        const qint64 growth = watch.residentGrowth();
        qInfo("ended after %lld KB in %lld ms, main thread stalled at most %lld ms, resident size grew %lld KB",
            static_cast<long long>(flood.bytesSent() / 1024), static_cast<long long>(elapsed.count()),
            static_cast<long long>(watch.longestStall().count()), static_cast<long long>(growth / 1024));
        // What the client reads came, and what the connection holds beyond it, never the rest.
        QVERIFY(flood.bytesSent() < read + FloodingAnswer::inFlight());
        QVERIFY(watch.longestStall() <= 100ms);
        // 20 MiB leaves room for several copies of a 4 MiB event but not for an answer that is
        // kept as long as it flows.
        QVERIFY(growth < 20LL * 1024 * 1024);
    }

    // The slashes in the id must be sent as %2F, so that the whole id stays one path segment and
    // "/../" cannot lead to another path. The raw path is compared because a decoded one would
    // hide the difference.
    void fetchesAThreadByItsEncodedId()
    {
        m_rig->service.route("GET", u"/api/ai-chat-thread/"_s, PathMatch::Prefix)
            .respond(HttpResponse::json(storedThread));
        const AIChatThreadResponse thread = waitForTask(m_rig->chatService->fetchThread(u"42/../x"_s));
        QCOMPARE(thread.id, 42);
        QCOMPARE(thread.relatedMessages.size(), 1);
        QCOMPARE(m_rig->service.requests().last().rawPath, "/api/ai-chat-thread/42%2F..%2Fx");
    }

    // Both calls fail with the service's own error before any request is made; the empty request
    // list at the end proves it for the two together.
    void refusesEmptyIdsBeforeSendingAnything()
    {
        const auto fetch = failureOf<AIChatServiceError>(m_rig->chatService->fetchThread(QString()));
        QVERIFY(fetch.has_value());
        QCOMPARE(fetch->errorDescription(), u"Invalid thread ID"_s);
        const auto create = failureOf<AIChatServiceError>(m_rig->chatService->createRecordingThread(QString()));
        QVERIFY(create.has_value());
        QCOMPARE(create->kind(), AIChatServiceError::Kind::invalidThreadId);
        QVERIFY(m_rig->service.requests().isEmpty());
    }

    void asksForTheThreadOfANote()
    {
        m_rig->service.route("POST", u"/api/ai-chat-thread/recording/ask"_s).respond(HttpResponse::json(storedThread));
        const AIChatThreadResponse thread = waitForTask(m_rig->chatService->createRecordingThread(u"rec-1"_s));
        QCOMPARE(thread.title, u"Budget"_s);
        QCOMPARE(
            m_rig->service.requests().last().jsonBody().object(), (QJsonObject { { u"recording_id"_s, u"rec-1"_s } }));
    }

    // The answer has an id but lacks the other required fields, so the API client fails to decode
    // it. Its APIError must reach the caller as it is, not wrapped in an AIChatServiceError as
    // streaming failures are.
    void passesTheClientsFailuresOnUnchanged()
    {
        m_rig->service.route("GET", u"/api/ai-chat-thread/5"_s)
            .respond(HttpResponse::json(QJsonObject { { u"id"_s, 5 } }));
        const auto failure = failureOf<APIError>(m_rig->chatService->fetchThread(u"5"_s));
        QVERIFY(failure.has_value());
        QCOMPARE(failure->kind(), APIError::Kind::decodingError);
    }
};

KESTRELUNE_TEST_CLASS(AIChatServiceImplTest)
#include "AIChatServiceImplTest.moc"
