#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace kestrelune {

// Hands the Backspace presses of the application to the e-mail token input before the focused widget
// sees them, while the input has the focus. It is an application-wide event filter, installed only
// while active and removed when it goes inactive or away; the input decides whether it used the key,
// and a used key press goes no further. Main thread only.
class SettingsEmailBackspaceMonitor : public QObject {
    Q_OBJECT

public:
    // True when the input used the key press.
    using BackspaceAction = std::function<bool()>;

    // The view is the input itself: only presses meant for its window count.
    explicit SettingsEmailBackspaceMonitor(QWidget *view, QObject *parent = nullptr);
    ~SettingsEmailBackspaceMonitor() override;
    SettingsEmailBackspaceMonitor(const SettingsEmailBackspaceMonitor &) = delete;
    SettingsEmailBackspaceMonitor &operator=(const SettingsEmailBackspaceMonitor &) = delete;

    [[nodiscard]] bool isActive() const { return m_isActive; }
    // Installs the filter when it becomes active and removes it when it stops being so.
    void setIsActive(bool active);
    // Replaces the action; the filter keeps its place.
    void setOnBackspace(BackspaceAction action);
    [[nodiscard]] bool isMonitoring() const { return m_isMonitoring; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Whether the press belongs to the view's window: the window it was sent to, or the active window
    // when it was sent to something that is in none.
    [[nodiscard]] bool belongsToViewWindow(QObject *receiver) const;

    QPointer<QWidget> m_view;
    BackspaceAction m_onBackspace;
    bool m_isActive = false;
    bool m_isMonitoring = false;
};

} // namespace kestrelune
