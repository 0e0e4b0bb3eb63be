#pragma once

#include "foundation/JSONDecoding.h"
#include "support/TestData.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTest>

#include <optional>

// Fixtures and small helpers shared by the note record tests.
namespace kestrelune::test {

inline QJsonObject loadFixture(const QString &name)
{
    QFile file(test::testDataPath(name));
    if (!file.open(QIODevice::ReadOnly)) {
        qFatal("missing fixture %s", qPrintable(name));
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The JSON text of one value, e.g. "true", "\"1\"", "4.5"; an empty text stands for a missing key.
inline std::optional<QJsonValue> parseValue(const QString &jsonText)
{
    if (jsonText.isEmpty()) {
        return std::nullopt;
    }
    return decodeDocument(jsonText.toUtf8());
}

inline QJsonObject withMember(QJsonObject object, const QString &key, const QString &jsonText)
{
    if (const auto value = parseValue(jsonText)) {
        object.insert(key, *value);
    } else {
        object.remove(key);
    }
    return object;
}

inline QByteArray toBytes(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Decodes through the same entry point the REST client uses.
template <typename T> T decodeObject(const QJsonObject &object)
{
    return decodeJSON<T>(toBytes(object));
}

template <typename T> std::optional<DecodingError> decodingFailure(const QByteArray &bytes)
{
    try {
        static_cast<void>(decodeJSON<T>(bytes));
    } catch (const DecodingError &error) {
        return error;
    }
    return std::nullopt;
}

template <typename T> std::optional<DecodingError> decodingFailure(const QJsonObject &object)
{
    return decodingFailure<T>(toBytes(object));
}

// Where a failure happened; a missing key counts as the key's own path.
inline QStringList failurePath(const DecodingError &error)
{
    QStringList path = error.context().codingPath;
    if (error.kind() == DecodingError::Kind::keyNotFound) {
        path.append(error.key());
    }
    return path;
}

// Encoding, then decoding the encoding's JSON text, as the local database does.
template <typename T> T storedAndReadBack(const T &record)
{
    return decodeJSON<T>(QJsonDocument(record.toJSON()).toJson(QJsonDocument::Compact));
}

} // namespace kestrelune::test

Q_DECLARE_METATYPE(kestrelune::DecodingError::Kind)

// Checks the kind and the place of a decoding failure (see failurePath).
#define KESTRELUNE_COMPARE_FAILURE(failure, expectedKind, expectedPath)                                                \
    do {                                                                                                               \
        QVERIFY2((failure).has_value(), "decoding succeeded");                                                         \
        QCOMPARE((failure)->kind(), expectedKind);                                                                     \
        QCOMPARE(::kestrelune::test::failurePath(*(failure)), expectedPath);                                           \
    } while (false)
