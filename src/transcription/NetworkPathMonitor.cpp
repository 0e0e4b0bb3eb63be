#include "transcription/NetworkPathMonitor.h"

#include <QNetworkInformation>
#include <QTimer>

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

SystemNetworkPathMonitor::SystemNetworkPathMonitor(QObject *parent)
    : NetworkPathMonitor(parent)
{
}

void SystemNetworkPathMonitor::start()
{
    if (m_running) {
        return;
    }
    m_running = true;
    if (auto *information = systemInformation()) {
        connect(information, &QNetworkInformation::reachabilityChanged, this, [this] {
            if (m_running) {
                Q_EMIT pathUpdated(isSatisfied());
            }
        });
    }
    // The first report, like every later one, comes from the event loop rather than from inside start().
    QTimer::singleShot(0, this, [this] {
        if (m_running) {
            Q_EMIT pathUpdated(isSatisfied());
        }
    });
}

void SystemNetworkPathMonitor::cancel()
{
    m_running = false;
    if (auto *information = systemInformation()) {
        disconnect(information, nullptr, this, nullptr);
    }
}

NetworkPathMonitorFactory SystemNetworkPathMonitor::factory()
{
    return [] { return std::make_unique<SystemNetworkPathMonitor>(); };
}

bool SystemNetworkPathMonitor::isSatisfied()
{
    const auto *information = systemInformation();
    return information == nullptr || information->reachability() != QNetworkInformation::Reachability::Disconnected;
}

} // namespace kestrelune
