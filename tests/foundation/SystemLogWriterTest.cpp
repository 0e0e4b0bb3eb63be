#include "foundation/SystemLogWriter.h"
#include "support/TestMain.h"

#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

class SystemLogWriterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sanitisesMetadataKeysToJournalFieldNames_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("camel case") << u"recordingId"_s << QByteArray("RECORDINGID");
        QTest::newRow("snake case") << u"app_version"_s << QByteArray("APP_VERSION");
        QTest::newRow("punctuation") << u"user-id.v2"_s << QByteArray("USER_ID_V2");
        QTest::newRow("leading underscore would be trusted") << u"_pid"_s << QByteArray("PID");
        QTest::newRow("leading digits") << u"2fa_state"_s << QByteArray("FA_STATE");
        QTest::newRow("not ASCII") << u"größe"_s << QByteArray("GR__E");
        QTest::newRow("nothing usable") << u"_1-"_s << QByteArray();
        QTest::newRow("own field") << u"message"_s << QByteArray("META_MESSAGE");
        QTest::newRow("category field") << u"category"_s << QByteArray("META_CATEGORY");
        QTest::newRow("journal prefix") << u"object_pid"_s << QByteArray("META_OBJECT_PID");
        QTest::newRow("too long") << QString(80, u'k') << QByteArray(64, 'K');
    }

    void sanitisesMetadataKeysToJournalFieldNames()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, name);
        QCOMPARE(JournaldLogWriter::fieldName(key), name);
    }

    void sendsTheLineWithOneFieldPerMetadataKey()
    {
        const SystemLogRecord record { u"com.kestrelune.macos"_s, AppLogCategory::recording, AppLogLevel::error,
            u"2025-01-31 14:05:09.123 [ERROR] [Recording] Upload failed | recordingId=4711, status=500\n"_s,
            { { u"recordingId"_s, u"4711"_s }, { u"status"_s, u"500"_s }, { u"--"_s, u"dropped"_s } } };

        QCOMPARE(JournaldLogWriter::journalFields(record),
            (QList<QByteArray> {
                "MESSAGE=2025-01-31 14:05:09.123 [ERROR] [Recording] Upload failed | recordingId=4711, status=500",
                "PRIORITY=3",
                "SYSLOG_IDENTIFIER=com.kestrelune.macos",
                "CATEGORY=Recording",
                "RECORDINGID=4711",
                "STATUS=500",
            }));

        SystemLogRecord info = record;
        info.level = AppLogLevel::info;
        info.line = u"two\nlines\n"_s;
        info.metadata.clear();
        const QList<QByteArray> fields = JournaldLogWriter::journalFields(info);
        QCOMPARE(fields.at(0), "MESSAGE=two\nlines");
        QCOMPARE(fields.at(1), "PRIORITY=6");
        QCOMPARE(fields.size(), 4);

        // Where no journal listens (containers, CI) the write fails without a word.
        JournaldLogWriter().write(record);
    }
};

KESTRELUNE_TEST_CLASS(SystemLogWriterTest)

#include "SystemLogWriterTest.moc"
