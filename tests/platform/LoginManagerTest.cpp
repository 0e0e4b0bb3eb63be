/*
 * Runs the login manager client against a private message bus, so that sleep locks and power
 * announcements can be tried without touching the machine's own. One bus is started for the whole
 * class and shared; the test that stops the login manager starts a bus for itself, because the
 * shared one has to stay usable. What the client asks for is checked from the other side, in the
 * bus's list of inhibitors, and what the bus announces is checked through the client's signals.
 */
#include "platform/desktop/LoginManager.h"
#include "support/PrivateSystemBus.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

class LoginManagerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()) {
            // A skip in initTestCase leaves out all tests of the class, so none of them meets an
            // empty m_bus.
            QSKIP("dbus-daemon is not installed");
        }
        m_bus = std::make_unique<test::PrivateSystemBus>();
        QVERIFY2(m_bus->start(), qPrintable(m_bus->errorString()));
    }

    void cleanupTestCase() { m_bus.reset(); }

    void inhibitHoldsTheLockUntilReleased_data()
    {
        QTest::addColumn<LoginManager::InhibitMode>("mode");
        QTest::addColumn<QString>("modeName");
        QTest::newRow("block") << LoginManager::InhibitMode::block << u"block"_s;
        QTest::newRow("delay") << LoginManager::InhibitMode::delay << u"delay"_s;
    }

    void inhibitHoldsTheLockUntilReleased()
    {
        QFETCH(LoginManager::InhibitMode, mode);
        QFETCH(QString, modeName);
        const LoginManager manager(m_bus->connection());
        const QString why = u"Recording audio ("_s + modeName + u')';

        InhibitorLock lock = test::waitForTask(manager.inhibit(u"sleep:idle"_s, why, mode));
        QVERIFY(lock.isHeld());
        // The order is what is inhibited, who asks, why, and the mode. The name of who asks isn't
        // passed to inhibit, so the client has to fill in the application's name itself.
        const QStringList expected { u"sleep:idle"_s, QCoreApplication::applicationName(), why, modeName };
        QVERIFY(m_bus->inhibitors().contains(expected));

        // A moved lock is held by its new owner alone: the old one's end must not release it.
        InhibitorLock moved = std::move(lock);
        QVERIFY(!lock.isHeld());
        lock = InhibitorLock();
        // Gives a wrong release time to reach the bus; checked at once, the entry could still be
        // listed and hide the mistake.
        QTest::qWait(100);
        QVERIFY(m_bus->inhibitors().contains(expected));

        moved.release();
        QVERIFY(!moved.isHeld());
        // isHeld has to change at once, but the bus learns of the release a little later, so this
        // check waits.
        QTRY_VERIFY(!m_bus->inhibitors().contains(expected));
    }

    void announcementsBecomeSignals_data()
    {
        QTest::addColumn<QString>("signalName");
        QTest::addColumn<bool>("start");
        QTest::newRow("about to sleep") << u"PrepareForSleep"_s << true;
        QTest::newRow("woken") << u"PrepareForSleep"_s << false;
        QTest::newRow("about to power off") << u"PrepareForShutdown"_s << true;
        QTest::newRow("power-off called off") << u"PrepareForShutdown"_s << false;
    }

    void announcementsBecomeSignals()
    {
        QFETCH(QString, signalName);
        QFETCH(bool, start);
        const LoginManager manager(m_bus->connection());
        // Both spies must exist before the announcement, as a spy records only what is emitted
        // after its making.
        QSignalSpy sleep(&manager, &LoginManager::prepareForSleep);
        QSignalSpy shutdown(&manager, &LoginManager::prepareForShutdown);

        QVERIFY(m_bus->emitManagerSignal(signalName, u"b"_s, { start }));

        QSignalSpy &heard = signalName == u"PrepareForSleep"_s ? sleep : shutdown;
        QSignalSpy &silent = signalName == u"PrepareForSleep"_s ? shutdown : sleep;
        QTRY_COMPARE(heard.count(), 1);
        QCOMPARE(heard.constFirst().constFirst().toBool(), start);
        // The count means something only now that the other signal has arrived and the
        // announcement is known to be delivered.
        QCOMPARE(silent.count(), 0);
    }

    void inhibitWithoutTheLoginManagerFails()
    {
        test::PrivateSystemBus bus;
        QVERIFY2(bus.start(), qPrintable(bus.errorString()));
        // The bus stays up, so the connection is good and only the service behind it is lacking.
        bus.stopLoginManager();
        const LoginManager manager(bus.connection());

        const auto error = test::failureOf<LoginManagerError>(
            manager.inhibit(u"sleep"_s, u"Recording audio"_s, LoginManager::InhibitMode::block));

        QVERIFY(error);
        QVERIFY(!error->message().isEmpty());
        QVERIFY(error->errorDescription().startsWith(u"The system's power management could not be reached: "_s));
    }

    void inhibitWithoutABusFails()
    {
        // Nothing listens at this path. connectToBus still returns an object, but one that isn't
        // connected.
        const LoginManager manager(QDBusConnection::connectToBus(u"unix:path=/nonexistent/bus"_s, u"no-bus"_s));

        const auto error = test::failureOf<LoginManagerError>(
            manager.inhibit(u"sleep"_s, u"Recording audio"_s, LoginManager::InhibitMode::block));

        QVERIFY(error);
        QCOMPARE(error->message(), u"no system bus"_s);
    }

private:
    std::unique_ptr<test::PrivateSystemBus> m_bus;
};

KESTRELUNE_TEST_CLASS(LoginManagerTest)
#include "LoginManagerTest.moc"
