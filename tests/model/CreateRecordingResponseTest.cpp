#include "model/CreateRecordingResponse.h"
#include "NoteRecordTesting.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

using Kind = DecodingError::Kind;

namespace {

const QString recordingTypeMessage = u"recording_type must be an Int or a String representation of an Int"_s;

QJsonObject answerWithNote(const std::function<QJsonObject(QJsonObject)> &change)
{
    QJsonObject answer = loadFixture(u"create-recording-response.json"_s);
    answer.insert(u"recording"_s, change(answer.value(u"recording"_s).toObject()));
    return answer;
}

QJsonObject answerWithNoteMember(const QString &key, const QString &json)
{
    return answerWithNote([&](QJsonObject note) { return withMember(note, key, json); });
}

} // namespace

class CreateRecordingResponseTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decodesCreatedNote()
    {
        const auto answer = decodeObject<CreateRecordingResponse>(loadFixture(u"create-recording-response.json"_s));
        QCOMPARE(answer.message, u"Recording created"_s);
        QCOMPARE(answer.recording_identifier, u"rec-identifier-7d1f"_s);
        const auto &note = answer.recording;
        QCOMPARE(note.id, u"rec_01HV6NEW"_s);
        QCOMPARE(note.parent_id, std::nullopt);
        QCOMPARE(note.title, std::nullopt);
        QCOMPARE(note.transcript, QString());
        QCOMPARE(note.duration, 183500);
        QCOMPARE(note.is_published, false);
        QCOMPARE(note.related_notes, QList<RelatedNote> {});
        QCOMPARE(note.tags.size(), 1);
        QCOMPARE(note.tags.first().isPinned, true);
        QCOMPARE(note.recording_type, 1);
        QCOMPARE(note.user_id, 12);
        QCOMPARE(note.publication_ids, QStringList { u"pub_1"_s });
        QCOMPARE(note.has_chat_thread, false);
        QCOMPARE(note.firebase_token, u"eyJhbGciOiJSUzI1NiJ9.fake.token"_s);

        auto expected = answer;
        expected.recording.tags[0].keywords.reset();
        QCOMPARE(storedAndReadBack(answer), expected);
        QCOMPARE(answer.recording.toJSON().value(u"recording_type"_s), QJsonValue(1));
    }

    void readsRecordingType_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<std::optional<qint64>>("expected");
        QTest::newRow("number") << u"3"_s << std::optional<qint64>(3);
        QTest::newRow("whole floating number") << u"3.0"_s << std::optional<qint64>(3);
        QTest::newRow("text") << u"\"3\""_s << std::optional<qint64>(3);
        QTest::newRow("text with plus") << u"\"+3\""_s << std::optional<qint64>(3);
        QTest::newRow("negative text") << u"\"-3\""_s << std::optional<qint64>(-3);
        QTest::newRow("text 3.0") << u"\"3.0\""_s << std::optional<qint64>();
        QTest::newRow("text with space") << u"\" 3\""_s << std::optional<qint64>();
        QTest::newRow("word") << u"\"three\""_s << std::optional<qint64>();
        QTest::newRow("empty text") << u"\"\""_s << std::optional<qint64>();
        QTest::newRow("text beyond 64 bits") << u"\"9223372036854775808\""_s << std::optional<qint64>();
        QTest::newRow("fraction") << u"3.5"_s << std::optional<qint64>();
        QTest::newRow("missing") << QString() << std::optional<qint64>();
        QTest::newRow("null") << u"null"_s << std::optional<qint64>();
        QTest::newRow("true") << u"true"_s << std::optional<qint64>();
    }

    // Anything that is no integer fails with the one type mismatch, missing and null included.
    void readsRecordingType()
    {
        QFETCH(QString, json);
        QFETCH(std::optional<qint64>, expected);
        const auto answer = answerWithNoteMember(u"recording_type"_s, json);
        if (expected) {
            QCOMPARE(decodeObject<CreateRecordingResponse>(answer).recording.recording_type, *expected);
            return;
        }
        const auto failure = decodingFailure<CreateRecordingResponse>(answer);
        KESTRELUNE_COMPARE_FAILURE(failure, Kind::typeMismatch, (QStringList { u"recording"_s, u"recording_type"_s }));
        QCOMPARE(failure->expectedType(), u"Int"_s);
        QCOMPARE(failure->context().debugDescription, recordingTypeMessage);
    }

    void readsRecordingTypeLast()
    {
        const auto answer = answerWithNote([](QJsonObject note) {
            note = withMember(note, u"recording_type"_s, u"\"three\""_s);
            return withMember(note, u"tags"_s, u"[{\"id\":\"7\",\"name\":\"a\"}]"_s);
        });
        KESTRELUNE_COMPARE_FAILURE(decodingFailure<CreateRecordingResponse>(answer), Kind::typeMismatch,
            (QStringList { u"recording"_s, u"tags"_s, u"Index 0"_s, u"id"_s }));
        const auto lastKey = answerWithNote([](QJsonObject note) {
            note = withMember(note, u"recording_type"_s, QString());
            return withMember(note, u"firebase_token"_s, QString());
        });
        KESTRELUNE_COMPARE_FAILURE(decodingFailure<CreateRecordingResponse>(lastKey), Kind::keyNotFound,
            (QStringList { u"recording"_s, u"firebase_token"_s }));
    }

    void requiresNoteKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("json");
        QTest::addColumn<Kind>("kind");
        QTest::newRow("tags missing") << u"tags"_s << QString() << Kind::keyNotFound;
        QTest::newRow("tags null") << u"tags"_s << u"null"_s << Kind::valueNotFound;
        QTest::newRow("attachments missing") << u"attachments"_s << QString() << Kind::keyNotFound;
        QTest::newRow("recorded_at missing") << u"recorded_at"_s << QString() << Kind::keyNotFound;
        QTest::newRow("transcript null") << u"transcript"_s << u"null"_s << Kind::valueNotFound;
        QTest::newRow("duration fraction") << u"duration"_s << u"1.5"_s << Kind::dataCorrupted;
        QTest::newRow("is_published number") << u"is_published"_s << u"1"_s << Kind::typeMismatch;
        QTest::newRow("publication_ids missing") << u"publication_ids"_s << QString() << Kind::keyNotFound;
        QTest::newRow("has_chat_thread missing") << u"has_chat_thread"_s << QString() << Kind::keyNotFound;
        QTest::newRow("user_image number") << u"user_image"_s << u"3"_s << Kind::typeMismatch;
    }

    void requiresNoteKeys()
    {
        QFETCH(QString, key);
        QFETCH(QString, json);
        QFETCH(Kind, kind);
        KESTRELUNE_COMPARE_FAILURE(decodingFailure<CreateRecordingResponse>(answerWithNoteMember(key, json)), kind,
            (QStringList { u"recording"_s, key }));
    }

    void acceptsMissingOptionalNoteKeys()
    {
        const auto answer = answerWithNote([](QJsonObject note) {
            for (const auto &key :
                { u"related_notes"_s, u"creations"_s, u"subnotes"_s, u"title"_s, u"parent_id"_s, u"is_published"_s }) {
                note.remove(key);
            }
            return note;
        });
        const auto note = decodeObject<CreateRecordingResponse>(answer).recording;
        QCOMPARE(note.related_notes, std::nullopt);
        QCOMPARE(note.creations, std::nullopt);
        QCOMPARE(note.subnotes, std::nullopt);
        QCOMPARE(note.is_published, std::nullopt);
        QVERIFY(!note.toJSON().contains(u"related_notes"_s));
        QCOMPARE(note.toJSON().value(u"attachments"_s), QJsonValue(QJsonArray {}));
    }

    void requiresAnswerKeys()
    {
        QJsonObject answer = loadFixture(u"create-recording-response.json"_s);
        answer.remove(u"message"_s);
        KESTRELUNE_COMPARE_FAILURE(
            decodingFailure<CreateRecordingResponse>(answer), Kind::keyNotFound, QStringList { u"message"_s });
        answer = withMember(loadFixture(u"create-recording-response.json"_s), u"recording_identifier"_s, u"5"_s);
        KESTRELUNE_COMPARE_FAILURE(decodingFailure<CreateRecordingResponse>(answer), Kind::typeMismatch,
            QStringList { u"recording_identifier"_s });
    }

    void decodesSignedUrl()
    {
        const auto answer = decodeObject<SignedUrlResponse>(loadFixture(u"signed-url.json"_s));
        QCOMPARE(answer,
            (SignedUrlResponse {
                u"ok"_s, u"https://storage.example.com/upload/abc?X-Amz-Signature=f00"_s, u"up_123"_s }));
        QCOMPARE(storedAndReadBack(answer), answer);
        const auto object = withMember(loadFixture(u"signed-url.json"_s), u"upload_id"_s, QString());
        KESTRELUNE_COMPARE_FAILURE(
            decodingFailure<SignedUrlResponse>(object), Kind::keyNotFound, QStringList { u"upload_id"_s });
    }

    void decodesPage()
    {
        const auto page = decodeObject<PaginatedRecordingsResponse>(loadFixture(u"paginated-recordings.json"_s));
        QCOMPARE(page.data.size(), 2);
        QCOMPARE(page.data.at(0).is_published, 0);
        QCOMPARE(page.data.at(1).duration, 2500.25);
        QCOMPARE(page.links->first, u"https://api.kestrelune.app/api/recordings?page=1"_s);
        QCOMPARE(page.links->last, std::nullopt);
        QCOMPARE(page.meta, (PaginationMeta { 1, 7, 2, 13 }));
        QCOMPARE(storedAndReadBack(page), page);
    }

    void decodesPageWithoutLinksAndMeta()
    {
        QJsonObject object { { u"data"_s, QJsonArray {} } };
        const auto page = decodeObject<PaginatedRecordingsResponse>(object);
        QCOMPARE(page.links, std::nullopt);
        QCOMPARE(page.meta, std::nullopt);
        QCOMPARE(page.toJSON(), object);
    }

    void failsPage_data()
    {
        QTest::addColumn<QJsonObject>("object");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QStringList>("path");
        const QJsonObject fixture = loadFixture(u"paginated-recordings.json"_s);
        QJsonObject meta = fixture.value(u"meta"_s).toObject();
        meta.remove(u"current_page"_s);
        QJsonObject withoutCurrentPage = fixture;
        withoutCurrentPage.insert(u"meta"_s, meta);
        QTest::newRow("meta without current_page")
            << withoutCurrentPage << Kind::keyNotFound << QStringList { u"meta"_s, u"current_page"_s };
        QTest::newRow("data missing") << withMember(fixture, u"data"_s, QString()) << Kind::keyNotFound
                                      << QStringList { u"data"_s };
        QTest::newRow("one bad note") << withMember(
            fixture, u"data"_s, u"[{\"id\":\"a\",\"duration\":1,\"created_at\":\"x\"},{\"id\":2}]"_s)
                                      << Kind::typeMismatch << QStringList { u"data"_s, u"Index 1"_s, u"id"_s };
        QTest::newRow("links as text") << withMember(fixture, u"links"_s, u"\"x\""_s) << Kind::typeMismatch
                                       << QStringList { u"links"_s };
    }

    void failsPage()
    {
        QFETCH(QJsonObject, object);
        QFETCH(Kind, kind);
        QFETCH(QStringList, path);
        KESTRELUNE_COMPARE_FAILURE(decodingFailure<PaginatedRecordingsResponse>(object), kind, path);
    }

    void decodesSharedUsers()
    {
        const auto answer = decodeObject<SharedUsersResponse>(loadFixture(u"shared-users.json"_s));
        QCOMPARE(answer.users.size(), 2);
        QCOMPARE(answer.users.at(1), (SharedUser { u"grace@example.com"_s, std::nullopt, std::nullopt, u"pending"_s }));
        QCOMPARE(answer.users.at(1).toJSON(),
            (QJsonObject { { u"email"_s, u"grace@example.com"_s }, { u"status"_s, u"pending"_s } }));
        QCOMPARE(storedAndReadBack(answer), answer);
    }

    void defaultsMissingUsersToEmpty_data()
    {
        QTest::addColumn<QString>("json");
        QTest::newRow("missing") << QString();
        QTest::newRow("null") << u"null"_s;
        QTest::newRow("empty") << u"[]"_s;
    }

    void defaultsMissingUsersToEmpty()
    {
        QFETCH(QString, json);
        const auto answer = decodeObject<SharedUsersResponse>(withMember(QJsonObject {}, u"users"_s, json));
        QCOMPARE(answer.users, QList<SharedUser> {});
        QCOMPARE(answer.toJSON(), (QJsonObject { { u"users"_s, QJsonArray {} } }));
    }

    void failsSharedUserWithoutStatus()
    {
        const auto object = withMember(QJsonObject {}, u"users"_s, u"[{\"email\":\"a@example.com\"}]"_s);
        KESTRELUNE_COMPARE_FAILURE(decodingFailure<SharedUsersResponse>(object), Kind::keyNotFound,
            (QStringList { u"users"_s, u"Index 0"_s, u"status"_s }));
    }

    void identifiesSharedUsersByLowerCaseEmail()
    {
        const SharedUser capitals { u"Ada@Example.COM"_s, std::nullopt, std::nullopt, u"accepted"_s };
        const SharedUser small { u"ada@example.com"_s, std::nullopt, std::nullopt, u"accepted"_s };
        QCOMPARE(capitals.identity(), small.identity());
        QVERIFY(capitals != small);
        QCOMPARE(qHash(SharedUser(capitals)), qHash(capitals));
        QCOMPARE((SharedUser { u"ÄDA@EXAMPLE.COM"_s, {}, {}, {} }).identity(), u"äda@example.com"_s);
    }
};

KESTRELUNE_TEST_CLASS(CreateRecordingResponseTest)

#include "CreateRecordingResponseTest.moc"
