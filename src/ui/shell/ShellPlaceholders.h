#pragma once

#include <QDialog>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QMessageBox;

namespace kestrelune {

// Stands in for a screen of the main frame that the application does not have yet: the screen's
// title where the screen would put it, and, for a screen pushed over the frame, a way back.
class DestinationPlaceholder : public QWidget {
    Q_OBJECT

public:
    explicit DestinationPlaceholder(QString title, std::function<void()> onBack = {}, QWidget *parent = nullptr);

    [[nodiscard]] const QString &title() const { return m_title; }
    // Present only with a way back.
    [[nodiscard]] QAbstractButton *backButton() const { return m_backButton; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_title;
    QAbstractButton *m_backButton = nullptr;
};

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
