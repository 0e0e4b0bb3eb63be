#include "meetings/MeetingPanelAskAIViewModel.h"
#include "askai/conversation/AskAIViewModel.h"
#include "support/AskAITestSupport.h"
#include "support/ManualClock.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString askPath = u"/api/ai-chat-thread/recording/ask"_s;

QJsonObject storedThread(qint64 id, const QJsonArray &messages = {})
{
    return QJsonObject { { u"id"_s, id }, { u"title"_s, u"Standup"_s }, { u"created_at"_s, u"2026-01-01"_s },
        { u"updated_at"_s, u"2026-01-01"_s }, { u"related_messages"_s, messages } };
}

QJsonObject storedMessage(qint64 id, const QString &question, const QJsonValue &answer)
{
    return QJsonObject { { u"id"_s, id }, { u"question"_s, question }, { u"answer"_s, answer } };
}

// The in-meeting questions model over the real chat client and a loopback service whose answers
// stream as the test sends them, on a clock the test moves.
struct Rig : AskAIRig {
    Rig()
    {
        service.route("POST", askPath).respondWith([](const RecordedRequest &request) {
            const QString recording = request.jsonBody().object().value(u"recording_id"_s).toString();
            return HttpResponse::json(storedThread(recording == u"rec-b"_s ? 77 : 42));
        });
        service.route("POST", u"/api/ai-chat-thread/v2/stream/"_s, PathMatch::Prefix)
            .respond(HttpResponse::eventStream());
    }

    [[nodiscard]] int requestsTo(const QString &path) const
    {
        int count = 0;
        for (const RecordedRequest &request : service.requests()) {
            count += request.path == path ? 1 : 0;
        }
        return count;
    }

    // Switches to the recording and waits until its thread is known.
    void ready(const QString &recordingId)
    {
        model.updateRecordingId(recordingId);
        QTRY_VERIFY(model.resolvedThreadId().has_value());
    }

    // Sends a question and waits for its answer stream to open.
    ServerSentEventStream *ask(const QString &question, const QString &transcript = {})
    {
        const qsizetype before = service.eventStreams().size();
        model.setInputText(question);
        model.sendMessage(transcript);
        if (!QTest::qWaitFor([&] { return service.eventStreams().size() > before; })) {
            return nullptr;
        }
        return service.eventStreams().last();
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    MeetingPanelAskAIViewModel model { { chatService, clock } };
};

} // namespace

class MeetingPanelAskAIViewModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void loadsTheRecordingsThreadOnceForTheSameTrimmedId()
    {
        Rig rig;
        rig.service.route("POST", askPath)
            .respond(HttpResponse::json(storedThread(42,
                QJsonArray { storedMessage(1, u"What was decided?"_s, u"Ship on Friday."_s),
                    storedMessage(2, u"Who owns it?"_s, QJsonValue::Null) })));
        rig.ready(u"rec-a"_s);
        rig.model.updateRecordingId(u"  rec-a \n"_s);
        QCOMPARE(rig.model.resolvedThreadId(), u"42"_s);
        QCOMPARE(rig.model.recordingId(), u"rec-a"_s);
        QCOMPARE(rig.model.entries().size(), 2);
        QCOMPARE(rig.model.entries().at(0).answer, u"Ship on Friday."_s);
        QCOMPARE(rig.model.entries().at(1).answer, QString());
        QVERIFY(!rig.model.entries().at(1).isStreaming);
        QTest::qWait(50);
        QCOMPARE(rig.requestsTo(askPath), 1);
        QCOMPARE(
            rig.service.requests().constFirst().jsonBody().object().value(u"recording_id"_s).toString(), u"rec-a"_s);
    }

    void blankRecordingIdResetsWithoutLookup()
    {
        Rig rig;
        rig.ready(u"rec-a"_s);
        rig.model.setInputText(u"Anything?"_s);
        QVERIFY(rig.model.canSendMessage());
        rig.model.updateRecordingId(u"   "_s);
        QCOMPARE(rig.model.recordingId(), QString());
        QVERIFY(!rig.model.resolvedThreadId());
        QVERIFY(!rig.model.canSendMessage());
        QTest::qWait(50);
        QCOMPARE(rig.requestsTo(askPath), 1);
    }

    void sendsTheQuestionWithTheTranscript_data()
    {
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<bool>("carriesTranscript");
        QTest::newRow("transcript") << u"[00:00:01] Speaker 1: Hello"_s << true;
        QTest::newRow("empty transcript") << QString() << false;
    }

    void sendsTheQuestionWithTheTranscript()
    {
        QFETCH(QString, transcript);
        QFETCH(bool, carriesTranscript);
        Rig rig;
        rig.ready(u"rec-a"_s);
        ServerSentEventStream *stream = rig.ask(u"  What did we decide?  "_s, transcript);
        QVERIFY(stream);
        QCOMPARE(stream->request().path, u"/api/ai-chat-thread/v2/stream/42/realtime/message"_s);
        const QJsonObject body = stream->request().jsonBody().object();
        QCOMPARE(body.value(u"question"_s).toString(), u"What did we decide?"_s);
        QCOMPARE(body.contains(u"transcript"_s), carriesTranscript);
        QCOMPARE(body.value(u"transcript"_s).toString(), transcript);
        QCOMPARE(body.value(u"worldly_knowledge"_s), QJsonValue(false));
        QCOMPARE(body.value(u"deep_think"_s), QJsonValue(false));
        QCOMPARE(body.value(u"time_period"_s).toString(), u"all_time"_s);
        QCOMPARE(rig.model.inputText(), QString());
        QVERIFY(rig.model.isSending());
        QVERIFY(!rig.model.canSendMessage());
        QCOMPARE(rig.model.entries().size(), 1);
        QVERIFY(rig.model.entries().constFirst().isStreaming);
    }

    void whitespaceQuestionIsNotSent()
    {
        Rig rig;
        rig.ready(u"rec-a"_s);
        rig.model.setInputText(u" \n "_s);
        QVERIFY(!rig.model.canSendMessage());
        rig.model.sendMessage(u"transcript"_s);
        QCOMPARE(rig.model.inputText(), u" \n "_s);
        QVERIFY(rig.model.entries().isEmpty());
        QVERIFY(!rig.model.isSending());
    }

    void streamedTextIsPublishedAtMostEveryInterval()
    {
        Rig rig;
        rig.ready(u"rec-a"_s);
        ServerSentEventStream *stream = rig.ask(u"Summary?"_s);
        QVERIFY(stream);
        QSignalSpy published(&rig.model, &MeetingPanelAskAIViewModel::entriesChanged);
        const auto answer = [&rig] { return rig.model.entries().constFirst().answer; };

        stream->sendRaw(contentBlock(u"We"_s));
        QTest::qWait(50);
        QCOMPARE(answer(), QString());

        rig.clock->advance(199ms);
        stream->sendRaw(contentBlock(u"We agreed"_s));
        QTest::qWait(50);
        QCOMPARE(answer(), QString());

        // Exactly the interval since the stream began counts.
        rig.clock->advance(1ms);
        stream->sendRaw(contentBlock(u"We agreed to"_s));
        QTRY_COMPARE(answer(), u"We agreed to"_s);
        stream->sendRaw(contentBlock(u"We agreed to ship"_s));
        QTest::qWait(50);
        QCOMPARE(answer(), u"We agreed to"_s);
        QVERIFY(rig.model.entries().constFirst().isStreaming);

        stream->sendRaw(statusBlock(u"finished"_s, 42, 9));
        QTRY_VERIFY(!rig.model.isSending());
        QCOMPARE(answer(), u"We agreed to ship"_s);
        QVERIFY(!rig.model.entries().constFirst().isStreaming);
        QCOMPARE(published.size(), 2);
    }

    // An answer cut off by the network ends with its failure in place of the answer at once, as a
    // broken connection does; one that ended cleanly after some text keeps it.
    void anAnswerCutOffShowsTheFailure_data()
    {
        const QByteArray started = statusBlock(u"started"_s, 55, 0);
        const QByteArray cut = "data: {\"content\":\"The orch";
        const QString lost = u"Streaming failed: The connection to the server was lost."_s;
        QTest::addColumn<HttpResponse>("answer");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("mid-event, framed by its length") << HttpResponse::of(200, started + cut,
            "text/event-stream") << lost << u"Ask AI answer cut off: the stream ended in the middle of an event"_s;
        QTest::newRow("mid-event, framed by the connection closing") << HttpResponse::untilClose(200, started + cut,
            "text/event-stream") << lost << u"Ask AI answer cut off: the stream ended in the middle of an event"_s;
        QTest::newRow("after the started event alone") << HttpResponse::of(200, started,
            "text/event-stream") << lost << u"Ask AI answer cut off: the stream ended without any answer text"_s;
        QTest::newRow("a clean end after text")
            << HttpResponse::untilClose(200, started + contentBlock(u"The orchestra plays."_s), "text/event-stream")
            << u"The orchestra plays."_s << QString();
    }

    void anAnswerCutOffShowsTheFailure()
    {
        QFETCH(HttpResponse, answer);
        QFETCH(QString, shown);
        QFETCH(QString, logLine);
        Rig rig;
        rig.service.route("POST", u"/api/ai-chat-thread/v2/stream/42/realtime/message"_s).respond(answer);
        rig.ready(u"rec-a"_s);
        if (!logLine.isEmpty()) {
            QTest::ignoreMessage(QtWarningMsg, qPrintable(logLine));
        }
        rig.model.setInputText(u"What did the orchestra play?"_s);
        rig.model.sendMessage({});
        QTRY_VERIFY(!rig.model.isSending());
        QCOMPARE(rig.model.entries().constFirst().answer, shown);
        QVERIFY(!rig.model.entries().constFirst().isStreaming);
        QCOMPARE(rig.model.errorMessage(), logLine.isEmpty() ? std::nullopt : std::optional<QString>(shown));
        // The start event names the thread later questions go to.
        QCOMPARE(rig.model.resolvedThreadId(), u"55"_s);
        QVERIFY(rig.ask(u"And then?"_s));
        QCOMPARE(
            rig.service.eventStreams().last()->request().path, u"/api/ai-chat-thread/v2/stream/55/realtime/message"_s);
    }

    void failedAnswerShowsTheErrorInPlaceOfTheAnswer()
    {
        Rig rig;
        rig.service.route("POST", u"/api/ai-chat-thread/v2/stream/"_s, PathMatch::Prefix)
            .respond(HttpResponse::of(500, "{}", "application/json"));
        rig.ready(u"rec-a"_s);
        rig.model.setInputText(u"Summary?"_s);
        rig.model.sendMessage({});
        QTRY_VERIFY(!rig.model.isSending());
        const QString expected = u"Streaming failed: Server error occurred"_s;
        QCOMPARE(rig.model.entries().constFirst().answer, expected);
        QVERIFY(!rig.model.entries().constFirst().isStreaming);
        QCOMPARE(rig.model.errorMessage(), expected);
        rig.model.setInputText(u"Again?"_s);
        QVERIFY(rig.model.canSendMessage());
    }

    void answerOfAnEarlierRecordingChangesNothing()
    {
        Rig rig;
        rig.ready(u"rec-a"_s);
        ServerSentEventStream *earlier = rig.ask(u"First meeting?"_s);
        QVERIFY(earlier);
        rig.clock->advance(1s);
        earlier->sendRaw(contentBlock(u"Old answer"_s));
        rig.model.updateRecordingId(u"rec-b"_s);
        QVERIFY(rig.model.entries().isEmpty());
        QVERIFY(!rig.model.isSending());
        // The change stops the earlier answer's reading too.
        QTRY_VERIFY(!earlier->isOpen());
        QTRY_COMPARE(rig.model.resolvedThreadId(), u"77"_s);
        ServerSentEventStream *current = rig.ask(u"Second meeting?"_s);
        QVERIFY(current);

        // Whatever had arrived for the first recording stays out of the second one's conversation.
        QTest::qWait(100);
        QCOMPARE(rig.model.entries().size(), 1);
        QCOMPARE(rig.model.entries().constFirst().question, u"Second meeting?"_s);
        QCOMPARE(rig.model.entries().constFirst().answer, QString());
        QVERIFY(rig.model.entries().constFirst().isStreaming);
        QVERIFY(rig.model.isSending());

        current->sendRaw(contentBlock(u"New answer"_s));
        current->end();
        QTRY_VERIFY(!rig.model.isSending());
        QCOMPARE(rig.model.entries().constFirst().answer, u"New answer"_s);
    }

    // The main window's Ask AI and the meeting panel ask through one chat client. Whichever asked
    // last, a change on one side stops that side's answer only; the other streams on to its end.
    void eachAskerStopsOnlyItsOwnAnswer_data()
    {
        QTest::addColumn<bool>("recordingChanges");
        QTest::newRow("the meeting's recording changes") << true;
        QTest::newRow("the main window's note changes") << false;
    }

    void eachAskerStopsOnlyItsOwnAnswer()
    {
        QFETCH(bool, recordingChanges);
        Rig rig;
        rig.service.route("GET", u"/api/ai-chat-thread"_s).respond(HttpResponse::json(QJsonArray {}));
        rig.service.route("POST", u"/api/ai-chat-thread/v2/stream"_s, PathMatch::Prefix)
            .respond(HttpResponse::eventStream());
        AskAIViewModel window({ rig.chatService, std::make_shared<AskAIHistoryService>(rig.apiClient),
            std::make_shared<AskAIChatRepository>(rig.chatService) });
        window.configure(false, true);
        rig.ready(u"rec-a"_s);
        const auto askInWindow = [&rig, &window]() -> ServerSentEventStream * {
            const qsizetype before = rig.service.eventStreams().size();
            window.setInputText(u"What happened this week?"_s);
            window.sendMessage({});
            if (!QTest::qWaitFor([&] { return rig.service.eventStreams().size() > before; })) {
                return nullptr;
            }
            return rig.service.eventStreams().last();
        };

        // The side that changes asks first, so the other side's answer is the latest one.
        ServerSentEventStream *stopped = recordingChanges ? rig.ask(u"Decisions?"_s) : askInWindow();
        QVERIFY(stopped);
        ServerSentEventStream *going = recordingChanges ? askInWindow() : rig.ask(u"Decisions?"_s);
        QVERIFY(going);
        QVERIFY(going->sendRaw(statusBlock(u"started"_s, 42, 0) + contentBlock(u"Monday: planning."_s)));
        QTest::qWait(100);

        if (recordingChanges) {
            rig.model.updateRecordingId(u"rec-b"_s);
        } else {
            window.updateRecordingId(u""_s);
        }
        QTRY_VERIFY(!stopped->isOpen());

        const QString whole = u"Monday: planning. Tuesday: the launch."_s;
        QTest::qWait(100);
        QVERIFY(going->sendRaw(contentBlock(u"Monday: planning. Tuesday:"_s)));
        QTest::qWait(100);
        QVERIFY(going->sendRaw(contentBlock(whole)));
        QTest::qWait(100);
        QVERIFY(going->sendRaw(statusBlock(u"finished"_s, 42, 9)));
        going->end();
        if (recordingChanges) {
            QTRY_VERIFY(!window.isSending());
            QCOMPARE(window.entries().size(), 1);
            QCOMPARE(window.entries().constFirst().answer, std::optional(whole));
            QVERIFY(!window.entries().constFirst().isStreaming);
        } else {
            QTRY_VERIFY(!rig.model.isSending());
            QCOMPARE(rig.model.entries().size(), 1);
            QCOMPARE(rig.model.entries().constFirst().answer, whole);
            QVERIFY(!rig.model.entries().constFirst().isStreaming);
        }
    }

    void threadLookupOfAnEarlierRecordingIsDropped()
    {
        Rig rig;
        rig.service.route("POST", askPath).respondWith([](const RecordedRequest &request) {
            const bool slow = request.jsonBody().object().value(u"recording_id"_s).toString() == u"rec-a"_s;
            const HttpResponse response = HttpResponse::json(
                storedThread(slow ? 42 : 77, QJsonArray { storedMessage(1, slow ? u"Old"_s : u"New"_s, u"Answer"_s) }));
            return slow ? response.withDelay(300ms) : response;
        });
        rig.model.updateRecordingId(u"rec-a"_s);
        QTRY_COMPARE(rig.requestsTo(askPath), 1);
        rig.model.updateRecordingId(u"rec-b"_s);
        QTRY_COMPARE(rig.model.resolvedThreadId(), u"77"_s);
        QTest::qWait(500);
        QCOMPARE(rig.model.resolvedThreadId(), u"77"_s);
        QCOMPARE(rig.model.entries().size(), 1);
        QCOMPARE(rig.model.entries().constFirst().question, u"New"_s);
        QVERIFY(!rig.model.isResolvingThread());
    }

    void failedLookupShowsTheErrorAndKeepsSendingImpossible()
    {
        Rig rig;
        rig.service.route("POST", askPath).respond(HttpResponse::of(500, "{}", "application/json"));
        rig.model.updateRecordingId(u"rec-a"_s);
        QTRY_VERIFY(rig.model.errorMessage().has_value());
        QVERIFY(!rig.model.isResolvingThread());
        rig.model.setInputText(u"Question"_s);
        QVERIFY(!rig.model.canSendMessage());
    }
};

KESTRELUNE_TEST_CLASS(MeetingPanelAskAIViewModelTest)
#include "MeetingPanelAskAIViewModelTest.moc"
