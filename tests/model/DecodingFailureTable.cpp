#include "DecodingFailureTable.h"
#include "support/TestData.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;

namespace kestrelune::test {

namespace {

QString kindName(DecodingError::Kind kind)
{
    switch (kind) {
    case DecodingError::Kind::typeMismatch:
        return u"typeMismatch"_s;
    case DecodingError::Kind::valueNotFound:
        return u"valueNotFound"_s;
    case DecodingError::Kind::keyNotFound:
        return u"keyNotFound"_s;
    case DecodingError::Kind::dataCorrupted:
        return u"dataCorrupted"_s;
    case DecodingError::Kind::other:
        return u"other"_s;
    }
    Q_UNREACHABLE();
}

} // namespace

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray readFixture(const QString &fileName)
{
    QFile file(test::testDataPath(fileName));
    if (!file.open(QIODevice::ReadOnly)) {
        QTest::qFail(qPrintable(u"cannot open fixture "_s + file.fileName()), __FILE__, __LINE__);
        return {};
    }
    return file.readAll();
}

QJsonValue readJSONFixture(const QString &fileName)
{
    try {
        return decodeDocument(readFixture(fileName));
    } catch (const DecodingError &) {
        QTest::qFail(qPrintable(u"fixture is not JSON: "_s + fileName), __FILE__, __LINE__);
        return {};
    }
}

QByteArray caseBody(const QJsonObject &testCase)
{
    if (testCase.contains(u"rawBody"))
        return testCase.value(u"rawBody").toString().toUtf8();
    // A document holds only objects and arrays; a one-element array carries any value.
    const QByteArray wrapped = QJsonDocument(QJsonArray { testCase.value(u"body") }).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

void addDecodingFailureRows(const QString &fileName)
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("expected");
    const QJsonArray cases = readJSONFixture(fileName).toArray();
    QVERIFY2(!cases.isEmpty(), qPrintable(fileName));
    for (const QJsonValue &value : cases) {
        const QJsonObject testCase = value.toObject();
        QTest::newRow(qPrintable(testCase.value(u"name").toString()))
            << testCase.value(u"record").toString() << caseBody(testCase)
            << compact(testCase.value(u"error").toObject());
    }
}

QByteArray decodingOutcome(
    const RecordDecoders &decoders, const QString &record, const QByteArray &body, const QByteArray &expected)
{
    const auto decoder = decoders.constFind(record);
    if (decoder == decoders.constEnd())
        return compact({ { u"kind"_s, u"unknown record "_s + record } });
    try {
        (*decoder)(body);
    } catch (const DecodingError &error) {
        const QJsonObject expectation = QJsonDocument::fromJson(expected).object();
        QJsonObject outcome { { u"kind"_s, kindName(error.kind()) },
            { u"path"_s, QJsonArray::fromStringList(error.context().codingPath) } };
        if (expectation.contains(u"key"))
            outcome.insert(u"key"_s, error.key());
        if (expectation.contains(u"expectedType"))
            outcome.insert(u"expectedType"_s, error.expectedType());
        if (expectation.contains(u"debugDescription"))
            outcome.insert(u"debugDescription"_s, error.context().debugDescription);
        return compact(outcome);
    }
    return compact({ { u"kind"_s, u"none"_s } });
}

} // namespace kestrelune::test
