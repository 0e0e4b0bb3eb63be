#pragma once

#include "transcription/TranscriptionEvent.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <variant>
#include <vector>

namespace kestrelune {

// The messages of one realtime proxy connection. The client sends audio (binary), a keep-alive
// (binary JSON) and the end of the stream (an empty text frame); the server answers with JSON
// objects carrying tokens, "finished", or an error. This is the pure half of the protocol: reading a
// server message and turning its tokens into events. What the service does with errors and the end
// of the stream belongs to the service.
class SonioxMessageProtocol {
public:
    struct ServerError {
        qint64 code = 0;
        QString message;
        bool operator==(const ServerError &) const = default;
    };
    struct Finished {
        bool operator==(const Finished &) const = default;
    };
    struct Tokens {
        QList<QJsonObject> tokens;
        bool operator==(const Tokens &) const = default;
    };
    // Not JSON, not an object, or an object with none of the members read here.
    struct Ignored {
        bool operator==(const Ignored &) const = default;
    };
    using ServerMessage = std::variant<Ignored, ServerError, Finished, Tokens>;

    // The text of a token that only marks where the service cut; it is never shown.
    static constexpr QStringView endMarker = u"<end>";

    // {"type":"keepalive"} without spaces, as UTF-8.
    [[nodiscard]] static QByteArray keepAliveMessage();

    // An error needs an integer "error_code" and a string "error_message"; then "finished" true; then
    // "tokens" as an array of objects. Members of the wrong type count as absent.
    [[nodiscard]] static ServerMessage parseServerMessage(const QString &text);

    // With a language set only translated tokens are shown, without one only original ones; tokens
    // without a status (or with another one) always are.
    [[nodiscard]] static bool shouldIncludeToken(const QJsonObject &token, bool languageIsSet);

    // The events of one message's tokens, in order: one committed event per run of final tokens of one
    // speaker (with the run's first known start and last token's end), then at most one partial event
    // with the text of every other token. Nothing is remembered between messages.
    [[nodiscard]] static std::vector<TranscriptionEvent> eventsForTokens(
        const QList<QJsonObject> &tokens, bool languageIsSet);

    // A JSON number with an integral value within 64 bits.
    [[nodiscard]] static std::optional<qint64> integerValue(const QJsonValue &value);
    // A speaker label: a string of an optional sign and decimal digits within 64 bits.
    [[nodiscard]] static std::optional<qint64> speakerValue(const QJsonValue &value);
};

} // namespace kestrelune
