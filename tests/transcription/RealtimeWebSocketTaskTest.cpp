#include "support/TranscriptionTestSupport.h"

#include "support/TaskWaiting.h"
#include "support/TestMain.h"
#include "transcription/RealtimeWebSocketTask.h"

#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

// The WebSocket every realtime client reads, against the scripted WebSocket server.
class RealtimeWebSocketTaskTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void messageAboveTheLimitEndsTheConnection_data()
    {
        constexpr qint64 limit = RealtimeWebSocketTask::maxIncomingMessageBytes;
        QTest::addColumn<bool>("binary");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("text of the limit") << false << limit << true;
        QTest::newRow("text one byte over") << false << limit + 1 << false;
        QTest::newRow("binary one byte over") << true << limit + 1 << false;
        QTest::newRow("binary of many times the limit") << true << 16 * limit << false;
    }

    void messageAboveTheLimitEndsTheConnection()
    {
        QFETCH(bool, binary);
        QFETCH(qint64, size);
        QFETCH(bool, accepted);
        FakeWebSocketServer server;
        RealtimeWebSocketTask task(QNetworkRequest(server.url(u"/?token=secret"_s)), u"secret"_s);
        waitForTask(task.waitUntilOpen());
        QTRY_COMPARE(server.connections().size(), 1);
        FakeWebSocketConnection *connection = server.connections().first();

        const QByteArray payload(size, 'a');
        if (binary) {
            connection->sendBinary(payload);
        } else {
            connection->sendText(QString::fromLatin1(payload));
        }
        connection->sendText(u"after"_s);

        const RealtimeWebSocketTask::Inbound first = waitForTask(task.receive());
        if (accepted) {
            QCOMPARE(first.messageText()->size(), size);
            QCOMPARE(waitForTask(task.receive()).messageText(), std::optional<QString>(u"after"_s));
            return;
        }
        QCOMPARE(first.kind, RealtimeWebSocketTask::Inbound::Kind::failure);
        QCOMPARE(first.failure->kind(), RealtimeSocketError::Kind::messageTooLarge);
        QCOMPARE(first.failure->code(), 1009);
        QCOMPARE(
            first.failure->errorDescription(), u"The connection was closed because a message was larger than 1 MB."_s);
        // The end stays: nothing after it is delivered and nothing more can be sent.
        QCOMPARE(waitForTask(task.receive()).failure, first.failure);
        QVERIFY(task.sendText(u"late"_s));
        QTRY_VERIFY(!connection->isOpen());
    }
};

KESTRELUNE_TEST_CLASS(RealtimeWebSocketTaskTest)
#include "RealtimeWebSocketTaskTest.moc"
