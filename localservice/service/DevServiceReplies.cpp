/*
 * Turns requests into plain values and builds JSON answers, keeping no state between calls.
 * Unreadable JSON quietly becomes an empty object, while a missing field or form boundary throws a
 * DevServiceError with status 422, so a route can read its fields one after another without
 * checking each result.
 */
#include "DevServiceReplies.h"

#include "DevServiceError.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace kestrelune::devservice {

HttpResponse message(const QString &text, int status)
{
    return HttpResponse::json(QJsonObject { { u"message"_s, text } }, status);
}

QString now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QString randomHex(int bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    // The generator fills whole 32-bit words, so 16 bytes take four words and come out as 32 hex
    // characters.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(data.data()), bytes / 4);
    return QString::fromLatin1(data.toHex());
}

QJsonObject jsonBody(const RecordedRequest &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// A missing key, a value that is not a string and a string of blanks all end up empty here and are
// refused alike.
QString requiredText(const QJsonObject &body, const QString &key)
{
    const QString value = body.value(key).toString().trimmed();
    if (value.isEmpty()) {
        throw DevServiceError(422, u"The "_s + key + u" field is required."_s);
    }
    return value;
}

// The parts of a multipart/form-data body by name, as bytes (a file part is binary).
QHash<QString, QByteArray> formParts(const RecordedRequest &request)
{
    static const QRegularExpression boundaryPattern(u"boundary=\"?([^\";]+)\"?"_s);
    static const QRegularExpression namePattern(u"name=\"([^\"]*)\""_s);
    const auto match = boundaryPattern.match(QString::fromLatin1(request.headers.value("Content-Type")));
    if (!match.hasMatch()) {
        throw DevServiceError(422, u"A form body is required."_s);
    }
    const QByteArray delimiter = "--" + match.captured(1).toLatin1();
    QHash<QString, QByteArray> fields;
    qsizetype position = request.body.indexOf(delimiter);
    while (position >= 0) {
        const qsizetype start = position + delimiter.size();
        // Each part lies between two delimiters, so the closing one, which has no successor, ends
        // the loop.
        const qsizetype next = request.body.indexOf(delimiter, start);
        if (next < 0) {
            break;
        }
        const QByteArray part = request.body.mid(start, next - start);
        const qsizetype headerEnd = part.indexOf("\r\n\r\n");
        if (headerEnd >= 0) {
            const QString headers = QString::fromUtf8(part.left(headerEnd));
            const auto name = namePattern.match(headers);
            if (name.hasMatch()) {
                QByteArray value = part.mid(headerEnd + 4);
                // The line break before a delimiter is not part of the value. Only one is cut, so
                // a file that ends in its own line break keeps it.
                if (value.endsWith("\r\n")) {
                    value.chop(2);
                }
                fields.insert(name.captured(1), value);
            }
        }
        position = next;
    }
    return fields;
}

} // namespace kestrelune::devservice
