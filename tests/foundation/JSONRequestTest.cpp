/*
 * Runs typed requests against a local HTTP service and checks both the result and the diagnostic
 * lines written to standard output. Each test first sets the answer with answerWith, starts
 * capturing output, then waits for the request and compares. Item, Profile and Acknowledgement are
 * the target types, chosen so that decoding can fail in a nested list, in a record's own check or
 * on the body alone. The last test calls redactTokens directly to pin down which parts of a body
 * are hidden before printing.
 */
#include "support/StdoutCapture.h"
#include "support/TaskWaiting.h"

#include "DecodingMessages.h"
#include "foundation/APIClient.h"
#include "foundation/TokenRedaction.h"
#include "loopback/FakeHttpService.h"
#include "support/TestMain.h"

#include <QTest>

#include <vector>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

struct Item {
    QString label;

    [[nodiscard]] static Item decode(const JSONObjectReader &reader)
    {
        return Item { reader.required<QString>(u"label") };
    }

    bool operator==(const Item &) const = default;
};

// The main target type. Fields are read in the order id, name, items, so an answer without a name
// fails there before its items are looked at.
struct Profile {
    qint64 id = 0;
    QString name;
    std::vector<Item> items;

    [[nodiscard]] static Profile decode(const JSONObjectReader &reader)
    {
        Profile profile { reader.required<qint64>(u"id"), reader.required<QString>(u"name"),
            reader.required<std::vector<Item>>(u"items") };
        // Runs once all three members have decoded, so a structural fault in the items takes
        // precedence over a forbidden name. The error is of the kind other and carries no key.
        if (profile.name == u"forbidden"_s) {
            throw DecodingError::other(u"Names may not be forbidden."_s);
        }
        return profile;
    }

    bool operator==(const Profile &) const = default;
};

// A record without fields: any JSON value decodes, but an empty body is no JSON value.
struct Acknowledgement {
    // The decoder is ignored, so nothing about the value's shape can cause a failure. What remains
    // is whether the body holds a JSON value at all.
    [[nodiscard]] static Acknowledgement decode(const JSONDecoder &) { return {}; }

    bool operator==(const Acknowledgement &) const = default;
};

} // namespace

// The generic JSON request: decoding of the answer, the lines printed when it fails, and the one
// response type whose empty body is a success.
class JSONRequestTest : public QObject {
    Q_OBJECT

private:
    // Declared before the client because members are destroyed in reverse order: the client goes
    // first, while the service it points to still exists.
    FakeHttpService m_service;
    std::unique_ptr<APIClient> m_client;

    // The wildcard answers every HTTP method, so tests can vary the method freely. The content
    // type stays application/json even for rows that send HTML or an empty body. A second call
    // within one test has to take the place of the first answer, which
    // emptyBodyFailsEveryOtherType depends on.
    void answerWith(int status, const QByteArray &body)
    {
        m_service.route("*", u"/api/answer"_s).respond(HttpResponse::of(status, body, "application/json"));
    }

private Q_SLOTS:
    // QTest calls this before each test function and each data row, so every case gets a fresh
    // client while the service is shared. The token provider is a coroutine lambda without
    // captures, so it holds no reference to a closure that might be gone when it resumes.
    void init()
    {
        m_client
            = std::make_unique<APIClient>(m_service.apiRoot(), HTTPSession::create(SessionConfiguration::standard()),
                []() -> QCoro::Task<std::optional<QString>> { co_return u"tok"_s; });
    }

    void decodesTheRequestedType()
    {
        // The status is 201, not 200, and the body has a key that Profile never reads; neither may
        // disturb the decoding.
        answerWith(201, R"({"id":7,"name":"Ann","items":[{"label":"a"},{"label":"b"}],"ignored":true})");
        StdoutCapture output;

        const auto profile = waitForTask(m_client->request<Profile>(u"/answer"_s, HTTPMethod::post));

        QCOMPARE(profile, (Profile { 7, u"Ann"_s, { Item { u"a"_s }, Item { u"b"_s } } }));
        // A successful request must print nothing, which is why the capture starts before the
        // request.
        QVERIFY(output.lines().isEmpty());
    }

    void decodesAListOfRecords()
    {
        answerWith(200, R"([{"label":"a"},{"label":"b"}])");

        const auto items = waitForTask(m_client->request<std::vector<Item>>(u"/answer"_s, HTTPMethod::get));

        QCOMPARE(items, (std::vector<Item> { Item { u"a"_s }, Item { u"b"_s } }));
    }

    // Each row lists the complete output in order: a summary line, the reason, the coding path
    // where there is one, a heading and the raw body.
    void printsWhyTheAnswerDidNotDecode_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("lines");
        const QString rawHeading = u"📦 Raw JSON that failed to decode:"_s;

        QTest::newRow("key not found") << QByteArray(R"({"id":1,"items":[]})")
                                       << QStringList { u"❌ Decoding Error: "_s + missing,
                                              u"❌ Key 'name' not found: No value associated with key \"name\"."_s,
                                              u"   codingPath: []"_s, rawHeading, uR"({"id":1,"items":[]})"_s };
        // The first element is fine and the second has another key, so the path leads to Index 1
        // of items and the reason names the key.
        QTest::newRow("key not found in a list element")
            << QByteArray(R"({"id":1,"name":"n","items":[{"label":"a"},{"text":"b"}]})")
            << QStringList { u"❌ Decoding Error: "_s + missing,
                   u"❌ Key 'label' not found: No value associated with key \"label\"."_s,
                   u"   codingPath: [items, Index 1]"_s, rawHeading,
                   uR"({"id":1,"name":"n","items":[{"label":"a"},{"text":"b"}]})"_s };
        QTest::newRow("type mismatch")
            << QByteArray(R"({"id":"1","name":"n","items":[]})")
            << QStringList { u"❌ Decoding Error: "_s + wrongFormat,
                   u"❌ Type mismatch for type 'Int': Expected to decode Int but found a string instead."_s,
                   u"   codingPath: [id]"_s, rawHeading, uR"({"id":"1","name":"n","items":[]})"_s };
        QTest::newRow("value not found")
            << QByteArray(R"({"id":1,"name":null,"items":[]})")
            << QStringList { u"❌ Decoding Error: "_s + missing,
                   u"❌ Value of type 'String' not found: Expected String value but found null instead."_s,
                   u"   codingPath: [name]"_s, rawHeading, uR"({"id":1,"name":null,"items":[]})"_s };
        QTest::newRow("not JSON") << QByteArray("<html>gateway</html>")
                                  << QStringList { u"❌ Decoding Error: "_s + wrongFormat,
                                         u"❌ Data corrupted: The given data was not valid JSON."_s,
                                         u"   codingPath: []"_s, rawHeading, u"<html>gateway</html>"_s };
        // An empty body still yields a final empty line after the heading, which the empty QString
        // stands for.
        QTest::newRow("empty body") << QByteArray()
                                    << QStringList { u"❌ Decoding Error: "_s + wrongFormat,
                                           u"❌ Data corrupted: The given data was not valid JSON."_s,
                                           u"   codingPath: []"_s, rawHeading, QString() };
        // The bytes ff and fe cannot occur in UTF-8. The heading is then the last line, with no
        // line for the body, unlike in the empty case above.
        QTest::newRow("body that is not UTF-8")
            << QByteArray("\xff\xfe{")
            << QStringList { u"❌ Decoding Error: "_s + wrongFormat,
                   u"❌ Data corrupted: The given data was not valid JSON."_s, u"   codingPath: []"_s, rawHeading };
        // An error of the kind other prints no codingPath line, so this row expects four lines
        // instead of five.
        QTest::newRow("a record's own check") << QByteArray(R"({"id":1,"name":"forbidden","items":[]})")
                                              << QStringList { u"❌ Decoding Error: Names may not be forbidden."_s,
                                                     u"❌ Unknown decoding error: Names may not be forbidden."_s,
                                                     rawHeading, uR"({"id":1,"name":"forbidden","items":[]})"_s };
        // The body spans several lines, so it is captured as several entries, with its indentation
        // intact. Both token values are replaced, whereas "token" as the value of label stays
        // because only keys decide.
        QTest::newRow("tokens redacted, layout kept")
            << QByteArray("{\n  \"id\": 1,\n  \"access_token\": \"eyJ.abc\",\n  \"user\": {\"token\": \"t-1\", "
                          "\"label\": \"token\"}\n}")
            << QStringList { u"❌ Decoding Error: "_s + missing,
                   u"❌ Key 'name' not found: No value associated with key \"name\"."_s, u"   codingPath: []"_s,
                   rawHeading, u"{"_s, u"  \"id\": 1,"_s, u"  \"access_token\": \"<redacted>\","_s,
                   u"  \"user\": {\"token\": \"<redacted>\", \"label\": \"token\"}"_s, u"}"_s };
    }

    void printsWhyTheAnswerDidNotDecode()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, lines);
        answerWith(200, body);
        StdoutCapture output;

        // The request has to finish before the captured lines are read, since they are written
        // while it fails.
        const auto error = failureOf<APIError>(m_client->request<Profile>(u"/answer"_s, HTTPMethod::get));

        QVERIFY(error);
        QCOMPARE(error->kind(), APIError::Kind::decodingError);
        // Callers get the same general text for each row; the specific reason appears only in the
        // printed lines.
        QCOMPARE(error->errorDescription(), u"Failed to process server response."_s);
        QCOMPARE(output.lines(), lines);
    }

    // What passes is an empty body or an object whose message is a string, null or absent; other
    // keys such as id are ignored. A number is not converted to text, and an array or a bare null
    // is refused although both are valid JSON.
    void emptyResponseAcceptsAtMostAMessage_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<std::optional<QString>>("message");
        QTest::newRow("200, empty body") << 200 << QByteArray() << true << std::optional<QString>();
        QTest::newRow("204") << 204 << QByteArray() << true << std::optional<QString>();
        QTest::newRow("empty object") << 200 << QByteArray("{}") << true << std::optional<QString>();
        QTest::newRow("message") << 200 << QByteArray(R"({"message":"Deleted"})") << true
                                 << std::optional<QString>(u"Deleted"_s);
        QTest::newRow("null message") << 200 << QByteArray(R"({"message":null,"id":4})") << true
                                      << std::optional<QString>();
        QTest::newRow("numeric message") << 200 << QByteArray(R"({"message":5})") << false << std::optional<QString>();
        QTest::newRow("array") << 200 << QByteArray("[]") << false << std::optional<QString>();
        QTest::newRow("null") << 200 << QByteArray("null") << false << std::optional<QString>();
        QTest::newRow("not JSON") << 200 << QByteArray("OK") << false << std::optional<QString>();
    }

    void emptyResponseAcceptsAtMostAMessage()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, decodes);
        QFETCH(std::optional<QString>, message);
        answerWith(status, body);
        StdoutCapture output;

        if (decodes) {
            QCOMPARE(waitForTask(m_client->request<EmptyResponse>(u"/answer"_s, HTTPMethod::delete_)),
                EmptyResponse { message });
            QVERIFY(output.lines().isEmpty());
        } else {
            const auto error = failureOf<APIError>(m_client->request<EmptyResponse>(u"/answer"_s, HTTPMethod::delete_));
            QVERIFY(error);
            QCOMPARE(error->kind(), APIError::Kind::decodingError);
            const QStringList lines = output.lines();
            QVERIFY(!lines.isEmpty());
            QVERIFY(lines.first().startsWith(u"❌ Decoding Error: "_s));
            // Works because the bodies of the failing rows are single lines without token keys, so
            // the last printed line equals the body unchanged.
            QCOMPARE(lines.last(), QString::fromUtf8(body));
        }
    }

    void emptyBodyFailsEveryOtherType()
    {
        answerWith(200, QByteArray());
        StdoutCapture output;

        const auto error = failureOf<APIError>(m_client->request<Acknowledgement>(u"/answer"_s, HTTPMethod::post));

        QVERIFY(error);
        QCOMPARE(error->kind(), APIError::Kind::decodingError);
        // The reason is the second line, after the summary. QStringList::value returns an empty
        // string for a missing index, so too little output fails the comparison instead of
        // stopping the program.
        QCOMPARE(output.lines().value(1), u"❌ Data corrupted: The given data was not valid JSON."_s);
        // The counterpart with the same type: a bare 17 decodes, so the failure above was due to
        // the empty body and not to Acknowledgement.
        answerWith(200, "17");
        QCOMPARE(waitForTask(m_client->request<Acknowledgement>(u"/answer"_s, HTTPMethod::post)), Acknowledgement {});
    }

    // Each row pairs a text with its expected form. Keys such as access_token, idToken and
    // authorisation.token count as tokens, while max_tokens and tokenizer do not, so a plain
    // search for the word would be too broad.
    void redactsTokenValuesOnly_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QByteArray>("printed");
        QTest::newRow("token") << QByteArray(R"({"token":"abc","name":"n"})")
                               << QByteArray(R"({"token":"<redacted>","name":"n"})");
        // The escaped quote after a must not end the value, but the quote after the escaped
        // backslash must. Stopping at the first quote would leave part of the token in the output.
        QTest::newRow("spacing and escapes kept") << QByteArray(R"({ "access_token" : "a\"b\\" , "x": 1 })")
                                                  << QByteArray(R"({ "access_token" : "<redacted>" , "x": 1 })");
        QTest::newRow("nested under authorisation")
            << QByteArray(R"({"authorisation":{"token":"t","type":"bearer"}})")
            << QByteArray(R"({"authorisation":{"token":"<redacted>","type":"bearer"}})");
        QTest::newRow("dotted key") << QByteArray(R"({"authorisation.token":"t"})")
                                    << QByteArray(R"({"authorisation.token":"<redacted>"})");
        // A number is replaced by a quoted string, so the printed text remains valid JSON.
        QTest::newRow("number") << QByteArray(R"({"firebase_token":123,"a":2})")
                                << QByteArray(R"({"firebase_token":"<redacted>","a":2})");
        // The whole object goes, including its inner list, and scanning resumes behind its closing
        // brace so that the key a survives.
        QTest::newRow("object") << QByteArray(R"({"refresh_token":{"v":"x","w":[1]},"a":2})")
                                << QByteArray(R"({"refresh_token":"<redacted>","a":2})");
        QTest::newRow("camel case") << QByteArray(R"({"idToken":"x"})") << QByteArray(R"({"idToken":"<redacted>"})");
        QTest::newRow("escaped key") << QByteArray(R"({"\u0074oken":"s"})")
                                     << QByteArray(R"({"\u0074oken":"<redacted>"})");
        QTest::newRow("in a list") << QByteArray(R"([{"token":"a"},{"token":"b"}])")
                                   << QByteArray(R"([{"token":"<redacted>"},{"token":"<redacted>"}])");
        // A null holds nothing to hide, and keeping it shows the reader of the output that the
        // token was absent.
        QTest::newRow("null kept") << QByteArray(R"({"token":null})") << QByteArray(R"({"token":null})");
        QTest::newRow("token as a value")
            << QByteArray(R"(["token","abc",{"kind":"token"}])") << QByteArray(R"(["token","abc",{"kind":"token"}])");
        QTest::newRow("other keys") << QByteArray(R"({"max_tokens":5,"tokenizer":"x"})")
                                    << QByteArray(R"({"max_tokens":5,"tokenizer":"x"})");
        // Without a closing quote the value extends to the end of the text. The replacement brings
        // its own quote, but the missing brace is not added.
        QTest::newRow("unterminated") << QByteArray(R"({"token":"abc)") << QByteArray(R"({"token":"<redacted>")");
        // No value follows the colon, so there is nothing to replace, and the comma and the next
        // member stay as they are.
        QTest::newRow("missing value") << QByteArray(R"({"token":,"a":1})") << QByteArray(R"({"token":,"a":1})");
        QTest::newRow("not JSON") << QByteArray("token: abc") << QByteArray("token: abc");
    }

    void redactsTokenValuesOnly()
    {
        QFETCH(QByteArray, json);
        QFETCH(QByteArray, printed);
        QCOMPARE(redactTokens(json), printed);
    }
};

KESTRELUNE_TEST_CLASS(JSONRequestTest)

#include "JSONRequestTest.moc"
