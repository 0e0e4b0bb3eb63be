/*
 * Checks chat answers by running the chat service, repository and history service against a local
 * service started by DevServiceFixture. A typical test signs in, stores notes with makeNote, asks
 * a question and drains the stream with readToEnd. The stream opens with a start chunk carrying
 * the thread id, goes on with content chunks and closes with a finished chunk. Threads are often
 * fetched again to compare what was kept with what was streamed. Network tests build their own
 * fixture, so accounts and notes do not carry over between tests or data rows. The last test calls
 * NoteAnswer directly.
 */
#include "DevServiceFailures.h"
#include "DevServiceFixture.h"
#include "NoteAnswer.h"

#include "support/TaskWaiting.h"
#include "support/TestMain.h"

#include "askai/repository/AskAIChatRepository.h"
#include "askai/service/AIChatServiceError.h"
#include "askai/service/AIChatServiceImpl.h"
#include "askai/service/AskAIHistoryService.h"
#include "model/EmptyResponse.h"
#include "model/RecordingDetail.h"
#include "recordings/RecordingService.h"

#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// A note of the signed-in account with the title and transcript; its id.
QString makeNote(APIClient &client, const QString &title, const QString &transcript)
{
    // The note starts out blank because the PATCH that fills it in needs the new id in its path.
    const auto blank = waitForTask(client.request<BlankRecordingResponse>(
        u"/recordings/new-blank"_s, HTTPMethod::post, QJsonObject { { u"recording_type"_s, 1 } }, false));
    // Waiting here guarantees that the text is stored before the caller asks a question about it.
    waitForTask(client.request<RecordingDetail>(u"/recordings/"_s + blank.recording.id, HTTPMethod::patch,
        QJsonObject { { u"title"_s, title }, { u"transcript"_s, transcript } }));
    return blank.recording.id;
}

// Takes the stream by value, so the coroutine owns it until the last chunk is read. A failure
// while reading comes out of the returned task, which is how failureOf can inspect it.
QCoro::Task<QList<AIChatSSEChunk>> readToEnd(std::unique_ptr<AIChatSSEStream> stream)
{
    QList<AIChatSSEChunk> chunks;
    // An empty optional marks the end of the stream, so the finished chunk is still collected as
    // the last element.
    while (const std::optional<AIChatSSEChunk> chunk = co_await stream->next()) {
        chunks.append(*chunk);
    }
    co_return chunks;
}

// The answers of the active thread's entries, oldest first.
QStringList answersOf(AskAIChatRepository &repository)
{
    // Joins two pieces of repository state: the active thread's id picks the thread, and its
    // entries give the answers. With no active thread the lookup falls back to an empty key.
    QStringList answers;
    const auto active = repository.activeThreadId().value();
    for (const AIChatMessage &entry : repository.threadStates().value().value(active.value_or(QString())).entries) {
        // An entry without an answer becomes an empty string, so the list keeps one element per
        // entry and a missing answer shows up in a comparison.
        answers.append(entry.answer.value_or(QString()));
    }
    return answers;
}

// Shared by the notes and the expected answers. It contains both "travel" and "budget", so
// questions with those words pick it, while the "Lunch was late." that some tests append does not
// match them and must stay out of the answer.
const QString budgetSentence = u"We agreed to cut the travel budget by ten percent."_s;

} // namespace

// Ask AI of the local service: answers made from the caller's notes, streamed a piece at a time, in
// threads kept per account and per note.
class DevServiceChatRoutesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Follows one question from the raw chunks to the stored thread. The question says "budgets"
    // while the note says "budget", so the match also has to survive the plural.
    void questionStreamsAGrowingAnswerNamingTheMatchingNote()
    {
        DevServiceFixture local;
        local.signIn(u"ada@example.org"_s);
        makeNote(*local.client, u"Budget review"_s, budgetSentence + u" Lunch was late."_s);
        makeNote(*local.client, u"Groceries"_s, u"Buy oat milk and lemons."_s);
        AIChatServiceImpl chat(local.client);
        const QString question = u"What did we decide about the travel budgets?"_s;
        const auto chunks = waitForTask(readToEnd(chat.streamRequest(u"/ai-chat-thread/v2/stream"_s,
            encodeCreateRealtimeThreadRequestBody(
                CreateRealtimeThreadRequest { question, false, false, u"all_time"_s }))));

        // Four chunks are the start, the finish and at least two content pieces; with fewer pieces
        // the growth check below would compare nothing but the first piece with an empty string.
        QVERIFY(chunks.size() >= 4);
        QCOMPARE(chunks.front().kind(), AIChatSSEChunk::Kind::start);
        const qint64 threadId = chunks.front().threadId();
        QVERIFY(threadId > 0);
        QCOMPARE(chunks.back().kind(), AIChatSSEChunk::Kind::finished);
        const qint64 messageId = chunks.back().messageId();
        QVERIFY(messageId > 0);
        QString previous;
        // Starts at 1 and stops before the last index, because the first and last chunks are the
        // start and finished markers checked above.
        for (qsizetype i = 1; i + 1 < chunks.size(); ++i) {
            QCOMPARE(chunks[i].kind(), AIChatSSEChunk::Kind::content);
            // Every piece repeats the answer so far and adds to it.
            QVERIFY2(chunks[i].text().startsWith(previous) && chunks[i].text().size() > previous.size(),
                qPrintable(chunks[i].text()));
            previous = chunks[i].text();
        }
        // The last piece is the complete answer. It quotes the matching sentence alone: neither
        // the lunch sentence of the same note nor the groceries note may appear.
        QCOMPARE(previous, u"From your notes:\n\n- **Budget review**: "_s + budgetSentence);

        const AIChatThreadResponse thread = waitForTask(chat.fetchThread(QString::number(threadId)));
        QCOMPARE(thread.id, threadId);
        QCOMPARE(thread.title, std::optional(question));
        // The list must be present but empty: a thread begun from a general question is not tied
        // to any note.
        QCOMPARE(thread.recordingIds, std::optional(QStringList()));
        QCOMPARE(thread.relatedMessages.size(), 1);
        QCOMPARE(thread.relatedMessages.front().id, messageId);
        QCOMPARE(thread.relatedMessages.front().question, question);
        // The stored answer has to equal the last streamed piece, so reopening the thread shows
        // the same text.
        QCOMPARE(thread.relatedMessages.front().answer, std::optional(previous));
    }

    // Goes through the repository for one account, then restarts the service and switches to a
    // second account to see what is kept and what is hidden.
    void followUpsStayInTheirThreadAndOnlyTheOwnerSeesThem()
    {
        DevServiceFixture local;
        local.signIn(u"ada@example.org"_s);
        makeNote(*local.client, u"Budget review"_s, budgetSentence + u" Lunch was late."_s);
        auto chat = std::make_shared<AIChatServiceImpl>(local.client);
        AskAIChatRepository repository(chat);

        // With no thread active, the next message begins a new one on the service.
        repository.activateThread(std::nullopt);
        waitForTask(repository.sendMessage(u"Travel budget?"_s, std::nullopt, false, false, u"all_time"_s));
        const QString budgetThread = repository.activeThreadId().value().value_or(QString());
        // After the first message the active id must be the one given by the service, since it is
        // later used in request paths and compared with the history.
        QVERIFY(isServerThreadId(budgetThread));
        // No thread is named here; the message goes to the active thread, which is why answersOf
        // then lists two answers.
        waitForTask(repository.sendMessage(u"And the lunch?"_s, std::nullopt, false, false, u"all_time"_s));
        QCOMPARE(answersOf(repository),
            QStringList({ u"From your notes:\n\n- **Budget review**: "_s + budgetSentence,
                u"From your notes:\n\n- **Budget review**: Lunch was late."_s }));

        // Leaves the budget thread, so the physics question opens a second thread whose answer
        // list holds a single element.
        repository.activateThread(std::nullopt);
        waitForTask(
            repository.sendMessage(u"Anything on quantum physics?"_s, std::nullopt, false, false, u"all_time"_s));
        QCOMPARE(answersOf(repository),
            QStringList { u"None of your notes mentions that, so there is nothing to answer from."_s });
        const QString physicsThread = repository.activeThreadId().value().value_or(QString());

        // The restart replaces the service and the client but keeps the token, so the account
        // stays signed in. The chat service is rebuilt because the earlier one holds the previous
        // client.
        local.restart();
        chat = std::make_shared<AIChatServiceImpl>(local.client);
        AskAIHistoryService history(local.client);
        const QList<AskAIHistoryModel> threads = waitForTask(history.fetchHistory());
        QCOMPARE(threads.size(), 2);
        // The history lists the later thread first: physics, then budget.
        QCOMPARE(QString::number(threads[0].id), physicsThread);
        QCOMPARE(threads[0].title, u"Anything on quantum physics?"_s);
        QCOMPARE(QString::number(threads[1].id), budgetThread);
        const auto kept = waitForTask(chat->fetchThread(budgetThread));
        QCOMPARE(kept.relatedMessages.size(), 2);
        QCOMPARE(kept.relatedMessages[1].question, u"And the lunch?"_s);

        // The client asks the fixture for its token, so the existing chat and history objects now
        // act for the second account without being rebuilt.
        local.signIn(u"eve@example.org"_s);
        QCOMPARE(waitForTask(history.fetchHistory()).size(), 0);
        // The thread exists but belongs to the first account, and the reply is the same "not
        // found" wording that does not reveal this.
        const auto hidden = apiFailure(chat->fetchThread(budgetThread));
        QVERIFY(hidden);
        QCOMPARE(hidden->message(), u"Chat thread not found."_s);
        // A refused stream surfaces as AIChatServiceError rather than APIError, so this uses
        // failureOf with that type and the message carries the HTTP status.
        const auto refused = failureOf<AIChatServiceError>(
            readToEnd(chat->streamRequest(u"/ai-chat-thread/v2/stream/"_s + budgetThread + u"/message"_s,
                encodeRealtimeMessageRequestBody(
                    RealtimeMessageRequest { u"Travel budget?"_s, std::nullopt, false, false, u"all_time"_s }))));
        QVERIFY(refused);
        QCOMPARE(refused->errorDescription(), u"Streaming failed: Request failed with status 404"_s);
        // Another account's notes are not searched either.
        const auto own = waitForTask(readToEnd(chat->streamRequest(u"/ai-chat-thread/v2/stream"_s,
            encodeCreateRealtimeThreadRequestBody(
                CreateRealtimeThreadRequest { u"Travel budget?"_s, false, false, u"all_time"_s }))));
        // The chunk before the closing one holds the whole answer, because pieces repeat what came
        // before them.
        QCOMPARE(
            own[own.size() - 2].text(), u"None of your notes mentions that, so there is nothing to answer from."_s);
    }

    // A thread made for a note is looked up by that note: asking again returns the existing
    // thread, and its answers draw on that note alone.
    void noteThreadIsKeptPerNoteAndAnswersFromThatNoteAlone()
    {
        DevServiceFixture local;
        local.signIn(u"ada@example.org"_s);
        const QString budget = makeNote(*local.client, u"Budget review"_s, budgetSentence);
        makeNote(*local.client, u"Groceries"_s, u"Buy oat milk and lemons."_s);
        AIChatServiceImpl chat(local.client);

        // Before any question the thread already carries the note's title and id, and has no
        // messages.
        const AIChatThreadResponse thread = waitForTask(chat.createRecordingThread(budget));
        QCOMPARE(thread.title, std::optional(u"Budget review"_s));
        QCOMPARE(thread.recordingIds, std::optional(QStringList { budget }));
        QVERIFY(thread.relatedMessages.isEmpty());
        const QString threadId = QString::number(thread.id);
        // The question also names oat milk, which is in the groceries note. That note must stay
        // out because the thread belongs to the budget note.
        const auto chunks
            = waitForTask(readToEnd(chat.streamRequest(u"/ai-chat-thread/v2/stream/"_s + threadId + u"/message"_s,
                encodeRealtimeMessageRequestBody(
                    RealtimeMessageRequest { u"Oat milk and budget?"_s, std::nullopt, false, false, u"all_time"_s }))));
        QCOMPARE(chunks.front().threadId(), thread.id);
        QCOMPARE(chunks[chunks.size() - 2].text(), u"From your notes:\n\n- **Budget review**: "_s + budgetSentence);
        // The same call now finds the earlier thread with its one message instead of making a
        // second thread.
        const AIChatThreadResponse again = waitForTask(chat.createRecordingThread(budget));
        QCOMPARE(again.id, thread.id);
        QCOMPARE(again.relatedMessages.size(), 1);

        // Knowing the ids does not help another account: both the note's thread by recording id
        // and the thread by its own id must fail.
        local.signIn(u"eve@example.org"_s);
        const auto hidden = apiFailure(chat.createRecordingThread(budget));
        QVERIFY(hidden);
        QCOMPARE(hidden->message(), u"Recording not found."_s);
        QVERIFY(apiFailure(chat.fetchThread(threadId)));
    }

    void followUpAnswersFromThePeriodAndTheMeetingSoFar_data()
    {
        QTest::addColumn<QString>("period");
        // An optional column keeps "no transcript sent" apart from a transcript that is empty.
        QTest::addColumn<std::optional<QString>>("transcript");
        QTest::addColumn<QString>("answer");
        const QString budget = u"- **Budget review**: "_s + budgetSentence;
        QTest::newRow("all time") << u"all_time"_s << std::optional<QString>() << u"From your notes:\n\n"_s + budget;
        // The note is made moments before the question, so it falls within the last seven days but
        // not within yesterday.
        QTest::newRow("last week") << u"last_7_days"_s << std::optional<QString>()
                                   << u"From your notes:\n\n"_s + budget;
        QTest::newRow("yesterday, before the note was made")
            << u"yesterday"_s << std::optional<QString>()
            << u"None of your notes mentions that, so there is nothing to answer from."_s;
        // The meeting's line comes before the notes. "Hello all." shares no word with the question
        // "Travel budget?" and is left out, so a single sentence of the transcript is quoted.
        QTest::newRow("meeting transcript first")
            << u"all_time"_s << std::optional(u"Hello all. The travel budget needs a second look."_s)
            << u"From your notes:\n\n- **This meeting**: The travel budget needs a second look.\n"_s + budget;
    }

    // Runs once for each row above. The period and the transcript are sent with the follow-up, not
    // with the question that opens the thread.
    void followUpAnswersFromThePeriodAndTheMeetingSoFar()
    {
        QFETCH(QString, period);
        QFETCH(std::optional<QString>, transcript);
        DevServiceFixture local;
        local.signIn(u"ada@example.org"_s);
        makeNote(*local.client, u"Budget review"_s, budgetSentence);
        AIChatServiceImpl chat(local.client);
        // This question serves to create a thread; its answer is not checked, and the start chunk
        // supplies the id for the follow-up's path.
        const auto first = waitForTask(readToEnd(chat.streamRequest(u"/ai-chat-thread/v2/stream"_s,
            encodeCreateRealtimeThreadRequestBody(
                CreateRealtimeThreadRequest { u"Hello?"_s, false, false, u"all_time"_s }))));
        const QString path
            = u"/ai-chat-thread/v2/stream/"_s + QString::number(first.front().threadId()) + u"/message"_s;
        const auto chunks = waitForTask(readToEnd(chat.streamRequest(path,
            encodeRealtimeMessageRequestBody(
                RealtimeMessageRequest { u"Travel budget?"_s, transcript, false, false, period }))));
        QCOMPARE(chunks.back().kind(), AIChatSSEChunk::Kind::finished);
        // QTEST compares with the "answer" column of the current row and reports the row when they
        // differ.
        QTEST(chunks[chunks.size() - 2].text(), "answer");
    }

    // The note's own Ask bar sends the note's transcript (its edit, when one is not saved yet).
    void noteAskBarNamesItsNoteOnce_data()
    {
        QTest::addColumn<std::optional<QString>>("transcript");
        QTest::addColumn<QString>("answer");
        QTest::newRow("no transcript") << std::optional<QString>()
                                       << u"From your notes:\n\n- **Budget review**: "_s + budgetSentence;
        // The transcript sent equals the stored one, so the sentence must appear once under the
        // note's title and not a second time under "This meeting".
        QTest::newRow("the stored transcript") << std::optional(budgetSentence + u" Lunch was late."_s)
                                               << u"From your notes:\n\n- **Budget review**: "_s + budgetSentence;
        // The text sent takes the place of the stored transcript: the answer says "by a fifth",
        // and the stored "ten percent" must not show up beside it.
        QTest::newRow("an edit not saved yet")
            << std::optional(u"We agreed to cut the travel budget by a fifth."_s)
            << u"From your notes:\n\n- **Budget review**: We agreed to cut the travel budget by a fifth."_s;
    }

    void noteAskBarNamesItsNoteOnce()
    {
        QFETCH(std::optional<QString>, transcript);
        DevServiceFixture local;
        local.signIn(u"ada@example.org"_s);
        const QString budget = makeNote(*local.client, u"Budget review"_s, budgetSentence + u" Lunch was late."_s);
        // This note matches "travel" and "budget" as well, so it would appear in the answer if the
        // note's thread searched other notes.
        makeNote(*local.client, u"Travel plans"_s, u"The travel budget covers trains only."_s);
        AIChatServiceImpl chat(local.client);
        const QString threadId = QString::number(waitForTask(chat.createRecordingThread(budget)).id);
        const auto chunks
            = waitForTask(readToEnd(chat.streamRequest(u"/ai-chat-thread/v2/stream/"_s + threadId + u"/message"_s,
                encodeRealtimeMessageRequestBody(
                    RealtimeMessageRequest { u"Travel budget?"_s, transcript, false, false, u"all_time"_s }))));
        QCOMPARE(chunks.back().kind(), AIChatSSEChunk::Kind::finished);
        QTEST(chunks[chunks.size() - 2].text(), "answer");
        // The stored answer is compared too, so the streamed and the kept text cannot drift apart.
        QTEST(waitForTask(chat.fetchThread(threadId)).relatedMessages.front().answer.value_or(QString()), "answer");
    }

    // The meeting panel asks in the thread of the recording in progress, with what has been said so far.
    void meetingQuestionAnswersFromWhatWasSaidAndTheNotes_data()
    {
        QTest::addColumn<std::optional<QString>>("transcript");
        QTest::addColumn<QString>("answer");
        const QString budget = u"- **Budget review**: "_s + budgetSentence;
        // Expects one line from the transcript and one from another note, in that order.
        QTest::newRow("said so far")
            << std::optional(u"Hello all. The travel budget needs a second look."_s)
            << u"From your notes:\n\n- **This meeting**: The travel budget needs a second look.\n"_s + budget;
        QTest::newRow("nothing said yet") << std::optional<QString>() << u"From your notes:\n\n"_s + budget;
    }

    // Unlike a question sent to a note thread's "/message" path, one sent to "/realtime/message"
    // also draws on the account's other notes.
    void meetingQuestionAnswersFromWhatWasSaidAndTheNotes()
    {
        QFETCH(std::optional<QString>, transcript);
        DevServiceFixture local;
        local.signIn(u"ada@example.org"_s);
        makeNote(*local.client, u"Budget review"_s, budgetSentence);
        // The recording stays blank throughout: no title or transcript is saved, so anything
        // quoted from the meeting comes from the request.
        const auto meeting = waitForTask(local.client->request<BlankRecordingResponse>(u"/recordings/new-blank"_s,
            HTTPMethod::post, QJsonObject { { u"recording_type"_s, recordTypeCode(RecordType::meeting) } }, false));
        AIChatServiceImpl chat(local.client);
        const AIChatThreadResponse thread = waitForTask(chat.createRecordingThread(meeting.recording.id));
        const QString path = u"/ai-chat-thread/v2/stream/"_s + QString::number(thread.id) + u"/realtime/message"_s;
        const auto chunks = waitForTask(readToEnd(chat.streamRequest(path,
            encodeRealtimeMessageRequestBody(
                RealtimeMessageRequest { u"Travel budget?"_s, transcript, false, false, u"all_time"_s }))));
        QCOMPARE(chunks.front().kind(), AIChatSSEChunk::Kind::start);
        QCOMPARE(chunks.front().threadId(), thread.id);
        QCOMPARE(chunks.back().kind(), AIChatSSEChunk::Kind::finished);
        // More than three chunks means at least two content pieces between the start and the
        // finish.
        QVERIFY(chunks.size() > 3);
        QTEST(chunks[chunks.size() - 2].text(), "answer");
        // Asking for the recording's thread again returns the one just used, which shows that the
        // realtime question was stored in it.
        const AIChatThreadResponse kept = waitForTask(chat.createRecordingThread(meeting.recording.id));
        QCOMPARE(kept.relatedMessages.size(), 1);
        QCOMPARE(kept.relatedMessages.front().question, u"Travel budget?"_s);
    }

    // A meeting's thread is made when its recording starts, before the note has a title. The chat
    // history names it by its first question until then, and by the note's title once it has one.
    void meetingThreadTakesItsNotesTitleOnceThereIsOne()
    {
        DevServiceFixture local;
        local.signIn(u"ada@example.org"_s);
        const QString meeting
            = waitForTask(local.client->request<BlankRecordingResponse>(u"/recordings/new-blank"_s, HTTPMethod::post,
                              QJsonObject { { u"recording_type"_s, recordTypeCode(RecordType::meeting) } }, false))
                  .recording.id;
        {
            // The inner block ends this chat service, and its hold on the client, before the
            // restart replaces that client.
            AIChatServiceImpl chat(local.client);
            const AIChatThreadResponse thread = waitForTask(chat.createRecordingThread(meeting));
            const auto chunks = waitForTask(readToEnd(chat.streamRequest(
                u"/ai-chat-thread/v2/stream/"_s + QString::number(thread.id) + u"/realtime/message"_s,
                encodeRealtimeMessageRequestBody(RealtimeMessageRequest {
                    u"What did we decide about the travel budget?"_s, budgetSentence, false, false, u"all_time"_s }))));
            QCOMPARE(chunks.back().kind(), AIChatSSEChunk::Kind::finished);
        }

        // From here on the history is built from what the service kept in its folder, not from
        // memory of the earlier run.
        local.restart();
        local.signIn(u"ada@example.org"_s);
        AIChatServiceImpl chat(local.client);
        AskAIHistoryService history(local.client);
        // Returns the title when there is exactly one thread; otherwise a text such as "2
        // threads", so a failed comparison shows the wrong count.
        const auto titleInHistory = [&history] {
            const QList<AskAIHistoryModel> threads = waitForTask(history.fetchHistory());
            return threads.size() == 1 ? threads.front().title : u"%1 threads"_s.arg(threads.size());
        };
        QCOMPARE(titleInHistory(), u"What did we decide about the travel budget?"_s);

        // The recording ends: its transcript is saved and a title made from it.
        waitForTask(local.client->request<RecordingDetail>(
            u"/recordings/"_s + meeting, HTTPMethod::patch, QJsonObject { { u"transcript"_s, budgetSentence } }));
        // This request has no body: the service makes the title itself, from the transcript saved
        // just before, so the order of the two requests matters.
        waitForTask(local.client->request<EmptyResponse>(u"/recordings/"_s + meeting + u"/title"_s, HTTPMethod::patch));
        // The generated wording is read back rather than written out here, so the test does not
        // depend on how titles are composed.
        const QString generated
            = waitForTask(local.client->request<RecordingDetail>(u"/recordings/"_s + meeting, HTTPMethod::get))
                  .title.value_or(QString());
        QVERIFY(!generated.isEmpty());
        QCOMPARE(titleInHistory(), generated);
        QCOMPARE(waitForTask(chat.createRecordingThread(meeting)).title, std::optional(generated));

        // A later rename must reach the history as well, so the thread's title cannot be fixed at
        // the first title the note receives.
        waitForTask(local.client->request<RecordingDetail>(
            u"/recordings/"_s + meeting, HTTPMethod::patch, QJsonObject { { u"title"_s, u"Budget sync"_s } }));
        QCOMPARE(titleInHistory(), u"Budget sync"_s);
    }

    void answerMatchesWordsOfTheQuestion_data()
    {
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("answer");
        // "hotels" has to match both "hotel's" and "hotel". From each note one matching sentence
        // or list line is quoted, without its leading dash; "Book the flights." and "Review
        // flights" share no word with the question.
        QTest::newRow("plural and possessive") << u"When are the hotels due?"_s
                                               << u"From your notes:\n\n- **Trip to Lisbon**: The hotel's deposit "
                                                  "is due Friday.\n- **Standup**: Deploy the hotel booking page"_s;
        // When the title matches but no sentence does, the note is named without a colon or a
        // quotation.
        QTest::newRow("title only") << u"What about Lisbon?"_s << u"From your notes:\n\n- **Trip to Lisbon**"_s;
        QTest::newRow("only ignored words")
            << u"What did I say about that?"_s
            << u"None of your notes mentions that, so there is nothing to answer from."_s;
    }

    // Works on NoteAnswer alone, so word matching can be checked without accounts, requests or
    // streaming.
    void answerMatchesWordsOfTheQuestion()
    {
        QFETCH(QString, question);
        // The second note keeps its matching line in the third field, so the search has to cover
        // that field as well as the second.
        const QList<devservice::NoteAnswer::Note> notes {
            { u"Trip to Lisbon"_s, u"Book the flights. The hotel's deposit is due Friday."_s, QString() },
            { u"Standup"_s, u"Nothing new."_s, u"- Deploy the hotel booking page\n- Review flights"_s },
        };
        const QString answer = devservice::NoteAnswer::of(question, notes);
        QTEST(answer, "answer");
        // Whatever the steps are, the last piece must be the full answer, since the stream tests
        // read it from the final content chunk.
        const QStringList pieces = devservice::NoteAnswer::growing(answer);
        QCOMPARE(pieces.last(), answer);
    }
};

// The .moc include below is needed because the Q_OBJECT class is defined in this source file
// rather than in a header.
KESTRELUNE_TEST_CLASS(DevServiceChatRoutesTest)

#include "DevServiceChatRoutesTest.moc"
