#pragma once

#include "foundation/JSONDecoding.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>

#include <functional>

namespace kestrelune::test {

// A fixture of the test folder's data directory, or a failed test when it cannot be read.
[[nodiscard]] QByteArray readFixture(const QString &fileName);
[[nodiscard]] QJsonValue readJSONFixture(const QString &fileName);

// The body of a table case: "rawBody" as UTF-8 text when given, otherwise "body" as compact JSON
// (scalars included).
[[nodiscard]] QByteArray caseBody(const QJsonObject &testCase);

// The object as one line of JSON, so a failed comparison shows it whole.
[[nodiscard]] QByteArray compact(const QJsonObject &object);

using RecordDecoders = QMap<QString, std::function<void(const QByteArray &)>>;

template <typename Record> void decodeAs(const QByteArray &body)
{
    static_cast<void>(decodeJSON<Record>(body));
}

// One row per case of a failure table (a JSON array of {"name", "record", "body" or "rawBody",
// "error"}), with the columns "record" (QString), "body" (QByteArray) and "expected" (QByteArray).
void addDecodingFailureRows(const QString &fileName);

// What decoding `body` as `record` threw, as compact JSON with only the members that `expected`
// names ("kind" and "path" always; "key", "expectedType", "debugDescription" when named), so a test
// compares it with the expectation directly. {"kind":"none"} when it decoded.
[[nodiscard]] QByteArray decodingOutcome(
    const RecordDecoders &decoders, const QString &record, const QByteArray &body, const QByteArray &expected);

} // namespace kestrelune::test
