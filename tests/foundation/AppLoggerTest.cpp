#include "foundation/AppLogger.h"
#include "support/TestMain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace {

// The system-log seam: keeps every record and can hold the worker inside a write.
class RecordingSystemLog : public SystemLogWriter {
public:
    void write(const SystemLogRecord &record) override
    {
        std::unique_lock lock(m_mutex);
        m_released.wait(lock, [this] { return !m_holding; });
        if (m_beforeRecord) {
            m_beforeRecord(record);
        }
        m_records.push_back(record);
    }

    [[nodiscard]] std::vector<SystemLogRecord> records() const
    {
        const std::lock_guard lock(m_mutex);
        return m_records;
    }

    void hold()
    {
        const std::lock_guard lock(m_mutex);
        m_holding = true;
    }

    void release()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_holding = false;
        }
        m_released.notify_all();
    }

    void onRecord(std::function<void(const SystemLogRecord &)> check) { m_beforeRecord = std::move(check); }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_holding = false;
    std::function<void(const SystemLogRecord &)> m_beforeRecord;
    std::vector<SystemLogRecord> m_records;
};

class ManualClock {
public:
    explicit ManualClock(QDateTime now)
        : m_now(std::move(now))
    {
    }

    void set(QDateTime now)
    {
        const std::lock_guard lock(m_mutex);
        m_now = std::move(now);
    }

    [[nodiscard]] QDateTime now() const
    {
        const std::lock_guard lock(m_mutex);
        return m_now;
    }

private:
    mutable std::mutex m_mutex;
    QDateTime m_now;
};

QDateTime utc(const QString &text)
{
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}

QByteArray fileContents(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// A logger on a temporary folder, two hours ahead of UTC so the zone conversion shows in every line.
struct LoggerFixture {
    QTemporaryDir folder;
    QString logsFolder = folder.path() + u"/Kestrelune/Logs"_s;
    std::shared_ptr<RecordingSystemLog> systemLog = std::make_shared<RecordingSystemLog>();
    ManualClock clock { utc(u"2025-01-31T12:05:09.123Z"_s) };
    QStringList revealed;
    std::unique_ptr<AppLogger> logger;

    explicit LoggerFixture(QString versionDescription = u"v1.0 (7)"_s)
    {
        logger = std::make_unique<AppLogger>(options(std::move(versionDescription)));
    }

    AppLogger::Options options(QString versionDescription)
    {
        AppLogger::Options options;
        options.logsFolder = logsFolder;
        options.subsystem = u"test.kestrelune"_s;
        options.appVersionDescription = std::move(versionDescription);
        options.timeZone = QTimeZone(2 * 3600);
        options.clock = [this] { return clock.now(); };
        options.systemLog = systemLog;
        options.revealFolder = [this](const QString &folder) {
            QCOMPARE(QThread::currentThread(), qApp->thread());
            revealed.append(folder);
        };
        return options;
    }

    [[nodiscard]] QString dayFile(const QString &day) const { return logsFolder + u"/app-"_s + day + u".log"_s; }
};

} // namespace

class AppLoggerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writesOneLinePerEntry_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("level");
        QTest::addColumn<AppLogMetadata>("metadata");
        QTest::addColumn<QString>("line");

        QTest::newRow("no metadata") << u"Started"_s << int(AppLogLevel::info) << AppLogMetadata {}
                                     << u"2025-01-31 14:05:09.123 [INFO] [Recording] Started\n"_s;
        QTest::newRow("error with metadata")
            << u"Upload failed"_s << int(AppLogLevel::error)
            << AppLogMetadata { { u"status"_s, u"500"_s }, { u"recordingId"_s, u"4711"_s } }
            << u"2025-01-31 14:05:09.123 [ERROR] [Recording] Upload failed | recordingId=4711, status=500\n"_s;
        QTest::newRow("sorted by key") << u"m"_s << int(AppLogLevel::info)
                                       << AppLogMetadata { { u"b"_s, u"2"_s }, { u"a"_s, u"1"_s } }
                                       << u"2025-01-31 14:05:09.123 [INFO] [Recording] m | a=1, b=2\n"_s;
        // A character above the basic plane sorts after U+FFFD by code point, before it in UTF-16 units.
        QTest::newRow("code-point order")
            << u"m"_s << int(AppLogLevel::info)
            << AppLogMetadata { { u"\U0001F600"_s, u"smile"_s }, { u"\uFFFD"_s, u"replacement"_s } }
            << u"2025-01-31 14:05:09.123 [INFO] [Recording] m | \uFFFD=replacement, \U0001F600=smile\n"_s;
        QTest::newRow("nothing escaped")
            << u"two\nlines | with, = signs"_s << int(AppLogLevel::info)
            << AppLogMetadata { { u"k=ey"_s, u"a, b | c"_s } }
            << u"2025-01-31 14:05:09.123 [INFO] [Recording] two\nlines | with, = signs | k=ey=a, b | c\n"_s;
    }

    void writesOneLinePerEntry()
    {
        QFETCH(QString, message);
        QFETCH(int, level);
        QFETCH(AppLogMetadata, metadata);
        QFETCH(QString, line);
        LoggerFixture fixture;

        fixture.logger->log(message, AppLogCategory::recording, AppLogLevel(level), metadata);
        fixture.logger->flush();

        QCOMPARE(QString::fromUtf8(fileContents(fixture.dayFile(u"2025-01-31"_s))), line);
        const auto records = fixture.systemLog->records();
        QCOMPARE(records.size(), std::size_t(1));
        QCOMPARE(records.front(),
            (SystemLogRecord { u"test.kestrelune"_s, AppLogCategory::recording, AppLogLevel(level), line, metadata }));
    }

    void writesSystemLogBeforeFile()
    {
        LoggerFixture fixture;
        QStringList fileAtSystemLogWrite;
        fixture.systemLog->onRecord([&](const SystemLogRecord &) {
            fileAtSystemLogWrite.append(QString::fromUtf8(fileContents(fixture.dayFile(u"2025-01-31"_s))));
        });

        fixture.logger->log(u"first"_s, AppLogCategory::auth);
        fixture.logger->log(u"second"_s, AppLogCategory::auth);
        fixture.logger->flush();

        QCOMPARE(fileAtSystemLogWrite, (QStringList { QString(), u"2025-01-31 14:05:09.123 [INFO] [Auth] first\n"_s }));
    }

    void keepsOrderOfEachThreadAcrossThreads()
    {
        LoggerFixture fixture;
        constexpr int threadCount = 4;
        constexpr int perThread = 500;
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < perThread; ++i) {
                    fixture.logger->log(u"entry"_s, AppLogCategory::dictation, AppLogLevel::info,
                        { { u"thread"_s, QString::number(t) }, { u"seq"_s, QString::number(i) } });
                }
            });
        }
        for (auto &thread : threads) {
            thread.join();
        }
        fixture.logger->flush();

        const QList<QByteArray> lines = fileContents(fixture.dayFile(u"2025-01-31"_s)).split('\n');
        QCOMPARE(lines.size(), threadCount * perThread + 1);
        QVERIFY(lines.last().isEmpty());
        std::vector<int> next(threadCount, 0);
        const auto records = fixture.systemLog->records();
        for (int i = 0; i < threadCount * perThread; ++i) {
            const QString line = QString::fromUtf8(lines.at(i));
            const int thread = records.at(i).metadata.value(u"thread"_s).toInt();
            const int seq = records.at(i).metadata.value(u"seq"_s).toInt();
            QCOMPARE(seq, next[thread]);
            ++next[thread];
            // Both outputs saw the entries in the same order.
            QCOMPARE(line + u'\n', records.at(i).line);
        }
    }

    // The stamp is the moment of the call: an entry made just before midnight and written after it
    // belongs to the earlier day and its file.
    void stampsEntriesWhenLoggedNotWhenWritten()
    {
        LoggerFixture fixture;
        fixture.clock.set(utc(u"2025-01-31T21:59:59.900Z"_s));
        fixture.systemLog->hold();
        fixture.logger->log(u"late"_s, AppLogCategory::recording);
        fixture.clock.set(utc(u"2025-01-31T22:00:00.100Z"_s));
        fixture.systemLog->release();
        fixture.logger->flush();

        QCOMPARE(QString::fromUtf8(fileContents(fixture.dayFile(u"2025-01-31"_s))),
            u"2025-01-31 23:59:59.900 [INFO] [Recording] late\n"_s);
        QVERIFY(!QFile::exists(fixture.dayFile(u"2025-02-01"_s)));
    }

    void switchesDayFilesBackAndForth()
    {
        LoggerFixture fixture;
        const auto logAt = [&](const QString &time, const QString &message) {
            fixture.clock.set(utc(time));
            fixture.logger->log(message, AppLogCategory::callSensor);
        };
        logAt(u"2025-01-31T21:59:59.900Z"_s, u"A"_s);
        logAt(u"2025-01-31T22:00:00.100Z"_s, u"B"_s);
        logAt(u"2025-01-31T21:59:59.950Z"_s, u"C"_s);
        logAt(u"2025-01-31T22:00:00.200Z"_s, u"D"_s);
        fixture.logger->flush();

        QCOMPARE(QString::fromUtf8(fileContents(fixture.dayFile(u"2025-01-31"_s))),
            u"2025-01-31 23:59:59.900 [INFO] [CallSensor] A\n"
            "2025-01-31 23:59:59.950 [INFO] [CallSensor] C\n"_s);
        QCOMPARE(QString::fromUtf8(fileContents(fixture.dayFile(u"2025-02-01"_s))),
            u"2025-02-01 00:00:00.100 [INFO] [CallSensor] B\n"
            "2025-02-01 00:00:00.200 [INFO] [CallSensor] D\n"_s);
    }

    void firstStartCreatesFoldersButNoFile()
    {
        LoggerFixture fixture;
        fixture.logger->flush();
        QVERIFY(QFileInfo(fixture.logsFolder).isDir());
        QVERIFY(QDir(fixture.logsFolder).isEmpty());
    }

    void restartOnTheSameDayAppends()
    {
        LoggerFixture fixture;
        fixture.logger->log(u"before restart"_s, AppLogCategory::appUpdate);
        fixture.logger.reset();
        fixture.logger = std::make_unique<AppLogger>(fixture.options(u"v1.0 (7)"_s));
        fixture.logger->log(u"after restart"_s, AppLogCategory::appUpdate);
        fixture.logger->flush();

        QCOMPARE(QString::fromUtf8(fileContents(fixture.dayFile(u"2025-01-31"_s))),
            u"2025-01-31 14:05:09.123 [INFO] [AppUpdate] before restart\n"
            "2025-01-31 14:05:09.123 [INFO] [AppUpdate] after restart\n"_s);
    }

    void setUpPrunesOldDayFiles()
    {
        QTemporaryDir folder;
        const QString logs = folder.path() + u"/Logs"_s;
        QVERIFY(QDir().mkpath(logs));
        for (const QString &day : { u"2025-01-01"_s, u"2025-01-02"_s, u"2025-01-03"_s, u"2025-01-04"_s }) {
            QFile file(logs + u"/app-"_s + day + u".log"_s);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        AppLogger::Options options;
        options.logsFolder = logs;
        options.systemLog = std::make_shared<RecordingSystemLog>();
        AppLogger logger(options);
        logger.flush();

        QCOMPARE(QDir(logs).entryList(QDir::Files, QDir::Name),
            (QStringList { u"app-2025-01-02.log"_s, u"app-2025-01-03.log"_s, u"app-2025-01-04.log"_s }));
    }

    void launchEntryCarriesTheVersion_data()
    {
        QTest::addColumn<std::optional<QString>>("shortVersion");
        QTest::addColumn<std::optional<QString>>("build");
        QTest::addColumn<QString>("description");
        const std::optional<QString> none;
        QTest::newRow("both") << std::optional(u"1.4.2"_s) << std::optional(u"88"_s) << u"v1.4.2 (88)"_s;
        QTest::newRow("short version only") << std::optional(u"1.4.2"_s) << none << u"v1.4.2"_s;
        QTest::newRow("build only") << none << std::optional(u"88"_s) << u"build 88"_s;
        QTest::newRow("empty short version") << std::optional(QString()) << std::optional(u"88"_s) << u"build 88"_s;
        QTest::newRow("neither") << none << none << u"version unknown"_s;
        QTest::newRow("both empty") << std::optional(QString()) << std::optional(QString()) << u"version unknown"_s;
    }

    void launchEntryCarriesTheVersion()
    {
        QFETCH(std::optional<QString>, shortVersion);
        QFETCH(std::optional<QString>, build);
        QFETCH(QString, description);
        QCOMPARE(AppLogger::versionDescription(shortVersion, build), description);

        LoggerFixture fixture(AppLogger::versionDescription(shortVersion, build));
        fixture.logger->logAppLaunch();
        fixture.logger->flush();
        QCOMPARE(QString::fromUtf8(fileContents(fixture.dayFile(u"2025-01-31"_s))),
            u"2025-01-31 14:05:09.123 [INFO] [AppUpdate] App launched | app_version="_s + description + u'\n');
    }

    void redactsSecretMetadata_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("written");
        const QString redacted = u"<redacted>"_s;
        QTest::newRow("token") << u"token"_s << u"abc"_s << redacted;
        QTest::newRow("camel case") << u"accessToken"_s << u"abc"_s << redacted;
        QTest::newRow("header") << u"Authorization"_s << u"Bearer abc"_s << redacted;
        QTest::newRow("password") << u"new_password"_s << u"hunter2"_s << redacted;
        QTest::newRow("secret") << u"client-secret"_s << u"s"_s << redacted;
        QTest::newRow("signed url key") << u"signedURL"_s << u"https://cdn.example/x"_s << redacted;
        QTest::newRow("signed url value")
            << u"uploadUrl"_s << u"https://bucket.example/a.m4a?X-Amz-Date=1&X-Amz-Signature=ff"_s << redacted;
        QTest::newRow("token in query") << u"url"_s << u"wss://rt.example/v1?token=abc"_s << redacted;
        QTest::newRow("plain url") << u"url"_s << u"https://api.example/recordings?page=2"_s
                                   << u"https://api.example/recordings?page=2"_s;
        QTest::newRow("identifier") << u"recordingId"_s << u"4711"_s << u"4711"_s;
    }

    void redactsSecretMetadata()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, written);
        LoggerFixture fixture;

        fixture.logger->log(u"m"_s, AppLogCategory::auth, AppLogLevel::info, { { key, value } });
        fixture.logger->flush();

        QCOMPARE(QString::fromUtf8(fileContents(fixture.dayFile(u"2025-01-31"_s))),
            u"2025-01-31 14:05:09.123 [INFO] [Auth] m | "_s + key + u'=' + written + u'\n');
        QCOMPARE(fixture.systemLog->records().front().metadata, (AppLogMetadata { { key, written } }));
    }

    void unusableLogsFolderLeavesTheSystemLog()
    {
        QTemporaryDir folder;
        QFile blocker(folder.path() + u"/Kestrelune"_s);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        AppLogger::Options options;
        options.logsFolder = blocker.fileName() + u"/Logs"_s;
        const auto systemLog = std::make_shared<RecordingSystemLog>();
        options.systemLog = systemLog;
        int revealed = 0;
        options.revealFolder = [&](const QString &) { ++revealed; };
        AppLogger logger(options);

        logger.log(u"one"_s, AppLogCategory::auth);
        logger.log(u"two"_s, AppLogCategory::auth, AppLogLevel::error);
        logger.revealLogsFolder();
        QCoreApplication::sendPostedEvents();

        const auto records = systemLog->records();
        QCOMPARE(records.size(), std::size_t(2));
        QCOMPARE(records.at(1).level, AppLogLevel::error);
        QCOMPARE(revealed, 0);
    }

    void revealsLogsFolderAfterQueuedEntries()
    {
        LoggerFixture fixture;
        QByteArray fileWhenRevealed;
        fixture.systemLog->hold();
        fixture.logger->log(u"queued before"_s, AppLogCategory::appUpdate);
        // Released only once the command is already waiting for the queue.
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            fixture.systemLog->release();
        });
        fixture.logger->revealLogsFolder();
        releaser.join();
        fileWhenRevealed = fileContents(fixture.dayFile(u"2025-01-31"_s));

        QCOMPARE(fileWhenRevealed, "2025-01-31 14:05:09.123 [INFO] [AppUpdate] queued before\n");
        // Handed to the main thread's event loop, not called inside the command.
        QVERIFY(fixture.revealed.isEmpty());
        QTRY_COMPARE(fixture.revealed, QStringList { fixture.logsFolder });
    }

    void textsGiveBackCategoriesAndLevelsOnExactMatch()
    {
        for (const AppLogCategory category : allAppLogCategories) {
            QCOMPARE(appLogCategoryFromText(appLogCategoryText(category)), category);
        }
        QCOMPARE(appLogCategoryFromText(u"Creations"), AppLogCategory::creations);
        QCOMPARE(appLogCategoryFromText(u"creations"), std::nullopt);
        QCOMPARE(appLogCategoryFromText(u""), std::nullopt);
        QCOMPARE(appLogLevelFromText(u"ERROR"), AppLogLevel::error);
        QCOMPARE(appLogLevelFromText(u"INFO"), AppLogLevel::info);
        QCOMPARE(appLogLevelFromText(u"info"), std::nullopt);
    }
};

KESTRELUNE_TEST_CLASS(AppLoggerTest)

#include "AppLoggerTest.moc"
