/*
 * Checks two parsing steps with data-driven Qt tests: a server message string becomes one
 * alternative of a message variant, and a list of token objects becomes transcription events. Rows
 * hold raw JSON so that missing and wrongly typed members can be written out; tokensOf turns it
 * into objects, and describe renders the events as short strings that a row can list. Qt calls a
 * _data function first and then runs the test of the same name once per row. The class keeps no
 * state, so the tests do not depend on their order.
 */
#include "support/TranscriptionTestSupport.h"

#include "support/TestMain.h"
#include "transcription/SonioxMessageProtocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace {

// Text that is not a JSON array yields an empty list, because fromJson then gives a null document
// whose array() is empty. A typing error in a row's JSON therefore looks like the empty-array
// case. An element that is not an object becomes an empty object and is not dropped.
QList<QJsonObject> tokensOf(const QByteArray &json)
{
    QList<QJsonObject> tokens;
    for (const QJsonValue &token : QJsonDocument::fromJson(json).array()) {
        tokens.append(token.toObject());
    }
    return tokens;
}

} // namespace

// Reading the proxy's messages and turning tokens into events.
class SonioxMessageProtocolTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Compared byte for byte, so an added space or line break in the message fails the test.
    void keepAliveIsCompactJSON() { QCOMPARE(SonioxMessageProtocol::keepAliveMessage(), R"({"type":"keepalive"})"); }

    // Expected strings read "committed[speaker, start-end]: text" or "partial[speaker]: text".
    // "none" stands for an absent time, and a partial without a known speaker has no brackets.
    void tokensBecomeEvents_data()
    {
        QTest::addColumn<QByteArray>("tokens");
        QTest::addColumn<bool>("languageIsSet");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("empty array") << QByteArray("[]") << false << QStringList();
        // A and B are final and share speaker 1, so they form one run from A's start 0 to B's end
        // 20. C opens a run for speaker 2; D is not final, so it stays out of that run and comes
        // last as the partial.
        QTest::newRow("runs per speaker, then the partial text")
            << QByteArray(R"([{"text":"A","is_final":true,"speaker":"1","start_ms":0,"end_ms":10},
                {"text":"B","is_final":true,"speaker":"1","start_ms":10,"end_ms":20},
                {"text":"C","is_final":true,"speaker":"2","start_ms":30,"end_ms":40},
                {"text":"D","is_final":false,"speaker":"2","start_ms":40,"end_ms":50}])")
            << false << QStringList { u"committed[1, 0-20]: AB"_s, u"committed[2, 30-40]: C"_s, u"partial[2]: D"_s };
        // The first token's own leading space is kept, so the expected line has two spaces after
        // the colon.
        QTest::newRow("texts joined without separator")
            << QByteArray(
                   R"([{"text":" Hel","is_final":true,"speaker":"3"},{"text":"lo.","is_final":true,"speaker":"3"}])")
            << false << QStringList { u"committed[3, none-none]:  Hello."_s };
        // A committed run needs a speaker number. In this row and the four after it the speaker
        // can't be read as one, so the final text is expected as a partial without a speaker
        // instead of being lost.
        QTest::newRow("speaker missing") << QByteArray(R"([{"text":"x","is_final":true}])") << false
                                         << QStringList { u"partial: x"_s };
        QTest::newRow("speaker empty") << QByteArray(R"([{"text":"x","is_final":true,"speaker":""}])") << false
                                       << QStringList { u"partial: x"_s };
        QTest::newRow("speaker not a number") << QByteArray(R"([{"text":"x","is_final":true,"speaker":"one"}])")
                                              << false << QStringList { u"partial: x"_s };
        QTest::newRow("speaker as a JSON number")
            << QByteArray(R"([{"text":"x","is_final":true,"speaker":1}])") << false << QStringList { u"partial: x"_s };
        // Inside the raw string literal, \n is a JSON escape, so the parsed speaker holds a real
        // line break after the digit.
        QTest::newRow("speaker with trailing line break")
            << QByteArray(R"([{"text":"x","is_final":true,"speaker":"1\n"}])") << false
            << QStringList { u"partial: x"_s };
        // 9223372036854775808 is 2^63, one more than the largest signed 64-bit number, so it
        // counts as no speaker.
        QTest::newRow("speaker beyond 64 bits")
            << QByteArray(R"([{"text":"x","is_final":true,"speaker":"9223372036854775808"}])") << false
            << QStringList { u"partial: x"_s };
        QTest::newRow("speaker with sign") << QByteArray(R"([{"text":"x","is_final":true,"speaker":"+7"}])") << false
                                           << QStringList { u"committed[7, none-none]: x"_s };
        // A token is final when is_final is the JSON value true; the number 1 is not enough. The
        // speaker is still read, so the partial carries it.
        QTest::newRow("is_final not a Boolean") << QByteArray(R"([{"text":"x","is_final":1,"speaker":"1"}])") << false
                                                << QStringList { u"partial[1]: x"_s };
        // Tokens without a speaker still add their text: a has none, b sets 4, and the 5 of c no
        // longer changes the label.
        QTest::newRow("partial speaker is the first one given")
            << QByteArray(R"([{"text":"a"},{"text":"b","speaker":"4"},{"text":"c","speaker":"5"}])") << false
            << QStringList { u"partial[4]: abc"_s };
        QTest::newRow("end marker, final or not, changes nothing")
            << QByteArray(R"([{"text":"<end>","is_final":true,"speaker":"1"},{"text":"<end>"}])") << false
            << QStringList();
        // The marker has speaker 2 and the times 5 and 9, yet it neither splits the run of speaker
        // 1 nor moves its end: a starts at 1 and b ends at 3, which gives 1-3.
        QTest::newRow("end marker between final tokens")
            << QByteArray(R"([{"text":"a","is_final":true,"speaker":"1","start_ms":1,"end_ms":2},
                {"text":"<end>","is_final":true,"speaker":"2","start_ms":5,"end_ms":9},
                {"text":"b","is_final":true,"speaker":"1","end_ms":3}])")
            << false << QStringList { u"committed[1, 1-3]: ab"_s };
        QTest::newRow("start taken from the first token of the run that has one")
            << QByteArray(R"([{"text":"a","is_final":true,"speaker":"1","end_ms":5},
                {"text":"b","is_final":true,"speaker":"1","start_ms":7,"end_ms":9}])")
            << false << QStringList { u"committed[1, 7-9]: ab"_s };
        // The end is the last token's, not the latest one known: b has none, so the 5 of a is not
        // kept.
        QTest::newRow("last token without end leaves the end none")
            << QByteArray(R"([{"text":"a","is_final":true,"speaker":"1","start_ms":1,"end_ms":5},
                {"text":"b","is_final":true,"speaker":"1","start_ms":6}])")
            << false << QStringList { u"committed[1, 1-none]: ab"_s };
        QTest::newRow("times of the wrong type count as absent")
            << QByteArray(R"([{"text":"a","is_final":true,"speaker":"1","start_ms":"1","end_ms":2.5}])") << false
            << QStringList { u"committed[1, none-none]: a"_s };
        // A token needs a string as its text before anything else counts: the second and third are
        // final and have a speaker, and still give no event.
        QTest::newRow("skipped tokens: empty object, no text, text not a string")
            << QByteArray(R"([{},{"is_final":true,"speaker":"1"},{"text":5,"is_final":true,"speaker":"1"}])") << false
            << QStringList();
        // No speaker change closes this empty run, so it is dropped. The next row shows the
        // opposite case, where a change of speaker delivers an empty run with its times.
        QTest::newRow("committed with empty text is left out")
            << QByteArray(R"([{"text":"","is_final":true,"speaker":"1"},{"text":"p"}])") << false
            << QStringList { u"partial: p"_s };
        QTest::newRow("speaker change flushes even an empty run")
            << QByteArray(R"([{"text":"","is_final":true,"speaker":"1","start_ms":1,"end_ms":1},
                {"text":"b","is_final":true,"speaker":"2","start_ms":2,"end_ms":3}])")
            << false << QStringList { u"committed[1, 1-1]: "_s, u"committed[2, 2-3]: b"_s };

        // Both rows below use this list, so the language flag alone decides which of the first two
        // tokens is left out. Tokens with no status, with "none" or with a status that is not a
        // string stay in both cases.
        const QByteArray translated
            = R"([{"text":"Hallo ","is_final":true,"speaker":"1","translation_status":"original"},
            {"text":"Hello ","is_final":true,"speaker":"1","translation_status":"translation"},
            {"text":"OK","is_final":true,"speaker":"1"},
            {"text":"!","is_final":true,"speaker":"1","translation_status":"none"},
            {"text":"?","is_final":true,"speaker":"1","translation_status":7}])";
        QTest::newRow("language set: translations shown")
            << translated << true << QStringList { u"committed[1, none-none]: Hello OK!?"_s };
        QTest::newRow("no language: originals shown")
            << translated << false << QStringList { u"committed[1, none-none]: Hallo OK!?"_s };
    }

    void tokensBecomeEvents()
    {
        QFETCH(QByteArray, tokens);
        QFETCH(bool, languageIsSet);
        QFETCH(QStringList, expected);
        QCOMPARE(describe(SonioxMessageProtocol::eventsForTokens(tokensOf(tokens), languageIsSet)), expected);
    }

    // The conversion keeps no memory of tokens it has already turned into events, so a repeated
    // final token is not filtered out here.
    void sameFinalTokensInTheNextMessageAreDeliveredAgain()
    {
        const auto tokens = tokensOf(R"([{"text":"a","is_final":true,"speaker":"1"}])");
        QCOMPARE(describe(SonioxMessageProtocol::eventsForTokens(tokens, false)),
            describe(SonioxMessageProtocol::eventsForTokens(tokens, false)));
        // Rules out that the two results above are equal because both are empty.
        QCOMPARE(SonioxMessageProtocol::eventsForTokens(tokens, false).size(), 1U);
    }

    // The rows fix the precedence: a complete error first, then finished, then tokens. A message
    // that fits none of them is ignored.
    void serverMessagesAreRead_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        QTest::newRow("not JSON") << u"hello"_s << u"ignored"_s;
        QTest::newRow("array") << u"[1]"_s << u"ignored"_s;
        QTest::newRow("no known member") << u"{\"type\":\"x\"}"_s << u"ignored"_s;
        // finished counts when it is the JSON value true; false, and the number 1 in the next row,
        // are treated as if the member were absent.
        QTest::newRow("finished false alone") << u"{\"finished\":false}"_s << u"ignored"_s;
        QTest::newRow("finished as a number") << u"{\"finished\":1}"_s << u"ignored"_s;
        QTest::newRow("error") << u"{\"error_code\":503,\"error_message\":\"busy\"}"_s << u"error 503: busy"_s;
        QTest::newRow("error wins over finished and tokens")
            << u"{\"error_code\":1,\"error_message\":\"e\",\"finished\":true,\"tokens\":[]}"_s << u"error 1: e"_s;
        // An error needs a whole-number code and a message. When one of them does not fit, reading
        // goes on with the other members, here to finished and in the next row to tokens.
        QTest::newRow("error code without message is no error")
            << u"{\"error_code\":503,\"finished\":true}"_s << u"finished"_s;
        QTest::newRow("error code as text is no error")
            << u"{\"error_code\":\"503\",\"error_message\":\"busy\",\"tokens\":[{\"text\":\"a\"}]}"_s << u"tokens 1"_s;
        QTest::newRow("error code with a fraction is no error")
            << u"{\"error_code\":5.5,\"error_message\":\"busy\"}"_s << u"ignored"_s;
        QTest::newRow("finished wins over tokens")
            << u"{\"finished\":true,\"tokens\":[{\"text\":\"a\"}]}"_s << u"finished"_s;
        // The empty object is still counted at this step; it is dropped later, when tokens are
        // turned into events.
        QTest::newRow("tokens") << u"{\"tokens\":[{\"text\":\"a\"},{}]}"_s << u"tokens 2"_s;
        // One element that is not an object makes the whole message ignored, including the valid
        // token beside it.
        QTest::newRow("tokens with a non-object element") << u"{\"tokens\":[{\"text\":\"a\"},\"b\"]}"_s << u"ignored"_s;
        QTest::newRow("tokens not an array") << u"{\"tokens\":{}}"_s << u"ignored"_s;
    }

    void serverMessagesAreRead()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const SonioxMessageProtocol::ServerMessage message = SonioxMessageProtocol::parseServerMessage(text);
        // Stays "ignored" unless a branch below matches, so an alternative added to the variant
        // without a branch here would also be reported as ignored.
        QString actual = u"ignored"_s;
        if (const auto *error = std::get_if<SonioxMessageProtocol::ServerError>(&message)) {
            actual = u"error %1: %2"_s.arg(error->code).arg(error->message);
        } else if (std::holds_alternative<SonioxMessageProtocol::Finished>(message)) {
            actual = u"finished"_s;
        } else if (const auto *tokens = std::get_if<SonioxMessageProtocol::Tokens>(&message)) {
            actual = u"tokens %1"_s.arg(tokens->tokens.size());
        }
        QCOMPARE(actual, expected);
    }
};

// The .moc include below is needed because the Q_OBJECT class is declared in a source file and not
// in a header; without it the meta-object code of the class would be missing when linking.
KESTRELUNE_TEST_CLASS(SonioxMessageProtocolTest)
#include "SonioxMessageProtocolTest.moc"
