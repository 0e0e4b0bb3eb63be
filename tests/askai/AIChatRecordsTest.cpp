/*
 * Pins the JSON form of the Ask AI records in both directions and the wording of the service's
 * errors. Request structs are encoded and compared with the expected keys; responses go through
 * decodeJSON from bytes, where a missing required field or a wrong type has to throw
 * DecodingError. No service or network takes part.
 */
#include "askai/service/AIChatRecords.h"
#include "askai/service/AIChatServiceError.h"
#include "askai/service/AIChatServiceImpl.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace {

// Sorting makes the comparison independent of the order in which the object lists its keys.
QStringList sortedKeys(const QJsonObject &object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

} // namespace

class AIChatRecordsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void encodesRequestBodiesWithTheWireKeys()
    {
        const QJsonObject first = encodeCreateRealtimeThreadRequestBody(
            CreateRealtimeThreadRequest { u"What did we decide?"_s, true, false, u"last_7_days"_s });
        QCOMPARE(first,
            (QJsonObject { { u"question"_s, u"What did we decide?"_s }, { u"worldly_knowledge"_s, true },
                { u"deep_think"_s, false }, { u"time_period"_s, u"last_7_days"_s } }));

        // With no transcript the key must be missing altogether, not present as null; comparing
        // the whole key list catches both an extra and a lost key.
        const QJsonObject followUp = encodeRealtimeMessageRequestBody(
            RealtimeMessageRequest { u"And then?"_s, std::nullopt, false, true, u"all_time"_s });
        QCOMPARE(sortedKeys(followUp),
            (QStringList { u"deep_think"_s, u"question"_s, u"time_period"_s, u"worldly_knowledge"_s }));
        const QJsonObject withTranscript = encodeRealtimeMessageRequestBody(
            RealtimeMessageRequest { u"And then?"_s, u"Speaker 1: hello"_s, false, true, u"all_time"_s });
        QCOMPARE(withTranscript.value(u"transcript"_s).toString(), u"Speaker 1: hello"_s);

        QCOMPARE(encodeRecordingAskThreadRequestBody(RecordingAskThreadRequest { u"rec-9"_s }),
            (QJsonObject { { u"recording_id"_s, u"rec-9"_s } }));
    }

    void decodesAThreadWithItsOptionalFieldsAbsent()
    {
        const QJsonObject json {
            { u"id"_s, 42 },
            { u"created_at"_s, u"2024-05-01"_s },
            { u"updated_at"_s, u"2024-05-02"_s },
            { u"related_messages"_s,
                QJsonArray { QJsonObject { { u"id"_s, 7 }, { u"question"_s, u"Q"_s }, { u"answer"_s, QJsonValue() },
                    { u"question_url"_s, u"https://cdn.example/q.m4a"_s } } } },
        };
        const auto thread = decodeJSON<AIChatThreadResponse>(QJsonDocument(json).toJson());
        // Title and recording ids are missing from the JSON, while the answer of the message is an
        // explicit null; all of them decode to nullopt.
        QCOMPARE(thread.title, std::nullopt);
        QCOMPARE(thread.recordingIds, std::nullopt);
        QCOMPARE(thread.relatedMessages.size(), 1);
        QCOMPARE(thread.relatedMessages.first().answer, std::nullopt);
        QCOMPARE(thread.relatedMessages.first().questionUrl, u"https://cdn.example/q.m4a"_s);
        // Encoded again with the same keys, the absent ones left out.
        QCOMPARE(decodeJSON<AIChatThreadResponse>(QJsonDocument(thread.toJSON()).toJson()), thread);
        QVERIFY(!thread.toJSON().contains(u"title"_s));
    }

    // The same thread as above without related_messages: unlike the title, the list is required,
    // and its absence is not read as an empty list.
    void refusesAThreadWithoutItsMessages()
    {
        const QJsonObject json {
            { u"id"_s, 42 },
            { u"created_at"_s, u"2024-05-01"_s },
            { u"updated_at"_s, u"2024-05-02"_s },
        };
        QVERIFY_THROWS_EXCEPTION(DecodingError, (void)decodeJSON<AIChatThreadResponse>(QJsonDocument(json).toJson()));
    }

    void refusesAStatusWhoseThreadIdIsText()
    {
        // The id is the text "17" and not the number 17; it must not be converted, or a malformed
        // status would start a thread.
        const QByteArray payload = R"({"status":"started","thread_id":"17","message_id":1})";
        QVERIFY_THROWS_EXCEPTION(DecodingError, (void)decodeJSON<SSEStatusResponse>(payload));
    }

    void describesItsErrors_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("expected");
        // The factory runs while the rows are built, so the test body only compares two strings.
        // The detail passed in must reappear unchanged after the fixed prefix.
        QTest::newRow("streaming") << AIChatServiceError::streamingFailed(u"HTTP 404"_s).errorDescription()
                                   << u"Streaming failed: HTTP 404"_s;
        QTest::newRow("decoding")
            << AIChatServiceError::decodingError(u"The data is not an object."_s).errorDescription()
            << u"Failed to decode response: The data is not an object."_s;
        QTest::newRow("thread id") << AIChatServiceError::invalidThreadId().errorDescription()
                                   << u"Invalid thread ID"_s;
    }

    void describesItsErrors()
    {
        QFETCH(QString, description);
        QFETCH(QString, expected);
        QCOMPARE(description, expected);
    }
};

KESTRELUNE_TEST_CLASS(AIChatRecordsTest)
#include "AIChatRecordsTest.moc"
