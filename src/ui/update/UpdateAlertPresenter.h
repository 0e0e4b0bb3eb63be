#pragma once

#include "update/UpdateAlertPresenting.h"

#include <QPointer>
#include <QWidget>

namespace kestrelune {

// The update manager's alerts as application-modal message boxes over the given window (centred on
// the screen without one). They do not block: `closed` runs when the box is closed. Main thread.
class UpdateAlertPresenter : public UpdateAlertPresenting {
public:
    explicit UpdateAlertPresenter(QWidget *window = nullptr);

    void showAlert(const QString &message, const QString &informativeText, std::function<void()> closed) override;

private:
    QPointer<QWidget> m_window;
};

} // namespace kestrelune
