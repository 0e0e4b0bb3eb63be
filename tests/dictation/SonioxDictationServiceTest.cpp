/*
 * Runs a dictation service against a scripted WebSocket server and compares what it sends and
 * reports with expected lists. Each test builds the service with makeService, connects, and plays
 * the server's part through the fake connection. The handler collects the service's events in
 * m_events, which the tests read as strings such as "committed: Hello". Messages are handled in
 * order, so a sentinel sent last shows when the earlier ones are done, even if they produced
 * nothing. init and cleanup give every test and data row its own environment, settings file and
 * event list.
 */
#include "dictation/SonioxDictationService.h"
#include "foundation/UserDefaults.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"
#include "support/TranscriptionTestSupport.h"

#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// What the sentinel message of a test produces; everything before it has been handled.
const QString sentinelEvent = u"partial: #"_s;
// The token has no is_final, so it is reported as a partial. No other message in these tests
// contains "#", so its event cannot be mistaken for a result.
const QString sentinelMessage = u"{\"tokens\":[{\"text\":\"#\"}]}"_s;

// The format is fixed at one channel of 16-bit samples at 16 kHz, but the bytes need not be real
// samples: "pcm-1" is five bytes, not a whole number of samples. The tests only check that the
// bytes arrive unchanged.
PCMAudioBuffer pcm(const QByteArray &bytes)
{
    return PCMAudioBuffer { PCMAudioFormat { 16'000, PCMSampleType::int16, 1, PCMLayout::interleaved }, { bytes } };
}

// Keeps the items in the order of the query, so a comparison also checks their order. Full
// decoding lets the brackets and quotes of a JSON value be compared as plain text.
QStringList queryOf(const WebSocketHandshake &handshake)
{
    QStringList items;
    for (const auto &[key, value] : handshake.query.queryItems(QUrl::FullyDecoded)) {
        items.append(key + u'=' + value);
    }
    return items;
}

// The end of the audio is an empty message of kind Text, which sets it apart from audio, sent as
// Binary.
const WebSocketMessage endOfStream { WebSocketMessage::Kind::Text, {} };

} // namespace

// One dictation's live text against the scripted proxy: settings, messages, finishing and failures.
class SonioxDictationServiceTest : public QObject {
    Q_OBJECT

private:
    // The service is declared last and so destroyed first, before the event list its handler
    // writes to and the environment it was built from. cleanup releases them in the same order.
    std::unique_ptr<ProxyEnvironment> m_env;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::shared_ptr<UserDefaults> m_defaults;
    std::vector<TranscriptionEvent> m_events;
    std::shared_ptr<SonioxDictationService> m_service;

    // The short default matters to tests that leave a connection open: the disconnect in cleanup
    // then gets no finished message and waits this long. Tests that pass a longer wait either end
    // the finish themselves or have no connection to finish.
    void makeService(std::chrono::milliseconds finishedStreamWait = 300ms)
    {
        SonioxDictationService::Dependencies dependencies;
        dependencies.apiClient = m_env->apiClient;
        dependencies.defaults = m_defaults;
        dependencies.proxyRoot = m_env->proxyRoot();
        SonioxDictationService::Timings timings;
        timings.finishedStreamWait = finishedStreamWait;
        m_service = SonioxDictationService::create(std::move(dependencies), timings);
    }

    // Call it before makeService, so that the entry is in place whenever the service reads it.
    void cacheUser(const QByteArray &json) { m_defaults->set(u"cached_current_user"_s, json); }

    // The handler holds a plain pointer to the test object and appends without a lock.
    [[nodiscard]] SonioxDictationService::EventHandler handler()
    {
        return [this](const TranscriptionEvent &event) { m_events.push_back(event); };
    }

    // Hides QObject::connect inside this class. A failed connection is thrown from here, which
    // connectionFailureClosesAndReports relies on; tests that must act while the connection is
    // opening call the service directly and keep the task.
    void connect() { waitForTask(m_service->connect(handler())); }

    [[nodiscard]] QStringList events() const { return describe(m_events); }

    // The events up to the sentinel, once it has arrived.
    [[nodiscard]] QStringList eventsBeforeSentinel(FakeWebSocketConnection *stream)
    {
        stream->sendText(sentinelMessage);
        if (!waitUntil([this] { return events().contains(sentinelEvent); })) {
            // A list that no test expects, so a lost sentinel fails even a test that expects no
            // events.
            return { u"no sentinel"_s };
        }
        QStringList before = events();
        before.removeAll(sentinelEvent);
        return before;
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<ProxyEnvironment>();
        m_folder = std::make_unique<QTemporaryDir>();
        m_defaults = std::make_shared<UserDefaults>(m_folder->path() + u"/defaults.json"_s);
        m_events.clear();
    }

    void cleanup()
    {
        // Null when the test has already let the service go. After a test that disconnected
        // itself, this second disconnect returns at once.
        if (m_service) {
            waitForTask(m_service->disconnect());
        }
        m_service.reset();
        m_defaults.reset();
        m_folder.reset();
        m_env.reset();
    }

    void connectsWithTheUsersSettingsAndNoDiarization_data()
    {
        QTest::addColumn<QByteArray>("cachedUser");
        QTest::addColumn<QStringList>("expectedQuery");

        // Also the start of the longer expectation below: the user's language and words come after
        // these two items.
        const QStringList plain { u"token=proxy-token"_s, u"diarization=false"_s };
        QTest::newRow("no cached user") << QByteArray() << plain;
        QTest::newRow("undecodable cache") << QByteArray("{not json") << plain;
        QTest::newRow("language and words")
            << QByteArray(
                   R"({"id":1,"email":"a@example.com","settings":{"language":"de","remember_words":["Kestrelune"]}})")
            << (plain + QStringList { u"lang=de"_s, u"words_to_remember=[\"Kestrelune\"]"_s });
    }

    void connectsWithTheUsersSettingsAndNoDiarization()
    {
        QFETCH(QByteArray, cachedUser);
        QFETCH(QStringList, expectedQuery);
        // An empty value stores nothing at all, so that row runs without a cache entry.
        if (!cachedUser.isEmpty()) {
            cacheUser(cachedUser);
        }
        makeService();
        connect();

        QCOMPARE(m_env->webSockets.handshakes().size(), 1);
        QCOMPARE(queryOf(m_env->webSockets.handshakes().first()), expectedQuery);
        // 5 × 1024 × 1024 bytes. In the format used by pcm, 16,000 samples of 2 bytes make 32,000
        // bytes a second, so this holds about 163 seconds of audio.
        QCOMPARE(m_service->socket().maxPendingAudioBytes(), 5'242'880);
        QVERIFY(m_events.empty());
    }

    void serverMessagesBecomeDictationEvents_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("expected");

        // A null language means that no user is cached, unlike an empty one, which is stored as a
        // user's setting.
        const QString none;
        // The final tokens of one message are joined into a single event, and the speaker leaves
        // no trace in it.
        QTest::newRow("final tokens") << none
                                      << QStringList { uR"({"tokens":[{"text":"Hel","is_final":true},)"
                                                       uR"({"text":"lo","is_final":true,"speaker":"1"}]})"_s }
                                      << QStringList { u"committed: Hello"_s };
        // Both a missing is_final and the number 0 count as not final.
        QTest::newRow("partial tokens")
            << none << QStringList { uR"({"tokens":[{"text":"Hi"},{"text":" th","is_final":0}]})"_s }
            << QStringList { u"partial: Hi th"_s };
        // The partial token stands first in the message, yet the committed text is reported first.
        QTest::newRow("committed before partial")
            << none << QStringList { uR"({"tokens":[{"text":"wor"},{"text":"Done.","is_final":true}]})"_s }
            << QStringList { u"committed: Done."_s, u"partial: wor"_s };
        // The first message holds nothing but an end token and gives no event, not even an empty
        // one. In the second, both the final and the partial end token are dropped, leaving "Ok".
        QTest::newRow("end tokens never shown")
            << none
            << QStringList { uR"({"tokens":[{"text":"<end>","is_final":true}]})"_s,
                   uR"({"tokens":[{"text":"Ok","is_final":true},{"text":"<end>","is_final":true},{"text":"<end>"}]})"_s }
            << QStringList { u"committed: Ok"_s };
        // One message carries an error, the finished mark and a token; only the error is reported.
        QTest::newRow("server error wins over everything")
            << none
            << QStringList { uR"({"error_code":400,"error_message":"Audio format not supported","finished":true,)"
                             uR"("tokens":[{"text":"x","is_final":true}]})"_s }
            << QStringList { u"error: Audio format not supported"_s };
        // Only a numeric error_code makes an error. With the text "400" the message is read as
        // usual and its token is committed.
        QTest::newRow("error code as text is no error")
            << none
            << QStringList { uR"({"error_code":"400","error_message":"no","tokens":[{"text":"a","is_final":true}]})"_s }
            << QStringList { u"committed: a"_s };
        QTest::newRow("finished leaves its tokens unread")
            << none << QStringList { uR"({"finished":true,"tokens":[{"text":"late","is_final":true}]})"_s }
            << QStringList { u"finished"_s };
        // All five go over one connection, so the sentinel's arrival also proves that none of them
        // stopped the receive loop.
        QTest::newRow("unusable messages")
            << none
            << QStringList { u"not json"_s, u"[1,2]"_s, uR"({"tokens":"x"})"_s, uR"({"tokens":[1]})"_s,
                   uR"({"tokens":[{"is_final":true},{"text":7}]})"_s }
            << QStringList {};
        // "Hello" is marked as original, "Hallo" as translation, and "!" carries no mark. The
        // unmarked token belongs to both readings, giving "Hallo!" with a language set and
        // "Hello!" without.
        const QString translated = uR"({"tokens":[{"text":"Hello","is_final":true,"translation_status":"original"},)"
                                   uR"({"text":"Hallo","is_final":true,"translation_status":"translation"},)"
                                   uR"({"text":"!","is_final":true}]})"_s;
        QTest::newRow("language set: translation only")
            << u"de"_s << QStringList { translated } << QStringList { u"committed: Hallo!"_s };
        QTest::newRow("no language: original only")
            << none << QStringList { translated } << QStringList { u"committed: Hello!"_s };
        QTest::newRow("empty language counts as none")
            << u""_s << QStringList { translated } << QStringList { u"committed: Hello!"_s };
    }

    void serverMessagesBecomeDictationEvents()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, messages);
        QFETCH(QStringList, expected);
        if (!language.isNull()) {
            cacheUser(uR"({"id":1,"email":"a@example.com","settings":{"language":"%1"}})"_s.arg(language).toUtf8());
        }
        makeService();
        connect();
        FakeWebSocketConnection *stream = m_env->connection(0);
        QVERIFY(stream);
        for (const QString &message : messages) {
            stream->sendText(message);
        }
        QCOMPARE(eventsBeforeSentinel(stream), expected);
    }

    void finishedMessageSetsTheFlagAndEndsTheFinishAtOnce()
    {
        // With a wait of 30 s, the finished message is what lets the disconnect end early.
        makeService(30s);
        connect();
        FakeWebSocketConnection *stream = m_env->connection(0);
        m_service->sendAudio(pcm("pcm-1"));
        // An empty buffer must not become a message: only "pcm-1" and the end are expected below.
        m_service->sendAudio(pcm(QByteArray()));
        // The task is kept rather than waited for, since the server's answer has to be sent while
        // the finish is under way.
        auto disconnecting = m_service->disconnect();
        QVERIFY(ProxyEnvironment::waitForMessages(stream, 2));
        QCOMPARE(
            stream->messages(), (QList<WebSocketMessage> { { WebSocketMessage::Kind::Binary, "pcm-1" }, endOfStream }));

        stream->sendText(uR"({"tokens":[{"text":"last words","is_final":true}]})"_s);
        stream->sendText(uR"({"finished":true})"_s);
        waitForTask(std::move(disconnecting));

        QVERIFY(m_service->didReceiveFinishedStream());
        QCOMPARE(events(), (QStringList { u"committed: last words"_s, u"finished"_s }));
        QVERIFY(m_service->socket().isClosed());
        // 1001 is the standard WebSocket code for "going away". The server side sees the close a
        // little later, hence the retrying comparison.
        QTRY_COMPARE(stream->clientCloseCode(), std::optional<int>(1001));
    }

    void finishWithoutFinishedClosesAfterTheWait()
    {
        // Takes the service's own default wait instead of the short one used by most tests.
        makeService(SonioxDictationService::Timings {}.finishedStreamWait);
        connect();
        FakeWebSocketConnection *stream = m_env->connection(0);
        auto disconnecting = m_service->disconnect();
        QVERIFY(ProxyEnvironment::waitForMessages(stream, 1));
        QCOMPARE(stream->messages().last(), endOfStream);
        // Text that comes while the finish waits still reaches the handler.
        stream->sendText(uR"({"tokens":[{"text":"tail","is_final":true}]})"_s);
        QTRY_COMPARE(events(), QStringList { u"committed: tail"_s });
        QVERIFY(stream->isOpen());

        waitForTask(std::move(disconnecting));
        QVERIFY(!m_service->didReceiveFinishedStream());
        QCOMPARE(events(), QStringList { u"committed: tail"_s });
        QTRY_COMPARE(stream->clientCloseCode(), std::optional<int>(1001));
        QVERIFY(m_service->socket().isClosed());
    }

    void finishWhileConnectingSendsTheQueuedAudioThenTheEnd()
    {
        // The finish wait of 5 s is far longer than these 200 ms, so the connection can still open
        // and deliver what was queued. The next test covers a wait that runs out first.
        m_env->webSockets.acceptHandshakes(200ms);
        makeService(5s);
        auto connecting = m_service->connect(handler());
        m_service->sendAudio(pcm("a"));
        m_service->sendAudio(pcm("b"));
        auto disconnecting = m_service->disconnect();
        // The end is held back as a pending signal while the connection opens; sent at once, it
        // would overtake the queued audio.
        QTRY_VERIFY(m_service->socket().hasPendingEndStreamSignal());

        waitForTask(std::move(connecting));
        FakeWebSocketConnection *stream = m_env->connection(0);
        QVERIFY(ProxyEnvironment::waitForMessages(stream, 3));
        QCOMPARE(stream->messages(),
            (QList<WebSocketMessage> {
                { WebSocketMessage::Kind::Binary, "a" }, { WebSocketMessage::Kind::Binary, "b" }, endOfStream }));
        // The receive loop runs once the end is sent: the answer to it arrives.
        stream->sendText(uR"({"tokens":[{"text":"ab","is_final":true}]})"_s);
        stream->sendText(uR"({"finished":true})"_s);
        waitForTask(std::move(disconnecting));
        QCOMPARE(events(), (QStringList { u"committed: ab"_s, u"finished"_s }));
    }

    void connectionOpeningLongerThanTheWaitIsCancelledQuietly()
    {
        m_env->webSockets.holdHandshakes();
        makeService(200ms);
        auto connecting = m_service->connect(handler());
        // Waits until the handshake has reached the server, so that the disconnect meets a
        // connection that is opening and not one still to be started.
        QVERIFY(waitUntil([this] { return !m_env->webSockets.handshakes().isEmpty(); }));
        waitForTask(m_service->disconnect());

        // The caller of connect learns of the cancellation through its task, while the event
        // handler hears nothing.
        QVERIFY(failureOf<CancelledError>(std::move(connecting)));
        QVERIFY(m_events.empty());
        QVERIFY(m_service->socket().isClosed());
    }

    void disconnectWithoutConnectionClosesAtOnce()
    {
        makeService(30s);
        waitForTask(m_service->disconnect());
        QVERIFY(m_service->socket().isClosed());
        // No token request shows that disconnecting does not open a connection just to finish it.
        QCOMPARE(m_env->tokenRequestCount(), 0);
        QVERIFY(m_events.empty());
        // Audio after the close goes nowhere, and a second disconnect returns at once as well.
        m_service->sendAudio(pcm("late"));
        QCOMPARE(m_service->socket().pendingAudioByteCount(), 0);
        waitForTask(m_service->disconnect());
    }

    void connectionFailureClosesAndReports_data()
    {
        QTest::addColumn<bool>("refuseHandshake");
        QTest::newRow("token refused") << false;
        QTest::newRow("handshake refused") << true;
    }

    void connectionFailureClosesAndReports()
    {
        QFETCH(bool, refuseHandshake);
        if (refuseHandshake) {
            m_env->webSockets.refuseHandshakes(401);
        } else {
            m_env->refuseTokens(500);
        }
        makeService();
        // Queued before the attempt, so the zero count at the end shows that a failed connection
        // drops waiting audio.
        m_service->sendAudio(pcm("queued"));

        // The failure must reach both the caller, as an exception, and the handler, as one event.
        // CancelledError is caught first so that it cannot pass for the expected failure.
        bool threw = false;
        try {
            connect();
        } catch (const CancelledError &) {
            QFAIL("a refused connection is no cancellation");
        } catch (const std::exception &) {
            threw = true;
        }
        QVERIFY(threw);
        QCOMPARE(m_events.size(), 1U);
        QVERIFY2(events().first().startsWith(u"error: Connection failed: "_s), qPrintable(events().first()));
        QVERIFY(m_service->socket().isClosed());
        QCOMPARE(m_service->socket().pendingAudioByteCount(), 0);
    }

    void lostConnectionIsReportedUnlessFinishing()
    {
        makeService();
        connect();
        m_env->connection(0)->abort();
        QTRY_COMPARE(m_events.size(), 1U);
        QVERIFY2(events().first().startsWith(u"error: Connection lost: "_s), qPrintable(events().first()));

        // Cleared so that the second half counts only its own events; the same service then
        // connects again after the loss, as connection 1.
        m_events.clear();
        connect();
        FakeWebSocketConnection *second = m_env->connection(1);
        auto disconnecting = m_service->disconnect();
        // Once the end message has arrived the service is surely finishing, so the abort that
        // follows must stay unreported.
        QVERIFY(ProxyEnvironment::waitForMessages(second, 1));
        second->abort();
        waitForTask(std::move(disconnecting));
        QVERIFY(m_events.empty());
    }

    void invalidUtf8EndsTheReceiveLoopQuietly()
    {
        makeService();
        connect();
        FakeWebSocketConnection *stream = m_env->connection(0);
        // The bytes 0xFF and 0xFE never occur in UTF-8, so this message cannot be decoded as text.
        stream->sendBinary(QByteArray("\xff\xfe\xfd", 3));
        stream->sendText(uR"({"tokens":[{"text":"unheard","is_final":true}]})"_s);
        // The sentinel cannot help here, because the loop that would report it has ended. A fixed
        // wait gives the valid message time to show up if it were still read.
        QTest::qWait(200);
        QVERIFY(m_events.empty());
        QVERIFY(stream->isOpen());
    }

    void aNewConnectStartsANewSession()
    {
        makeService();
        connect();
        FakeWebSocketConnection *first = m_env->connection(0);
        auto disconnecting = m_service->disconnect();
        QVERIFY(ProxyEnvironment::waitForMessages(first, 1));
        first->sendText(uR"({"finished":true})"_s);
        waitForTask(std::move(disconnecting));
        QVERIFY(m_service->didReceiveFinishedStream());

        m_events.clear();
        // Audio sent after a close is discarded, so the new session must be prepared before
        // "early" is sent. That audio then waits for connect and is the first message on the new
        // connection.
        m_service->prepareForNewSession();
        m_service->sendAudio(pcm("early"));
        connect();
        QVERIFY(!m_service->didReceiveFinishedStream());
        FakeWebSocketConnection *second = m_env->connection(1);
        QVERIFY(ProxyEnvironment::waitForMessages(second, 1));
        QCOMPARE(second->messages().first(), (WebSocketMessage { WebSocketMessage::Kind::Binary, "early" }));
        // The first connection is gone; only the second one's text arrives.
        QCOMPARE(eventsBeforeSentinel(second), QStringList {});
    }

    void lettingTheServiceGoEndsItsLoopQuietly()
    {
        makeService();
        connect();
        FakeWebSocketConnection *stream = m_env->connection(0);
        const std::weak_ptr<SonioxDictationService> weak = m_service;
        m_service.reset();
        // The service must be gone as soon as the test drops its pointer, which holds only if the
        // running receive loop does not keep it alive.
        QVERIFY(weak.expired());
        QTRY_COMPARE(stream->clientCloseCode(), std::optional<int>(1001));
        // Leaves a moment for a late event, such as a report of a lost connection, before checking
        // that none came.
        QTest::qWait(50);
        QVERIFY(m_events.empty());
    }
};

KESTRELUNE_TEST_CLASS(SonioxDictationServiceTest)

#include "SonioxDictationServiceTest.moc"
