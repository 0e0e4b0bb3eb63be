#pragma once

#include "foundation/JSONDecoding.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace kestrelune {

// One stored dictation; `id` is its identity. The service sends the id as text or as an integer;
// it is always kept and written as text. The dates must carry fractional seconds and a zone.
struct Dictation {
    QString id;
    // Milliseconds.
    qint64 duration = 0;
    QString transcript;
    std::optional<QString> model;
    QDateTime createdAt;
    std::optional<QDateTime> updatedAt;

    [[nodiscard]] static Dictation decode(const JSONObjectReader &reader);
    // The dates as UTC internet date-times with three fractional digits, the form decoding accepts,
    // so a cached list reads back.
    [[nodiscard]] QJsonObject toJSON() const;
    bool operator==(const Dictation &) const = default;
};

[[nodiscard]] size_t qHash(const Dictation &dictation, size_t seed = 0);

// The user's totals over all dictations.
struct DictationStats {
    qint64 totalWords = 0;
    // Words per minute.
    qint64 wpm = 0;

    [[nodiscard]] static DictationStats decode(const JSONObjectReader &reader);
    [[nodiscard]] QJsonObject toJSON() const;
    bool operator==(const DictationStats &) const = default;
};

// Answer of storing a dictation.
struct DictationCreateResponse {
    Dictation dictation;
    std::optional<QString> message;

    [[nodiscard]] static DictationCreateResponse decode(const JSONObjectReader &reader);
    bool operator==(const DictationCreateResponse &) const = default;
};

// The cursor of a history page. It is an integer although dictation ids are text.
struct DictationCursorMeta {
    std::optional<qint64> lastID;
    bool hasMore = false;

    [[nodiscard]] static DictationCursorMeta decode(const JSONObjectReader &reader);
    bool operator==(const DictationCursorMeta &) const = default;
};

// One page of the dictation history.
struct PaginatedDictationsResponse {
    QList<Dictation> data;
    DictationCursorMeta meta;

    [[nodiscard]] static PaginatedDictationsResponse decode(const JSONObjectReader &reader);
    bool operator==(const PaginatedDictationsResponse &) const = default;
};

} // namespace kestrelune
