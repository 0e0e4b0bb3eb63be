#pragma once

#include "foundation/JSONDecoding.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstddef>
#include <optional>
#include <type_traits>

namespace kestrelune {

// The kind of a note's attachment; on the wire its number, starting at 1.
enum class AttachmentType {
    link = 1,
    image = 2,
    added_note = 3,
};

// Any number but 1, 2 or 3 is data corrupted; anything but a whole number a type mismatch.
[[nodiscard]] AttachmentType decodeJSONValue(const JSONDecoder &decoder, std::type_identity<AttachmentType> /*type*/);
[[nodiscard]] QJsonValue encodeJSONValue(AttachmentType type);

// A link, image or added note that the service keeps with a note. Addresses and times stay text.
struct AttachmentAPI {
    std::optional<QString> description;
    qint64 id = 0;
    AttachmentType type = AttachmentType::link;
    std::optional<QString> url;
    // Arrives as text or as a whole number; kept and written back as text.
    std::optional<QString> recording_id;
    std::optional<QString> public_url;
    QString created_at;
    std::optional<QString> updated_at;

    [[nodiscard]] static AttachmentAPI decode(const JSONObjectReader &reader);
    [[nodiscard]] QJsonObject toJSON() const;

    bool operator==(const AttachmentAPI &) const = default;
};

[[nodiscard]] std::size_t qHash(const AttachmentAPI &attachment, std::size_t seed = 0);

} // namespace kestrelune
