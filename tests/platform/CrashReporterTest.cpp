#include "platform/crash/CrashReporter.h"
#include "loopback/FakeHttpService.h"
#include "support/FloodingAnswer.h"
#include "support/HttpServiceThread.h"
#include "support/MainThreadWatch.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

QStringList reportsIn(const QString &folder)
{
    return QDir(folder).entryList({ u"*.crash"_s }, QDir::Files);
}

} // namespace

// A crash leaves a report on disk; the next start sends it to the data source's envelope endpoint.
class CrashReporterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aCrashedProcessLeavesAReportThatTheNextStartSends()
    {
        QTemporaryDir folder;
        const QString crashes = folder.filePath(u"Crashes"_s);
        QProcess child;
        child.start(QCoreApplication::applicationDirPath() + u"/kestrelune_crashing_child"_s, { crashes });
        QVERIFY(child.waitForFinished(30'000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        const QStringList reports = reportsIn(crashes);
        QCOMPARE(reports.size(), 1);
        QCOMPARE(QFile::permissions(crashes + u'/' + reports.first()) & 0x0077, QFileDevice::Permissions());

        FakeHttpService service;
        service.route("POST", u"/api/7/envelope/"_s).respond(HttpResponse::json(QJsonObject { { u"id"_s, u"x"_s } }));
        CrashReporter::Options options;
        options.crashesFolder = crashes;
        options.dataSourceName = u"http://publickey@127.0.0.1:%1/7"_s.arg(service.baseUrl().port());
        options.release = u"9.9.9 (99)"_s;
        CrashReporter reporter(options);
        QCOMPARE(waitForTask(reporter.sendPendingReports()), 1);

        QCOMPARE(service.requests().size(), 1);
        const RecordedRequest &request = service.requests().first();
        QCOMPARE(request.headers.value("Content-Type"), QByteArray("application/x-sentry-envelope"));
        const QByteArray auth = request.headers.value("X-Sentry-Auth");
        QVERIFY2(auth.contains("sentry_key=publickey") && auth.contains("sentry_version=7"), auth.constData());
        const QList<QByteArray> lines = request.body.split('\n');
        QVERIFY(lines.size() >= 3);
        const QJsonObject envelope = QJsonDocument::fromJson(lines[0]).object();
        const QJsonObject item = QJsonDocument::fromJson(lines[1]).object();
        const QJsonObject event = QJsonDocument::fromJson(lines[2]).object();
        QCOMPARE(item.value(u"type"_s).toString(), u"event"_s);
        QCOMPARE(item.value(u"length"_s).toInteger(), lines[2].size());
        QCOMPARE(event.value(u"event_id"_s), envelope.value(u"event_id"_s));
        QCOMPARE(event.value(u"release"_s).toString(), u"9.9.9 (99)"_s);
        QCOMPARE(event.value(u"level"_s).toString(), u"fatal"_s);
        const QJsonObject exception = event[u"exception"_s][u"values"_s][0].toObject();
        QCOMPARE(exception.value(u"type"_s).toString(), u"SIGSEGV"_s);
        const QJsonArray frames = exception[u"stacktrace"_s][u"frames"_s].toArray();
        QVERIFY(!frames.isEmpty());
        bool sawChild = false;
        for (const QJsonValue &frame : frames) {
            // Module names only: a folder could name the user.
            QVERIFY(!frame[u"package"_s].toString().contains(u'/'));
            sawChild = sawChild || frame[u"package"_s].toString() == u"kestrelune_crashing_child";
        }
        QVERIFY(sawChild);
        QVERIFY(!request.body.contains(QDir::homePath().toUtf8()));
        QVERIFY(reportsIn(crashes).isEmpty());
    }

    void aRefusedReportStaysForTheNextStart()
    {
        QTemporaryDir folder;
        QFile report(folder.filePath(u"crash-1700000000-42.crash"_s));
        QVERIFY(report.open(QIODevice::WriteOnly));
        report.write("signal=6\ntime=1700000000\nrelease=1.0 (1)\nframe=libc.so.6 0x1f2e\n");
        report.close();
        FakeHttpService service;
        service.route("POST", u"/api/7/envelope/"_s).respond(HttpResponse::of(500));
        CrashReporter::Options options;
        options.crashesFolder = folder.path();
        options.dataSourceName = u"http://key@127.0.0.1:%1/7"_s.arg(service.baseUrl().port());
        CrashReporter reporter(options);
        QCOMPARE(waitForTask(reporter.sendPendingReports()), 0);
        QCOMPARE(service.requests().size(), 1);
        QCOMPARE(reportsIn(folder.path()).size(), 1);
    }

    // The report went through once the data source accepted it; an answer that never ends is not
    // read on, and the window stays responsive while its bytes come in.
    void anAcceptedReportIsDoneWithAnAnswerWithoutEnd()
    {
        QTemporaryDir folder;
        const auto writeReport = [&folder](const QString &name) {
            QFile report(folder.filePath(name));
            return report.open(QIODevice::WriteOnly)
                && report.write("signal=6\ntime=1700000000\nrelease=1.0 (1)\nframe=libc.so.6 0x1f2e\n") > 0;
        };
        QVERIFY(writeReport(u"crash-1700000000-1.crash"_s));
        const FloodingAnswer flood(' ', "application/json");
        const HttpServiceThread service([&flood](FakeHttpService &fake) {
            fake.route("POST", u"/api/7/envelope/"_s)
                .respondInSequence(
                    { HttpResponse::json(QJsonObject { { u"id"_s, u"x"_s } }).withHeader("Connection", "close"),
                        flood.response() });
        });
        CrashReporter::Options options;
        options.crashesFolder = folder.path();
        options.dataSourceName = u"http://key@127.0.0.1:%1/7"_s.arg(service.url(u"/"_s).port());
        CrashReporter reporter(options);
        // The first report starts the network layer's threads; that cost is not the answer's.
        QCOMPARE(waitForTask(reporter.sendPendingReports()), 1);
        QVERIFY(writeReport(u"crash-1700000001-2.crash"_s));

        MainThreadWatch watch;
        QElapsedTimer clock;
        clock.start();
        const int sent = waitForTask(reporter.sendPendingReports());
        const auto elapsed = std::chrono::milliseconds(clock.elapsed());

        QCOMPARE(sent, 1);
        QVERIFY(reportsIn(folder.path()).isEmpty());
        // Once the reporter has hung up the fake sends no more.
        QTRY_COMPARE_WITH_TIMEOUT(service.openConnectionCount(), 0, FloodingAnswer::hangUpPatienceMs);
        const qint64 growth = watch.residentGrowth();
        qInfo("sent with %lld KB of answer in %lld ms, main thread stalled at most %lld ms, resident size grew %lld KB",
            static_cast<long long>(flood.bytesSent() / 1024), static_cast<long long>(elapsed.count()),
            static_cast<long long>(watch.longestStall().count()), static_cast<long long>(growth / 1024));
        // The reporter reads 64 KB of an answer; beyond it only what the connection holds came.
        QVERIFY(flood.bytesSent() < 64 * 1024 + FloodingAnswer::inFlight());
        QVERIFY(watch.longestStall() <= 100ms);
        QVERIFY(growth < 20LL * 1024 * 1024);
    }

    void dataSourceNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("endpoint");
        QTest::newRow("https") << u"https://abc@o1.ingest.example.com/42"_s
                               << u"https://o1.ingest.example.com/api/42/envelope/"_s;
        QTest::newRow("with a path") << u"https://abc@example.com/base/42"_s
                                     << u"https://example.com/base/api/42/envelope/"_s;
        QTest::newRow("http to loopback")
            << u"http://abc@127.0.0.1:9000/3"_s << u"http://127.0.0.1:9000/api/3/envelope/"_s;
        QTest::newRow("http elsewhere") << u"http://abc@example.com/42"_s << QString();
        QTest::newRow("no key") << u"https://example.com/42"_s << QString();
        QTest::newRow("no project") << u"https://abc@example.com/"_s << QString();
        QTest::newRow("not a URL") << u"abc"_s << QString();
    }

    void dataSourceNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, endpoint);
        if (endpoint.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(CrashReporterError, static_cast<void>(CrashDataSource::parse(name)));
            return;
        }
        const CrashDataSource source = CrashDataSource::parse(name);
        QCOMPARE(source.envelopeURL.toString(), endpoint);
        QCOMPARE(source.publicKey, u"abc"_s);
    }

    // Without a data source nothing leaves the machine and the folder keeps only the newest reports.
    void withoutADataSourceOnlyTheNewestReportsStay()
    {
        QTemporaryDir folder;
        for (int i = 0; i < CrashReporter::keptReportCount + 2; ++i) {
            QFile report(folder.filePath(u"crash-17000000%1-1.crash"_s.arg(i, 2, 10, QLatin1Char('0'))));
            QVERIFY(report.open(QIODevice::WriteOnly));
            report.write("signal=11\n");
        }
        CrashReporter::Options options;
        options.crashesFolder = folder.path();
        CrashReporter reporter(options);
        reporter.start();
        const QStringList left = reportsIn(folder.path());
        QCOMPARE(left.size(), CrashReporter::keptReportCount);
        QVERIFY(!left.contains(u"crash-1700000000-1.crash"_s));
        QVERIFY(left.contains(u"crash-1700000011-1.crash"_s));
    }
};

KESTRELUNE_TEST_CLASS(CrashReporterTest)
#include "CrashReporterTest.moc"
