/*
 * Drives a chat repository against a scripted service and checks both the requests it sends and
 * the thread state it publishes. init() builds a new rig and repository for each test. Most tests
 * activate a thread, call ask() to get a running task together with its service-side stream, feed
 * blocks into that stream, and wait for the task before reading the entry. Tests whose answer is
 * no event stream call sendMessage() directly, because ask() would wait for a stream that never
 * opens. The remaining tests cover loading, activating and removing threads.
 */
#include "askai/repository/AskAIChatRepository.h"
#include "support/AskAITestSupport.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// Shared by the route in init() and the path checks. Follow-up questions go below it, as in
// "/api/ai-chat-thread/v2/stream/42/message".
const QString newThreadPath = u"/api/ai-chat-thread/v2/stream"_s;

// A question being answered: the repository's task and the answer's stream on the service's side.
struct Question {
    QCoro::Task<void> task;
    // Stays null when no stream opened before the wait in ask() ran out, so tests check it before
    // use.
    ServerSentEventStream *stream = nullptr;
};

} // namespace

class AskAIChatRepositoryTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<AskAIRig> m_rig;
    std::unique_ptr<AskAIChatRepository> m_repository;
    // Counts the values received from refreshToggle() after the subscription's first one; see
    // init() for the starting value.
    int m_toggleAssignments = 0;
    Subscription m_toggleSubscription;

    // Sends with fixed options: worldly knowledge on, deep think off, the last 30 days. The
    // first-question test expects exactly these in the request body.
    Question ask(const QString &question, std::optional<QString> transcript = std::nullopt)
    {
        // Counted before sending, so the wait below ends only for a stream opened by this
        // question. That matters when an earlier question's stream is already in the list.
        const qsizetype before = m_rig->service.eventStreams().size();
        // A QCoro task starts running when it is called, so the request is under way while the
        // wait below turns the event loop.
        Question asked { m_repository->sendMessage(question, std::move(transcript), true, false, u"last_30_days"_s) };
        if (QTest::qWaitFor([&] { return m_rig->service.eventStreams().size() > before; })) {
            asked.stream = m_rig->service.eventStreams().last();
        }
        return asked;
    }

    [[nodiscard]] QMap<QString, AskAIThreadState> states() const { return m_repository->threadStates().value(); }
    [[nodiscard]] AIChatMessage entry(const QString &thread, qsizetype position = 0) const
    {
        // An entry that is not there (yet) reads as a placeholder, so a test waiting for it can go on.
        const QList<AIChatMessage> entries = states().value(thread).entries;
        return position < entries.size() ? entries.at(position) : AIChatMessage(u"<missing>"_s);
    }
    // Reads as an empty string both when no thread is active and when the active id is empty. A
    // test that must tell these apart looks at activeThreadId() itself.
    [[nodiscard]] QString activeId() const { return m_repository->activeThreadId().value().value_or(QString()); }

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, and cleanup() after it, so
    // no thread, request or count carries over.
    void init()
    {
        m_rig = std::make_unique<AskAIRig>();
        // Prefix matching lets this one route answer new threads and follow-ups, whose paths add
        // an id and "/message".
        m_rig->service.route("POST", newThreadPath, PathMatch::Prefix).respond(HttpResponse::eventStream());
        m_repository = std::make_unique<AskAIChatRepository>(m_rig->chatService);
        // Subscribing delivers the current value at once, which raises -1 to 0. From then on the
        // count covers only assignments made during the test.
        m_toggleAssignments = -1;
        m_toggleSubscription = m_repository->refreshToggle().subscribe([this](bool) { ++m_toggleAssignments; });
    }

    void cleanup()
    {
        // Torn down in reverse order of creation: the subscription on the repository first, then
        // the repository, which was built on the rig's chat service, and the rig last.
        m_toggleSubscription = {};
        m_repository.reset();
        m_rig.reset();
    }

    void firstQuestionMovesTheTemporaryThreadToTheServicesId()
    {
        m_repository->activateThread(std::nullopt);
        const QString temporary = activeId();
        QVERIFY(!isServerThreadId(temporary));

        Question asked = ask(u"  What did we decide?\n"_s, u"ignored transcript"_s);
        QVERIFY(asked.stream != nullptr);
        const RecordedRequest &request = asked.stream->request();
        QCOMPARE(request.rawPath, newThreadPath.toUtf8());
        // Comparing the whole object also proves that the question is trimmed and that the
        // transcript passed above is left out for a new thread.
        QCOMPARE(request.jsonBody().object(),
            (QJsonObject { { u"question"_s, u"What did we decide?"_s }, { u"worldly_knowledge"_s, true },
                { u"deep_think"_s, false }, { u"time_period"_s, u"last_30_days"_s } }));
        QVERIFY(entry(temporary).isStreaming);

        // Each content block carries the whole answer so far, not an addition: "We" followed by
        // "We agreed." must end as "We agreed.", not "WeWe agreed.".
        asked.stream->sendRaw(statusBlock(u"started"_s, 17, 0) + contentBlock(u"We"_s) + contentBlock(u"We agreed."_s)
            + statusBlock(u"finished"_s, 17, 5));
        waitForTask(std::move(asked.task));

        // The temporary key must be gone: the entry moves to "17" and is not copied there.
        QCOMPARE(states().keys(), QStringList { u"17"_s });
        QCOMPARE(activeId(), u"17"_s);
        const AIChatMessage answered = entry(u"17"_s);
        QCOMPARE(answered.question(), u"What did we decide?"_s);
        QCOMPARE(answered.answer, u"We agreed."_s);
        QVERIFY(!answered.isStreaming);
        QCOMPARE(m_toggleAssignments, 2);
    }

    void followUpGoesToTheStoredThreadsMessages()
    {
        m_repository->activateThread(u"42"_s);
        Question asked = ask(u"And then?"_s, u"Speaker 1: hello"_s);
        QVERIFY(asked.stream != nullptr);
        QCOMPARE(asked.stream->request().rawPath, "/api/ai-chat-thread/v2/stream/42/message");
        QCOMPARE(asked.stream->request().jsonBody().object().value(u"transcript"_s).toString(), u"Speaker 1: hello"_s);

        // The started block names thread 99 on purpose. A thread that already has a service id
        // must keep it, so the state stays under "42" and no "99" appears.
        asked.stream->sendRaw(
            statusBlock(u"started"_s, 99, 0) + contentBlock(u"Then lunch."_s) + statusBlock(u"finished"_s, 42, 6));
        waitForTask(std::move(asked.task));

        QCOMPARE(states().keys(), QStringList { u"42"_s });
        QCOMPARE(activeId(), u"42"_s);
        QCOMPARE(entry(u"42"_s).answer, u"Then lunch."_s);
        QCOMPARE(m_toggleAssignments, 1);
    }

    void storedThreadIdsGoIntoThePathAsOneSegment()
    {
        m_repository->activateThread(u"7/../admin"_s);
        Question asked = ask(u"Hi"_s);
        QVERIFY(asked.stream != nullptr);
        // The slashes inside the id are escaped as %2F, so the id cannot add path segments or
        // climb out of the stream path.
        QCOMPARE(asked.stream->request().rawPath, "/api/ai-chat-thread/v2/stream/7%2F..%2Fadmin/message");
        asked.stream->end();
        waitForTask(std::move(asked.task));
    }

    void aStreamEndingWithoutFinishedStopsTheEntry()
    {
        m_repository->activateThread(u"42"_s);
        Question asked = ask(u"Q"_s);
        QVERIFY(asked.stream != nullptr);
        // No finished block follows. The text received is kept, streaming stops, and the refresh
        // toggle is not touched.
        asked.stream->sendRaw(contentBlock(u"Half"_s));
        asked.stream->end();
        waitForTask(std::move(asked.task));
        QCOMPARE(entry(u"42"_s).answer, u"Half"_s);
        QVERIFY(!entry(u"42"_s).isStreaming);
        QCOMPARE(m_toggleAssignments, 0);
    }

    void aFailureAfterTheMoveIsWrittenUnderTheServicesId()
    {
        m_repository->activateThread(std::nullopt);
        Question asked = ask(u"Q"_s);
        QVERIFY(asked.stream != nullptr);
        asked.stream->sendRaw(statusBlock(u"started"_s, 17, 0) + contentBlock(u"Part"_s));
        // Waits until the entry has moved to "17" and holds text before breaking the connection.
        // Without this wait the failure could come before the move.
        QTRY_COMPARE(entry(u"17"_s).answer, u"Part"_s);
        asked.stream->abort();
        waitForTask(std::move(asked.task));
        const AIChatMessage failed = entry(u"17"_s);
        QVERIFY(failed.answer->startsWith(u"Error: Streaming failed: "_s));
        QVERIFY(!failed.isStreaming);
    }

    void anHTTPErrorBecomesTheAnswer()
    {
        // Relies on this later route taking precedence over the event-stream route from init() for
        // the same path.
        m_rig->service.route("POST", newThreadPath).respond(HttpResponse::of(500));
        m_repository->activateThread(std::nullopt);
        const QString temporary = activeId();
        waitForTask(m_repository->sendMessage(u"Q"_s, std::nullopt, false, false, u"all_time"_s));
        QCOMPARE(entry(temporary).answer, u"Error: Streaming failed: Server error occurred"_s);
        QVERIFY(!entry(temporary).isStreaming);
    }

    void anAnswerThatIsNoEventStreamBecomesTheFailureLine_data()
    {
        QTest::addColumn<HttpResponse>("answer");
        QTest::addColumn<QByteArray>("contentType");
        QTest::newRow("a network's sign-in page")
            << HttpResponse::of(200, "<html><body>Sign in to the guest network</body></html>", "text/html")
            << QByteArray("text/html");
        // The body is far shorter than the announced 4096 bytes, so the failure must come from the
        // content type and not from waiting for the rest.
        QTest::newRow("JSON cut short of its length")
            << HttpResponse::of(200, "{\"answer\":\"The bud", "application/json").withHeader("Content-Length", "4096")
            << QByteArray("application/json");
    }

    // An answer that is not the event stream ends the entry as a broken stream does, at once.
    void anAnswerThatIsNoEventStreamBecomesTheFailureLine()
    {
        QFETCH(HttpResponse, answer);
        QFETCH(QByteArray, contentType);
        m_rig->service.route("POST", newThreadPath).respond(answer);
        // Has to be registered before sending. Qt Test also fails the test if this exact warning
        // never appears, so it checks the logged content type too.
        QTest::ignoreMessage(
            QtWarningMsg, ("Ask AI answer is not an event stream: Content-Type " + contentType).constData());
        m_repository->activateThread(std::nullopt);
        const QString temporary = activeId();
        waitForTask(m_repository->sendMessage(u"Q"_s, std::nullopt, false, false, u"all_time"_s));
        QCOMPARE(entry(temporary).answer,
            u"Error: Streaming failed: The server's answer could not be read. Check your internet connection; if "
            u"your network asks you to sign in on a web page, sign in there first. Then try again."_s);
        QVERIFY(!entry(temporary).isStreaming);
    }

    void anEmptyStoredThreadIdBecomesTheAnswer()
    {
        // The empty id is set up by hand, since activateThread() with an empty string would create
        // a temporary thread instead.
        m_repository->setMessages(QString(), {});
        m_repository->activeThreadId().send(QString());
        waitForTask(m_repository->sendMessage(u"Q"_s, std::nullopt, false, false, u"all_time"_s));
        QCOMPARE(entry(QString()).answer, u"Error: Invalid thread ID"_s);
        QVERIFY(m_rig->service.requests().isEmpty());
    }

    void ignoresBlankQuestionsAndMissingThreads()
    {
        // No thread has been activated yet, so the question is dropped without creating a state or
        // sending a request.
        waitForTask(m_repository->sendMessage(u"Q"_s, std::nullopt, false, false, u"all_time"_s));
        QVERIFY(states().isEmpty());
        m_repository->activateThread(std::nullopt);
        waitForTask(m_repository->sendMessage(u" \n\t "_s, std::nullopt, false, false, u"all_time"_s));
        QVERIFY(states().value(activeId()).entries.isEmpty());
        QVERIFY(m_rig->service.requests().isEmpty());
    }

    void aSecondQuestionStopsTheFirstEntryUntilItsNextContent()
    {
        m_repository->activateThread(u"42"_s);
        Question first = ask(u"One"_s);
        Question second = ask(u"Two"_s);
        QVERIFY(first.stream != nullptr && second.stream != nullptr);
        // Asking again marks the first entry as stopped although its stream is still open. Content
        // arriving there later goes to that entry, not the newest one, and sets it streaming
        // again.
        QVERIFY(!entry(u"42"_s, 0).isStreaming);
        QVERIFY(entry(u"42"_s, 1).isStreaming);

        first.stream->sendRaw(contentBlock(u"First answer"_s));
        QTRY_VERIFY(entry(u"42"_s, 0).isStreaming);
        QCOMPARE(entry(u"42"_s, 0).answer, u"First answer"_s);

        first.stream->end();
        second.stream->end();
        waitForTask(std::move(first.task));
        waitForTask(std::move(second.task));
        QVERIFY(!entry(u"42"_s, 0).isStreaming);
        QVERIFY(!entry(u"42"_s, 1).isStreaming);
    }

    void cancelStreamingStopsTheLatestAnswer()
    {
        m_repository->activateThread(u"42"_s);
        Question asked = ask(u"Q"_s);
        QVERIFY(asked.stream != nullptr);
        asked.stream->sendRaw(contentBlock(u"Part"_s));
        QTRY_COMPARE(entry(u"42"_s).answer, u"Part"_s);

        m_repository->cancelStreaming();

        // Checked without turning the event loop, so cancelStreaming() itself must clear the flag.
        // After the task ends, the partial answer must still be there and not an error line.
        QVERIFY(!entry(u"42"_s).isStreaming);
        waitForTask(std::move(asked.task));
        QCOMPARE(entry(u"42"_s).answer, u"Part"_s);
        QVERIFY(!entry(u"42"_s).isStreaming);
        // The service notices the closed connection only through the event loop, hence the
        // retrying check.
        QTRY_VERIFY(!asked.stream->isOpen());
    }

    void cancelStreamingWithoutAnActiveThreadOnlyCancels()
    {
        m_repository->cancelStreaming();
        QVERIFY(states().isEmpty());
        QCOMPARE(m_repository->activeThreadId().value(), std::nullopt);
    }

    void removeIdleThreadsKeepsOnlyStreamingOnes()
    {
        m_repository->setMessages(u"5"_s, {});
        m_repository->activateThread(u"42"_s);
        Question asked = ask(u"Q"_s);
        QVERIFY(asked.stream != nullptr);
        m_repository->activateThread(std::nullopt);
        const QString idle = activeId();

        m_repository->removeIdleThreads();

        // Thread "5" and the new temporary thread are both dropped. The active id still names the
        // temporary one, although its state is gone.
        QCOMPARE(states().keys(), QStringList { u"42"_s });
        QCOMPARE(activeId(), idle);
        // Ends the stream and lets the task finish before cleanup() destroys the repository it
        // works on.
        asked.stream->end();
        waitForTask(std::move(asked.task));
    }

    void activatingWithAnEmptyIdMakesANewTemporaryThread()
    {
        m_repository->activateThread(QString());
        const QString first = activeId();
        m_repository->activateThread(std::nullopt);
        QVERIFY(!isServerThreadId(first));
        QVERIFY(activeId() != first);
        QCOMPARE(states().size(), 2);
    }

    void loadsAStoredThreadOnce()
    {
        m_rig->service.route("GET", u"/api/ai-chat-thread/42"_s)
            .respond(HttpResponse::json(threadJSON(42,
                QJsonArray { QJsonObject { { u"id"_s, 7 }, { u"question"_s, u"Q"_s }, { u"answer"_s, u"A"_s },
                    { u"answer_url"_s, u"https://cdn.example/a.m4a"_s } } })));
        // Left unfinished on purpose: the second call meets a load in progress and the third a
        // loaded thread. Neither may send a request, so the service sees one in total.
        QCoro::Task<void> first = m_repository->loadThread(u"42"_s);
        QVERIFY(states().value(u"42"_s).isLoading);
        waitForTask(m_repository->loadThread(u"42"_s));
        waitForTask(std::move(first));
        waitForTask(m_repository->loadThread(u"42"_s));

        QCOMPARE(m_rig->service.requests().size(), 1);
        const AskAIThreadState loaded = states().value(u"42"_s);
        QVERIFY(!loaded.isLoading);
        QCOMPARE(loaded.entries.size(), 1);
        QCOMPARE(loaded.entries.first().id, 7);
        QCOMPARE(loaded.entries.first().answer, u"A"_s);
        QCOMPARE(loaded.entries.first().answerAudioUrl, u"https://cdn.example/a.m4a"_s);
        QVERIFY(!loaded.entries.first().isStreaming);
    }

    void loadingATemporaryThreadOnlyActivatesIt()
    {
        // An id in UUID form is not a service id, so there is nothing to fetch and no request goes
        // out.
        const QString temporary = u"3f2504e0-4f89-11d3-9a0c-0305e82c3301"_s;
        waitForTask(m_repository->loadThread(temporary));
        QCOMPARE(activeId(), temporary);
        QCOMPARE(states().value(temporary), AskAIThreadState {});
        QVERIFY(m_rig->service.requests().isEmpty());
    }

    void aFailedLoadLeavesTheThreadEmptyAndNotLoading()
    {
        // Valid JSON with an id but no messages counts as a failed load. The state must equal a
        // default one, with the loading flag cleared.
        m_rig->service.route("GET", u"/api/ai-chat-thread/42"_s)
            .respond(HttpResponse::json(QJsonObject { { u"id"_s, 42 } }));
        waitForTask(m_repository->loadThread(u"42"_s));
        QCOMPARE(states().value(u"42"_s), AskAIThreadState {});
    }
};

// The .moc include below is needed because the Q_OBJECT class is declared in a .cpp file.
KESTRELUNE_TEST_CLASS(AskAIChatRepositoryTest)
#include "AskAIChatRepositoryTest.moc"
