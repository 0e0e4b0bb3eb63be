#pragma once

#include "foundation/ConnectivityMonitor.h"

namespace kestrelune::test {

// Connectivity the test switches on and off.
class FakeConnectivityMonitor final : public ConnectivityMonitor {
public:
    explicit FakeConnectivityMonitor(bool available)
        : m_available(available)
    {
    }

    [[nodiscard]] bool isAvailable(const QUrl &) const override { return m_available; }

    void setAvailable(bool available)
    {
        m_available = available;
        Q_EMIT availabilityChanged();
    }

    // How many are watching for changes.
    [[nodiscard]] int listenerCount() const { return receivers(SIGNAL(availabilityChanged())); }

private:
    bool m_available;
};

} // namespace kestrelune::test
