#pragma once

#include "model/RecordingDetail.h"
#include "platform/sqlite/SqliteStatement.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

namespace kestrelune {

class DecodingError;

// One row of the table `recordings`: the whole detail as JSON in `rawData`, plus copies of a few of
// its fields so SQLite can order, filter and search without parsing JSON. Only `rawData` is read back.
struct RecordingDB {
    // The column names, which are also the field names.
    struct Columns {
        static constexpr QStringView id = u"id";
        static constexpr QStringView title = u"title";
        static constexpr QStringView transcript = u"transcript";
        static constexpr QStringView createdAt = u"createdAt";
        static constexpr QStringView updatedAt = u"updatedAt";
        static constexpr QStringView user_id = u"user_id";
        static constexpr QStringView tags = u"tags";
        static constexpr QStringView attachment_descriptions = u"attachment_descriptions";
        static constexpr QStringView rawData = u"rawData";
    };

    QString id;
    std::optional<QString> title;
    std::optional<QString> transcript;
    // UTC, millisecond precision: what the stored text holds.
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<qint64> user_id;
    std::optional<QString> tags;
    std::optional<QString> attachment_descriptions;
    QString rawData;

    // A `created_at` in neither internet date-time form (with or without fractional seconds) takes
    // the time of the conversion.
    [[nodiscard]] static RecordingDB fromDetail(const RecordingDetail &detail);
    // Fails with `DatabaseError::operationFailed` when `rawData` is not valid text, or with the JSON
    // decoder's error when it is not a recording detail.
    [[nodiscard]] RecordingDetail toRecordingDetail() const;

    // Keeps the order; the first failing detail fails the whole list.
    [[nodiscard]] static QList<RecordingDB> fromDetails(const QList<RecordingDetail> &details);

    // Every remaining row of a statement that selects the table's columns; a column the result
    // lacks (an older schema) reads as NULL.
    [[nodiscard]] static QList<RecordingDB> fetchAll(SqliteStatement &statement);
    // Told the id (empty when the result has no id column) of a row left out of a list.
    using UnreadableRowHandler = std::function<void(const QString &id, const DecodingError &error)>;

    // The details of every remaining row in order, decoded straight from the stored bytes of
    // `rawData` (what `toRecordingDetail` of each row gives; bytes that are not UTF-8 fail as invalid
    // JSON). A row that does not convert is left out and handed to `unreadable`, so one damaged row
    // does not hide the others; SQLite's own failures end the list.
    [[nodiscard]] static QList<RecordingDetail> fetchDetails(
        SqliteStatement &statement, const UnreadableRowHandler &unreadable);

    bool operator==(const RecordingDB &) const = default;
};

// The stored form of a timestamp: "yyyy-MM-dd HH:mm:ss.SSS" in UTC, so text order is time order.
[[nodiscard]] QString formatDatabaseDate(const QDateTime &dateTime);
// Reads the stored form (also without milliseconds); nothing for any other text.
[[nodiscard]] std::optional<QDateTime> parseDatabaseDate(QStringView text);

} // namespace kestrelune
