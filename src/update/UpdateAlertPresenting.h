#pragma once

#include <QString>

#include <functional>

namespace kestrelune {

// Shows the update manager's alerts: modal, informational, with one "OK" button. `closed` runs once,
// on the main thread, after the user closed the alert.
class UpdateAlertPresenting {
public:
    virtual ~UpdateAlertPresenting() = default;

    virtual void showAlert(const QString &message, const QString &informativeText, std::function<void()> closed) = 0;
};

} // namespace kestrelune
