#include "support/TestMain.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Generous for a machine loaded by two suites at once; every wait ends as soon as its condition holds.
constexpr int patience = 60'000;
// What a killed process takes with it goes within moments; the bound only ends a failing run sooner.
constexpr int endingPatience = 20'000;

struct RunningProcess {
    qint64 pid = 0;
    QString name;
};

QString describe(const QList<RunningProcess> &processes)
{
    QStringList names;
    for (const RunningProcess &process : processes) {
        names.append(process.name + u" ("_s + QString::number(process.pid) + u')');
    }
    return names.join(u", "_s);
}

QString nameOf(const QString &pid)
{
    QFile comm(u"/proc/"_s + pid + u"/comm"_s);
    return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll().trimmed()) : QString();
}

QStringList processIds()
{
    QStringList pids = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    pids.removeIf([](const QString &name) { return !name.front().isDigit(); });
    return pids;
}

// The running processes whose environment carries `mark`: every process started below one that has
// it in its environment, however far down and wherever it was reparented to. A zombie shows no
// environment, so one that waits to be reaped counts as ended.
QList<RunningProcess> marked(const QByteArray &mark)
{
    QList<RunningProcess> found;
    for (const QString &pid : processIds()) {
        QFile environment(u"/proc/"_s + pid + u"/environ"_s);
        if (environment.open(QIODevice::ReadOnly) && environment.readAll().split('\0').contains(mark)) {
            found.append({ pid.toLongLong(), nameOf(pid) });
        }
    }
    return found;
}

// The processes that hold an end of the pipe `fd` is one end of.
QList<RunningProcess> holdersOf(int fd)
{
    struct stat pipe { };
    ::fstat(fd, &pipe);
    const QString target = u"pipe:["_s + QString::number(pipe.st_ino) + u']';
    QList<RunningProcess> holders;
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString &pid : processIds()) {
        if (pid == self) {
            continue;
        }
        const QDir descriptors(u"/proc/"_s + pid + u"/fd"_s);
        for (const QString &descriptor :
            descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            if (QFile::symLinkTarget(descriptors.filePath(descriptor)).endsWith(target)) {
                holders.append({ pid.toLongLong(), nameOf(pid) });
                break;
            }
        }
    }
    return holders;
}

enum class PipeRead {
    found,
    ended,
    timedOut,
};

// Reads from `fd` into `output` until `until` has come (with `until` empty: until the pipe ends) or
// the deadline passes.
PipeRead readPipe(int fd, QByteArray &output, const QByteArray &until, const QDeadlineTimer &deadline)
{
    while (until.isEmpty() || !output.contains(until)) {
        pollfd readable { fd, POLLIN, 0 };
        const int ready = ::poll(&readable, 1, static_cast<int>(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            return PipeRead::timedOut;
        }
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return PipeRead::ended;
        }
        output.append(buffer, got);
    }
    return PipeRead::found;
}

} // namespace

// A test that dies, whether it crashes, aborts or is killed for taking too long, takes the services it
// started with it: none is left running, and none holds the output that ctest reads to its end.
class PrivateServicesLifetimeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void servicesEndWithTheKilledTestThatStartedThem_data()
    {
        QTest::addColumn<QString>("services");
        QTest::newRow("X server and window manager") << u"display"_s;
        QTest::newRow("X server, window manager and tray") << u"desktop"_s;
        QTest::newRow("session bus and keyring") << u"session-bus"_s;
        QTest::newRow("session bus and unanswering keyring") << u"session-bus-unanswering"_s;
        QTest::newRow("system bus and login manager") << u"system-bus"_s;
        QTest::newRow("sound server") << u"sound-server"_s;
    }

    void servicesEndWithTheKilledTestThatStartedThem()
    {
        QFETCH(QString, services);
        // Every process below the stand-in test carries the mark, so none escapes the count.
        const QString markName = u"KESTRELUNE_SERVICES_OF"_s;
        const QString markValue = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QByteArray mark = (markName + u'=' + markValue).toLatin1();
        QTemporaryDir temporary;
        QVERIFY(temporary.isValid());
        int output[2];
        QVERIFY(::pipe2(output, O_CLOEXEC) == 0);
        const auto cleanUp = qScopeGuard([&] {
            // Whatever a failing run leaves is ended here, so no run leaves anything behind.
            for (const RunningProcess &process : marked(mark)) {
                ::kill(static_cast<pid_t>(process.pid), SIGKILL);
            }
            ::close(output[0]);
            if (output[1] >= 0) {
                ::close(output[1]);
            }
        });

        QProcess test;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(markName, markValue);
        environment.insert(u"TMPDIR"_s, temporary.path());
        test.setProcessEnvironment(environment);
        const pid_t self = ::getpid();
        const int writeEnd = output[1];
        test.setChildProcessModifier([self, writeEnd] {
            // Both outputs go to one pipe, as ctest gives a test's, which this test reads to its end.
            ::dup2(writeEnd, STDOUT_FILENO);
            ::dup2(writeEnd, STDERR_FILENO);
            // The stand-in itself never outlives this test.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != self) {
                ::_exit(1);
            }
        });
        test.start(QCoreApplication::applicationDirPath() + u"/kestrelune_private_services"_s, { services });
        QVERIFY2(test.waitForStarted(patience), qPrintable(test.errorString()));
        ::close(output[1]);
        output[1] = -1;

        QByteArray said;
        QVERIFY2(readPipe(output[0], said, "ready\n", QDeadlineTimer(patience)) == PipeRead::found, said.constData());
        const QList<RunningProcess> started = marked(mark);
        QVERIFY2(started.size() > 1, qPrintable(describe(started)));

        ::kill(static_cast<pid_t>(test.processId()), SIGKILL);
        QVERIFY(test.waitForFinished(patience));

        QList<RunningProcess> left;
        const bool allEnded = QTest::qWaitFor(
            [&] {
                left = marked(mark);
                return left.isEmpty();
            },
            endingPatience);
        QVERIFY2(allEnded, qPrintable(u"still running of "_s + describe(started) + u": "_s + describe(left)));
        QVERIFY2(readPipe(output[0], said, {}, QDeadlineTimer(endingPatience)) == PipeRead::ended,
            qPrintable(u"the test's output is still held by "_s + describe(holdersOf(output[0]))));
    }
};

KESTRELUNE_TEST_CLASS(PrivateServicesLifetimeTest)

#include "PrivateServicesLifetimeTest.moc"
