/*
 * Checks DesktopColorScheme against a mock settings portal on a private bus. Every test gets a new
 * bus and a second connection to it, which plays the portal's side: it serves the mock, owns the
 * portal's name and sends the change signals, while the object under test uses the bus's own
 * connection. Answers and signals arrive through the event loop, so the tests wait for a value
 * instead of comparing at once. Where a test expects a value to be read, the portal must be served
 * before the DesktopColorScheme is made.
 */
#include "platform/desktop/DesktopColorScheme.h"
#include "support/PrivateSystemBus.h"
#include "support/TestMain.h"

#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// The mock is registered under this name and path, and the change signals carry the path and the
// interface. The mock's Q_CLASSINFO repeats the interface name because it takes a literal only, so
// the two have to be changed together.
const QString portalService = u"org.freedesktop.portal.Desktop"_s;
const QString portalPath = u"/org/freedesktop/portal/desktop"_s;
const QString settingsInterface = u"org.freedesktop.portal.Settings"_s;

// The portal's settings interface as xdg-desktop-portal serves it: Read answers the value inside a
// second variant, as its deprecated but universal form does; unknown settings are an error.
class MockPortalSettings : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // Empty stands for a portal without the setting: Read then answers with an error.
    std::optional<uint> colorScheme;
    bool wrapsTwice = true;
    // Counts failed reads too, so a test can wait until the request has arrived even when its
    // answer changes nothing.
    int reads = 0;

public Q_SLOTS:
    QDBusVariant Read(const QString &settingNamespace, const QString &key)
    {
        ++reads;
        if (settingNamespace != u"org.freedesktop.appearance" || key != u"color-scheme" || !colorScheme) {
            // The error is the whole answer: after sendErrorReply Qt does not send the value
            // returned below.
            sendErrorReply(u"org.freedesktop.portal.Error.NotFound"_s, u"Requested setting not found"_s);
            return {};
        }
        const QDBusVariant plain(QVariant::fromValue(*colorScheme));
        // QDBusVariant is one variant layer by itself. For 1 the caller gets variant(variant(1))
        // when wrapping twice, else variant(1).
        return wrapsTwice ? QDBusVariant(QVariant::fromValue(plain)) : plain;
    }
};

} // namespace

class DesktopColorSchemeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_bus = std::make_unique<PrivateSystemBus>();
        QVERIFY2(m_bus->startBus(), qPrintable(m_bus->errorString()));
        // connectToBus hands back an existing connection if the name is still in use, so cleanup()
        // has to drop it or the next test would talk to the old bus.
        m_portalConnection = QDBusConnection::connectToBus(m_bus->address(), u"mock-portal"_s);
        QVERIFY(m_portalConnection.isConnected());
    }

    void cleanup()
    {
        m_portalConnection.unregisterService(portalService);
        // This frees the name only. The connection itself lasts until m_portalConnection, which
        // still refers to it, is assigned anew.
        QDBusConnection::disconnectFromBus(u"mock-portal"_s);
        m_bus.reset();
    }

    // The value 7 has to end like 0, as no preference, and not as an error or one of the two
    // schemes. The light row covers the answer with a single variant.
    void readsThePreferenceAtStart_data()
    {
        QTest::addColumn<uint>("value");
        QTest::addColumn<bool>("wrapsTwice");
        QTest::addColumn<DesktopColorScheme::Preference>("expected");
        QTest::newRow("prefer dark") << 1U << true << DesktopColorScheme::Preference::dark;
        QTest::newRow("prefer light, one variant") << 2U << false << DesktopColorScheme::Preference::light;
        QTest::newRow("no preference") << 0U << true << DesktopColorScheme::Preference::noPreference;
        QTest::newRow("a value the portal does not define")
            << 7U << true << DesktopColorScheme::Preference::noPreference;
    }

    void readsThePreferenceAtStart()
    {
        QFETCH(uint, value);
        QFETCH(bool, wrapsTwice);
        QFETCH(DesktopColorScheme::Preference, expected);
        MockPortalSettings portal;
        portal.colorScheme = value;
        portal.wrapsTwice = wrapsTwice;
        servePortal(portal);

        DesktopColorScheme scheme(m_bus->connection());
        // Waiting for the read comes first, because a scheme that has had no answer also reports
        // noPreference: the last two rows could otherwise match before the portal was asked.
        QTRY_COMPARE(portal.reads, 1);
        QTRY_COMPARE(scheme.preference(), expected);
    }

    void followsTheDesktopsChanges()
    {
        MockPortalSettings portal;
        // Starting from light, not from no preference, makes the wait below prove that the first
        // read is done.
        portal.colorScheme = 2;
        servePortal(portal);
        DesktopColorScheme scheme(m_bus->connection());
        QTRY_COMPARE(scheme.preference(), DesktopColorScheme::Preference::light);
        // Attached only after the first value is in, so the spy counts changes made by signals and
        // not the one from the initial read.
        QSignalSpy changes(&scheme, &DesktopColorScheme::preferenceChanged);

        // The first two signals each match in one half only, the key or the namespace. Messages
        // from one connection keep their order, so both are delivered before the third, which
        // matches in full and turns light into dark.
        emitSettingChanged(u"org.freedesktop.appearance"_s, u"accent-color"_s, 1U);
        emitSettingChanged(u"org.gnome.desktop.interface"_s, u"color-scheme"_s, 1U);
        emitSettingChanged(u"org.freedesktop.appearance"_s, u"color-scheme"_s, 1U);
        QTRY_COMPARE(scheme.preference(), DesktopColorScheme::Preference::dark);
        QCOMPARE(changes.size(), 1);

        emitSettingChanged(u"org.freedesktop.appearance"_s, u"color-scheme"_s, 0U);
        QTRY_COMPARE(scheme.preference(), DesktopColorScheme::Preference::noPreference);
        // The spy keeps adding up: light to dark was the first change, dark to no preference the
        // second.
        QCOMPARE(changes.size(), 2);
    }

    void withoutAPortalThereIsNoPreference()
    {
        MockPortalSettings portal;
        servePortal(portal);
        DesktopColorScheme unanswered(m_bus->connection());
        // The read must have reached the mock, which answers with an error here, before the name
        // is released. Otherwise this scheme could meet the same case as the absent one below.
        QTRY_COMPARE(portal.reads, 1);
        m_portalConnection.unregisterService(portalService);

        DesktopColorScheme absent(m_bus->connection());
        DesktopColorScheme disconnected(QDBusConnection(u"never-connected"_s));
        // Nothing is expected to change, so there is no condition to wait for. The fixed time lets
        // the event loop deliver late answers before the comparison.
        QTest::qWait(50);
        QCOMPARE(unanswered.preference(), DesktopColorScheme::Preference::noPreference);
        QCOMPARE(absent.preference(), DesktopColorScheme::Preference::noPreference);
        QCOMPARE(disconnected.preference(), DesktopColorScheme::Preference::noPreference);
    }

private:
    void servePortal(MockPortalSettings &portal)
    {
        // The object goes first: once the name is owned a call may come in, and it must find
        // something at the path.
        QVERIFY(m_portalConnection.registerObject(portalPath, &portal, QDBusConnection::ExportAllSlots));
        QVERIFY(m_portalConnection.registerService(portalService));
    }

    void emitSettingChanged(const QString &settingNamespace, const QString &key, uint value)
    {
        QDBusMessage signal = QDBusMessage::createSignal(portalPath, settingsInterface, u"SettingChanged"_s);
        // The inner QDBusVariant makes the third argument a D-Bus variant. A bare uint would go
        // out as a plain number and give the signal another signature.
        signal << settingNamespace << key << QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)));
        QVERIFY(m_portalConnection.send(signal));
    }

    std::unique_ptr<PrivateSystemBus> m_bus;
    // QDBusConnection has no default constructor, so this starts as a handle to a name not yet
    // connected, and init() replaces it.
    QDBusConnection m_portalConnection { u"mock-portal"_s };
};

KESTRELUNE_TEST_CLASS(DesktopColorSchemeTest)
#include "DesktopColorSchemeTest.moc"
