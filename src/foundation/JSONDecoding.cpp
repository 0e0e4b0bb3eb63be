#include "foundation/JSONDecoding.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>

namespace kestrelune {
namespace {

// Both sentences carry the typographic apostrophe of the well-known wording.
QString missingDescription()
{
    return QStringLiteral("The data couldn\u2019t be read because it is missing.");
}

QString wrongFormatDescription()
{
    return QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in the correct format.");
}

QString foundDescription(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Object:
        return QStringLiteral("a dictionary");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QStringLiteral("null");
    }
    Q_UNREACHABLE();
}

QString indexEntry(qsizetype index)
{
    return QStringLiteral("Index ") + QString::number(index);
}

} // namespace

QString DecodingError::Context::codingPathText() const
{
    return u'[' + codingPath.join(QStringLiteral(", ")) + u']';
}

DecodingError::DecodingError(Kind kind, QString subject, Context context, QString description)
    : m_kind(kind)
    , m_subject(std::move(subject))
    , m_context(std::move(context))
    , m_description(std::move(description))
{
}

DecodingError DecodingError::typeMismatch(QString expectedType, Context context)
{
    return DecodingError(Kind::typeMismatch, std::move(expectedType), std::move(context), wrongFormatDescription());
}

DecodingError DecodingError::valueNotFound(QString expectedType, Context context)
{
    return DecodingError(Kind::valueNotFound, std::move(expectedType), std::move(context), missingDescription());
}

DecodingError DecodingError::keyNotFound(QString key, Context context)
{
    return DecodingError(Kind::keyNotFound, std::move(key), std::move(context), missingDescription());
}

DecodingError DecodingError::dataCorrupted(Context context)
{
    return DecodingError(Kind::dataCorrupted, QString(), std::move(context), wrongFormatDescription());
}

DecodingError DecodingError::other(QString description)
{
    return DecodingError(Kind::other, QString(), Context(), std::move(description));
}

QString DecodingError::expectedType() const
{
    return m_kind == Kind::typeMismatch || m_kind == Kind::valueNotFound ? m_subject : QString();
}

QString DecodingError::key() const
{
    return m_kind == Kind::keyNotFound ? m_subject : QString();
}

bool DecodingError::operator==(const DecodingError &other) const
{
    return m_kind == other.m_kind && m_subject == other.m_subject && m_context == other.m_context
        && m_description == other.m_description;
}

JSONDecoder::JSONDecoder(QJsonValue value, QStringList codingPath)
    : m_value(std::move(value))
    , m_codingPath(std::move(codingPath))
{
}

JSONObjectReader JSONDecoder::object() const
{
    return JSONObjectReader(decodeObject(), m_codingPath);
}

DecodingError JSONDecoder::dataCorruptedError(QString debugDescription) const
{
    return DecodingError::dataCorrupted({ m_codingPath, std::move(debugDescription) });
}

DecodingError JSONDecoder::mismatchError(const QString &expectedType) const
{
    if (isNull()) {
        return DecodingError::valueNotFound(expectedType,
            { m_codingPath, QStringLiteral("Expected %1 value but found null instead.").arg(expectedType) });
    }
    return DecodingError::typeMismatch(expectedType,
        { m_codingPath,
            QStringLiteral("Expected to decode %1 but found %2 instead.")
                .arg(expectedType, foundDescription(m_value)) });
}

QString JSONDecoder::decodeString() const
{
    if (!m_value.isString()) {
        throw mismatchError(jsonTypeName<QString>());
    }
    return m_value.toString();
}

bool JSONDecoder::decodeBool() const
{
    if (!m_value.isBool()) {
        throw mismatchError(jsonTypeName<bool>());
    }
    return m_value.toBool();
}

double JSONDecoder::decodeDouble() const
{
    if (!m_value.isDouble()) {
        throw mismatchError(jsonTypeName<double>());
    }
    return m_value.toDouble();
}

qint64 JSONDecoder::decodeInteger(const QString &typeName, qint64 lowest, qint64 highest) const
{
    if (!m_value.isDouble()) {
        throw mismatchError(typeName);
    }
    // toInteger() falls back to its default for anything but a whole qint64; two defaults agree only
    // when the number really is one.
    const qint64 integer = m_value.toInteger(0);
    const bool whole = integer == m_value.toInteger(1);
    if (!whole || integer < lowest || integer > highest) {
        const QString number = whole ? QString::number(integer)
                                     : QString::number(m_value.toDouble(), 'g', QLocale::FloatingPointShortest);
        throw dataCorruptedError(QStringLiteral("Parsed JSON number <%1> does not fit in %2.").arg(number, typeName));
    }
    return integer;
}

QJsonObject JSONDecoder::decodeObject() const
{
    if (!m_value.isObject()) {
        throw mismatchError(jsonTypeName<QJsonObject>());
    }
    return m_value.toObject();
}

QJsonArray JSONDecoder::decodeArray() const
{
    if (!m_value.isArray()) {
        throw mismatchError(jsonTypeName<QJsonArray>());
    }
    return m_value.toArray();
}

JSONDecoder JSONDecoder::element(const QJsonArray &elements, qsizetype index) const
{
    return JSONDecoder(elements.at(index), m_codingPath + QStringList { indexEntry(index) });
}

JSONObjectReader::JSONObjectReader(QJsonObject object, QStringList codingPath)
    : m_object(std::move(object))
    , m_codingPath(std::move(codingPath))
{
}

JSONDecoder JSONObjectReader::decoder(QStringView key) const
{
    const QJsonValue member = m_object.value(key);
    if (member.isUndefined()) {
        throw DecodingError::keyNotFound(
            key.toString(), { m_codingPath, QStringLiteral("No value associated with key \"%1\".").arg(key) });
    }
    return JSONDecoder(member, pathWith(key));
}

DecodingError JSONObjectReader::dataCorruptedError(QStringView key, QString debugDescription) const
{
    return DecodingError::dataCorrupted({ pathWith(key), std::move(debugDescription) });
}

QStringList JSONObjectReader::pathWith(QStringView key) const
{
    return m_codingPath + QStringList { key.toString() };
}

std::optional<QString> stringMember(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

QJsonValue decodeDocument(const QByteArray &bytes)
{
    // QJsonDocument takes only an object or an array at the top; inside one array any JSON text is a
    // single element, and nothing but a single valid JSON text can make a one-element array.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson('[' + bytes + ']', &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1) {
        throw DecodingError::dataCorrupted({ {}, QStringLiteral("The given data was not valid JSON.") });
    }
    return document.array().at(0);
}

} // namespace kestrelune
