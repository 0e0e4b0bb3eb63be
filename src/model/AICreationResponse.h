#pragma once

#include "foundation/JSONDecoding.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace kestrelune {

struct EmailContent {
    QString subject;
    QString body;

    [[nodiscard]] static EmailContent decode(const JSONObjectReader &reader);
    [[nodiscard]] QJsonObject toJSON() const;

    bool operator==(const EmailContent &) const = default;
};

// The payload of a creation: exactly one of a text, a list of texts or an e-mail. Its JSON form is the
// bare payload (a string, an array of strings or an object with "subject" and "body"), without a case tag.
struct CreationData {
    std::variant<QString, QStringList, EmailContent> payload;

    [[nodiscard]] const QString *text() const { return std::get_if<QString>(&payload); }
    [[nodiscard]] const QStringList *list() const { return std::get_if<QStringList>(&payload); }
    [[nodiscard]] const EmailContent *email() const { return std::get_if<EmailContent>(&payload); }

    // Any other shape fails as data corrupted, "Unknown content type".
    [[nodiscard]] static CreationData decode(const JSONDecoder &decoder);
    [[nodiscard]] QJsonValue toJSON() const;

    bool operator==(const CreationData &) const = default;
};

struct AICreationContent {
    // A missing or null "data" fails as "Unknown content type" like any other unknown shape.
    CreationData data;

    [[nodiscard]] static AICreationContent decode(const JSONObjectReader &reader);
    [[nodiscard]] QJsonObject toJSON() const;

    bool operator==(const AICreationContent &) const = default;
};

// One text that the service generated from notes; the kind "team-summary" marks a note's summary.
struct AICreationResponse {
    qint64 id = 0;
    QString type;
    QString title;
    AICreationContent content;
    std::optional<QString> markdown_content;
    QString created_at;
    QString updated_at;
    QStringList recording_ids;
    std::optional<QString> status;
    std::optional<QString> message;

    [[nodiscard]] static AICreationResponse decode(const JSONObjectReader &reader);
    [[nodiscard]] QJsonObject toJSON() const;

    bool operator==(const AICreationResponse &) const = default;
};

} // namespace kestrelune
