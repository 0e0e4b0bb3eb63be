/*
 * Checks how JSON text becomes C++ records and back, and what a failed decoding reports. Note is
 * the root record: its decode asks a reader for members by key, and nested values pass on to
 * Owner, NoteTag and the free Visibility overload, while the toJSON methods go the other way. Many
 * failure rows are built by noteWith from one valid text, so such a row differs from a decodable
 * note in a single place. The row test decodes each text as Note and compares the caught error's
 * kind, coding path and texts with the row.
 */
#include "foundation/JSONDecoding.h"
#include "DecodingMessages.h"
#include "support/TestMain.h"

#include <QJsonDocument>
#include <QTest>

#include <optional>
#include <vector>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// A list element with one mandatory and one optional member. It also carries a check of its own,
// which lets the rows below test errors thrown by a record rather than by the reader.
struct NoteTag {
    QString name;
    std::optional<qint64> weight;

    static NoteTag decode(const JSONObjectReader &reader)
    {
        // Braced initialisers run from left to right, so a tag with both members wrong reports its
        // name first. The order must also match the order of the fields.
        NoteTag tag { reader.required<QString>(u"name"), reader.optional<qint64>(u"weight") };
        // An empty string is still a string, so required() lets it through and the rule has to be
        // enforced here. Naming the key in the error puts it at the end of the path, as in [tags,
        // Index 1, name].
        if (tag.name.isEmpty()) {
            throw reader.dataCorruptedError(u"name", u"A tag needs a name."_s);
        }
        return tag;
    }

    [[nodiscard]] QJsonObject toJSON() const
    {
        // An empty weight leaves the key out of the object altogether instead of writing null; the
        // round trip test relies on this.
        return JSONObjectBuilder().add(u"name"_s, name).add(u"weight"_s, weight).object();
    }

    bool operator==(const NoteTag &) const = default;
};

struct Owner {
    qint64 id = 0;
    QString email;

    static Owner decode(const JSONObjectReader &reader)
    {
        return Owner { reader.required<qint64>(u"id"), reader.required<QString>(u"email") };
    }

    [[nodiscard]] QJsonObject toJSON() const
    {
        return JSONObjectBuilder().add(u"id"_s, id).add(u"email"_s, email).object();
    }

    bool operator==(const Owner &) const = default;
};

enum class Visibility { shared, hidden };

// A return type takes no part in overload resolution, so the unnamed tag argument carries the
// wanted type and its value is never used. This is the way to decode a type that has no static
// decode member, such as an enum.
Visibility decodeJSONValue(const JSONDecoder &decoder, std::type_identity<Visibility>)
{
    const auto text = decoder.decode<QString>();
    // The match is exact and case-sensitive: "Shared" would fall through to the error at the end.
    if (text == u"shared") {
        return Visibility::shared;
    }
    if (text == u"hidden") {
        return Visibility::hidden;
    }
    // No key is passed here, unlike in NoteTag::decode: the decoder already stands at the value,
    // so the path comes out as [visibility].
    throw decoder.dataCorruptedError(u"Unknown visibility \"%1\"."_s.arg(text));
}

// Must stay the inverse of decodeJSONValue. Whatever is not shared is written as "hidden", so a
// third enumerator would need its own branch here as well as in the decoder.
QJsonValue encodeJSONValue(Visibility visibility)
{
    return visibility == Visibility::shared ? u"shared"_s : u"hidden"_s;
}

// An aggregate that decode fills by position. Moving, adding or removing a field means changing
// the initialiser list in decode at the same place, and toJSON with it.
struct Note {
    qint64 id = 0;
    QString title;
    bool pinned = false;
    double score = 0;
    // Held as a plain int so that the 32-bit range check is exercised; the id covers the 64-bit
    // case.
    int version = 0;
    std::optional<QString> summary;
    Owner owner;
    std::vector<NoteTag> tags;
    std::optional<Visibility> visibility;
    // An absent or null map decodes to an empty one through value_or, so the two cases cannot be
    // told apart afterwards.
    QMap<QString, QStringList> errors;

    static Note decode(const JSONObjectReader &reader)
    {
        // Members are read in field order and the first failure ends the decoding by exception, so
        // a text with several faults reports just the earliest field in this list.
        return Note {
            reader.required<qint64>(u"id"),
            reader.required<QString>(u"title"),
            reader.required<bool>(u"pinned"),
            reader.required<double>(u"score"),
            reader.required<int>(u"version"),
            reader.optional<QString>(u"summary"),
            reader.required<Owner>(u"owner"),
            reader.required<std::vector<NoteTag>>(u"tags"),
            reader.optional<Visibility>(u"visibility"),
            reader.optional<QMap<QString, QStringList>>(u"errors").value_or(QMap<QString, QStringList>()),
        };
    }

    [[nodiscard]] QJsonObject toJSON() const
    {
        return JSONObjectBuilder()
            .add(u"id"_s, id)
            .add(u"title"_s, title)
            .add(u"pinned"_s, pinned)
            .add(u"score"_s, score)
            .add(u"version"_s, version)
            .add(u"summary"_s, summary)
            .add(u"owner"_s, owner)
            .add(u"tags"_s, tags)
            .add(u"visibility"_s, visibility)
            .add(u"errors"_s, errors)
            .object();
    }

    // Compares each member, the score with exact double equality. That works for the 0.5 used here
    // because it is a binary fraction.
    bool operator==(const Note &) const = default;
};

// A valid note; each failing row below replaces one part of it.
const QByteArray validNote = R"({
    "id": 9007199254740993,
    "title": "Stand-up",
    "pinned": true,
    "score": 0.5,
    "version": 2,
    "summary": null,
    "owner": {"id": 7, "email": "a@example.test"},
    "tags": [{"name": "work", "weight": 3}, {"name": "daily"}],
    "visibility": "shared",
    "errors": {"title": ["too long", "has tabs"]}
})";

// Replaces the first occurrence of a piece of validNote, which has to match byte for byte, spaces
// included. The piece must be long enough to hit the right place: a bare "2" would land inside the
// id 9007199254740993, which is why the version row searches for the key and value together.
QByteArray noteWith(const char *original, const char *replacement)
{
    QByteArray json = validNote;
    const auto position = json.indexOf(original);
    Q_ASSERT(position >= 0);
    return json.replace(position, qsizetype(qstrlen(original)), replacement);
}

} // namespace

// QTest pairs each slot with the slot of the same name plus _data and runs it once per row.
// Because the class has Q_OBJECT and lives in a source file, its moc output must be included at
// the end.
class JSONDecodingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decodesAValidRecord()
    {
        const Note note = decodeJSON<Note>(validNote);
        // This is 2^53 + 1, the first whole number a double cannot hold. A decoder going through
        // double would yield 9007199254740992 and fail here.
        QCOMPARE(note.id, 9007199254740993LL);
        QCOMPARE(note.title, u"Stand-up"_s);
        QVERIFY(note.pinned);
        QCOMPARE(note.score, 0.5);
        QCOMPARE(note.version, 2);
        QCOMPARE(note.summary, std::nullopt);
        QCOMPARE(note.owner, (Owner { 7, u"a@example.test"_s }));
        QCOMPARE(note.tags, (std::vector<NoteTag> { { u"work"_s, 3 }, { u"daily"_s, std::nullopt } }));
        QCOMPARE(note.visibility, Visibility::shared);
        QCOMPARE(note.errors.value(u"title"_s), (QStringList { u"too long"_s, u"has tabs"_s }));

        // Absent optional members decode as nothing, like null ones.
        const Note sparse = decodeJSON<Note>(noteWith(R"("visibility": "shared",)", ""));
        QCOMPARE(sparse.visibility, std::nullopt);
    }

    void encodingRoundTripsAndOmitsEmptyOptionals()
    {
        const Note note = decodeJSON<Note>(validNote);
        const QJsonObject encoded = note.toJSON();
        // The summary was null in the input, yet it comes back as a missing key, so the encoded
        // text is not identical to the source. Only the decoded values are equal.
        QVERIFY(!encoded.contains(u"summary"_s));
        QVERIFY(!encoded.value(u"tags"_s).toArray().at(1).toObject().contains(u"weight"_s));
        QCOMPARE(encoded.value(u"visibility"_s), QJsonValue(u"shared"_s));
        // Comparing whole notes also proves that the large id survives encoding, since a detour
        // through double would change its last digit.
        QCOMPARE(decodeJSON<Note>(QJsonDocument(encoded).toJson()), note);
    }

    // QJsonDocument itself holds only an array or an object at the top, so the rows with a bare
    // number, string, boolean or null are the ones that need support beyond it. The blanks around
    // 42 must be ignored.
    void decodesAnyJSONTextAtTheTop_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QJsonValue>("expected");
        QTest::newRow("number") << QByteArray(" 42 ") << QJsonValue(42);
        QTest::newRow("string") << QByteArray(R"("text")") << QJsonValue(u"text"_s);
        QTest::newRow("false") << QByteArray("false") << QJsonValue(false);
        QTest::newRow("null") << QByteArray("null") << QJsonValue(QJsonValue::Null);
        QTest::newRow("array") << QByteArray("[1]") << QJsonValue(QJsonArray { 1 });
        QTest::newRow("object") << QByteArray("{}") << QJsonValue(QJsonObject());
    }

    void decodesAnyJSONTextAtTheTop()
    {
        QFETCH(QByteArray, json);
        QFETCH(QJsonValue, expected);
        QCOMPARE(decodeDocument(json), expected);
    }

    void decodesListsAtTheTop()
    {
        const auto tags = decodeJSON<QList<NoteTag>>(R"([{"name": "a"}, {"name": "b", "weight": -1}])");
        QCOMPARE(tags, (QList<NoteTag> { { u"a"_s, std::nullopt }, { u"b"_s, -1 } }));
        // A null element keeps its place as an empty optional, so the list still has two entries.
        QCOMPARE(decodeJSON<std::vector<std::optional<int>>>("[1, null]"),
            (std::vector<std::optional<int>> { 1, std::nullopt }));
        // With QJsonValue as the target, null is a legitimate value and not a missing one; the
        // "root is null" row shows the opposite for a record.
        QCOMPARE(decodeJSON<QJsonValue>("null"), QJsonValue(QJsonValue::Null));
    }

    // The subject column has a meaning that depends on the kind: the missing key for keyNotFound,
    // the expected type for typeMismatch and valueNotFound, and nothing for dataCorrupted.
    void reportsFailuresWithKindPathAndTexts_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<DecodingError::Kind>("kind");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("codingPath");
        QTest::addColumn<QString>("debugDescription");

        using Kind = DecodingError::Kind;
        const QString invalid = u"The given data was not valid JSON."_s;
        QTest::newRow("empty body") << QByteArray() << Kind::dataCorrupted << QString() << u"[]"_s << invalid;
        QTest::newRow("blank body") << QByteArray(" \n") << Kind::dataCorrupted << QString() << u"[]"_s << invalid;
        // The first 40 bytes end within the second key, just before its closing quote, so the text
        // stops in the middle of a string.
        QTest::newRow("truncated") << validNote.left(40) << Kind::dataCorrupted << QString() << u"[]"_s << invalid;
        QTest::newRow("two values") << QByteArray("{} {}") << Kind::dataCorrupted << QString() << u"[]"_s << invalid;
        // Put between brackets, this text would read [{}],[{}] with every bracket paired. It must
        // be refused on its own account, like the two values above.
        QTest::newRow("bracket injection")
            << QByteArray("{}],[{}") << Kind::dataCorrupted << QString() << u"[]"_s << invalid;
        QTest::newRow("root is an array")
            << QByteArray("[]") << Kind::typeMismatch << u"Dictionary<String, Any>"_s << u"[]"_s
            << u"Expected to decode Dictionary<String, Any> but found an array instead."_s;
        QTest::newRow("root is null") << QByteArray("null") << Kind::valueNotFound << u"Dictionary<String, Any>"_s
                                      << u"[]"_s << u"Expected Dictionary<String, Any> value but found null instead."_s;
        // A missing key is reported with the path of the object that lacks it, here the root,
        // while a wrong value is reported with a path that ends in its own key.
        QTest::newRow("missing key") << noteWith(R"("title": "Stand-up",)", "") << Kind::keyNotFound << u"title"_s
                                     << u"[]"_s << u"No value associated with key \"title\"."_s;
        QTest::newRow("text for Int") << noteWith("9007199254740993", R"("9")") << Kind::typeMismatch << u"Int"_s
                                      << u"[id]"_s << u"Expected to decode Int but found a string instead."_s;
        QTest::newRow("number for String")
            << noteWith(R"("Stand-up")", "5") << Kind::typeMismatch << u"String"_s << u"[title]"_s
            << u"Expected to decode String but found a number instead."_s;
        QTest::newRow("null for String") << noteWith(R"("Stand-up")", "null") << Kind::valueNotFound << u"String"_s
                                         << u"[title]"_s << u"Expected String value but found null instead."_s;
        QTest::newRow("number for Bool") << noteWith(R"("pinned": true)", R"("pinned": 1)") << Kind::typeMismatch
                                         << u"Bool"_s << u"[pinned]"_s
                                         << u"Expected to decode Bool but found a number instead."_s;
        QTest::newRow("text for Double") << noteWith("0.5", R"("0.5")") << Kind::typeMismatch << u"Double"_s
                                         << u"[score]"_s << u"Expected to decode Double but found a string instead."_s;
        // The value is a number, so this is no type mismatch: a number that cannot be represented
        // counts as corrupted data, and the message quotes it.
        QTest::newRow("fraction for Int") << noteWith("9007199254740993", "1.5") << Kind::dataCorrupted << QString()
                                          << u"[id]"_s << u"Parsed JSON number <1.5> does not fit in Int."_s;
        // 3000000000 is above the int limit of 2147483647 but would fit in a qint64. The message
        // says Int32 for int and Int for qint64.
        QTest::newRow("too large for Int32")
            << noteWith(R"("version": 2)", R"("version": 3000000000)") << Kind::dataCorrupted << QString()
            << u"[version]"_s << u"Parsed JSON number <3000000000> does not fit in Int32."_s;
        // Optional members forgive absence and null only. A value of the wrong type still fails,
        // and the error names the inner type.
        QTest::newRow("optional of the wrong type")
            << noteWith(R"("summary": null)", R"("summary": [])") << Kind::typeMismatch << u"String"_s << u"[summary]"_s
            << u"Expected to decode String but found an array instead."_s;
        QTest::newRow("nested key missing")
            << noteWith(R"({"id": 7, "email": "a@example.test"})", R"({"id": 7})") << Kind::keyNotFound << u"email"_s
            << u"[owner]"_s << u"No value associated with key \"email\"."_s;
        QTest::newRow("nested wrong type")
            << noteWith(R"("email": "a@example.test")", R"("email": false)") << Kind::typeMismatch << u"String"_s
            << u"[owner, email]"_s << u"Expected to decode String but found a boolean instead."_s;
        QTest::newRow("array for object")
            << noteWith(R"({"id": 7, "email": "a@example.test"})", "[]") << Kind::typeMismatch
            << u"Dictionary<String, Any>"_s << u"[owner]"_s
            << u"Expected to decode Dictionary<String, Any> but found an array instead."_s;
        QTest::newRow("object for array")
            << noteWith(R"([{"name": "work", "weight": 3}, {"name": "daily"}])", "{}") << Kind::typeMismatch
            << u"Array<Any>"_s << u"[tags]"_s << u"Expected to decode Array<Any> but found a dictionary instead."_s;
        // Indexes in the path count from zero, so the second tag is Index 1. The path stops at the
        // element because the key itself is missing.
        QTest::newRow("element key missing")
            << noteWith(R"({"name": "daily"})", R"({"label": "daily"})") << Kind::keyNotFound << u"name"_s
            << u"[tags, Index 1]"_s << u"No value associated with key \"name\"."_s;
        QTest::newRow("element member wrong")
            << noteWith(R"("weight": 3)", R"("weight": 2.5)") << Kind::dataCorrupted << QString()
            << u"[tags, Index 0, weight]"_s << u"Parsed JSON number <2.5> does not fit in Int."_s;
        QTest::newRow("element is null") << noteWith(R"({"name": "daily"})", "null") << Kind::valueNotFound
                                         << u"Dictionary<String, Any>"_s << u"[tags, Index 1]"_s
                                         << u"Expected Dictionary<String, Any> value but found null instead."_s;
        QTest::newRow("record's own check") << noteWith(R"("name": "daily")", R"("name": "")") << Kind::dataCorrupted
                                            << QString() << u"[tags, Index 1, name]"_s << u"A tag needs a name."_s;
        QTest::newRow("free decoding's own check")
            << noteWith(R"("visibility": "shared")", R"("visibility": "public")") << Kind::dataCorrupted << QString()
            << u"[visibility]"_s << u"Unknown visibility \"public\"."_s;
        // Map keys and list positions both become path parts, giving the key title followed by
        // Index 1.
        QTest::newRow("map value wrong") << noteWith(R"("has tabs")", "1") << Kind::typeMismatch << u"String"_s
                                         << u"[errors, title, Index 1]"_s
                                         << u"Expected to decode String but found a number instead."_s;
    }

    void reportsFailuresWithKindPathAndTexts()
    {
        QFETCH(QByteArray, json);
        QFETCH(DecodingError::Kind, kind);
        QFETCH(QString, subject);
        QFETCH(QString, codingPath);
        QFETCH(QString, debugDescription);
        try {
            const auto unexpected = decodeJSON<Note>(json);
            Q_UNUSED(unexpected);
            // QFAIL returns from the slot, so a text that decodes by mistake ends as a failed row
            // and not as a silent pass.
            QFAIL("decoding succeeded");
        } catch (const DecodingError &error) {
            QCOMPARE(error.kind(), kind);
            QCOMPARE(error.context().codingPathText(), codingPath);
            QCOMPARE(error.context().debugDescription, debugDescription);
            const bool isMissing
                = kind == DecodingError::Kind::keyNotFound || kind == DecodingError::Kind::valueNotFound;
            // The user-facing description comes in two forms for these rows: one for absent keys
            // and nulls, another for type mismatches and corrupted data. The detail stays in
            // debugDescription.
            QCOMPARE(error.description(), isMissing ? missing : wrongFormat);
            QCOMPARE(QString::fromUtf8(error.what()), error.description());
            // The subject must turn up in one accessor and leave the other empty. For
            // dataCorrupted the subject is empty, so both accessors are required to be empty.
            QCOMPARE(error.key(), kind == DecodingError::Kind::keyNotFound ? subject : QString());
            QCOMPARE(error.expectedType(), kind == DecodingError::Kind::keyNotFound ? QString() : subject);
        }
    }

    // Covers the kind that no row above produces: its text serves directly as the description, and
    // its path is empty because it was not raised at a position in the JSON.
    void otherFailureCarriesItsOwnDescription()
    {
        const auto error = DecodingError::other(u"Unsupported record version."_s);
        QCOMPARE(error.kind(), DecodingError::Kind::other);
        QCOMPARE(error.description(), u"Unsupported record version."_s);
        QCOMPARE(error.errorDescription(), error.description());
        QCOMPARE(error.context().codingPathText(), u"[]"_s);
    }
};

KESTRELUNE_TEST_CLASS(JSONDecodingTest)

#include "JSONDecodingTest.moc"
