/*
 * Drives the conversation model as the chat panel would: configure it, choose a note or a thread,
 * compose text, send. Questions leave as POST requests whose answers come back as server-sent
 * events, and the tests either feed those events by hand through an open stream or prepare a
 * complete response. What the service was asked is read from its recorded requests, what the user
 * would see from the model's entries, titles and flags. Much of this happens later on the event
 * loop, so checks that wait stand beside immediate ones, and the difference is part of what is
 * tested.
 */
#include "askai/conversation/AskAIViewModel.h"
#include "support/AskAITestSupport.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

QJsonObject storedMessage(qint64 id, const QString &question, const QString &answer)
{
    return QJsonObject { { u"id"_s, id }, { u"question"_s, question }, { u"answer"_s, answer } };
}

} // namespace

// The conversation model over the real repository, chat client and history service, all talking to
// a loopback service.
class AskAIViewModelTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<AskAIConversationRig> m_rig;
    std::unique_ptr<AskAIViewModel> m_model;

    // Asks the composed text and gives the stream the service opened for it.
    ServerSentEventStream *ask(const QString &text, const QString &transcript = {})
    {
        // Earlier streams stay in the list, so the count before sending is what tells the new
        // stream from an old one. On a second question it goes from 1 to 2, and without the
        // comparison the first stream would be returned at once.
        const qsizetype before = m_rig->service.eventStreams().size();
        m_model->setInputText(text);
        m_model->sendMessage(transcript);
        if (!QTest::qWaitFor([&] { return m_rig->service.eventStreams().size() > before; })) {
            // A null result means that no stream was opened in time. Callers must check it before
            // use; QVERIFY can't do so here because it returns without a value.
            return nullptr;
        }
        return m_rig->service.eventStreams().last();
    }

private Q_SLOTS:
    void init()
    {
        m_rig = std::make_unique<AskAIConversationRig>();
        m_model = std::make_unique<AskAIViewModel>(m_rig->viewModelDependencies());
    }

    void cleanup()
    {
        // The model goes first because its dependencies come from the rig, and a running request
        // must not outlive the service it talks to.
        m_model.reset();
        m_rig.reset();
    }

    void sendsTheChosenRangeAsItsWireValue_data()
    {
        QTest::addColumn<AskAIFilter>("filter");
        QTest::addColumn<QString>("timePeriod");
        QTest::newRow("all notes") << AskAIFilter::allNotes << u"all_time"_s;
        QTest::newRow("30 days") << AskAIFilter::days30 << u"last_30_days"_s;
        QTest::newRow("last week") << AskAIFilter::lastWeek << u"last_7_days"_s;
        QTest::newRow("yesterday") << AskAIFilter::yesterday << u"yesterday"_s;
    }

    void sendsTheChosenRangeAsItsWireValue()
    {
        QFETCH(AskAIFilter, filter);
        QFETCH(QString, timePeriod);
        m_model->configure(true, true);
        m_model->setSelectedFilter(filter);
        m_model->setDeepThink(true);
        ServerSentEventStream *stream = ask(u"  What changed?  "_s);
        QVERIFY(stream != nullptr);
        QCOMPARE(stream->request().rawPath, "/api/ai-chat-thread/v2/stream");
        // The whole object is compared, so an additional key would fail as well. The question
        // arrives without its outer blanks, and worldly_knowledge is false although the test never
        // sets it.
        QCOMPARE(stream->request().jsonBody().object(),
            (QJsonObject { { u"question"_s, u"What changed?"_s }, { u"worldly_knowledge"_s, false },
                { u"deep_think"_s, true }, { u"time_period"_s, timePeriod } }));
        QCOMPARE(m_model->inputText(), QString());
        stream->end();
    }

    // The answer's start asks for the list (the service named the thread) and so does its end. When
    // the first list is still on its way at the end, it is fetched once more instead of the end's
    // request being dropped.
    void aRefreshDuringAFetchFetchesTheListAgain()
    {
        m_model->configure(true, true);
        m_rig->service.route("GET", u"/api/ai-chat-thread"_s)
            .respond(HttpResponse::json(QJsonArray {}).withDelay(500ms));
        ServerSentEventStream *stream = ask(u"First?"_s);
        QVERIFY(stream != nullptr);
        stream->sendRaw(statusBlock(u"started"_s, 17, 0));
        // Waiting for the request to arrive ensures that it is answered by the slow, empty list.
        // Replacing the route any earlier could give the first fetch the final title and hide a
        // lost refresh.
        QTRY_COMPARE(m_rig->service.requestsTo(u"/api/ai-chat-thread"_s).size(), 1);

        m_rig->service.route("GET", u"/api/ai-chat-thread"_s)
            .respond(HttpResponse::json(QJsonArray { historyItem(17, u"Launch plans"_s) }));
        stream->sendRaw(contentBlock(u"An answer"_s) + statusBlock(u"finished"_s, 17, 3));
        stream->end();
        QTRY_COMPARE(m_model->selectedThreadTitle(), u"Launch plans"_s);
        // Exactly two: the refresh asked for during the first fetch leads to one more request, not
        // to one for each event that came in meanwhile.
        QCOMPARE(m_rig->service.requestsTo(u"/api/ai-chat-thread"_s).size(), 2);
    }

    // The first question creates the thread; the next one follows up in it with the transcript, and
    // the history is fetched again once the service named the thread.
    void followUpGoesToTheThreadTheFirstAnswerNamed()
    {
        m_model->configure(true, true);
        QTRY_COMPARE(m_model->selectedThreadTitle(), u"New chat"_s);
        ServerSentEventStream *first = ask(u"First?"_s, u"Speaker 1: hi"_s);
        QVERIFY(first != nullptr);
        // The transcript was passed to the model here too, but a question that opens a new thread
        // is sent without it. The follow-up below does carry it.
        QVERIFY(!first->request().jsonBody().object().contains(u"transcript"_s));
        QTRY_VERIFY(m_model->isSending());
        QVERIFY(!m_model->canSend());

        // The list has to be in place before the events are sent, because they are what makes the
        // model fetch it.
        m_rig->service.route("GET", u"/api/ai-chat-thread"_s)
            .respond(HttpResponse::json(QJsonArray { historyItem(17, u"Launch plans"_s) }));
        first->sendRaw(
            statusBlock(u"started"_s, 17, 0) + contentBlock(u"An answer"_s) + statusBlock(u"finished"_s, 17, 3));
        first->end();
        QTRY_COMPARE(m_model->resolvedThreadId(), std::optional<QString>(u"17"_s));
        QTRY_VERIFY(!m_model->isSending());
        QTRY_COMPARE(m_model->selectedThreadTitle(), u"Launch plans"_s);
        // A question and its answer share one entry, so a finished exchange counts as 1.
        QCOMPARE(m_model->entries().size(), 1);
        QCOMPARE(m_model->entries().first().answer, std::optional<QString>(u"An answer"_s));

        ServerSentEventStream *second = ask(u"Second?"_s, u"Speaker 1: hi"_s);
        QVERIFY(second != nullptr);
        QCOMPARE(second->request().rawPath, "/api/ai-chat-thread/v2/stream/17/message");
        QCOMPARE(second->request().jsonBody().object().value(u"transcript"_s).toString(), u"Speaker 1: hi"_s);
        QTRY_COMPARE(m_model->entries().size(), 2);
        second->end();
    }

    // An answer cut off by the network ends with the failure line at once, in a new chat on Home as in
    // the stored thread of a note; one that ended cleanly after some text keeps it.
    void anAnswerCutOffShowsTheFailureLine_data()
    {
        const QByteArray started = statusBlock(u"started"_s, 41, 0);
        // The event breaks off inside its JSON string and lacks the blank line that ends an event,
        // so no content can be taken from it.
        const QByteArray cut = "data: {\"content\":\"The orch";
        const QString failureLine = u"Error: Streaming failed: The connection to the server was lost."_s;
        const QString midEvent = u"Ask AI answer cut off: the stream ended in the middle of an event"_s;
        const QString noText = u"Ask AI answer cut off: the stream ended without any answer text"_s;
        QTest::addColumn<bool>("inANote");
        QTest::addColumn<HttpResponse>("answer");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("logLine");
        // Four endings in two kinds of chat give eight rows. When the response is framed by its
        // length, the length covers the broken event, so the transfer itself looks complete and
        // the cut can be seen in the event stream alone.
        for (const bool inANote : { false, true }) {
            const char *chat = inANote ? "note's chat" : "Home's chat";
            QTest::addRow("%s: mid-event, framed by its length", chat)
                << inANote << HttpResponse::of(200, started + cut, "text/event-stream") << failureLine << midEvent;
            QTest::addRow("%s: mid-event, framed by the connection closing", chat)
                << inANote << HttpResponse::untilClose(200, started + cut, "text/event-stream") << failureLine
                << midEvent;
            QTest::addRow("%s: after the started event alone", chat)
                << inANote << HttpResponse::of(200, started, "text/event-stream") << failureLine << noText;
            // No finished event is sent in this row. Text followed by an end between two events is
            // enough for the answer to be kept, and the empty log line stands for no expected
            // warning.
            QTest::addRow("%s: a clean end after text", chat)
                << inANote
                << HttpResponse::untilClose(200, started + contentBlock(u"The orchestra plays."_s), "text/event-stream")
                << u"The orchestra plays."_s << QString();
        }
    }

    void anAnswerCutOffShowsTheFailureLine()
    {
        QFETCH(bool, inANote);
        QFETCH(HttpResponse, answer);
        QFETCH(QString, shown);
        QFETCH(QString, logLine);
        // The two chats post to different addresses. A note's thread is resolved first, and its id
        // 41 becomes part of the path, so sending has to wait until resolving is over. The Home
        // chat has no thread yet and posts to the plain stream address.
        if (inANote) {
            m_rig->service.route("POST", u"/api/ai-chat-thread/recording/ask"_s)
                .respond(HttpResponse::json(threadJSON(41, {})));
            m_rig->service.route("POST", u"/api/ai-chat-thread/v2/stream/41/message"_s).respond(answer);
            m_model->configure(false, false);
            m_model->updateRecordingId(u"rec-9"_s);
            QTRY_COMPARE(m_model->resolvedThreadId(), std::optional<QString>(u"41"_s));
            QTRY_VERIFY(!m_model->isResolvingThread());
        } else {
            m_rig->service.route("POST", u"/api/ai-chat-thread/v2/stream"_s).respond(answer);
            m_model->configure(true, true);
        }
        if (!logLine.isEmpty()) {
            // Must be set before the question is sent. It also works as a check: Qt fails the test
            // if the announced message never appears.
            QTest::ignoreMessage(QtWarningMsg, qPrintable(logLine));
        }
        m_model->setInputText(u"What did the orchestra play?"_s);
        m_model->sendMessage(QString());
        // The size is tested first because first() on an empty list is not allowed, and the entry
        // may not exist yet when the waiting begins.
        QTRY_VERIFY(m_model->entries().size() == 1 && !m_model->entries().first().isStreaming);
        QCOMPARE(m_model->entries().first().question(), u"What did the orchestra play?"_s);
        QCOMPARE(m_model->entries().first().answer.value_or(QString()), shown);
        QTRY_VERIFY(!m_model->isSending());
    }

    // A note chat asks the service for the note's thread once its id is trimmed, shows its stored
    // messages, and can send only once that thread is known.
    void noteChatResolvesTheNotesThreadBeforeItCanSend()
    {
        m_rig->service.route("POST", u"/api/ai-chat-thread/recording/ask"_s)
            .respond(HttpResponse::json(
                threadJSON(41, QJsonArray { storedMessage(1, u"Who spoke?"_s, u"Ada and Grace."_s) }))
                         .withDelay(std::chrono::milliseconds(50)));
        m_model->configure(false, false);
        // With text in the composer, the missing thread is the remaining reason for canSend() to
        // be false. The same text makes it true further down, once thread 41 is known.
        m_model->setInputText(u"Follow-up"_s);
        QVERIFY(!m_model->canSend());

        m_model->updateRecordingId(u"  rec-9\n"_s);
        QCOMPARE(m_model->recordingId(), std::optional<QString>(u"rec-9"_s));
        QCOMPARE(m_model->selectedThreadTitle(), u"Chat with this note."_s);
        // The 50 ms delay of the route keeps this state alive long enough to be observed.
        QTRY_VERIFY(m_model->isResolvingThread());
        QVERIFY(!m_model->canSend());
        QTRY_COMPARE(m_model->resolvedThreadId(), std::optional<QString>(u"41"_s));
        QTRY_VERIFY(!m_model->isResolvingThread());
        const QList<RecordedRequest> asks = m_rig->service.requestsTo(u"/api/ai-chat-thread/recording/ask"_s);
        QCOMPARE(asks.size(), 1);
        QCOMPARE(asks.first().jsonBody().object(), (QJsonObject { { u"recording_id"_s, u"rec-9"_s } }));
        QCOMPARE(m_model->entries().size(), 1);
        QCOMPARE(m_model->entries().first().question(), u"Who spoke?"_s);
        QVERIFY(m_model->canSend());

        // The same note again, apart from blanks: nothing happens.
        m_model->updateRecordingId(u"rec-9 "_s);
        // Read without waiting: had the id been treated as a new note, the thread would have been
        // dropped at this point. Trimming "rec-9 " gives the id already set.
        QCOMPARE(m_model->resolvedThreadId(), std::optional<QString>(u"41"_s));

        ServerSentEventStream *stream = ask(u"Follow-up"_s, u"the transcript"_s);
        QVERIFY(stream != nullptr);
        QCOMPARE(stream->request().rawPath, "/api/ai-chat-thread/v2/stream/41/message");
        stream->end();
    }

    void aNoteThreadFailureIsShownAndKeepsSendingOff()
    {
        m_rig->service.route("POST", u"/api/ai-chat-thread/recording/ask"_s).respond(HttpResponse::of(500));
        m_model->configure(false, false);
        m_model->updateRecordingId(u"rec-1"_s);
        QTRY_VERIFY(m_model->errorMessage().has_value());
        QVERIFY(!m_model->errorMessage()->isEmpty());
        QTRY_VERIFY(!m_model->isResolvingThread());
        // Neither an empty composer nor a running lookup can explain the refusal now; there is
        // simply no thread to send to.
        m_model->setInputText(u"Anything"_s);
        QVERIFY(!m_model->canSend());
    }

    void blankQuestionsStayInTheComposer()
    {
        // With these settings a question can be sent without a note, so the blank text alone is
        // what holds it back.
        m_model->configure(false, true);
        m_model->setInputText(u"  \n "_s);
        m_model->sendMessage(QString());
        // Gives a request that should not exist time to arrive; without the pause the empty list
        // below would prove nothing.
        QTest::qWait(50);
        QCOMPARE(m_model->inputText(), u"  \n "_s);
        QVERIFY(m_rig->service.eventStreams().isEmpty());
    }

    // A history thread's title shows at once, "Chat " and its id when blank; once the thread is active
    // the title is derived again, and placeholder titles read "New chat".
    void cleansUpThreadTitles_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("atOnce");
        QTest::addColumn<QString>("derived");
        QTest::newRow("plain") << u"Budget review"_s << u"Budget review"_s << u"Budget review"_s;
        // The two titles can differ: a blank title is shown as "Chat 5" at first, from the
        // thread's id, and as "New chat" after loading. Placeholders are recognised despite outer
        // blanks, capitals or an underscore, but are shown as stored until then.
        QTest::newRow("blank") << u"   "_s << u"Chat 5"_s << u"New chat"_s;
        QTest::newRow("placeholder") << u"  New Chat "_s << u"  New Chat "_s << u"New chat"_s;
        QTest::newRow("snake placeholder") << u"new_chat"_s << u"new_chat"_s << u"New chat"_s;
    }

    void cleansUpThreadTitles()
    {
        QFETCH(QString, stored);
        QFETCH(QString, atOnce);
        QFETCH(QString, derived);
        m_rig->service.route("GET", u"/api/ai-chat-thread"_s)
            .respond(HttpResponse::json(QJsonArray { historyItem(5, stored) }));
        m_rig->service.route("GET", u"/api/ai-chat-thread/5"_s)
            .respond(HttpResponse::json(threadJSON(5, QJsonArray { storedMessage(1, u"Q"_s, u"A"_s) })));
        m_model->configure(true, true);
        waitForTask(m_model->loadHistory(false));
        QCOMPARE(m_model->history().size(), 1);

        m_model->selectThread(m_model->history().first());
        // Checked right after the selection, before the event loop can bring in the thread; the
        // derived title is waited for instead.
        QCOMPARE(m_model->selectedThreadTitle(), atOnce);
        QTRY_COMPARE(m_model->resolvedThreadId(), std::optional<QString>(u"5"_s));
        QTRY_COMPARE(m_model->selectedThreadTitle(), derived);
        QTRY_COMPARE(m_model->entries().size(), 1);

        // Already the resolved thread: the composer keeps its text.
        m_model->setInputText(u"kept"_s);
        m_model->selectThread(m_model->history().first());
        // Selecting the active thread again must not start the chat over, which would cost the
        // user the text being written.
        QCOMPARE(m_model->inputText(), u"kept"_s);
    }

    void switchingTheNoteStopsTheRunningAnswer()
    {
        m_model->configure(false, true);
        ServerSentEventStream *stream = ask(u"Long answer?"_s);
        QVERIFY(stream != nullptr);
        QTRY_COMPARE(m_model->entries().size(), 1);

        // An empty id means no note. Entries and sending state are cleared within the call itself,
        // so late parts of the old answer have no entry to go to. The title passes through the
        // note's text before it settles on "New chat".
        m_model->updateRecordingId(u""_s);
        QVERIFY(m_model->entries().isEmpty());
        QVERIFY(!m_model->isSending());
        QCOMPARE(m_model->selectedThreadTitle(), u"Chat with this note."_s);
        QTRY_COMPARE(m_model->selectedThreadTitle(), u"New chat"_s);
        // The test never ends this stream, so its closing has to come from the model giving up the
        // request.
        QTRY_VERIFY(!stream->isOpen());
    }

    void historyIsFetchedOnlyWhenItsMenuIsOn()
    {
        // The first argument switches the history menu, and without it even loadHistory(true)
        // sends nothing. The task still completes, so callers can wait for it in either case.
        m_model->configure(false, true);
        waitForTask(m_model->loadHistory(true));
        QVERIFY(m_rig->service.requestsTo(u"/api/ai-chat-thread"_s).isEmpty());

        m_model->configure(true, true);
        waitForTask(m_model->loadHistory(false));
        QTRY_VERIFY(!m_rig->service.requestsTo(u"/api/ai-chat-thread"_s).isEmpty());
        // The count is remembered instead of being fixed at 1, since what matters is that a second
        // loadHistory(false) adds no request once the list is there.
        const qsizetype fetched = m_rig->service.requestsTo(u"/api/ai-chat-thread"_s).size();
        waitForTask(m_model->loadHistory(false));
        QCOMPARE(m_rig->service.requestsTo(u"/api/ai-chat-thread"_s).size(), fetched);
    }
};

// The class is defined in a source file, so the output of moc for its Q_OBJECT has to be included
// below, after the full definition.
KESTRELUNE_TEST_CLASS(AskAIViewModelTest)

#include "AskAIViewModelTest.moc"
