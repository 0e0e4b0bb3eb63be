#include "model/Dictation.h"

#include "model/InternetDateTime.h"
#include "model/RecordHashing.h"

using namespace Qt::StringLiterals;

namespace kestrelune {

namespace {

QString decodeDictationId(const JSONObjectReader &reader)
{
    const QJsonValue member = reader.object().value(u"id");
    if (member.isString()) {
        return member.toString();
    }
    const QStringList path = reader.codingPath() + QStringList { u"id"_s };
    try {
        return QString::number(JSONDecoder(member, path).decode<qint64>());
    } catch (const DecodingError &) {
        // Neither attempt's own error is meaningful to a reader of the log; the combined one is.
    }
    throw DecodingError::typeMismatch(
        jsonTypeName<QString>(), { path, u"Expected dictation id to be String or Int"_s });
}

// The cache writes dates in UTC. An offset can move a date of the year 0000 or 9999 out of the years
// that form can hold, and such a dictation would never read back from the cache.
constexpr qint64 earliestWritableDate = -62'167'219'200'000; // 0000-01-01T00:00:00.000Z
constexpr qint64 latestWritableDate = 253'402'300'799'999; // 9999-12-31T23:59:59.999Z

QDateTime parseDictationDate(const JSONObjectReader &reader, QStringView key, const QString &text)
{
    const auto date = parseInternetDateTime(text, true);
    if (!date || date->toMSecsSinceEpoch() < earliestWritableDate || date->toMSecsSinceEpoch() > latestWritableDate) {
        throw reader.dataCorruptedError(key, u"Expected ISO8601 date with fractional seconds"_s);
    }
    return *date;
}

} // namespace

Dictation Dictation::decode(const JSONObjectReader &reader)
{
    Dictation dictation;
    dictation.id = decodeDictationId(reader);
    dictation.duration = reader.required<qint64>(u"duration");
    dictation.transcript = reader.required<QString>(u"transcript");
    dictation.model = reader.optional<QString>(u"model");
    dictation.createdAt = parseDictationDate(reader, u"created_at", reader.required<QString>(u"created_at"));
    if (const auto updatedAtText = reader.optional<QString>(u"updated_at")) {
        dictation.updatedAt = parseDictationDate(reader, u"updated_at", *updatedAtText);
    }
    return dictation;
}

QJsonObject Dictation::toJSON() const
{
    std::optional<QString> updatedAtText;
    if (updatedAt) {
        updatedAtText = formatInternetDateTime(*updatedAt, true);
    }
    return JSONObjectBuilder()
        .add(u"id"_s, id)
        .add(u"duration"_s, duration)
        .add(u"transcript"_s, transcript)
        .add(u"model"_s, model)
        .add(u"created_at"_s, formatInternetDateTime(createdAt, true))
        .add(u"updated_at"_s, updatedAtText)
        .object();
}

size_t qHash(const Dictation &dictation, size_t seed)
{
    return RecordHasher(seed)
        .add(dictation.id)
        .add(dictation.duration)
        .add(dictation.transcript)
        .add(dictation.model)
        .add(dictation.createdAt)
        .add(dictation.updatedAt)
        .result();
}

DictationStats DictationStats::decode(const JSONObjectReader &reader)
{
    DictationStats stats;
    stats.totalWords = reader.required<qint64>(u"total_word_count");
    stats.wpm = reader.required<qint64>(u"dictation_wpm");
    return stats;
}

QJsonObject DictationStats::toJSON() const
{
    return JSONObjectBuilder().add(u"total_word_count"_s, totalWords).add(u"dictation_wpm"_s, wpm).object();
}

DictationCreateResponse DictationCreateResponse::decode(const JSONObjectReader &reader)
{
    DictationCreateResponse response;
    response.dictation = reader.required<Dictation>(u"dictation");
    response.message = reader.optional<QString>(u"message");
    return response;
}

DictationCursorMeta DictationCursorMeta::decode(const JSONObjectReader &reader)
{
    DictationCursorMeta meta;
    meta.lastID = reader.optional<qint64>(u"last_id");
    meta.hasMore = reader.required<bool>(u"has_more");
    return meta;
}

PaginatedDictationsResponse PaginatedDictationsResponse::decode(const JSONObjectReader &reader)
{
    PaginatedDictationsResponse page;
    page.data = reader.required<QList<Dictation>>(u"data");
    page.meta = reader.required<DictationCursorMeta>(u"meta");
    return page;
}

} // namespace kestrelune
