#pragma once

#include <QObject>
#include <QUrl>

#include <memory>

namespace kestrelune {

// Whether a request to a destination can go out now, and a signal when that may have changed.
// A session that waits for connectivity holds its requests while this says no. It is the seam
// tests replace to take the network away.
class ConnectivityMonitor : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    [[nodiscard]] virtual bool isAvailable(const QUrl &destination) const = 0;

Q_SIGNALS:
    void availabilityChanged();
};

// The system's view through QNetworkInformation. A state the system cannot tell ("unknown", or no
// backend at all) counts as available, so a missing network daemon never holds requests back;
// loopback destinations need no network and are always available.
class SystemConnectivityMonitor final : public ConnectivityMonitor {
    Q_OBJECT

public:
    explicit SystemConnectivityMonitor(QObject *parent = nullptr);

    // One monitor for every session of the process. Made on the first caller's thread (the main
    // thread) and never destroyed, so a session released on another thread cannot take it along.
    [[nodiscard]] static std::shared_ptr<ConnectivityMonitor> shared();

    [[nodiscard]] bool isAvailable(const QUrl &destination) const override;
};

// Whether `host` names this machine (localhost, 127.0.0.0/8, ::1).
[[nodiscard]] bool isLoopbackHost(const QString &host);

} // namespace kestrelune
