#pragma once

#include "foundation/JSONDecoding.h"
#include "model/AICreationResponse.h"
#include "model/AttachmentAPI.h"
#include "model/RecordingDetail.h"
#include "model/RelatedNote.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>

// The answers of the service's note endpoints: the upload address, the created note, a page of notes and
// a note's shared users.

namespace kestrelune {

// The answer to the request for a presigned upload address.
struct SignedUrlResponse {
    QString message;
    QString url;
    QString upload_id;

    [[nodiscard]] static SignedUrlResponse decode(const JSONObjectReader &reader);
    [[nodiscard]] QJsonObject toJSON() const;

    bool operator==(const SignedUrlResponse &) const = default;
};

// The answer to creating a note from uploaded audio.
struct CreateRecordingResponse {
    struct Recording {
        QString id;
        QString recording_id;
        std::optional<QString> parent_id;
        QString created_at;
        QString updated_at;
        QString recorded_at;
        std::optional<QString> title;
        QString transcript;
        qint64 duration = 0;
        std::optional<QString> public_slug;
        std::optional<QString> public_slug_key;
        std::optional<bool> is_published;
        std::optional<QList<RelatedNote>> related_notes;
        QList<Tag> tags;
        std::optional<QList<AICreationResponse>> creations;
        std::optional<QList<Subnote>> subnotes;
        QList<AttachmentAPI> attachments;
        // An integer, also accepted as text holding a whole base-10 integer; read after every other key,
        // so an earlier failure is the one reported.
        qint64 recording_type = 0;
        qint64 user_id = 0;
        QString user_name;
        std::optional<QString> user_image;
        QStringList publication_ids;
        bool has_chat_thread = false;
        QString firebase_token;

        [[nodiscard]] static Recording decode(const JSONObjectReader &reader);
        [[nodiscard]] QJsonObject toJSON() const;

        bool operator==(const Recording &) const = default;
    };

    QString message;
    Recording recording;
    std::optional<QString> recording_identifier;

    [[nodiscard]] static CreateRecordingResponse decode(const JSONObjectReader &reader);
    [[nodiscard]] QJsonObject toJSON() const;

    bool operator==(const CreateRecordingResponse &) const = default;
};

struct PaginationLinks {
    std::optional<QString> first;
    std::optional<QString> last;
    std::optional<QString> prev;
    std::optional<QString> next;

    [[nodiscard]] static PaginationLinks decode(const JSONObjectReader &reader);
    [[nodiscard]] QJsonObject toJSON() const;

    bool operator==(const PaginationLinks &) const = default;
};

struct PaginationMeta {
    qint64 current_page = 0;
    std::optional<qint64> last_page;
    std::optional<qint64> per_page;
    std::optional<qint64> total;

    [[nodiscard]] static PaginationMeta decode(const JSONObjectReader &reader);
    [[nodiscard]] QJsonObject toJSON() const;

    bool operator==(const PaginationMeta &) const = default;
};

// One page of the user's notes.
struct PaginatedRecordingsResponse {
    QList<RecordingDetail> data;
    std::optional<PaginationLinks> links;
    std::optional<PaginationMeta> meta;

    [[nodiscard]] static PaginatedRecordingsResponse decode(const JSONObjectReader &reader);
    [[nodiscard]] QJsonObject toJSON() const;

    bool operator==(const PaginatedRecordingsResponse &) const = default;
};

// A person a note is shared with. Equality and hashing take the e-mail as stored; the identity lowers it.
struct SharedUser {
    QString email;
    std::optional<QString> name;
    std::optional<QString> photo_url;
    QString status;

    [[nodiscard]] QString identity() const { return email.toLower(); }

    [[nodiscard]] static SharedUser decode(const JSONObjectReader &reader);
    [[nodiscard]] QJsonObject toJSON() const;

    bool operator==(const SharedUser &) const = default;
};

[[nodiscard]] std::size_t qHash(const SharedUser &user, std::size_t seed = 0);

struct SharedUsersResponse {
    // A missing or null "users" gives an empty list; always written.
    QList<SharedUser> users;

    [[nodiscard]] static SharedUsersResponse decode(const JSONObjectReader &reader);
    [[nodiscard]] QJsonObject toJSON() const;

    bool operator==(const SharedUsersResponse &) const = default;
};

} // namespace kestrelune
