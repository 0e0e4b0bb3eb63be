#include "support/TestMain.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QJsonArray>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <optional>

// Last: Xlib defines macros (None, Bool, Status) that would break the Qt headers.
#include <X11/Xlib.h>

using namespace Qt::StringLiterals;

namespace {

[[nodiscard]] std::optional<QByteArray> pactl(const QStringList &arguments)
{
    QProcess process;
    process.start(u"pactl"_s, arguments);
    if (!process.waitForFinished(5000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return std::nullopt;
    }
    return process.readAllStandardOutput().trimmed();
}

} // namespace

// Every check skips when its service is not configured, so a plain ctest run still passes.
class TestServicesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The global shortcut tap and synthetic paste need XTEST and RECORD; panels need a window manager.
    void displayHasWindowManagerAndInputExtensions()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            QSKIP("DISPLAY is not set: start scripts/test-services");
        }
        Display *display = XOpenDisplay(nullptr);
        QVERIFY2(display, "the X display does not answer");
        const auto closeDisplay = qScopeGuard([display] { XCloseDisplay(display); });

        int opcode = 0;
        int event = 0;
        int error = 0;
        QVERIFY(XQueryExtension(display, "XTEST", &opcode, &event, &error));
        QVERIFY(XQueryExtension(display, "RECORD", &opcode, &event, &error));

        // The manager selection is released when the window manager goes; its root properties may stay.
        const QByteArray selection = "WM_S" + QByteArray::number(DefaultScreen(display));
        const Atom manager = XInternAtom(display, selection.constData(), False);
        QVERIFY2(XGetSelectionOwner(display, manager) != None, "no window manager runs on the display");
    }

    // A locked or missing default collection makes every keychain write wait for a prompt.
    void sessionBusHasUnlockedDefaultCollection()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            QSKIP("DBUS_SESSION_BUS_ADDRESS is not set: start scripts/test-services");
        }
        const QString service = u"org.freedesktop.secrets"_s;
        QVERIFY(QDBusConnection::sessionBus().interface()->isServiceRegistered(service).value());

        QDBusInterface secrets(
            service, u"/org/freedesktop/secrets"_s, u"org.freedesktop.Secret.Service"_s, QDBusConnection::sessionBus());
        const QDBusReply<QDBusObjectPath> alias = secrets.call(u"ReadAlias"_s, u"default"_s);
        QVERIFY2(alias.isValid(), qPrintable(alias.error().message()));
        QVERIFY2(alias.value().path() != u"/"_s, "no default collection");

        QDBusInterface collection(
            service, alias.value().path(), u"org.freedesktop.Secret.Collection"_s, QDBusConnection::sessionBus());
        const QVariant locked = collection.property("Locked");
        QVERIFY(locked.isValid());
        QCOMPARE(locked.toBool(), false);
    }

    // Microphone capture needs a default source that is not the monitor of a sink.
    void pulseDefaultSourceIsNotAMonitor()
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
            QSKIP("PULSE_SERVER is not set: start scripts/test-services");
        }
        const auto defaultSink = pactl({ u"get-default-sink"_s });
        QVERIFY2(defaultSink && !defaultSink->isEmpty(), "PulseAudio does not answer or has no default sink");
        const auto defaultSource = pactl({ u"get-default-source"_s });
        QVERIFY(defaultSource && !defaultSource->isEmpty());
        const auto sources = pactl({ u"--format=json"_s, u"list"_s, u"sources"_s });
        QVERIFY(sources);

        std::optional<QJsonObject> source;
        const QJsonArray entries = QJsonDocument::fromJson(*sources).array();
        for (const auto &entry : entries) {
            if (entry[u"name"_s].toString() == QString::fromUtf8(*defaultSource)) {
                source = entry.toObject();
            }
        }
        QVERIFY2(source, "the default source is not listed");
        QVERIFY((*source)[u"properties"_s][u"device.class"_s].toString() != u"monitor"_s);
    }

    void systemBusHasLogind()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS")) {
            QSKIP("DBUS_SYSTEM_BUS_ADDRESS is not set: start scripts/test-services");
        }
        QVERIFY(QDBusConnection::systemBus().isConnected());
        QVERIFY(QDBusConnection::systemBus().interface()->isServiceRegistered(u"org.freedesktop.login1"_s).value());
    }
};

KESTRELUNE_TEST_CLASS(TestServicesTest)

#include "TestServicesTest.moc"
