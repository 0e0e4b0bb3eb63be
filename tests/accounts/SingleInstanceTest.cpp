/*
 * Checks how a later start hands its arguments to the instance already running, first with
 * SingleInstance objects inside one process, then with the built application run as child
 * processes. In the in-process cases one object claims a name, another with the same name forwards
 * to it, and a QSignalSpy on argumentsReceived shows what arrived. The process cases poll the
 * socket to learn that an instance is listening, then judge it by exit codes, error output and log
 * files. A TempDirFixture comes before the instances in a test, because their socket lives in its
 * runtime directory.
 */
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
#include <QSysInfo>
#include <QTest>

#include <sys/stat.h>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// The application binary of this build, next to the test executables' folder.
QString applicationBinary()
{
    // Relative to the test executable rather than the working directory, so the tests can be
    // started from anywhere. Whether the file exists is left to the callers, which skip when it is
    // not executable.
    return QCoreApplication::applicationDirPath() + u"/../src/kestrelune"_s;
}

// Readiness probe for an instance in another process. It connects and leaves without sending
// anything, so the application also meets clients that bring no hand-off.
bool acceptsConnections(const QString &socketPath)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    // One attempt lasts at most 200 ms; callers repeat it inside a QTRY macro with a far longer
    // limit.
    return socket.waitForConnected(200);
}

// Reads the files afresh on each call, so it can be polled while the application still writes. A
// folder that does not exist yet lists no files and gives an empty text, not an error.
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
        // Declared first so that it is destroyed last: the runtime directory outlives the
        // instances that keep a socket in it.
        TempDirFixture fixture(TempDirFixture::RuntimeDir::Private);
        SingleInstance running(u"instance-test"_s);
        QVERIFY(running.claim());
        QVERIFY(running.socketPath().startsWith(fixture.runtimeDir()));
        QSignalSpy received(&running, &SingleInstance::argumentsReceived);

        // A second object in the same process stands in for a later start, so the claim must be
        // refused even though both share one process id.
        SingleInstance later(u"instance-test"_s);
        QVERIFY(!later.claim());
        const QStringList arguments { u"kestrelune://callback?token=t%20k&state=s"_s, u"--flag"_s };
        // Taken means delivered: the signal has gone out before the later start hears back.
        QVERIFY(later.forward(arguments));
        // Compared without waiting: a QTRY here would also accept a signal that came only after
        // forward had returned.
        QCOMPARE(received.count(), 1);
        QCOMPARE(received.first().first().toStringList(), arguments);

        // A start without arguments is still a hand-off: it must raise the signal with an empty
        // list, taking the count from 1 to 2.
        QVERIFY(SingleInstance(u"instance-test"_s).forward({}));
        QCOMPARE(received.count(), 2);
        QCOMPARE(received.last().first().toStringList(), QStringList());
    }

    void aReleasedInstanceLetsANewProcessClaimWhileItStillRuns()
    {
        TempDirFixture fixture(TempDirFixture::RuntimeDir::Private);
        SingleInstance running(u"instance-test"_s);
        QVERIFY(running.claim());

        // Released twice to pin that a second call does no harm. The object stays in scope, so the
        // claim below succeeds because of the release and not because of a destructor.
        running.release();
        running.release();

        QVERIFY(!QFile::exists(running.socketPath()));
        SingleInstance relaunched(u"instance-test"_s);
        QVERIFY(relaunched.claim());
        QSignalSpy received(&relaunched, &SingleInstance::argumentsReceived);
        QVERIFY(SingleInstance(u"instance-test"_s).forward({ u"--after"_s }));
        QCOMPARE(received.count(), 1);
    }

    void everyArgumentArrivesWhole_data()
    {
        // Qt Test runs the function below once per row. The rows hold characters that would split
        // or shorten an argument if the transfer relied on line ends or terminators.
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("raw line feed") << QStringList { u"kestrelune://callback?token=a\nb&state=s"_s, u"x"_s };
        QTest::newRow("carriage return and line feed") << QStringList { u"first\r\nsecond"_s };
        // QString compares a null string equal to an empty one, so this row pins that the empty
        // argument keeps its place, not that it stays null.
        QTest::newRow("empty and trailing line feed") << QStringList { QString(), u"last\n"_s };
        // Five characters that take eight bytes in UTF-8 (1 + 2 + 3 + 1 + 1), so mixing up the two
        // lengths would cut the end off. The NUL is appended as a QChar to make it part of the
        // string.
        QTest::newRow("non-ASCII and NUL") << QStringList { u"k\u00F6\u2014"_s + QChar(u'\0') + u"z"_s };
    }

    void everyArgumentArrivesWhole()
    {
        QFETCH(QStringList, arguments);
        TempDirFixture fixture(TempDirFixture::RuntimeDir::Private);
        SingleInstance running(u"instance-test"_s);
        QVERIFY(running.claim());
        QSignalSpy received(&running, &SingleInstance::argumentsReceived);

        QVERIFY(SingleInstance(u"instance-test"_s).forward(arguments));
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.first().first().toStringList(), arguments);
    }

    void handOffOverTheLimitIsReportedAndDeliversNothing()
    {
        TempDirFixture fixture(TempDirFixture::RuntimeDir::Private);
        SingleInstance running(u"instance-test"_s);
        QVERIFY(running.claim());
        QSignalSpy received(&running, &SingleInstance::argumentsReceived);

        QVERIFY(
            !SingleInstance(u"instance-test"_s).forward({ u"kestrelune://callback?token="_s + QString(70'000, u'a') }));
        // This short hand-off is what proves the refusal: had any of the long one been delivered,
        // the count would be 2 or the first signal would carry other arguments.
        QVERIFY(SingleInstance(u"instance-test"_s).forward({ u"kestrelune://callback"_s }));
        QCOMPARE(received.count(), 1);
        QCOMPARE(received.first().first().toStringList(), QStringList { u"kestrelune://callback"_s });
    }

    void socketIsForItsOwnerOnly()
    {
        TempDirFixture fixture(TempDirFixture::RuntimeDir::Private);
        SingleInstance running(u"instance-test"_s);
        QVERIFY(running.claim());
        struct stat status { };
        QCOMPARE(::stat(QFile::encodeName(running.socketPath()).constData(), &status), 0);
        QVERIFY(S_ISSOCK(status.st_mode));
        // The mask covers the group and other bits, 0077. A mode of 0700 leaves 0 and passes,
        // while 0755 leaves 0055 and fails.
        QCOMPARE(status.st_mode & (S_IRWXG | S_IRWXO), 0u);
    }

    void socketFileLeftBehindIsReplaced()
    {
        TempDirFixture fixture(TempDirFixture::RuntimeDir::Private);
        QString socketPath;
        {
            // Made only to learn the path; it never claims, and it is gone before the file is put
            // there.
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
        QCOMPARE(received.count(), 1);
    }

    // The file alone locks nothing: one left behind naming a process that runs (its number reused
    // since) does not keep the application from starting.
    void lockFileWithoutAHolderIsTakenOver()
    {
        TempDirFixture fixture(TempDirFixture::RuntimeDir::Private);
        const QString lockPath = SingleInstance(u"instance-test"_s).lockPath();
        QFile leftover(lockPath);
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        // Five lines in the layout QLockFile uses: process id, executable name, host name, machine
        // id and boot id. They all match this live process, so judging by the content alone would
        // take the lock for held.
        leftover.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n'
            + QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + '\n'
            + QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n'
            + QSysInfo::bootUniqueId() + '\n');
        leftover.close();

        SingleInstance running(u"instance-test"_s);
        QVERIFY(running.claim());
        // After the takeover the lock is really held, so a further claim must fail.
        QVERIFY(!SingleInstance(u"instance-test"_s).claim());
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
        // Copied after the fixture is made, so that the children get the directories it set up.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        // Distinctive values, so that finding either one in the output at the end can only mean it
        // was leaked.
        const QString token = u"tok-e2e-4f1d-DO-NOT-LOG"_s;
        const QString state = u"e2e-state-77c2"_s;

        QProcess first;
        first.setProcessEnvironment(environment);
        first.start(binary, {});
        QVERIFY(first.waitForStarted(10000));
        const QString socketPath = fixture.runtimeDir() + u"/kestrelune.socket"_s;
        // A started process need not be listening yet. Without this wait the second start could
        // come too early and become the running instance itself.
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
        // Confirms that the kill left the socket file, so the third start really meets a leftover.
        // The file alone accepts no connections, which makes the next probe proof that the third
        // instance listens.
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
        // The log text spans both runs: one line from the first instance and one from the third.
        QTRY_COMPARE_WITH_TIMEOUT(allLogText(logsFolder).count(ignored), 2, 15000);
        third.kill();
        QVERIFY(third.waitForFinished(10000));

        // Read once all four processes have ended, so nothing can be written after the check.
        QString written = allLogText(logsFolder);
        for (QProcess *process : { &first, &second, &third, &fourth }) {
            written += QString::fromUtf8(process->readAllStandardOutput() + process->readAllStandardError());
        }
        QVERIFY2(!written.contains(token), qPrintable(written));
        QVERIFY2(!written.contains(state), qPrintable(written));
    }

    void secondStartFailsWhenTheRunningOneTakesNothing()
    {
        const QString binary = applicationBinary();
        if (!QFileInfo(binary).isExecutable()) {
            QSKIP("the application binary is not built");
        }
        TempDirFixture fixture(TempDirFixture::RuntimeDir::Private);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        QProcess first;
        first.setProcessEnvironment(environment);
        first.start(binary, {});
        QVERIFY(first.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(acceptsConnections(fixture.runtimeDir() + u"/kestrelune.socket"_s), 15000);

        // More than a few URLs' worth: the running instance refuses the whole hand-off.
        const QString token = u"oversize-"_s + QString(70'000, u'x');
        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(binary, { u"kestrelune://callback?token="_s + token + u"&state=s"_s });
        QVERIFY(second.waitForFinished(15000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QVERIFY(second.exitCode() != 0);
        const QString errors = QString::fromUtf8(second.readAllStandardError());
        QVERIFY2(errors.contains(u"Kestrelune is already running, but it did not take the URLs given to this start"_s),
            qPrintable(errors));
        QVERIFY(!errors.contains(u"oversize-"_s));

        // The running instance is unharmed and still takes the next start.
        QProcess third;
        third.setProcessEnvironment(environment);
        third.start(binary, { u"kestrelune://callback?state=s"_s });
        QVERIFY(third.waitForFinished(15000));
        QCOMPARE(third.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);
        first.kill();
        QVERIFY(first.waitForFinished(10000));
    }
};

KESTRELUNE_TEST_CLASS(SingleInstanceTest)

#include "SingleInstanceTest.moc"
