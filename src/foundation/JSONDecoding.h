#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <concepts>
#include <limits>
#include <map>
#include <optional>
#include <type_traits>
#include <vector>

// Strict decoding of wire records: nothing is converted (a number never reads as text, 0 never as
// false), and every failure names where it happened. A record decodes itself from an object with a
// static member
//     static Record decode(const JSONObjectReader &reader)
//     { return Record { reader.required<qint64>(u"id"), reader.optional<QString>(u"name") }; }
// (or `static T decode(const JSONDecoder &)` for a value that is not an object, or a free function
// `T decodeJSONValue(const JSONDecoder &, std::type_identity<T>)` found by argument-dependent lookup).
// Then decodeJSON<Record>(bytes), decodeJSON<std::vector<Record>>(bytes) and nested fields of type
// Record, std::vector<Record>, QList<Record>, QMap<QString, Record> or std::optional<Record> all work.

namespace kestrelune {

// The four kinds of decoding failure of a strict decoder, plus "other" for a record's own checks.
class DecodingError : public Error {
public:
    enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted, other };

    struct Context {
        // Object keys as they are, array positions as "Index N"; for keyNotFound the path of the object
        // that lacks the key, otherwise the path of the offending value.
        QStringList codingPath;
        QString debugDescription;

        // The entries joined by ", " in square brackets: "[items, Index 0, name]"; "[]" for the root.
        [[nodiscard]] QString codingPathText() const;
        bool operator==(const Context &) const = default;
    };

    [[nodiscard]] static DecodingError typeMismatch(QString expectedType, Context context);
    [[nodiscard]] static DecodingError valueNotFound(QString expectedType, Context context);
    [[nodiscard]] static DecodingError keyNotFound(QString key, Context context);
    [[nodiscard]] static DecodingError dataCorrupted(Context context);
    [[nodiscard]] static DecodingError other(QString description);

    [[nodiscard]] Kind kind() const { return m_kind; }
    // typeMismatch, valueNotFound: the unqualified name of the expected type ("String", "Int", ...).
    [[nodiscard]] QString expectedType() const;
    // keyNotFound: the missing key.
    [[nodiscard]] QString key() const;
    [[nodiscard]] const Context &context() const { return m_context; }
    // The failure's own description: a short sentence per kind, without path or detail.
    [[nodiscard]] QString description() const { return m_description; }
    [[nodiscard]] QString errorDescription() const override { return m_description; }

    bool operator==(const DecodingError &other) const;

private:
    DecodingError(Kind kind, QString subject, Context context, QString description);

    Kind m_kind;
    QString m_subject;
    Context m_context;
    QString m_description;
};

class JSONObjectReader;

namespace detail {

template <typename T> struct IsOptional : std::false_type {
};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type {
};

template <typename T> struct IsList : std::false_type {
};
template <typename T, typename Allocator> struct IsList<std::vector<T, Allocator>> : std::true_type {
};
template <typename T> struct IsList<QList<T>> : std::true_type {
};

template <typename T> struct IsTextMap : std::false_type {
};
template <typename T> struct IsTextMap<QMap<QString, T>> : std::true_type {
};
template <typename T> struct IsTextMap<std::map<QString, T>> : std::true_type {
};

template <typename> inline constexpr bool unsupported = false;

} // namespace detail

class JSONDecoder;

template <typename T>
concept JSONObjectDecodable = requires(const JSONObjectReader &reader)
{
    {
        T::decode(reader)
        } -> std::convertible_to<T>;
};
template <typename T>
concept JSONValueDecodable = requires(const JSONDecoder &decoder)
{
    {
        T::decode(decoder)
        } -> std::convertible_to<T>;
};
template <typename T>
concept JSONFreeDecodable = requires(const JSONDecoder &decoder)
{
    {
        decodeJSONValue(decoder, std::type_identity<T> {})
        } -> std::convertible_to<T>;
};

// The names that failures give for the expected type. Integers are named by width and sign: qint64
// "Int", int "Int32", quint64 "UInt", and so on; objects "Dictionary<String, Any>", lists "Array<Any>".
template <typename T> [[nodiscard]] QString jsonTypeName()
{
    if constexpr (detail::IsOptional<T>::value) {
        return jsonTypeName<typename T::value_type>();
    } else if constexpr (std::is_same_v<T, QString>) {
        return QStringLiteral("String");
    } else if constexpr (std::is_same_v<T, bool>) {
        return QStringLiteral("Bool");
    } else if constexpr (std::is_floating_point_v<T>) {
        return QStringLiteral("Double");
    } else if constexpr (std::is_integral_v<T>) {
        const QString base = std::is_signed_v<T> ? QStringLiteral("Int") : QStringLiteral("UInt");
        return sizeof(T) == 8 ? base : base + QString::number(sizeof(T) * 8);
    } else if constexpr (detail::IsList<T>::value || std::is_same_v<T, QJsonArray>) {
        return QStringLiteral("Array<Any>");
    } else {
        return QStringLiteral("Dictionary<String, Any>");
    }
}

// Reads one JSON value at a known coding path.
class JSONDecoder {
public:
    explicit JSONDecoder(QJsonValue value, QStringList codingPath = {});

    [[nodiscard]] const QJsonValue &value() const { return m_value; }
    [[nodiscard]] const QStringList &codingPath() const { return m_codingPath; }
    [[nodiscard]] bool isNull() const { return m_value.isNull() || m_value.isUndefined(); }

    // Defined below JSONObjectReader, which records decode through.
    template <typename T> [[nodiscard]] T decode() const;

    // The value as an object; typeMismatch or valueNotFound otherwise.
    [[nodiscard]] JSONObjectReader object() const;

    // For a record's own checks: a failure at this value's path.
    [[nodiscard]] DecodingError dataCorruptedError(QString debugDescription) const;
    // typeMismatch, or valueNotFound for null, naming what was found.
    [[nodiscard]] DecodingError mismatchError(const QString &expectedType) const;

private:
    [[nodiscard]] QString decodeString() const;
    [[nodiscard]] bool decodeBool() const;
    [[nodiscard]] double decodeDouble() const;
    [[nodiscard]] qint64 decodeInteger(const QString &typeName, qint64 lowest, qint64 highest) const;
    [[nodiscard]] QJsonObject decodeObject() const;
    [[nodiscard]] QJsonArray decodeArray() const;
    [[nodiscard]] JSONDecoder element(const QJsonArray &elements, qsizetype index) const;

    QJsonValue m_value;
    QStringList m_codingPath;
};

// Reads the members of one JSON object.
class JSONObjectReader {
public:
    JSONObjectReader(QJsonObject object, QStringList codingPath);

    [[nodiscard]] const QJsonObject &object() const { return m_object; }
    [[nodiscard]] const QStringList &codingPath() const { return m_codingPath; }
    // True also when the member is null.
    [[nodiscard]] bool contains(QStringView key) const { return m_object.contains(key); }

    // keyNotFound when absent. A null member gives nullopt for an optional T and valueNotFound for
    // any other T.
    template <typename T> [[nodiscard]] T required(QStringView key) const { return decoder(key).template decode<T>(); }

    // nullopt when absent or null; a present member of the wrong type is still a typeMismatch.
    template <typename T> [[nodiscard]] std::optional<T> optional(QStringView key) const
    {
        const QJsonValue member = m_object.value(key);
        if (member.isUndefined() || member.isNull()) {
            return std::nullopt;
        }
        return JSONDecoder(member, pathWith(key)).template decode<T>();
    }

    // The member's decoder; keyNotFound when absent.
    [[nodiscard]] JSONDecoder decoder(QStringView key) const;

    [[nodiscard]] DecodingError dataCorruptedError(QStringView key, QString debugDescription) const;

private:
    [[nodiscard]] QStringList pathWith(QStringView key) const;

    QJsonObject m_object;
    QStringList m_codingPath;
};

// Any JSON text, scalars at the top level included; dataCorrupted "The given data was not valid JSON."
// with an empty path for empty or malformed bytes.
[[nodiscard]] QJsonValue decodeDocument(const QByteArray &bytes);

// The string under `key` of a message read by hand, or none when it is absent or of another type.
[[nodiscard]] std::optional<QString> stringMember(const QJsonObject &object, QStringView key);

template <typename T> [[nodiscard]] T decodeJSON(const QByteArray &bytes)
{
    return JSONDecoder(decodeDocument(bytes)).decode<T>();
}

// The encoding side. A record encodes itself with a member `QJsonObject toJSON() const` (or a free
// `QJsonValue encodeJSONValue(const T &)` found by argument-dependent lookup).
template <typename T> [[nodiscard]] QJsonValue toJSONValue(const T &value)
{
    if constexpr (detail::IsOptional<T>::value) {
        return value ? toJSONValue(*value) : QJsonValue(QJsonValue::Null);
    } else if constexpr (
        std::is_same_v<T,
            QString> || std::is_same_v<T, bool> || std::is_same_v<T, QJsonValue> || std::is_same_v<T, QJsonObject> || std::is_same_v<T, QJsonArray>) {
        return QJsonValue(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        return QJsonValue(static_cast<double>(value));
    } else if constexpr (std::is_integral_v<T>) {
        return QJsonValue(static_cast<qint64>(value));
    } else if constexpr (detail::IsList<T>::value) {
        QJsonArray elements;
        for (const auto &element : value) {
            elements.append(toJSONValue(element));
        }
        return elements;
    } else if constexpr (detail::IsTextMap<T>::value) {
        QJsonObject members;
        for (auto member = value.cbegin(); member != value.cend(); ++member) {
            if constexpr (requires { member.key(); }) {
                members.insert(member.key(), toJSONValue(member.value()));
            } else {
                members.insert(member->first, toJSONValue(member->second));
            }
        }
        return members;
    } else if constexpr (requires { value.toJSON(); }) {
        return QJsonValue(value.toJSON());
    } else if constexpr (requires { encodeJSONValue(value); }) {
        return encodeJSONValue(value);
    } else {
        static_assert(detail::unsupported<T>, "No JSON encoding for this type");
    }
}

template <typename T> T JSONDecoder::decode() const
{
    if constexpr (detail::IsOptional<T>::value) {
        if (isNull()) {
            return std::nullopt;
        }
        return decode<typename T::value_type>();
    } else if constexpr (std::is_same_v<T, QJsonValue>) {
        return m_value;
    } else if constexpr (std::is_same_v<T, QString>) {
        return decodeString();
    } else if constexpr (std::is_same_v<T, bool>) {
        return decodeBool();
    } else if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(decodeDouble());
    } else if constexpr (std::is_integral_v<T>) {
        constexpr auto lowest = static_cast<qint64>(std::numeric_limits<T>::min());
        constexpr auto highest
            = std::numeric_limits<T>::max() > static_cast<quint64>(std::numeric_limits<qint64>::max())
            ? std::numeric_limits<qint64>::max()
            : static_cast<qint64>(std::numeric_limits<T>::max());
        return static_cast<T>(decodeInteger(jsonTypeName<T>(), lowest, highest));
    } else if constexpr (std::is_same_v<T, QJsonObject>) {
        return decodeObject();
    } else if constexpr (std::is_same_v<T, QJsonArray>) {
        return decodeArray();
    } else if constexpr (detail::IsList<T>::value) {
        const QJsonArray elements = decodeArray();
        T result;
        result.reserve(elements.size());
        for (qsizetype index = 0; index < elements.size(); ++index) {
            result.push_back(element(elements, index).template decode<typename T::value_type>());
        }
        return result;
    } else if constexpr (detail::IsTextMap<T>::value) {
        const QJsonObject members = decodeObject();
        T result;
        for (auto member = members.begin(); member != members.end(); ++member) {
            auto decoded = JSONDecoder(member.value(), m_codingPath + QStringList { member.key() })
                               .template decode<typename T::mapped_type>();
            if constexpr (requires { result.insert_or_assign(member.key(), std::move(decoded)); }) {
                result.insert_or_assign(member.key(), std::move(decoded));
            } else {
                result.insert(member.key(), std::move(decoded));
            }
        }
        return result;
    } else if constexpr (JSONObjectDecodable<T>) {
        return T::decode(object());
    } else if constexpr (JSONValueDecodable<T>) {
        return T::decode(*this);
    } else if constexpr (JSONFreeDecodable<T>) {
        return decodeJSONValue(*this, std::type_identity<T> {});
    } else {
        static_assert(detail::unsupported<T>, "No JSON decoding for this type");
    }
}

// Builds an object member by member; optional members that hold nothing are left out.
class JSONObjectBuilder {
public:
    template <typename T> JSONObjectBuilder &add(const QString &key, const T &value)
    {
        if constexpr (detail::IsOptional<T>::value) {
            if (value) {
                m_object.insert(key, toJSONValue(*value));
            }
        } else {
            m_object.insert(key, toJSONValue(value));
        }
        return *this;
    }

    [[nodiscard]] QJsonObject object() const { return m_object; }

private:
    QJsonObject m_object;
};

} // namespace kestrelune
