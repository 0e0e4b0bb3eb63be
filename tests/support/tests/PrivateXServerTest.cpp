#include "support/PrivateXServer.h"
#include "support/TestMain.h"

#include <QProcess>
#include <QTest>

using namespace kestrelune::test;
using namespace Qt::StringLiterals;

// A private X server that stops and starts again comes back on its own display number, and no other
// server takes that number meanwhile: its clients reconnect to it, not to another test's server.
class PrivateXServerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aStoppedServerKeepsItsDisplayNumber()
    {
        PrivateXServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const QByteArray name = server.displayName();
        server.stop();

        // Started while it is down: another test's private server, and one that picks the lowest free
        // number itself, as the shared test services' does.
        PrivateXServer other;
        QVERIFY2(other.start(), qPrintable(other.errorString()));
        QVERIFY(other.displayName() != name);
        QProcess picking;
        picking.start(u"Xvfb"_s, { u"-displayfd"_s, u"1"_s, u"-nolisten"_s, u"tcp"_s });
        const auto stopPicking = qScopeGuard([&picking] {
            picking.kill();
            picking.waitForFinished();
        });
        QVERIFY(picking.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(picking.canReadLine(), 10'000);
        QVERIFY(':' + picking.readLine().trimmed() != name);

        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QCOMPARE(server.displayName(), name);
    }
};

KESTRELUNE_TEST_CLASS(PrivateXServerTest)

#include "PrivateXServerTest.moc"
