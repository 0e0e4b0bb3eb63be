#include "transcription/SonioxMessageProtocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace kestrelune {
QByteArray SonioxMessageProtocol::keepAliveMessage()
{
    return QJsonDocument(QJsonObject { { u"type"_s, u"keepalive"_s } }).toJson(QJsonDocument::Compact);
}

SonioxMessageProtocol::ServerMessage SonioxMessageProtocol::parseServerMessage(const QString &text)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        return Ignored {};
    }
    const QJsonObject message = document.object();

    const std::optional<qint64> errorCode = integerValue(message.value(u"error_code"));
    const QJsonValue errorMessage = message.value(u"error_message");
    if (errorCode && errorMessage.isString()) {
        return ServerError { *errorCode, errorMessage.toString() };
    }
    const QJsonValue finished = message.value(u"finished");
    if (finished.isBool() && finished.toBool()) {
        return Finished {};
    }
    const QJsonValue tokens = message.value(u"tokens");
    if (!tokens.isArray()) {
        return Ignored {};
    }
    Tokens result;
    for (const auto &token : tokens.toArray()) {
        if (!token.isObject()) {
            return Ignored {};
        }
        result.tokens.append(token.toObject());
    }
    return result;
}

bool SonioxMessageProtocol::shouldIncludeToken(const QJsonObject &token, bool languageIsSet)
{
    const QJsonValue status = token.value(u"translation_status");
    if (!status.isString()) {
        return true;
    }
    if (status.toString() == u"original"_s) {
        return !languageIsSet;
    }
    if (status.toString() == u"translation"_s) {
        return languageIsSet;
    }
    return true;
}

std::vector<TranscriptionEvent> SonioxMessageProtocol::eventsForTokens(
    const QList<QJsonObject> &tokens, bool languageIsSet)
{
    std::vector<TranscriptionEvent> events;
    QString finalText;
    std::optional<qint64> currentSpeaker;
    std::optional<qint64> segmentStart;
    std::optional<qint64> segmentEnd;
    QString partialText;
    std::optional<qint64> partialSpeaker;

    for (const QJsonObject &token : tokens) {
        const QJsonValue textValue = token.value(u"text");
        if (token.isEmpty() || !textValue.isString() || textValue.toString() == endMarker
            || !shouldIncludeToken(token, languageIsSet)) {
            continue;
        }
        const QString text = textValue.toString();
        const std::optional<qint64> speaker = speakerValue(token.value(u"speaker"));
        const QJsonValue isFinal = token.value(u"is_final");
        if (isFinal.isBool() && isFinal.toBool() && speaker) {
            const std::optional<qint64> start = integerValue(token.value(u"start_ms"));
            if (!currentSpeaker) {
                currentSpeaker = speaker;
                segmentStart = start;
            }
            if (*speaker == *currentSpeaker) {
                finalText += text;
                if (!segmentStart) {
                    segmentStart = start;
                }
            } else {
                events.push_back({ TranscriptionEvent::CommittedTranscriptWithSpeaker {
                    finalText, *currentSpeaker, segmentStart, segmentEnd } });
                finalText = text;
                currentSpeaker = speaker;
                segmentStart = start;
            }
            segmentEnd = integerValue(token.value(u"end_ms"));
        } else {
            partialText += text;
            if (!partialSpeaker && speaker) {
                partialSpeaker = speaker;
            }
        }
    }

    if (currentSpeaker && !finalText.isEmpty()) {
        events.push_back({ TranscriptionEvent::CommittedTranscriptWithSpeaker {
            finalText, *currentSpeaker, segmentStart, segmentEnd } });
    }
    if (!partialText.isEmpty()) {
        if (partialSpeaker) {
            events.push_back({ TranscriptionEvent::PartialTranscriptWithSpeaker { partialText, *partialSpeaker } });
        } else {
            events.push_back({ TranscriptionEvent::PartialTranscript { partialText } });
        }
    }
    return events;
}

std::optional<qint64> SonioxMessageProtocol::integerValue(const QJsonValue &value)
{
    if (!value.isDouble()) {
        return std::nullopt;
    }
    // Two different fallbacks agree only when the value really converted.
    const qint64 integer = value.toInteger(0);
    if (integer != value.toInteger(1)) {
        return std::nullopt;
    }
    return integer;
}

std::optional<qint64> SonioxMessageProtocol::speakerValue(const QJsonValue &value)
{
    static const QRegularExpression decimal(u"\\A[+-]?[0-9]+\\z"_s);
    if (!value.isString() || !decimal.match(value.toString()).hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 speaker = value.toString().toLongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return speaker;
}

} // namespace kestrelune
