/*
 * Turns recording details from the service into rows of the local table and back, and writes and
 * reads the timestamps those rows store. On the way in, fromDetail serialises the whole detail
 * into `rawData` and flattens tags and attachment descriptions into plain text beside it. On the
 * way out, fetchAll fills whole rows from a stepped statement, while fetchDetails skips the row
 * and decodes `rawData` directly. Both look their columns up by name before the first step, and a
 * negative index stands for a column the result lacks.
 */
#include "recordings/RecordingRow.h"

#include "foundation/JSONDecoding.h"
#include "model/InternetDateTime.h"
#include "recordings/DatabaseError.h"

#include <QJsonDocument>
#include <QStringList>

#include <array>
#include <cstdio>

namespace kestrelune {
namespace {

// Gives absence rather than empty text when there are no tags. Names are joined as they are:
// "work" and "plan" give "work, plan", so a name with a comma in it cannot be split out again.
std::optional<QString> joinedTags(const RecordingDetail &detail)
{
    if (!detail.tags || detail.tags->isEmpty()) {
        return std::nullopt;
    }
    QStringList names;
    for (const RecordingDetail::Tag &tag : *detail.tags) {
        names.append(tag.name);
    }
    return names.join(u", ");
}

std::optional<QString> joinedAttachmentDescriptions(const RecordingDetail &detail)
{
    QStringList descriptions;
    // The list value_or returns is a temporary that lives until the loop ends. Attachments with an
    // absent or empty description are passed over, so no stray separators appear in the result.
    for (const AttachmentAPI &attachment : detail.attachments.value_or(QList<AttachmentAPI> {})) {
        if (attachment.description && !attachment.description->isEmpty()) {
            descriptions.append(*attachment.description);
        }
    }
    if (descriptions.isEmpty()) {
        return std::nullopt;
    }
    return descriptions.join(u", ");
}

} // namespace

RecordingDB RecordingDB::fromDetail(const RecordingDetail &detail)
{
    // A detail's creation time fills both date columns, so a freshly converted row has equal
    // `createdAt` and `updatedAt`.
    const QDateTime createdAt
        = parseInternetDateTimeEitherForm(detail.created_at).value_or(QDateTime::currentDateTimeUtc());
    return RecordingDB {
        .id = detail.id,
        .title = detail.title,
        .transcript = detail.transcript,
        .createdAt = createdAt,
        .updatedAt = createdAt,
        .user_id = detail.user_id,
        .tags = joinedTags(detail),
        .attachment_descriptions = joinedAttachmentDescriptions(detail),
        .rawData = QString::fromUtf8(QJsonDocument(detail.toJSON()).toJson(QJsonDocument::Compact)),
    };
}

RecordingDetail RecordingDB::toRecordingDetail() const
{
    // A lone surrogate has no UTF-8 form.
    if (!rawData.isValidUtf16()) {
        // Refused before the conversion below, which could not carry the surrogate over unchanged.
        throw DatabaseError::operationFailed(QStringLiteral("Failed to convert rawData to Data"));
    }
    return decodeJSON<RecordingDetail>(rawData.toUtf8());
}

QList<RecordingDB> RecordingDB::fromDetails(const QList<RecordingDetail> &details)
{
    QList<RecordingDB> rows;
    rows.reserve(details.size());
    for (const RecordingDetail &detail : details) {
        rows.append(fromDetail(detail));
    }
    return rows;
}

QList<RecordingDB> RecordingDB::fetchAll(SqliteStatement &statement)
{
    const int id = statement.columnIndex(Columns::id);
    const int title = statement.columnIndex(Columns::title);
    const int transcript = statement.columnIndex(Columns::transcript);
    const int createdAt = statement.columnIndex(Columns::createdAt);
    const int updatedAt = statement.columnIndex(Columns::updatedAt);
    const int userId = statement.columnIndex(Columns::user_id);
    const int tags = statement.columnIndex(Columns::tags);
    const int attachmentDescriptions = statement.columnIndex(Columns::attachment_descriptions);
    const int rawData = statement.columnIndex(Columns::rawData);
    const auto optionalText
        = [&statement](int column) { return column < 0 ? std::nullopt : statement.optionalText(column); };
    // A missing column or unreadable text gives an invalid QDateTime, so a bad date does not cost
    // the row.
    const auto date = [&statement](int column) {
        return column < 0 ? QDateTime() : parseDatabaseDate(statement.text(column)).value_or(QDateTime());
    };

    QList<RecordingDB> rows;
    while (statement.step()) {
        // `id` and `rawData` are not optional in the row, so NULL becomes empty text there and
        // stays absent in the other text fields.
        rows.append(RecordingDB {
            .id = optionalText(id).value_or(QString()),
            .title = optionalText(title),
            .transcript = optionalText(transcript),
            .createdAt = date(createdAt),
            .updatedAt = date(updatedAt),
            .user_id = userId < 0 ? std::nullopt : statement.optionalInteger(userId),
            .tags = optionalText(tags),
            .attachment_descriptions = optionalText(attachmentDescriptions),
            .rawData = optionalText(rawData).value_or(QString()),
        });
    }
    return rows;
}

QList<RecordingDetail> RecordingDB::fetchDetails(SqliteStatement &statement, const UnreadableRowHandler &unreadable)
{
    const int id = statement.columnIndex(Columns::id);
    const int rawData = statement.columnIndex(Columns::rawData);
    QList<RecordingDetail> details;
    while (statement.step()) {
        const QByteArrayView stored = rawData < 0 ? QByteArrayView() : statement.utf8(rawData);
        try {
            // fromRawData makes no copy, so the bytes must stay valid while decoding runs; the
            // next step() comes only after that.
            details.append(decodeJSON<RecordingDetail>(QByteArray::fromRawData(stored.data(), stored.size())));
        } catch (const DecodingError &error) {
            // The handler is called without a test, so it must not be empty.
            unreadable(id < 0 ? QString() : statement.text(id), error);
        }
    }
    return details;
}

QString formatDatabaseDate(const QDateTime &dateTime)
{
    const QDateTime utc = dateTime.toUTC();
    const QDate date = utc.date();
    const QTime time = utc.time();
    // Fixed widths with leading zeros make the text sortable: 10:07:09.045 at +02:00 on 5 March
    // 2024 becomes "2024-03-05 08:07:09.045", 23 characters, which leaves room in the buffer.
    std::array<char, 32> text {};
    std::snprintf(text.data(), text.size(), "%04d-%02d-%02d %02d:%02d:%02d.%03d", date.year(), date.month(), date.day(),
        time.hour(), time.minute(), time.second(), time.msec());
    return QString::fromLatin1(text.data());
}

std::optional<QDateTime> parseDatabaseDate(QStringView text)
{
    // Read field by field rather than through a local time, which may not exist on a zone's change day.
    if (text.size() != 19 && text.size() != 23) {
        // 19 characters is the form without milliseconds, 23 the form with them. Past this check
        // the fixed positions read below are in range.
        return std::nullopt;
    }
    const QDate date = QDate::fromString(text.left(10).toString(), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(
        text.mid(11).toString(), text.size() == 23 ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss"));
    // The separator is tested by itself because neither slice above contains it; a "T" in its
    // place is refused.
    if (text.at(10) != u' ' || !date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    return QDateTime(date, time, Qt::UTC);
}

} // namespace kestrelune
