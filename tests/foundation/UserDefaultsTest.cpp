#include "foundation/UserDefaults.h"
#include "foundation/AppPaths.h"
#include "support/FileModes.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace {

DefaultsValue sampleValue(const QString &kind)
{
    if (kind == u"string") {
        return u"42"_s;
    }
    if (kind == u"empty string") {
        return QString();
    }
    if (kind == u"integer") {
        return 42;
    }
    if (kind == u"whole double") {
        return 42.0;
    }
    if (kind == u"fractional double") {
        return 2.5;
    }
    if (kind == u"huge double") {
        return 1e300;
    }
    if (kind == u"bool") {
        return true;
    }
    if (kind == u"data") {
        return QByteArray("42");
    }
    if (kind == u"empty data") {
        return QByteArray();
    }
    if (kind == u"array") {
        return DefaultsValue::Array { u"42"_s };
    }
    return DefaultsValue::Dictionary { { u"42"_s, 42 } };
}

QStringList successfulReads(const UserDefaults &defaults, const QString &key)
{
    QStringList reads;
    if (defaults.string(key)) {
        reads.append(u"string"_s);
    }
    if (defaults.integer(key)) {
        reads.append(u"integer"_s);
    }
    if (defaults.doubleValue(key)) {
        reads.append(u"double"_s);
    }
    if (defaults.boolean(key)) {
        reads.append(u"bool"_s);
    }
    if (defaults.data(key)) {
        reads.append(u"data"_s);
    }
    if (defaults.array(key)) {
        reads.append(u"array"_s);
    }
    if (defaults.dictionary(key)) {
        reads.append(u"dictionary"_s);
    }
    return reads;
}

// Writes the value through its typed key and checks that it is the entry stored under the key's name.
template <typename T> void checkTypedRoundTrip(UserDefaults &defaults, DefaultsKey<T> key, const T &value)
{
    defaults.set(key, value);
    QVERIFY(defaults.contains(key));
    QCOMPARE(defaults.get(key), std::optional<T>(value));
    QCOMPARE(defaults.value(key.name.toString()), std::optional<DefaultsValue>(DefaultsValue(value)));
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class UserDefaultsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_folder;

    [[nodiscard]] QString configFolder() const { return m_folder->filePath(u"config/Kestrelune"_s); }
    [[nodiscard]] QString filePath() const { return configFolder() + u"/defaults.json"_s; }
    [[nodiscard]] QStringList keptAside() const
    {
        return QDir(configFolder()).entryList({ u"defaults.json.corrupt-*"_s }, QDir::Files);
    }

private Q_SLOTS:
    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
    }

    void cleanup() { m_folder.reset(); }

    void kindsAreKeptApart_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("readableAs");
        QTest::newRow("text") << u"string"_s << QStringList { u"string"_s };
        QTest::newRow("empty text") << u"empty string"_s << QStringList { u"string"_s };
        QTest::newRow("integer") << u"integer"_s << QStringList { u"integer"_s, u"double"_s };
        QTest::newRow("whole double") << u"whole double"_s << QStringList { u"integer"_s, u"double"_s };
        QTest::newRow("fractional double") << u"fractional double"_s << QStringList { u"double"_s };
        QTest::newRow("double beyond integers") << u"huge double"_s << QStringList { u"double"_s };
        QTest::newRow("bool") << u"bool"_s << QStringList { u"bool"_s };
        QTest::newRow("data") << u"data"_s << QStringList { u"data"_s };
        QTest::newRow("empty data") << u"empty data"_s << QStringList { u"data"_s };
        QTest::newRow("array") << u"array"_s << QStringList { u"array"_s };
        QTest::newRow("dictionary") << u"dictionary"_s << QStringList { u"dictionary"_s };
    }

    void kindsAreKeptApart()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, readableAs);
        const DefaultsValue value = sampleValue(kind);
        {
            UserDefaults defaults(filePath());
            defaults.set(u"key"_s, value);
            QCOMPARE(successfulReads(defaults, u"key"_s), readableAs);
            QVERIFY(defaults.synchronize());
        }
        const UserDefaults reloaded(filePath());
        QCOMPARE(successfulReads(reloaded, u"key"_s), readableAs);
        QCOMPARE(reloaded.value(u"key"_s), std::optional<DefaultsValue>(value));
        QCOMPARE(reloaded.value(u"key"_s)->kind(), value.kind());
    }

    void missingKeyReadsAsNothing()
    {
        const UserDefaults defaults(filePath());
        QVERIFY(!defaults.contains(u"absent"_s));
        QVERIFY(successfulReads(defaults, u"absent"_s).isEmpty());
        QCOMPARE(defaults.value(u"absent"_s), std::nullopt);
    }

    void typedKeysReadAndWriteTheirKind()
    {
        UserDefaults defaults(filePath());
        checkTypedRoundTrip(defaults, DefaultsKey<QString> { u"text" }, u"42"_s);
        checkTypedRoundTrip(defaults, DefaultsKey<qint64> { u"integer" }, qint64(42));
        checkTypedRoundTrip(defaults, DefaultsKey<double> { u"real" }, 2.5);
        checkTypedRoundTrip(defaults, DefaultsKey<bool> { u"flag" }, true);
        checkTypedRoundTrip(defaults, DefaultsKey<QByteArray> { u"data" }, QByteArray("42"));
        checkTypedRoundTrip(defaults, DefaultsKey<DefaultsValue::Array> { u"array" }, DefaultsValue::Array { u"42"_s });
        checkTypedRoundTrip(defaults, DefaultsKey<DefaultsValue::Dictionary> { u"dictionary" },
            DefaultsValue::Dictionary { { u"42"_s, 42 } });
    }

    void typedKeyReadsNothingOfAnotherKind()
    {
        constexpr DefaultsKey<bool> flag { u"flag" };
        UserDefaults defaults(filePath());
        QCOMPARE(defaults.get(flag), std::nullopt);
        defaults.set(u"flag"_s, 1);
        QCOMPARE(defaults.get(flag), std::nullopt);
        QVERIFY(defaults.contains(flag));
        defaults.remove(flag);
        QVERIFY(!defaults.contains(u"flag"_s));
    }

    void valuesSurviveTheFileExactly()
    {
        const QByteArray binary("\x00\xff\x01 binary\n", 11);
        const qint64 beyondDoublePrecision = (qint64(1) << 53) + 1;
        const DefaultsValue nested = DefaultsValue::Dictionary {
            { u"list"_s, DefaultsValue::Array { 1, u"zwei"_s, false, binary, DefaultsValue::Array {} } },
            { u"inner"_s, DefaultsValue::Dictionary { { u"pi"_s, 3.141592653589793 } } },
        };
        {
            UserDefaults defaults(AppPaths(m_folder->filePath(u"data"_s), configFolder()));
            QCOMPARE(defaults.filePath(), filePath());
            defaults.set(u"text"_s, u"Grüße \u2019quoted\u2019 \"x\""_s);
            defaults.set(u"binary"_s, binary);
            defaults.set(u"big"_s, beyondDoublePrecision);
            defaults.set(u"smallest"_s, std::numeric_limits<qint64>::min());
            defaults.set(u"tenth"_s, 0.1);
            defaults.set(u"nan"_s, std::numeric_limits<double>::quiet_NaN());
            defaults.set(u"infinite"_s, -std::numeric_limits<double>::infinity());
            defaults.set(u"nested"_s, nested);
            defaults.set(u"removed"_s, true);
            defaults.remove(u"removed"_s);
        }
        const UserDefaults reloaded(filePath());
        QCOMPARE(reloaded.keys(),
            (QStringList {
                u"big"_s, u"binary"_s, u"infinite"_s, u"nan"_s, u"nested"_s, u"smallest"_s, u"tenth"_s, u"text"_s }));
        QCOMPARE(reloaded.string(u"text"_s), u"Grüße \u2019quoted\u2019 \"x\""_s);
        QCOMPARE(reloaded.data(u"binary"_s), binary);
        QCOMPARE(reloaded.integer(u"big"_s), beyondDoublePrecision);
        QCOMPARE(reloaded.integer(u"smallest"_s), std::numeric_limits<qint64>::min());
        QCOMPARE(reloaded.doubleValue(u"tenth"_s), 0.1);
        QVERIFY(std::isnan(*reloaded.doubleValue(u"nan"_s)));
        QCOMPARE(reloaded.doubleValue(u"infinite"_s), -std::numeric_limits<double>::infinity());
        QCOMPARE(reloaded.value(u"nested"_s), std::optional<DefaultsValue>(nested));

        // Written through a temporary file that is renamed over, and kept to its owner.
        QCOMPARE(QDir(configFolder()).entryList(QDir::Files | QDir::Hidden), QStringList { u"defaults.json"_s });
        QCOMPARE(QFile::permissions(filePath()) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    }

    // The file holds the cached account record: whatever the umask, its folder is 0700 and the file 0600,
    // a folder an earlier version left readable by others included.
    void folderAndFileAreTheOwnersOnly_data()
    {
        QTest::addColumn<bool>("readableFolderLeftOver");
        QTest::newRow("new folder") << false;
        QTest::newRow("readable folder left over") << true;
    }

    void folderAndFileAreTheOwnersOnly()
    {
        QFETCH(bool, readableFolderLeftOver);
        const test::ScopedUmask umask(022);
        if (readableFolderLeftOver) {
            QVERIFY(QDir().mkpath(configFolder()));
            QCOMPARE(test::permissionBits(configFolder()), std::optional<int>(0755));
        }
        UserDefaults defaults(filePath());
        defaults.set(u"key"_s, u"value"_s);
        QVERIFY(defaults.synchronize());

        QCOMPARE(test::permissionBits(configFolder()), std::optional<int>(0700));
        QCOMPARE(test::permissionBits(filePath()), std::optional<int>(0600));
    }

    void changesAreWrittenWithoutAnExplicitFlush()
    {
        auto defaults = std::make_unique<UserDefaults>(filePath());
        defaults->set(u"first"_s, 1);
        defaults->set(u"second"_s, 2);
        QTRY_VERIFY(QFile::exists(filePath()));
        QCOMPARE(UserDefaults(filePath()).integer(u"second"_s), 2);

        // Destroyed before its event loop could write: the destructor must.
        defaults->set(u"third"_s, 3);
        defaults.reset();
        QCOMPARE(UserDefaults(filePath()).integer(u"third"_s), 3);
    }

    void changeIsSignalledOnlyForRealChanges()
    {
        UserDefaults defaults(filePath());
        QSignalSpy spy(&defaults, &UserDefaults::changed);
        defaults.set(u"key"_s, 1);
        defaults.set(u"key"_s, 1);
        defaults.set(u"key"_s, 1.0);
        defaults.set(u"key"_s, u"1"_s);
        defaults.remove(u"key"_s);
        defaults.remove(u"key"_s);
        defaults.remove(u"never"_s);
        QCOMPARE(spy.count(), 4);
        for (const auto &arguments : spy) {
            QCOMPARE(arguments.at(0).toString(), u"key"_s);
        }
    }

    void corruptFileIsKeptAsideNotOverwritten_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("truncated JSON") << QByteArray("{\"a\": {\"type\": \"bool\", \"va");
        QTest::newRow("array at the top") << QByteArray(R"([{"type": "bool", "value": true}])");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("binary garbage") << QByteArray("\x89PNG\r\n\x1a\n", 8);
    }

    void corruptFileIsKeptAsideNotOverwritten()
    {
        QFETCH(QByteArray, content);
        writeFile(filePath(), content);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"is corrupt"_s));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Kept the unreadable user defaults"_s));
        {
            UserDefaults defaults(filePath());
            QVERIFY(defaults.keys().isEmpty());
            QVERIFY(!QFile::exists(filePath()));
            defaults.set(u"fresh"_s, true);
            QVERIFY(defaults.synchronize());
        }
        const QStringList aside = keptAside();
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readFile(configFolder() + u'/' + aside.first()), content);
        QCOMPARE(UserDefaults(filePath()).boolean(u"fresh"_s), true);
    }

    void unreadableEntriesAreSkippedAfterACopyIsKept()
    {
        const QByteArray content = R"({
            "good": {"type": "string", "value": "kept"},
            "wrongPayload": {"type": "integer", "value": "12"},
            "fraction": {"type": "integer", "value": 1.5},
            "unknownType": {"type": "date", "value": "2025-01-01"},
            "badBase64": {"type": "data", "value": "not base64!"},
            "badElement": {"type": "array", "value": [{"type": "bool", "value": 1}]},
            "bare": 5
        })";
        writeFile(filePath(), content);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Skipping the unreadable"_s));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Skipping the unreadable"_s));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Skipping the unreadable"_s));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Skipping the unreadable"_s));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Skipping the unreadable"_s));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Skipping the unreadable"_s));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Kept the unreadable user defaults"_s));
        const UserDefaults defaults(filePath());
        QCOMPARE(defaults.keys(), QStringList { u"good"_s });
        QCOMPARE(defaults.string(u"good"_s), u"kept"_s);
        const QStringList aside = keptAside();
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readFile(configFolder() + u'/' + aside.first()), content);
    }

    void failedWriteStaysPendingUntilItSucceeds()
    {
        // A plain file where the folder should be makes every write fail.
        const QString blocker = m_folder->filePath(u"config"_s);
        writeFile(blocker, "in the way");
        UserDefaults defaults(filePath());
        defaults.set(u"key"_s, u"value"_s);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Could not write the user defaults"_s));
        QVERIFY(!defaults.synchronize());

        QVERIFY(QFile::remove(blocker));
        QVERIFY(defaults.synchronize());
        QCOMPARE(UserDefaults(filePath()).string(u"key"_s), u"value"_s);
    }

    void concurrentWritersLoseNothing()
    {
        constexpr int threadCount = 4;
        constexpr int keysPerThread = 100;
        UserDefaults defaults(filePath());
        std::vector<std::unique_ptr<QThread>> writers;
        std::atomic<int> mismatches = 0;
        for (int thread = 0; thread < threadCount; ++thread) {
            writers.emplace_back(QThread::create([&defaults, &mismatches, thread] {
                for (int index = 0; index < keysPerThread; ++index) {
                    const QString key = u"t%1-%2"_s.arg(thread).arg(index);
                    defaults.set(key, thread * 1000 + index);
                    if (defaults.integer(key) != thread * 1000 + index) {
                        ++mismatches;
                    }
                    if (index % 10 == 9) {
                        defaults.synchronize();
                    }
                }
            }));
            writers.back()->start();
        }
        for (const auto &writer : writers) {
            QVERIFY(writer->wait(30000));
        }
        QCOMPARE(mismatches.load(), 0);
        QVERIFY(defaults.synchronize());

        const UserDefaults reloaded(filePath());
        QCOMPARE(reloaded.keys().size(), threadCount * keysPerThread);
        for (int thread = 0; thread < threadCount; ++thread) {
            for (int index = 0; index < keysPerThread; ++index) {
                QCOMPARE(reloaded.integer(u"t%1-%2"_s.arg(thread).arg(index)), qint64(thread * 1000 + index));
            }
        }
    }
};

KESTRELUNE_TEST_CLASS(UserDefaultsTest)

#include "UserDefaultsTest.moc"
