#pragma once

#include "recording/PermissionManagerV2.h"

#include <QAbstractButton>
#include <QWidget>

#include <array>

class QLabel;

namespace kestrelune {

class PrimaryButton;

// The quiet button of a missing permission's row.
class PermissionSecondaryButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit PermissionSecondaryButton(const QString &title, QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// One permission: its title, what goes missing without it, and either the "Granted" pill or the
// button that asks for it.
class PermissionGateRow : public QWidget {
    Q_OBJECT

public:
    PermissionGateRow(
        const QString &title, const QString &buttonTitle, const QString &consequence, QWidget *parent = nullptr);

    [[nodiscard]] PermissionSecondaryButton *button() const { return m_button; }
    [[nodiscard]] QWidget *grantedPill() const { return m_pill; }
    [[nodiscard]] QLabel *consequenceLabel() const { return m_consequence; }
    void setGranted(bool granted);

private:
    QLabel *m_consequence;
    PermissionSecondaryButton *m_button;
    QWidget *m_pill;
};

// Stands in front of the notes after sign-in while the microphone, system audio or keyboard access
// is missing. On Linux the microphone alone is required: without a system-audio monitor meetings
// record only the microphone, and without X11 there is no global shortcut or paste, so Continue is
// enabled once the microphone check passes and each other missing row says what will not work.
// It only refreshes the states; the window decides when to take it away.
class PermissionGateView : public QWidget {
    Q_OBJECT

public:
    enum Row { microphone, systemAudio, accessibility };

    explicit PermissionGateView(PermissionManagerV2 &permissionManager, QWidget *parent = nullptr);

    [[nodiscard]] PermissionGateRow *row(Row row) const { return m_rows.at(row); }
    [[nodiscard]] PrimaryButton *continueButton() const { return m_continue; }
    [[nodiscard]] bool isRefreshing() const { return m_isRefreshing; }
    // The microphone is what every recording needs; the rest only narrows what works.
    [[nodiscard]] bool canContinue() const;

Q_SIGNALS:
    // Continue's refresh found the microphone: the user goes on with what there is.
    void continued();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void updateRows();
    void setRefreshing(bool refreshing);
    void requestMicrophone();
    void requestAccessibility();
    void continueWithFreshStates();

    PermissionManagerV2 &m_permissionManager;
    std::array<PermissionGateRow *, 3> m_rows {};
    QWidget *m_box;
    PrimaryButton *m_continue;
    bool m_isRefreshing = false;
};

} // namespace kestrelune
