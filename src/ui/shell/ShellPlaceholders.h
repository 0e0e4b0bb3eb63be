#pragma once

#include <QDialog>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QMessageBox;

namespace kestrelune {

// Stands in for a sheet of the settings the application does not have yet: its heading, the close
// control and, where the sheet offers one, "Logout". Window-modal; the owner decides what closing and
// signing out do.
class PlaceholderSheet : public QDialog {
    Q_OBJECT

public:
    PlaceholderSheet(
        const QString &heading, std::function<void()> onClose, std::function<void()> onLogout, QWidget *parent);

    [[nodiscard]] QAbstractButton *closeButton() const { return m_closeButton; }
    [[nodiscard]] QAbstractButton *logoutButton() const { return m_logoutButton; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QAbstractButton *m_closeButton;
    QAbstractButton *m_logoutButton;
};

// The frame's alerts: the title in bold over a message that wraps at a readable width.
void styleAlert(QMessageBox &alert);

} // namespace kestrelune
