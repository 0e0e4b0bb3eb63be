#pragma once

#include "foundation/JSONDecoding.h"
#include "model/AICreationResponse.h"
#include "model/AttachmentAPI.h"
#include "model/RelatedNote.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace kestrelune {

// The full record of one note as the service returns it; the local database stores its encoding and
// decodes it back. Reading back gives the same record but for what nested encodings leave out (the
// keywords of subnote tags).
struct RecordingDetail {
    // One tag of a note detail, distinct from the compact `Tag` of subnotes and the note value.
    struct Tag {
        // The link between the note and the tag; the pivot's `recording_id` is an integer as sent.
        struct TagPivot {
            std::optional<qint64> recording_id;
            std::optional<qint64> tag_id;

            [[nodiscard]] static TagPivot decode(const JSONObjectReader &reader);
            [[nodiscard]] QJsonObject toJSON() const;

            bool operator==(const TagPivot &) const = default;
        };

        qint64 id = 0;
        std::optional<qint64> user_id;
        QString name;
        std::optional<QStringList> keywords;
        // Strictly an integer: a JSON boolean here fails the tag.
        qint64 is_pinned = 0;
        std::optional<qint64> display_order;
        std::optional<QString> emoji;
        QString created_at;
        std::optional<QString> updated_at;
        std::optional<QString> workspace_id;
        std::optional<qint64> recordings_count;
        std::optional<TagPivot> pivot;

        [[nodiscard]] static Tag decode(const JSONObjectReader &reader);
        [[nodiscard]] QJsonObject toJSON() const;

        bool operator==(const Tag &) const = default;
    };

    QString id;
    std::optional<QString> recording_id;
    std::optional<QString> title;
    std::optional<QString> transcript;
    // Milliseconds; any JSON number, fractions included.
    double duration = 0;
    // The processing status code as decimal text.
    std::optional<QString> status;
    QString created_at;
    std::optional<QString> recorded_at;
    std::optional<QString> deleted_at;
    std::optional<bool> is_starred;
    std::optional<QList<Tag>> tags;
    std::optional<QList<RelatedNote>> related_notes;
    std::optional<QList<Subnote>> subnotes;
    std::optional<QList<AICreationResponse>> creations;
    std::optional<QList<AttachmentAPI>> attachments;
    std::optional<qint64> recording_type;
    std::optional<QString> parent_id;
    std::optional<QString> public_slug;
    std::optional<QString> public_slug_key;
    // Exactly 1 means published. Read as an integer, else as a boolean (1 or 0), else no value; never
    // fails the record. Always written as an integer.
    std::optional<qint64> is_published;
    std::optional<qint64> user_id;
    std::optional<QString> user_name;
    std::optional<QString> user_image;
    std::optional<bool> is_processed;
    std::optional<QString> file_type;
    // Text that the URL parser rejects in strict mode fails the record. Written back in the parser's
    // fully encoded form, which is the received text for any normalised address (scheme and host in
    // small letters, escapes of unreserved characters decoded).
    std::optional<QUrl> file_url;

    [[nodiscard]] static RecordingDetail decode(const JSONObjectReader &reader);
    [[nodiscard]] QJsonObject toJSON() const;

    bool operator==(const RecordingDetail &) const = default;
};

} // namespace kestrelune
