#include "app/ServiceRegistrations.h"
#include "foundation/AppLogger.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "recordings/DatabaseError.h"
#include "recordings/DatabaseManager.h"
#include "recordings/RecordingsDBRepositoryImpl.h"
#include "support/AccountsTestHarness.h"
#include "support/TestData.h"
#include "support/TestMain.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

QCoro::Task<bool> failsAsNotInitialized(QCoro::Task<int> task)
{
    try {
        co_await std::move(task);
    } catch (const DatabaseError &error) {
        co_return error == DatabaseError::notInitialized();
    } catch (...) {
        co_return false;
    }
    co_return false;
}

void writeFileWithFolders(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        qFatal("cannot write %s", qPrintable(path));
    }
}

} // namespace

// A database that cannot be opened or migrated must not stop the application.
class RecordingsDatabaseRegistrationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void unreadableDatabaseIsLoggedAndTheRepositoryReportsIt()
    {
        QTemporaryDir dir;
        const AppPaths paths(dir.filePath(u"data/Kestrelune"_s), dir.filePath(u"config/Kestrelune"_s));
        writeFileWithFolders(paths.databaseFile(), QByteArray(4096, 'x'));

        ServiceContainer container;
        registerServices(container, paths);
        const auto repository = container.resolve(servicekey::recordingsDBRepository);
        QVERIFY(repository);
        QCOMPARE(container.resolve(servicekey::recordingsDBRepository), repository);
        QVERIFY(QCoro::waitFor(failsAsNotInitialized(repository->countRecordings())));

        container.resolve(servicekey::appLogger)->flush();
        QStringList lines;
        for (const QFileInfo &file : QDir(paths.logsFolder()).entryInfoList(QDir::Files)) {
            QFile log(file.filePath());
            QVERIFY(log.open(QIODevice::ReadOnly));
            lines += QString::fromUtf8(log.readAll()).split(u'\n');
        }
        const auto failure = std::find_if(lines.cbegin(), lines.cend(),
            [](const QString &line) { return line.contains(u"[ERROR] [Recording] Failed to initialize database"_s); });
        QVERIFY2(failure != lines.cend(), qPrintable(lines.join(u'\n')));
        QVERIFY(failure->contains(u"file is not a database"_s));
    }

    void failedMigrationIsLoggedAndTheQueueStaysInUse()
    {
        QTemporaryDir dir;
        const AppPaths paths(dir.filePath(u"data/Kestrelune"_s), dir.filePath(u"config/Kestrelune"_s));
        QFile fixture(test::testDataPath(u"v2-with-rows.sql"_s));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        QDir().mkpath(paths.supportFolder());
        {
            SqliteConnection connection(paths.databaseFile());
            connection.execute(QString::fromUtf8(fixture.readAll()));
            connection.execute(u"CREATE INDEX idx_recordings_tags ON recordings (title)"_s);
        }

        const auto systemLog = std::make_shared<RecordingSystemLog>();
        AppLogger::Options options;
        options.logsFolder = paths.logsFolder();
        options.systemLog = systemLog;
        const auto logger = std::make_shared<AppLogger>(options);
        DatabaseManager manager(paths);
        const auto repository = RecordingsDBRepositoryImpl::open(manager, nullptr, logger);
        logger->flush();

        QCOMPARE(systemLog->records().size(), 1);
        const SystemLogRecord record = systemLog->records().first();
        QCOMPARE(record.level, AppLogLevel::error);
        QCOMPARE(record.category, AppLogCategory::recording);
        QVERIFY(record.line.contains(u"Failed to initialize database"_s));
        QVERIFY(record.metadata.value(u"error"_s).contains(u"idx_recordings_tags"_s));
        QCOMPARE(QCoro::waitFor(repository->countRecordings()), 3);
    }
};

KESTRELUNE_TEST_CLASS(RecordingsDatabaseRegistrationTest)

#include "RecordingsDatabaseRegistrationTest.moc"
