#include "NoteRecordTesting.h"
#include "model/AICreationResponse.h"
#include "model/AttachmentAPI.h"
#include "model/CreateRecordingResponse.h"
#include "model/Recording.h"
#include "model/RecordingDetail.h"
#include "model/RelatedNote.h"
#include "support/TestMain.h"

#include <QTest>

#include <functional>
#include <vector>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

using Kind = DecodingError::Kind;

namespace {

struct NamedDecoder {
    const char *name;
    std::function<void(const QByteArray &)> decode;
};

template <typename T> NamedDecoder decoderOf(const char *name)
{
    return { name, [](const QByteArray &bytes) { static_cast<void>(decodeJSON<T>(bytes)); } };
}

const std::vector<NamedDecoder> &noteDecoders()
{
    static const std::vector<NamedDecoder> decoders {
        decoderOf<AttachmentAPI>("AttachmentAPI"),
        decoderOf<RelatedNote>("RelatedNote"),
        decoderOf<Subnote>("Subnote"),
        decoderOf<Tag>("Tag"),
        decoderOf<AICreationResponse>("AICreationResponse"),
        decoderOf<CreationData>("CreationData"),
        decoderOf<RecordingDetail>("RecordingDetail"),
        decoderOf<QList<RecordingDetail>>("list of RecordingDetail"),
        decoderOf<RecordingTranscriptSegment>("RecordingTranscriptSegment"),
        decoderOf<SignedUrlResponse>("SignedUrlResponse"),
        decoderOf<CreateRecordingResponse>("CreateRecordingResponse"),
        decoderOf<PaginatedRecordingsResponse>("PaginatedRecordingsResponse"),
        decoderOf<SharedUsersResponse>("SharedUsersResponse"),
    };
    return decoders;
}

// JSON written with single quotes, which no input here needs as such.
QByteArray q(const char *text)
{
    return QByteArray(text).replace('\'', '"');
}

QByteArray nested(const QByteArray &open, const QByteArray &close, int depth)
{
    return open.repeated(depth) + close.repeated(depth);
}

QByteArray detailWith(const QByteArray &member)
{
    return q("{'id':'n','duration':1,'created_at':'2024-03-05T10:15:30Z',") + member + '}';
}

} // namespace

class HostileNoteInputTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void failsCleanlyOrDecodes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray megabyte(1 << 20, 'x');
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("truncated object") << q("{'id':'n','duration':");
        QTest::newRow("invalid UTF-8") << QByteArray("{\"id\":\"\xff\xfe\",\"duration\":1}");
        QTest::newRow("NUL inside") << QByteArray("{\"id\":\"a\0b\"}", 12);
        QTest::newRow("deep arrays") << nested("[", "]", 200'000);
        QTest::newRow("deep objects") << q("{'a':").repeated(200'000) + "1" + QByteArray("}").repeated(200'000);
        QTest::newRow("deep arrays under tags") << detailWith(q("'tags':") + nested("[", "]", 100'000));
        QTest::newRow("deep objects under content") << q("{'id':1,'type':'t','title':'t','created_at':'x','updated_at':"
                                                         "'x','recording_ids':[],'content':{'data':")
                + q("{'data':").repeated(100'000) + "1" + QByteArray("}").repeated(100'002);
        QTest::newRow("1 MB text") << detailWith(q("'title':'") + megabyte + '"');
        QTest::newRow("1 MB key") << detailWith('"' + megabyte + q("':1"));
        QTest::newRow("1 MB date") << detailWith(
            q("'related_notes':[{'id':'r','recorded_at':'2024-03-05T10:15:30.") + QByteArray(1 << 20, '9') + q("Z'}]"));
        QTest::newRow("1 MB number") << detailWith(q("'user_id':") + QByteArray(1 << 20, '9'));
        QTest::newRow("1 MB garbage") << megabyte;
        QTest::newRow("huge integer") << detailWith(q("'user_id':123456789012345678901234567890"));
        QTest::newRow("beyond 64 bits") << detailWith(q("'recording_type':9223372036854775808"));
        QTest::newRow("lowest 64 bits") << detailWith(q("'recording_type':-9223372036854775808"));
        QTest::newRow("huge exponent") << detailWith(q("'duration':1e400"));
        QTest::newRow("huge duration") << q("{'id':'n','duration':1.7976931348623157e308,'created_at':'x'}");
        QTest::newRow("tiny duration") << q("{'id':'n','duration':4.9e-324,'created_at':'x'}");
        QTest::newRow("many elements") << detailWith(q("'attachments':[")
            + q("{'id':1,'type':1,'created_at':'x'},").repeated(20'000) + q("{'id':1,'type':9,'created_at':'x'}]"));
        QTest::newRow("duplicate keys") << q("{'id':'a','id':2,'duration':1,'created_at':'x'}");
    }

    // Every note decoder either gives a record or throws a decoding error; nothing else escapes.
    void failsCleanlyOrDecodes()
    {
        QFETCH(QByteArray, bytes);
        for (const NamedDecoder &decoder : noteDecoders()) {
            try {
                decoder.decode(bytes);
            } catch (const DecodingError &) {
            } catch (...) {
                QFAIL(qPrintable(u"%1 threw something other than a decoding error"_s.arg(QLatin1String(decoder.name))));
            }
        }
    }

    void keepsLongTextWhole()
    {
        const QByteArray megabyte(1 << 20, 'x');
        const auto detail = decodeJSON<RecordingDetail>(detailWith(q("'title':'") + megabyte + '"'));
        QCOMPARE(detail.title->size(), megabyte.size());
    }

    void refusesNumbersBeyondSixtyFourBits()
    {
        const auto failure
            = decodingFailure<RecordingDetail>(detailWith(q("'user_id':123456789012345678901234567890")));
        KESTRELUNE_COMPARE_FAILURE(failure, Kind::dataCorrupted, QStringList { u"user_id"_s });
    }

    void reportsWrongTopLevelType_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Kind>("kind");
        QTest::newRow("array") << QByteArray("[]") << Kind::typeMismatch;
        QTest::newRow("text") << QByteArray("\"note\"") << Kind::typeMismatch;
        QTest::newRow("number") << QByteArray("42") << Kind::typeMismatch;
        QTest::newRow("boolean") << QByteArray("true") << Kind::typeMismatch;
        QTest::newRow("null") << QByteArray("null") << Kind::valueNotFound;
        QTest::newRow("not JSON") << QByteArray("<html>") << Kind::dataCorrupted;
    }

    void reportsWrongTopLevelType()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(Kind, kind);
        KESTRELUNE_COMPARE_FAILURE(decodingFailure<RecordingDetail>(bytes), kind, QStringList {});
        KESTRELUNE_COMPARE_FAILURE(decodingFailure<CreateRecordingResponse>(bytes), kind, QStringList {});
        KESTRELUNE_COMPARE_FAILURE(decodingFailure<AttachmentAPI>(bytes), kind, QStringList {});
    }

    void failsDeepNestingAsData()
    {
        KESTRELUNE_COMPARE_FAILURE(
            decodingFailure<RecordingDetail>(detailWith(q("'tags':") + nested("[", "]", 100'000))), Kind::dataCorrupted,
            QStringList {});
    }
};

KESTRELUNE_TEST_CLASS(HostileNoteInputTest)

#include "HostileNoteInputTest.moc"
