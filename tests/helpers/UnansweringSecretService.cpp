// A keyring that has hung: it owns the Secret Service's name on the session bus and takes every
// call to any of its objects without ever answering, so its callers wait for as long as they let
// themselves. It runs until it is ended.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <cstdio>

namespace {

class SwallowingObject final : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return {}; }
    // Claimed as handled, so the bus library sends no error in our place either.
    bool handleMessage(const QDBusMessage &, const QDBusConnection &) override { return true; }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fputs("kestrelune_unanswering_secret_service: no session bus\n", stderr);
        return 1;
    }
    SwallowingObject swallower;
    if (!bus.registerVirtualObject(QStringLiteral("/"), &swallower, QDBusConnection::SubPath)) {
        std::fputs("kestrelune_unanswering_secret_service: the object tree could not be taken\n", stderr);
        return 1;
    }
    const auto claimed = bus.interface()->registerService(QStringLiteral("org.freedesktop.secrets"),
        QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!claimed.isValid() || claimed.value() != QDBusConnectionInterface::ServiceRegistered) {
        std::fputs("kestrelune_unanswering_secret_service: the Secret Service's name is taken\n", stderr);
        return 1;
    }
    return QCoreApplication::exec();
}
