#include "foundation/ConnectivityMonitor.h"

#include <QHostAddress>
#include <QNetworkInformation>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

QNetworkInformation *systemInformation()
{
    static QNetworkInformation *const information = [] {
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
        return QNetworkInformation::instance();
    }();
    return information;
}

} // namespace

bool isLoopbackHost(const QString &host)
{
    if (host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

SystemConnectivityMonitor::SystemConnectivityMonitor(QObject *parent)
    : ConnectivityMonitor(parent)
{
    if (auto *information = systemInformation()) {
        connect(
            information, &QNetworkInformation::reachabilityChanged, this, &ConnectivityMonitor::availabilityChanged);
    }
}

std::shared_ptr<ConnectivityMonitor> SystemConnectivityMonitor::shared()
{
    static const std::shared_ptr<ConnectivityMonitor> monitor(
        new SystemConnectivityMonitor, [](ConnectivityMonitor *) {});
    return monitor;
}

bool SystemConnectivityMonitor::isAvailable(const QUrl &destination) const
{
    if (isLoopbackHost(destination.host())) {
        return true;
    }
    const auto *information = systemInformation();
    return information == nullptr || information->reachability() != QNetworkInformation::Reachability::Disconnected;
}

} // namespace kestrelune
