#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace kestrelune {

// Reports whether the network path is usable ("satisfied"): once soon after start(), then on every
// change. Reports arrive on the monitor's own thread (the main thread). It is the seam tests replace
// to take the network away.
class NetworkPathMonitor : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void start() = 0;
    // No report follows once this returns.
    virtual void cancel() = 0;

Q_SIGNALS:
    void pathUpdated(bool satisfied);
};

using NetworkPathMonitorFactory = std::function<std::unique_ptr<NetworkPathMonitor>()>;

// The system's view through QNetworkInformation. A state the system cannot tell ("unknown", or no
// backend at all) counts as satisfied, so a missing network daemon never holds reconnects back.
class SystemNetworkPathMonitor final : public NetworkPathMonitor {
    Q_OBJECT

public:
    explicit SystemNetworkPathMonitor(QObject *parent = nullptr);

    void start() override;
    void cancel() override;

    [[nodiscard]] static NetworkPathMonitorFactory factory();

private:
    [[nodiscard]] static bool isSatisfied();

    bool m_running = false;
};

} // namespace kestrelune
