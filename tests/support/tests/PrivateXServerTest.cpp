#include "support/PrivateXServer.h"
#include "support/TestMain.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// Holds a display number's local socket name without answering on it, as a server does in the moment
// between taking the name and listening: a connection is refused, yet no other server can take it.
class TakenSocketName {
public:
    explicit TakenSocketName(int number)
        : m_socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const QByteArray name = "/tmp/.X11-unix/X" + QByteArray::number(number);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.constData(), name.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        m_taken = m_socket >= 0 && ::bind(m_socket, reinterpret_cast<const sockaddr *>(&address), length) == 0;
    }
    ~TakenSocketName()
    {
        if (m_socket >= 0) {
            ::close(m_socket);
        }
    }
    TakenSocketName(const TakenSocketName &) = delete;
    TakenSocketName &operator=(const TakenSocketName &) = delete;

    [[nodiscard]] bool isTaken() const { return m_taken; }

private:
    int m_socket;
    bool m_taken = false;
};

} // namespace

// A private X server that stops and starts again comes back on its own display number, and no other
// server takes that number meanwhile: its clients reconnect to it, not to another test's server.
class PrivateXServerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aStoppedServerKeepsItsDisplayNumber_data()
    {
        QTest::addColumn<bool>("otherTemporaryFolder");
        QTest::newRow("another test's server") << false;
        // Two suites run with different temporary folders share one set of display numbers.
        QTest::newRow("another suite's server, with another temporary folder") << true;
    }

    void aStoppedServerKeepsItsDisplayNumber()
    {
        QFETCH(bool, otherTemporaryFolder);
        PrivateXServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const QByteArray name = server.displayName();
        server.stop();

        const QByteArray temporaryFolder = qgetenv("TMPDIR");
        const auto restoreTemporaryFolder = qScopeGuard([&temporaryFolder] {
            if (temporaryFolder.isNull()) {
                qunsetenv("TMPDIR");
            } else {
                qputenv("TMPDIR", temporaryFolder);
            }
        });
        QTemporaryDir otherFolder;
        if (otherTemporaryFolder) {
            qputenv("TMPDIR", QFile::encodeName(otherFolder.path()));
        }
        // Started while it is down: another private server, and one that picks the lowest free number
        // itself, as the shared test services' does.
        PrivateXServer other;
        QVERIFY2(other.start(), qPrintable(other.errorString()));
        QVERIFY(other.displayName() != name);
        QProcess picking;
        picking.start(u"Xvfb"_s, { u"-displayfd"_s, u"1"_s, u"-nolisten"_s, u"tcp"_s });
        const auto stopPicking = qScopeGuard([&picking] {
            picking.kill();
            picking.waitForFinished();
        });
        QVERIFY(picking.waitForStarted(60'000));
        // It names its display once it accepts connections: on a loaded machine that takes seconds.
        QTRY_VERIFY_WITH_TIMEOUT(picking.canReadLine(), 60'000);
        QVERIFY(':' + picking.readLine().trimmed() != name);

        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QCOMPARE(server.displayName(), name);
    }

    // A process that reserves nothing may hold a stopped server's socket name for a while (a child that
    // inherited the server's sockets, or a server taking the lowest free name): the server waits for
    // it and comes back on its own number.
    void aStoppedServerComesBackOnceItsSocketNameIsFreeAgain()
    {
        PrivateXServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const QByteArray name = server.displayName();
        server.stop();

        auto held = std::make_unique<TakenSocketName>(name.mid(1).toInt());
        QVERIFY(held->isTaken());
        std::thread release([&held] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            held.reset();
        });
        const auto joinRelease = qScopeGuard([&release] { release.join(); });

        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QCOMPARE(server.displayName(), name);
    }

    // Another suite's server, or one that reserves nothing, may take the number a private server picked
    // before that server is up: it comes up on another.
    void aNumberTakenMeanwhileIsPassedOver()
    {
        // The lowest number a private server would pick now, taken as if in that moment. A number that
        // a private server reserves is left alone: test classes running beside this one stop their
        // servers and start them again on it.
        std::unique_ptr<TakenSocketName> taken;
        for (int number = 200; number < 1000 && !taken; ++number) {
            const int reservation = reserveDisplayNumber(number);
            if (reservation < 0) {
                continue;
            }
            auto name = std::make_unique<TakenSocketName>(number);
            // Given up once the name is held, so that the server under test may reserve the number.
            ::close(reservation);
            if (name->isTaken()) {
                taken = std::move(name);
            }
        }
        QVERIFY(taken != nullptr);

        PrivateXServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
    }
};

KESTRELUNE_TEST_CLASS(PrivateXServerTest)

#include "PrivateXServerTest.moc"
