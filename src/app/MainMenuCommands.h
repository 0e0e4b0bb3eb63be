#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QAction;
class QMainWindow;
class QMenu;

namespace kestrelune {

class AppUpdateManager;

// The commands of the main window's menu: "Settings..." (Ctrl+,), the update item, "Close Kestrelune
// Window" (Ctrl+Q, which only hides into the tray) and "Quit Completely" (Ctrl+Shift+Q). Main thread;
// the window and the update manager outlive it.
class MainMenuCommands : public QObject {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> openSettings;
        std::function<void()> closeWindow;
        std::function<void()> quitCompletely;
    };

    MainMenuCommands(QMainWindow &window, AppUpdateManager &updateManager, Actions actions);

    [[nodiscard]] QMenu *menu() const { return m_menu; }
    [[nodiscard]] QAction *settingsAction() const { return m_settings; }
    [[nodiscard]] QAction *updateAction() const { return m_update; }
    [[nodiscard]] QAction *closeWindowAction() const { return m_closeWindow; }
    [[nodiscard]] QAction *quitCompletelyAction() const { return m_quitCompletely; }

private:
    void refreshUpdateItem();

    QPointer<AppUpdateManager> m_updateManager;
    Actions m_actions;
    QMenu *m_menu;
    QAction *m_settings;
    QAction *m_update;
    QAction *m_closeWindow;
    QAction *m_quitCompletely;
};

} // namespace kestrelune
