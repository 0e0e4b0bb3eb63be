/*
 * Runs the transcription service for one stream against a scripted proxy and checks the result
 * from three sides: the events given to the handler, the messages the server receives and the log
 * entries. A test scripts the server, builds the service with makeService and opens it with start;
 * from then on the service receives, sends keep-alives and reconnects in the background.
 * connection(n) is the connection with index n in the order of opening, counted from zero, which
 * is how the tests follow reconnects. Timings are chosen per test, so that the one behaviour under
 * test comes before the others. Events collect in one list that init empties.
 */
#include "support/TranscriptionTestSupport.h"

#include "foundation/AppInfo.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "foundation/UserDefaults.h"
#include "platform/Error.h"
#include "support/FakeConnectivityMonitor.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"
#include "transcription/SonioxTranscriptionService.h"

#include <QElapsedTimer>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Written out here instead of being taken from the protocol class, so a change to the wire format
// makes these tests fail.
const QString keepAlive = u"{\"type\":\"keepalive\"}"_s;

// The keep-alive interval defaults to ten seconds, which keeps keep-alives out of tests that count
// messages and finish sooner.
SonioxTranscriptionService::Timings timings(
    std::chrono::milliseconds reconnectDelay, std::chrono::milliseconds keepAliveInterval = 10s)
{
    SonioxTranscriptionService::Timings result;
    result.reconnectDelay = reconnectDelay;
    result.keepAliveInterval = keepAliveInterval;
    return result;
}

// The query items keep the order in which they were sent, so a comparison with this list checks
// the order too.
QStringList queryOf(const WebSocketHandshake &handshake)
{
    QStringList items;
    for (const auto &[key, value] : handshake.query.queryItems(QUrl::FullyDecoded)) {
        items.append(key + u'=' + value);
    }
    return items;
}

} // namespace

// One stream's live transcription against the scripted proxy: runs, reconnects, error events, logs.
class SonioxTranscriptionServiceTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ProxyEnvironment> m_env;
    std::unique_ptr<LogCapture> m_log;
    // Holds the defaults file of a single test, so a cached user set in one test is not seen by
    // the next.
    std::unique_ptr<QTemporaryDir> m_folder;
    std::shared_ptr<UserDefaults> m_defaults;
    std::shared_ptr<FakeConnectivityMonitor> m_network;
    // The list covers the whole test: after a second start, new events are added behind those of
    // the first run.
    std::vector<TranscriptionEvent> m_events;
    std::shared_ptr<SonioxTranscriptionService> m_service;

    // Creates the service without starting it. The service shares these objects with the fixture,
    // so a test can still change the network state or the server's answers while it runs.
    void makeService(SonioxTranscriptionService::Timings serviceTimings = timings(100ms))
    {
        SonioxTranscriptionService::Dependencies dependencies;
        dependencies.logger = m_log->logger();
        dependencies.defaults = m_defaults;
        dependencies.apiClient = m_env->apiClient;
        dependencies.proxyRoot = m_env->proxyRoot();
        dependencies.connectivityMonitor = m_network;
        m_service
            = SonioxTranscriptionService::create(u"nova_2"_s, u"microphone"_s, std::move(dependencies), serviceTimings);
    }

    // The lambda refers to the fixture without keeping it alive, so the service must not call it
    // after the test object is gone.
    [[nodiscard]] SonioxTranscriptionService::EventHandler handler()
    {
        return [this](const TranscriptionEvent &event) { m_events.push_back(event); };
    }

    // Returns once the connection is open and throws if it can't be opened. Tests that need to act
    // during the opening call start on the service and hold the task instead.
    void start() { waitForTask(m_service->start(handler())); }

    [[nodiscard]] QStringList events() const { return describe(m_events); }

    [[nodiscard]] FakeWebSocketConnection *connection(int index) const { return m_env->connection(index); }

    // Waits, because entries are written while the service works in the background. It is
    // satisfied by count or more entries, so a test that needs an exact number compares the size
    // itself.
    [[nodiscard]] bool logged(const QString &message, int count = 1) const
    {
        return waitUntil([&] { return static_cast<int>(m_log->entriesWith(message).size()) >= count; });
    }

    // Gives an empty entry if the message was not logged. A missing entry then fails in the
    // comparison that follows, and the code does not read from an empty vector.
    [[nodiscard]] LoggedEntry lastEntry(const QString &message) const
    {
        const std::vector<LoggedEntry> entries = m_log->entriesWith(message);
        return entries.empty() ? LoggedEntry {} : entries.back();
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<ProxyEnvironment>();
        m_log = std::make_unique<LogCapture>();
        m_folder = std::make_unique<QTemporaryDir>();
        m_defaults = std::make_shared<UserDefaults>(m_folder->path() + u"/defaults.json"_s);
        m_network = std::make_shared<FakeConnectivityMonitor>(true);
        m_events.clear();
    }

    void cleanup()
    {
        // The pointer is null after a test that builds no service, such as
        // dependenciesComeFromTheContainer.
        if (m_service) {
            waitForTask(m_service->stop(true));
            // The loops hold the service until they have ended.
            QVERIFY(waitUntil([this] { return m_service.use_count() == 1; }));
        }
        // The service is released before the objects it was given, and the environment with the
        // servers goes last.
        m_service.reset();
        m_network.reset();
        m_defaults.reset();
        m_folder.reset();
        m_log.reset();
        m_env.reset();
    }

    void startUsesTheCachedUsersSettings_data()
    {
        QTest::addColumn<QByteArray>("cachedUser");
        QTest::addColumn<QStringList>("expectedQuery");
        QTest::addColumn<QString>("translate");

        const QStringList plain { u"token=proxy-token"_s, u"diarization=true"_s };
        QTest::newRow("no cached user") << QByteArray() << plain << u"false"_s;
        QTest::newRow("user without settings")
            << QByteArray(R"({"id":1,"email":"a@example.com"})") << plain << u"false"_s;
        // A cache that can't be decoded counts as no cached user: the start goes on with the
        // default options and does not fail.
        QTest::newRow("undecodable cache") << QByteArray("{not json") << plain << u"false"_s;
        // An empty language is the same as none: the query has no lang item, and the log says that
        // nothing is translated.
        QTest::newRow("empty language") << QByteArray(R"({"id":1,"email":"a@example.com","settings":{"language":""}})")
                                        << plain << u"false"_s;
        QTest::newRow("language and words") << QByteArray(
            R"({"id":1,"email":"a@example.com","settings":{"language":"fr","remember_words":["Kestrelune","Zo"]}})")
                                            << (plain
                                                   + QStringList { u"lang=fr"_s,
                                                       u"words_to_remember=[\"Kestrelune\",\"Zo\"]"_s })
                                            << u"true"_s;
    }

    void startUsesTheCachedUsersSettings()
    {
        QFETCH(QByteArray, cachedUser);
        QFETCH(QStringList, expectedQuery);
        QFETCH(QString, translate);
        // An empty value stands for "no cache entry", so the key is not written at all. Writing it
        // before the service is created keeps the test independent of when the settings are read.
        if (!cachedUser.isEmpty()) {
            m_defaults->set(u"cached_current_user"_s, cachedUser);
        }
        makeService();
        start();

        QCOMPARE(m_env->webSockets.handshakes().size(), 1);
        QCOMPARE(queryOf(m_env->webSockets.handshakes().first()), expectedQuery);
        QVERIFY(logged(u"Socket started"_s));
        const LoggedEntry started = lastEntry(u"Socket started"_s);
        QCOMPARE(started.level, AppLogLevel::info);
        QCOMPARE(started.metadata.value(u"translate"_s), translate);
        QCOMPARE(started.metadata.value(u"modelId"_s), u"nova_2"_s);
        QCOMPARE(started.metadata.value(u"streamName"_s), u"microphone"_s);
        QCOMPARE(started.metadata.value(u"isClosed"_s), u"false"_s);
        // toInt returns 0 for text that is not a number, which would pass the comparison alone.
        // The left side of && runs first and sets the flag that the right side then reads.
        bool isNumber = false;
        QVERIFY(started.metadata.value(u"connectedForSeconds"_s).toInt(&isNumber) >= 0 && isNumber);
    }

    void audioSentBeforeStartGoesOutFirst()
    {
        makeService();
        // No connection exists yet, so the chunk has to be held until start opens one. It must
        // then go out ahead of the audio that is sent afterwards.
        m_service->sendAudio("early");
        start();
        m_service->sendAudio("late");

        FakeWebSocketConnection *stream = connection(0);
        QVERIFY(ProxyEnvironment::waitForMessages(stream, 2));
        QCOMPARE(stream->messages().at(0).payload, "early");
        QCOMPARE(stream->messages().at(1).payload, "late");
    }

    void keepAliveGoesOutAsBinaryJSONAnIntervalAfterEachOpening()
    {
        constexpr auto interval = 300ms;
        makeService(timings(100ms, interval));
        // Each clock starts before the opening it measures from: on a loaded machine the test may see
        // a connection long after the client opened it, and the interval counts from the opening. A
        // coarse timer may fire a little early.
        QElapsedTimer sinceOpening;
        sinceOpening.start();
        start();
        FakeWebSocketConnection *first = connection(0);
        QVERIFY(ProxyEnvironment::waitForMessages(first, 1));
        // The bound is 300 * 9 / 10 = 270 ms, which leaves room for a timer that fires early.
        // There is no upper bound, because a busy machine may deliver late.
        QVERIFY2(
            sinceOpening.elapsed() >= interval.count() * 9 / 10, qPrintable(QString::number(sinceOpening.elapsed())));
        QCOMPARE(first->messages().first().kind, WebSocketMessage::Kind::Binary);
        QCOMPARE(first->messages().first().text(), keepAlive);

        // A server error reconnects at once; the new connection's first keep-alive waits a full interval.
        sinceOpening.restart();
        first->sendText(u"{\"error_code\":503,\"error_message\":\"busy\"}"_s);
        FakeWebSocketConnection *second = connection(1);
        QVERIFY(second);
        QVERIFY(ProxyEnvironment::waitForMessages(second, 1));
        QVERIFY2(
            sinceOpening.elapsed() >= interval.count() * 9 / 10, qPrintable(QString::number(sinceOpening.elapsed())));
        QCOMPARE(second->messages().first().text(), keepAlive);
        // Only one keep-alive loop sends on the connection: the previous one ended with the reconnect.
        QTest::qWait(static_cast<int>(interval.count() / 2));
        // The wait was 150 ms, half an interval, so the second connection's next keep-alive is not
        // due yet. Another message at this point would come from a loop that should have ended.
        QCOMPARE(second->messages().size(), 1);
        QCOMPARE(m_events.size(), 0U);
    }

    void receiveFailuresReconnectAfterTheDelayAtMostThreeTimesPerRun()
    {
        constexpr qint64 delayMs = 200;
        makeService(timings(std::chrono::milliseconds(delayMs)));
        start();
        // The connection in use has the index attempt - 1: losing 0, 1 and 2 brings up 1, 2 and 3.
        // The event list stays empty meanwhile, as a loss that is repaired is not reported to the
        // handler.
        for (int attempt = 1; attempt <= 3; ++attempt) {
            QElapsedTimer sinceFailure;
            sinceFailure.start();
            connection(attempt - 1)->abort();
            QVERIFY(connection(attempt));
            // Allows 20 ms for a timer that fires early, so at least 180 ms must pass before the
            // new connection.
            QVERIFY2(sinceFailure.elapsed() >= delayMs - 20, qPrintable(QString::number(sinceFailure.elapsed())));
            QVERIFY(logged(u"Socket reconnected after receive error"_s, attempt));
            const LoggedEntry entry = lastEntry(u"Socket reconnected after receive error"_s);
            QCOMPARE(entry.metadata.value(u"attempt"_s), QString::number(attempt));
            QCOMPARE(entry.metadata.value(u"maxAttempts"_s), u"3"_s);
            QVERIFY(!entry.metadata.value(u"error"_s).isEmpty());
        }
        QVERIFY(m_events.empty());

        // The fourth loss finds the three attempts used up, so the error event comes in place of
        // another connection.
        connection(3)->abort();
        QTRY_COMPARE(m_events.size(), 1U);
        QVERIFY2(events().first().startsWith(u"error: Connection lost: "_s), qPrintable(events().first()));
        // Waits 400 ms, twice the delay, so that an attempt too many would have shown. The four
        // connections are the first one and its three replacements.
        QTest::qWait(2 * delayMs);
        QCOMPARE(m_env->webSockets.connections().size(), 4);
        QCOMPARE(m_log->entriesWith(u"Socket connection lost"_s).size(), 1U);
        QCOMPARE(lastEntry(u"Socket connection lost"_s).metadata.value(u"context"_s), u"receive"_s);

        // Only a new start resets the count.
        waitForTask(m_service->stop(true));
        start();
        // Index 4 is the connection of the second run. A replacement for it shows that the run
        // began with a new count.
        connection(4)->abort();
        QVERIFY(connection(5));
    }

    void serverErrorReconnectsAtOnce()
    {
        // With a delay of 60 seconds, a second connection that appears during the test shows that
        // a server error does not wait for the delay.
        makeService(timings(60s));
        start();
        FakeWebSocketConnection *first = connection(0);
        first->sendText(u"{\"error_code\":503,\"error_message\":\"busy\"}"_s);

        FakeWebSocketConnection *second = connection(1);
        QVERIFY(second);
        QVERIFY(logged(u"Socket reconnected after server error"_s));
        const LoggedEntry returned = lastEntry(u"Socket returned an error"_s);
        QCOMPARE(returned.level, AppLogLevel::error);
        QCOMPARE(returned.metadata.value(u"error"_s), u"busy"_s);
        QCOMPARE(returned.metadata.value(u"errorCode"_s), u"503"_s);
        const LoggedEntry reconnected = lastEntry(u"Socket reconnected after server error"_s);
        QCOMPARE(reconnected.metadata.value(u"attempt"_s), u"1"_s);
        QCOMPARE(reconnected.metadata.value(u"maxAttempts"_s), u"3"_s);
        QCOMPARE(reconnected.metadata.value(u"error"_s), u"busy"_s);
        QCOMPARE(reconnected.metadata.value(u"errorCode"_s), u"503"_s);

        // The same receive loop reads the new connection.
        second->sendText(u"{\"tokens\":[{\"text\":\"hi\"}]}"_s);
        QTRY_COMPARE(events(), QStringList { u"partial: hi"_s });
    }

    void reconnectLimitIsSharedThenTheServersMessageIsTheError()
    {
        makeService(timings(100ms));
        start();
        // One lost connection and two server errors together use up the three reconnects, so both
        // kinds of failure draw on the same count.
        connection(0)->abort();
        QVERIFY(connection(1));
        connection(1)->sendText(u"{\"error_code\":1,\"error_message\":\"first\"}"_s);
        QVERIFY(connection(2));
        connection(2)->sendText(u"{\"error_code\":2,\"error_message\":\"second\"}"_s);
        QVERIFY(connection(3));
        QVERIFY(logged(u"Socket reconnected after server error"_s, 2));
        QVERIFY(m_events.empty());

        FakeWebSocketConnection *last = connection(3);
        // With the limit reached, the server's own words become the error event and the connection
        // stays in use. The second error adds no event, but tokens that follow it are still
        // delivered.
        last->sendText(u"{\"error_code\":429,\"error_message\":\"quota exceeded\"}"_s);
        QTRY_COMPARE(events(), QStringList { u"error: quota exceeded"_s });
        last->sendText(u"{\"error_code\":429,\"error_message\":\"again\"}"_s);
        last->sendText(u"{\"tokens\":[{\"text\":\"still here\"}]}"_s);
        QTRY_COMPARE(events(), (QStringList { u"error: quota exceeded"_s, u"partial: still here"_s }));
        QVERIFY(last->isOpen());
        QCOMPARE(m_env->webSockets.connections().size(), 4);
        // The log is not limited the way the events are: it holds the errors 1 and 2 and both
        // messages with code 429.
        QCOMPARE(m_log->entriesWith(u"Socket returned an error"_s).size(), 4U);
    }

    void startFailureStopsTheServiceAndReportsOnce_data()
    {
        QTest::addColumn<bool>("refuseHandshake");
        QTest::newRow("token refused") << false;
        QTest::newRow("handshake refused") << true;
    }

    void startFailureStopsTheServiceAndReportsOnce()
    {
        QFETCH(bool, refuseHandshake);
        const QString token = u"leak-me-7f3a"_s;
        m_env->answerTokens(token);
        // When the handshake is refused, the token has already been fetched and is part of the
        // address, so an error text could contain it. When the token request is refused, the
        // service does not receive one.
        if (refuseHandshake) {
            m_env->webSockets.refuseHandshakes(401);
        } else {
            m_env->refuseTokens(500);
        }
        makeService();

        // Tells a start that failed from one that returned normally; without it the checks below
        // would give a less direct message.
        bool threw = false;
        try {
            start();
        } catch (const std::exception &) {
            threw = true;
        }
        QVERIFY(threw);
        QCOMPARE(m_events.size(), 1U);
        QVERIFY2(events().first().startsWith(u"error: Connection failed: "_s), qPrintable(events().first()));
        QVERIFY(m_service->socket().isClosed());

        const QStringList messages = m_log->messages();
        // Compares the last two messages in their order: the service logs the end of the socket
        // first and the failed start after it.
        QCOMPARE(messages.mid(messages.size() - 2), (QStringList { u"Socket ended"_s, u"Socket start failed"_s }));
        QCOMPARE(lastEntry(u"Socket ended"_s).metadata.value(u"isClosed"_s), u"true"_s);
        QCOMPARE(lastEntry(u"Socket start failed"_s).level, AppLogLevel::error);
        // The event and the log entry carry the same wording, apart from the prefix of the event.
        QCOMPARE(u"error: Connection failed: "_s + lastEntry(u"Socket start failed"_s).metadata.value(u"error"_s),
            events().first());
        QVERIFY(!m_log->allText().contains(token));
        QVERIFY(!events().first().contains(token));
    }

    // Something other than the proxy answers the connection: a network's sign-in page (plain HTTP 200
    // to the WebSocket upgrade, as a hotel's or café's network does) or a refusal. The recording tells
    // the user what happened and what to do; the platform's own words go to the log.
    void aConnectionAnsweredByAnotherServerIsToldInTheUsersWords_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("a network's sign-in page") << 200;
        QTest::newRow("unauthorised") << 401;
        QTest::newRow("bad gateway") << 502;
    }

    void aConnectionAnsweredByAnotherServerIsToldInTheUsersWords()
    {
        QFETCH(int, status);
        const QString told = u"Could not connect to the server. Check your internet connection; if your network "
                             u"asks you to sign in on a web page, sign in there first. Then try again."_s;
        m_env->answerTokens(u"tok-portal"_s);
        // The body stands for the page that such a network sends. The comparisons of the user's
        // text are exact, so neither the page nor the status may appear in it; the status belongs
        // in the log entry's detail.
        m_env->webSockets.refuseHandshakes(status, "<html><body>Sign in to use this network</body></html>");
        makeService();

        // Stays empty if start does not throw, and the comparison below then fails.
        QString failure;
        try {
            start();
        } catch (const std::exception &error) {
            failure = describeError(error);
        }
        QCOMPARE(failure, told);
        QCOMPARE(events(), QStringList { u"error: Connection failed: "_s + told });
        const LoggedEntry logged = lastEntry(u"Socket start failed"_s);
        QCOMPARE(logged.metadata.value(u"error"_s), told);
        const QString detail = logged.metadata.value(u"detail"_s);
        QVERIFY2(detail.contains(QString::number(status)), qPrintable(detail));
    }

    void startOvertakenByAnotherStartIsQuiet()
    {
        // The first answer takes two seconds, which gives the second start time to overtake the
        // first.
        m_env->tokenRoute().respondInSequence(
            { HttpResponse::json(QJsonObject { { u"token"_s, u"first"_s } }).withDelay(2s),
                HttpResponse::json(QJsonObject { { u"token"_s, u"second"_s } }) });
        makeService();
        auto first = m_service->start(handler());
        // Once the first request has been counted, the delayed answer belongs to the first start
        // and the quick one to the second.
        QVERIFY(waitUntil([this] { return m_env->tokenRequestCount() == 1; }));
        start();

        // Being overtaken is a cancellation for the caller and not a failure of the stream: there
        // is no error event and no failure entry, and the log shows a single start.
        QVERIFY(failureOf<CancelledError>(std::move(first)));
        QVERIFY(m_events.empty());
        QVERIFY(m_log->entriesWith(u"Socket start failed"_s).empty());
        QCOMPARE(m_log->entriesWith(u"Socket started"_s).size(), 1U);
        QCOMPARE(m_env->webSockets.handshakes().size(), 1);
    }

    void finalizeWhileOpeningSendsTheEndAfterTheBufferedAudio()
    {
        // Keeps the connection in its opening phase for 200 ms, so that the audio and the request
        // to finalize come before it is open.
        m_env->webSockets.acceptHandshakes(200ms);
        makeService();
        auto starting = m_service->start(handler());
        m_service->sendAudio("a");
        m_service->socket().beginFinalizing();
        waitForTask(m_service->finalize());
        // Confirms that finalize returned while the server had not accepted a connection yet, so
        // the end had to be remembered.
        QVERIFY(m_env->webSockets.connections().isEmpty());
        waitForTask(std::move(starting));

        FakeWebSocketConnection *stream = connection(0);
        QVERIFY(ProxyEnvironment::waitForMessages(stream, 2));
        QCOMPARE(stream->messages().at(0), (WebSocketMessage { WebSocketMessage::Kind::Binary, "a" }));
        // The end of the stream is an empty text message. It must follow the buffered audio, or
        // the server would be told to finish before it has the last chunk.
        QCOMPARE(stream->messages().at(1), (WebSocketMessage { WebSocketMessage::Kind::Text, {} }));
        QVERIFY(logged(u"Socket finalize requested"_s));
    }

    void finishedStreamAndTheServersCloseEndTheRunQuietly()
    {
        makeService();
        start();
        FakeWebSocketConnection *stream = connection(0);
        m_service->socket().beginFinalizing();
        waitForTask(m_service->finalize());
        QVERIFY(ProxyEnvironment::waitForMessages(stream, 1));
        QCOMPARE(stream->messages().last(), (WebSocketMessage { WebSocketMessage::Kind::Text, {} }));

        // The message holds both finished and a final token. finished takes precedence, so the
        // token gives no event and the list below has one entry.
        stream->sendText(u"{\"finished\":true,\"tokens\":[{\"text\":\"x\",\"is_final\":true,\"speaker\":\"1\"}]}"_s);
        stream->close(QWebSocketProtocol::CloseCodeNormal);
        QTRY_VERIFY(m_service->didReceiveFinishedStream());
        // Three times the 100 ms reconnect delay that makeService uses, so a mistaken reconnect or
        // a report of a lost connection would show up within this time.
        QTest::qWait(300);
        QCOMPARE(events(), QStringList { u"finished"_s });
        QVERIFY(logged(u"Socket finalize completed"_s));
        QVERIFY(m_log->entriesWith(u"Socket connection lost"_s).empty());
        QCOMPARE(m_env->webSockets.connections().size(), 1);

        // The finished state outlasts the end of the run and is still found in the entry that stop
        // writes.
        waitForTask(m_service->stop(true));
        const LoggedEntry ended = lastEntry(u"Socket ended"_s);
        QCOMPARE(ended.metadata.value(u"didReceiveFinishedStream"_s), u"true"_s);
        QCOMPARE(ended.metadata.value(u"isClosed"_s), u"true"_s);
    }

    void reconnectsOnceTheNetworkReturns_data()
    {
        QTest::addColumn<bool>("stoppedMeanwhile");
        QTest::newRow("network returns") << false;
        QTest::newRow("stopped before it returns") << true;
    }

    void reconnectsOnceTheNetworkReturns()
    {
        QFETCH(bool, stoppedMeanwhile);
        makeService(timings(50ms));
        start();
        // A started service listens to the network monitor once; stopping takes the listener away
        // again, as checked further down.
        QCOMPARE(m_network->listenerCount(), 1);
        m_network->setAvailable(false);
        // Makes the usual reconnect after the delay fail too. If it succeeded, no reconnect would
        // be left to make when the network returns.
        m_env->refuseTokens(500);
        connection(0)->abort();

        QVERIFY(logged(u"Socket connection lost"_s));
        QCOMPARE(lastEntry(u"Socket reconnect failed"_s).metadata.value(u"context"_s), u"receive_reconnect"_s);
        QCOMPARE(m_events.size(), 1U);
        QVERIFY2(events().first().startsWith(u"error: Connection lost: "_s), qPrintable(events().first()));
        // The server would accept a connection again from here on, so what is still missing is the
        // signal from the network monitor.
        m_env->answerTokens(u"back"_s);

        if (stoppedMeanwhile) {
            waitForTask(m_service->stop(true));
            QCOMPARE(m_network->listenerCount(), 0);
            // No listener is left, so the return of the network must not bring a stopped service
            // back to life.
            m_network->setAvailable(true);
            QTest::qWait(200);
            QCOMPARE(m_env->webSockets.connections().size(), 1);
            QVERIFY(m_log->entriesWith(u"Socket reconnected after network recovery"_s).empty());
            return;
        }
        m_network->setAvailable(true);
        FakeWebSocketConnection *recovered = connection(1);
        QVERIFY(recovered);
        // The token is the one scripted after the loss, so the recovery fetched a new token and
        // did not reuse the first.
        QCOMPARE(recovered->handshake().query.queryItemValue(u"token"_s), u"back"_s);
        QVERIFY(logged(u"Socket reconnected after network recovery"_s));
        recovered->sendText(u"{\"tokens\":[{\"text\":\"again\"}]}"_s);
        QTRY_COMPARE(m_events.size(), 2U);
        QCOMPARE(events().last(), u"partial: again"_s);
        // A satisfied path without a reconnect owed changes nothing.
        m_network->setAvailable(true);
        QTest::qWait(100);
        QCOMPARE(m_env->webSockets.connections().size(), 2);
    }

    void repeatedAudioSendFailuresAreLoggedOnce()
    {
        // A delay of one second leaves time for the sends below to fail before the service
        // replaces the lost connection.
        makeService(timings(1s));
        start();
        connection(0)->abort();
        // The client may not have noticed the loss when the first chunk is sent, and such a send
        // need not fail. Chunks are therefore sent until the first event appears.
        QVERIFY(waitUntil([this] {
            m_service->sendAudio("chunk");
            return !m_events.empty();
        }));
        for (int repeat = 0; repeat < 3; ++repeat) {
            m_service->sendAudio("chunk");
        }
        // Lets reports about the three further chunks arrive, while the reconnect is still some
        // time away.
        QTest::qWait(50);

        QCOMPARE(events(), QStringList { u"error: Audio send failed: The connection is not open."_s });
        const std::vector<LoggedEntry> failures = m_log->entriesWith(u"Audio send failed"_s);
        QCOMPARE(failures.size(), 1U);
        QCOMPARE(failures.front().level, AppLogLevel::error);
        QCOMPARE(failures.front().metadata.value(u"context"_s), u"audio_send"_s);
        QCOMPARE(failures.front().metadata.value(u"error"_s), u"The connection is not open."_s);

        // The receive loop still reconnects after its delay; the run has had its error event.
        QVERIFY(connection(1));
        QCOMPARE(m_events.size(), 1U);
    }

    void keepAliveFailureIsReported()
    {
        // A keep-alive is due after 100 ms and a reconnect after 5 seconds, so the keep-alive
        // meets the lost connection before it is replaced.
        makeService(timings(5s, 100ms));
        start();
        connection(0)->abort();
        QVERIFY(logged(u"Keepalive send failed"_s));
        QCOMPARE(lastEntry(u"Keepalive send failed"_s).metadata.value(u"context"_s), u"keepalive"_s);
        QCOMPARE(events(), QStringList { u"error: Keepalive send failed: The connection is not open."_s });
    }

    void everyCloseOfTheServiceUsesGoingAway_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("stop") << u"stop"_s;
        QTest::newRow("server error") << u"server error"_s;
        QTest::newRow("new start") << u"new start"_s;
    }

    void everyCloseOfTheServiceUsesGoingAway()
    {
        QFETCH(QString, how);
        makeService();
        start();
        // Taken before the connection is closed, so the checks below still look at the first one
        // after a reconnect or a new start has opened a second.
        FakeWebSocketConnection *first = connection(0);
        if (how == u"stop"_s) {
            waitForTask(m_service->stop(true));
        } else if (how == u"server error"_s) {
            // The server reports an error but leaves the connection open; the service closes it
            // from its own side as part of the reconnect.
            first->sendText(u"{\"error_code\":500,\"error_message\":\"restart\"}"_s);
        } else {
            // A second start without a stop in between replaces the running connection.
            start();
        }
        QTRY_COMPARE(first->clientCloseCode(), std::optional<int>(1001));
        QCOMPARE(first->clientCloseReason(), QString());
    }

    void diagnosticsLabelEveryEntry()
    {
        makeService();
        // stop writes its entry even though the service was not started. The whole map is
        // compared, so an extra label fails as well as a missing one; connectedForSeconds, which a
        // started service logs, is not expected here.
        waitForTask(m_service->stop(true));
        const LoggedEntry ended = lastEntry(u"Socket ended"_s);
        const AppLogMetadata expected {
            { u"modelId"_s, u"nova_2"_s },
            { u"streamName"_s, u"microphone"_s },
            { u"translate"_s, u"false"_s },
            { u"isClosed"_s, u"true"_s },
            { u"didReceiveFinishedStream"_s, u"false"_s },
        };
        QCOMPARE(ended.metadata, expected);
        QCOMPARE(ended.level, AppLogLevel::info);
    }

    void serverMessagesBecomeEventsWithTheUsersLanguage()
    {
        // With a language set, the translated token is shown and the original left out: of Hallo
        // and Hello, which have the same times, Hello remains.
        m_defaults->set(
            u"cached_current_user"_s, QByteArray(R"({"id":1,"email":"a@example.com","settings":{"language":"en"}})"));
        makeService();
        start();
        FakeWebSocketConnection *stream = connection(0);
        stream->sendText(u"not json"_s);
        // A binary message that is not text is skipped without ending the stream.
        stream->sendBinary("\xff\xfe");
        // The tokens are sent as a binary message, whose UTF-8 content must be read just like a
        // text message. The token " wor" has no is_final, so it becomes the partial.
        stream->sendBinary(u"{\"tokens\":[{\"text\":\"Hallo\",\"is_final\":true,\"speaker\":\"2\",\"start_ms\":5,"
                           "\"end_ms\":9,\"translation_status\":\"original\"},{\"text\":\"Hello\",\"is_final\":true,"
                           "\"speaker\":\"2\",\"start_ms\":5,\"end_ms\":9,\"translation_status\":\"translation\"},"
                           "{\"text\":\" wor\",\"speaker\":\"1\"}]}"_s.toUtf8());
        QTRY_COMPARE(events(), (QStringList { u"committed[2, 5-9]: Hello"_s, u"partial[1]:  wor"_s }));
    }

    void dependenciesComeFromTheContainer()
    {
        ServiceContainer container;
        const std::shared_ptr<AppLogger> logger = m_log->logger();
        container.registerService(servicekey::appLogger, ServiceThread::any, [logger] { return logger; });
        // Registered as the interface type and not as the environment's own class, because the
        // lookup goes by that type.
        container.registerService<APIClientProtocol>("apiClient", ServiceThread::main,
            [this]() -> std::shared_ptr<APIClientProtocol> { return m_env->apiClient; });

        const auto dependencies = SonioxTranscriptionService::Dependencies::fromContainer(container, m_defaults);
        // The dependencies must hand on the very objects that were registered, so pointers are
        // compared and not contents.
        QCOMPARE(dependencies.logger, logger);
        QCOMPARE(dependencies.apiClient, std::static_pointer_cast<APIClientProtocol>(m_env->apiClient));
        QCOMPARE(dependencies.defaults, m_defaults);
        // If the application's information has no such entry, both sides are an empty text and
        // still match.
        QCOMPARE(dependencies.proxyRoot.toString(),
            AppInfo::main().string(appinfokey::realtimeProxyURL).value_or(QString()));
        // No monitor was registered in the container above, yet the dependencies must contain one.
        QVERIFY(dependencies.connectivityMonitor);
    }
};

KESTRELUNE_TEST_CLASS(SonioxTranscriptionServiceTest)
#include "SonioxTranscriptionServiceTest.moc"
