#include "foundation/TokenRedaction.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

constexpr QByteArrayView redactedValue = "\"<redacted>\"";

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Index just past the string literal that opens at `start`, or the end of the text when it is
// never closed.
qsizetype endOfString(const QByteArray &text, qsizetype start)
{
    for (qsizetype i = start + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return text.size();
}

// Index just past the object or array that opens at `start`, strings inside it skipped.
qsizetype endOfComposite(const QByteArray &text, qsizetype start)
{
    int depth = 0;
    qsizetype i = start;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            i = endOfString(text, i);
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) {
                return i + 1;
            }
        }
        ++i;
    }
    return text.size();
}

qsizetype endOfScalar(const QByteArray &text, qsizetype start)
{
    qsizetype i = start;
    while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' && !isJsonSpace(text[i])) {
        ++i;
    }
    return i;
}

// The key's text with its escapes resolved, so "\u0074oken" is recognised too.
QString keyText(const QByteArray &literal)
{
    if (!literal.contains('\\')) {
        return QString::fromUtf8(literal.mid(1, literal.size() - 2));
    }
    const auto parsed = QJsonDocument::fromJson('[' + literal + ']');
    return parsed.isArray() ? parsed.array().first().toString() : QString();
}

} // namespace

bool isTokenKey(const QString &key)
{
    const QString lower = key.toLower();
    return lower == u"token"_s || lower.endsWith(u"_token"_s) || lower.endsWith(u".token"_s)
        || key.endsWith(u"Token"_s);
}

QByteArray redactTokens(const QByteArray &json)
{
    QByteArray result;
    result.reserve(json.size());
    qsizetype i = 0;
    while (i < json.size()) {
        if (json[i] != '"') {
            result.append(json[i]);
            ++i;
            continue;
        }
        const qsizetype stringEnd = endOfString(json, i);
        qsizetype colon = stringEnd;
        while (colon < json.size() && isJsonSpace(json[colon])) {
            ++colon;
        }
        const bool isKey = colon < json.size() && json[colon] == ':';
        if (!isKey || !isTokenKey(keyText(json.mid(i, stringEnd - i)))) {
            result.append(json.mid(i, stringEnd - i));
            i = stringEnd;
            continue;
        }

        qsizetype valueStart = colon + 1;
        while (valueStart < json.size() && isJsonSpace(json[valueStart])) {
            ++valueStart;
        }
        result.append(json.mid(i, valueStart - i));
        i = valueStart;
        if (i >= json.size() || QByteArrayView(json).sliced(i).startsWith("null")) {
            // A missing token is no secret, and seeing it helps diagnosis.
            continue;
        }
        qsizetype valueEnd = 0;
        if (json[i] == '"') {
            valueEnd = endOfString(json, i);
        } else if (json[i] == '{' || json[i] == '[') {
            valueEnd = endOfComposite(json, i);
        } else {
            valueEnd = endOfScalar(json, i);
        }
        if (valueEnd > i) {
            result.append(redactedValue);
            i = valueEnd;
        }
    }
    return result;
}

QString redactEmailAddresses(const QString &text)
{
    // A local part, "@", and a dotted domain: wide enough for real addresses, and a body without
    // "@" is returned untouched.
    static const QRegularExpression address(u"[A-Za-z0-9._%+'-]+@[A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)+"_s);
    if (!text.contains(u'@')) {
        return text;
    }
    QString redacted = text;
    redacted.replace(address, u"<redacted>"_s);
    return redacted;
}

} // namespace kestrelune
