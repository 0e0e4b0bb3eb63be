#include "platform/desktop/SingleInstance.h"
#include "support/TempDirFixture.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// The application binary of this build, next to the test executables' folder.
QString applicationBinary()
{
    return QCoreApplication::applicationDirPath() + u"/../src/kestrelune"_s;
}

bool acceptsConnections(const QString &socketPath)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    return socket.waitForConnected(200);
}

QString allLogText(const QString &logsFolder)
{
    QString text;
    for (const QFileInfo &file : QDir(logsFolder).entryInfoList(QDir::Files)) {
        QFile log(file.filePath());
        if (log.open(QIODevice::ReadOnly)) {
            text += QString::fromUtf8(log.readAll());
        }
    }
    return text;
}

} // namespace

// One running instance: a later start hands its URLs over through an owner-only local socket.
class SingleInstanceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void laterStartHandsItsArgumentsToTheRunningOne()
    {
        TempDirFixture fixture(TempDirFixture::RuntimeDir::Private);
        SingleInstance running(u"instance-test"_s);
        QVERIFY(running.claim());
        QVERIFY(running.socketPath().startsWith(fixture.runtimeDir()));
        QSignalSpy received(&running, &SingleInstance::argumentsReceived);

        SingleInstance later(u"instance-test"_s);
        QVERIFY(!later.claim());
        const QStringList arguments { u"kestrelune://callback?token=t%20k&state=s"_s, u"--flag"_s };
        QVERIFY(later.forward(arguments));
        QVERIFY(received.wait(5000));
        QCOMPARE(received.first().first().toStringList(), arguments);

        QVERIFY(SingleInstance(u"instance-test"_s).forward({}));
        QVERIFY(received.wait(5000));
        QCOMPARE(received.last().first().toStringList(), QStringList());
    }

    void socketIsForItsOwnerOnly()
    {
        TempDirFixture fixture(TempDirFixture::RuntimeDir::Private);
        SingleInstance running(u"instance-test"_s);
        QVERIFY(running.claim());
        struct stat status { };
        QCOMPARE(::stat(QFile::encodeName(running.socketPath()).constData(), &status), 0);
        QVERIFY(S_ISSOCK(status.st_mode));
        QCOMPARE(status.st_mode & (S_IRWXG | S_IRWXO), 0u);
    }

    void socketFileLeftBehindIsReplaced()
    {
        TempDirFixture fixture(TempDirFixture::RuntimeDir::Private);
        QString socketPath;
        {
            SingleInstance crashed(u"instance-test"_s);
            socketPath = crashed.socketPath();
        }
        QFile leftover(socketPath);
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.close();

        SingleInstance running(u"instance-test"_s);
        QVERIFY(running.claim());
        QSignalSpy received(&running, &SingleInstance::argumentsReceived);
        QVERIFY(SingleInstance(u"instance-test"_s).forward({ u"kestrelune://callback"_s }));
        QVERIFY(received.wait(5000));
    }

    void unreachableInstanceIsReportedInTime()
    {
        TempDirFixture fixture(TempDirFixture::RuntimeDir::Private);
        QVERIFY(!SingleInstance(u"nobody-runs"_s).forward({ u"x"_s }, std::chrono::milliseconds(200)));
    }

    void secondStartOfTheApplicationForwardsTheCallbackAndExits()
    {
        const QString binary = applicationBinary();
        if (!QFileInfo(binary).isExecutable()) {
            QSKIP("the application binary is not built");
        }
        TempDirFixture fixture(TempDirFixture::RuntimeDir::Private);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        const QString token = u"tok-e2e-4f1d-DO-NOT-LOG"_s;
        const QString state = u"e2e-state-77c2"_s;

        QProcess first;
        first.setProcessEnvironment(environment);
        first.start(binary, {});
        QVERIFY(first.waitForStarted(10000));
        const QString socketPath = fixture.runtimeDir() + u"/kestrelune.socket"_s;
        QTRY_VERIFY_WITH_TIMEOUT(acceptsConnections(socketPath), 15000);

        const QStringList callbackArguments { u"kestrelune://callback?token="_s + token + u"&state="_s + state };
        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(binary, callbackArguments);
        QVERIFY(second.waitForFinished(15000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);

        // The running instance got the URL: with no sign-in pending it logs that it ignored it.
        const QString logsFolder = fixture.dataHome() + u"/Kestrelune/Logs"_s;
        const QString ignored = u"Ignored auth callback without pending state | urlHost=callback"_s;
        QTRY_VERIFY_WITH_TIMEOUT(allLogText(logsFolder).contains(ignored), 15000);
        QCOMPARE(first.state(), QProcess::Running);

        // An instance killed outright leaves its lock and socket behind; the next start takes over.
        first.kill();
        QVERIFY(first.waitForFinished(10000));
        QVERIFY(QFileInfo::exists(socketPath));
        QProcess third;
        third.setProcessEnvironment(environment);
        third.start(binary, {});
        QVERIFY(third.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(acceptsConnections(socketPath), 15000);
        QProcess fourth;
        fourth.setProcessEnvironment(environment);
        fourth.start(binary, callbackArguments);
        QVERIFY(fourth.waitForFinished(15000));
        QCOMPARE(fourth.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(allLogText(logsFolder).count(ignored), 2, 15000);
        third.kill();
        QVERIFY(third.waitForFinished(10000));

        QString written = allLogText(logsFolder);
        for (QProcess *process : { &first, &second, &third, &fourth }) {
            written += QString::fromUtf8(process->readAllStandardOutput() + process->readAllStandardError());
        }
        QVERIFY2(!written.contains(token), qPrintable(written));
        QVERIFY2(!written.contains(state), qPrintable(written));
    }
};

KESTRELUNE_TEST_CLASS(SingleInstanceTest)

#include "SingleInstanceTest.moc"
