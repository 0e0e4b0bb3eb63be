#pragma once

#include "foundation/JSONDecoding.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace kestrelune {

// The body the service sends with a 4xx status; both members may be missing.
struct ErrorResponse {
    std::optional<QString> message;
    // Field name to its messages.
    std::optional<std::map<QString, QStringList>> errors;

    [[nodiscard]] static ErrorResponse decode(const JSONObjectReader &reader)
    {
        return ErrorResponse {
            reader.optional<QString>(u"message"),
            reader.optional<std::map<QString, QStringList>>(u"errors"),
        };
    }

    [[nodiscard]] QJsonObject toJSON() const
    {
        return JSONObjectBuilder()
            .add(QStringLiteral("message"), message)
            .add(QStringLiteral("errors"), errors)
            .object();
    }

    bool operator==(const ErrorResponse &) const = default;
};

} // namespace kestrelune
