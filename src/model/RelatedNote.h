#pragma once

#include "foundation/JSONDecoding.h"
#include "model/AttachmentAPI.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>

namespace kestrelune {

// The compact tag that subnotes and the note value carry (not the note detail's own tag record).
// Identified by `id`. Its encoding leaves `keywords` out, so they do not survive a stored copy.
struct Tag {
    qint64 id = 0;
    QString name;
    std::optional<QString> emoji;
    std::optional<qint64> recordingsCount;
    // From "isPinned"; failing that, "is_pinned" equal to 1; otherwise false. Never fails the tag.
    bool isPinned = false;
    std::optional<QStringList> keywords;

    [[nodiscard]] static Tag decode(const JSONObjectReader &reader);
    [[nodiscard]] QJsonObject toJSON() const;

    bool operator==(const Tag &) const = default;
};

// A note that the service relates to another one.
struct RelatedNote {
    QString id;
    std::optional<QString> title;
    std::optional<QString> transcript;
    std::optional<QString> status;
    std::optional<QString> parent_id;
    // Milliseconds since 1970 from the service's internet date and time text; text that does not parse
    // (or is not text) gives no value and never fails the related note.
    std::optional<qint64> recorded_at;
    std::optional<qint64> recording_type;
    std::optional<QString> text_note;
    std::optional<QList<AttachmentAPI>> attachments;

    [[nodiscard]] static RelatedNote decode(const JSONObjectReader &reader);
    // `recorded_at` is written back as internet date and time text with milliseconds, the form its
    // decoding reads, so a stored copy keeps it.
    [[nodiscard]] QJsonObject toJSON() const;

    bool operator==(const RelatedNote &) const = default;
};

// A note recorded under another note.
struct Subnote {
    QString id;
    std::optional<QString> title;
    std::optional<QString> transcript;
    std::optional<qint64> duration;
    std::optional<QString> status;
    QString created_at;
    std::optional<QString> recorded_at;
    std::optional<QString> deleted_at;
    std::optional<bool> is_starred;
    std::optional<qint64> recording_type;
    std::optional<QString> parent_id;
    std::optional<QList<AttachmentAPI>> attachments;
    std::optional<QList<Tag>> tags;

    [[nodiscard]] static Subnote decode(const JSONObjectReader &reader);
    [[nodiscard]] QJsonObject toJSON() const;

    bool operator==(const Subnote &) const = default;
};

[[nodiscard]] std::size_t qHash(const Tag &tag, std::size_t seed = 0);
[[nodiscard]] std::size_t qHash(const RelatedNote &note, std::size_t seed = 0);
[[nodiscard]] std::size_t qHash(const Subnote &subnote, std::size_t seed = 0);

} // namespace kestrelune
