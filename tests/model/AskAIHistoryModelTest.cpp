#include "model/AskAIHistoryModel.h"
#include "DecodingFailureTable.h"
#include "support/TestMain.h"

#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

const RecordDecoders historyDecoders {
    { u"AskAIHistoryModelList"_s, decodeAs<QList<AskAIHistoryModel>> },
};

} // namespace

class AskAIHistoryModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The times are the service's text, shown by the history list as it can; they are not checked.
    void decodesHistoryKeepingTimesAsText()
    {
        const auto history = decodeJSON<QList<AskAIHistoryModel>>(readFixture(u"askai-history.json"_s));
        QCOMPARE(history,
            (QList<AskAIHistoryModel> {
                { 311, u"Follow-ups from the design review"_s, u"2024-03-05T10:15:30.000000Z"_s,
                    u"2024-03-05T10:22:02.000000Z"_s },
                { 298, QString(), u"yesterday"_s, u"not a date at all"_s },
            }));
    }

    void decodesEmptyHistory() { QVERIFY(decodeJSON<QList<AskAIHistoryModel>>("[]"_ba).isEmpty()); }

    void rejectsMalformedHistory_data() { addDecodingFailureRows(u"askai-decoding-failures.json"_s); }

    void rejectsMalformedHistory()
    {
        QFETCH(QString, record);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, expected);
        QCOMPARE(decodingOutcome(historyDecoders, record, body, expected), expected);
    }

    void newMessagesAreDistinctWithoutServiceId()
    {
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const AIChatMessage first(u"What did we decide about the launch?"_s);
        const AIChatMessage second(u"What did we decide about the launch?"_s);
        const QDateTime after = QDateTime::currentDateTimeUtc();

        QVERIFY(!first.localId().isNull());
        QVERIFY(first.localId() != second.localId());
        QVERIFY(first != second);
        QCOMPARE(first.identity(), std::optional<qint64>());
        QCOMPARE(second.identity(), first.identity());
        QVERIFY(first.createdAt() >= before && first.createdAt() <= second.createdAt());
        QVERIFY(second.createdAt() <= after);
        QVERIFY(!first.answer);
        QVERIFY(!first.isStreaming);
        QVERIFY(!first.hidCopyButton);
    }

    void messageRebuiltFromServiceGetsNewLocalIdentity()
    {
        const AIChatMessage stored(u"Summarise the call"_s, 17, 311, u"The call covered pricing."_s,
            u"https://cdn.example.org/q.m4a"_s, std::nullopt);
        const AIChatMessage rebuilt(u"Summarise the call"_s, 17, 311, u"The call covered pricing."_s,
            u"https://cdn.example.org/q.m4a"_s, std::nullopt);
        QCOMPARE(stored.identity(), std::optional<qint64>(17));
        QCOMPARE(rebuilt.identity(), stored.identity());
        QVERIFY(rebuilt.localId() != stored.localId());
        QVERIFY(rebuilt != stored);
    }

    // The chat redraws a row whenever its value changes, so each step of a streamed answer must
    // compare (and hash) differently from the one before.
    void everyChangeMakesANewValue()
    {
        AIChatMessage message(u"Summarise the call"_s);
        message.isStreaming = true;
        const AIChatMessage waiting = message;
        QCOMPARE(message, waiting);
        QCOMPARE(qHash(message, 5), qHash(waiting, 5));

        message.answer = QString();
        QVERIFY(message != waiting);
        QVERIFY(qHash(message, 5) != qHash(waiting, 5));
        const AIChatMessage emptyAnswer = message;

        message.answer = u"The call"_s;
        QVERIFY(message != emptyAnswer);
        const AIChatMessage firstPiece = message;

        message.answer = u"The call covered pricing."_s;
        QVERIFY(message != firstPiece);
        const AIChatMessage fullAnswer = message;

        message.isStreaming = false;
        QVERIFY(message != fullAnswer);
        const AIChatMessage finished = message;

        message.id = 18;
        message.threadId = 311;
        QVERIFY(message != finished);
        QCOMPARE(message.identity(), std::optional<qint64>(18));

        AIChatMessage copyHidden = message;
        copyHidden.hidCopyButton = true;
        QVERIFY(copyHidden != message);
        AIChatMessage withAudio = message;
        withAudio.answerAudioUrl = u"https://cdn.example.org/a.m4a"_s;
        QVERIFY(withAudio != message);
    }
};

KESTRELUNE_TEST_CLASS(AskAIHistoryModelTest)

#include "AskAIHistoryModelTest.moc"
