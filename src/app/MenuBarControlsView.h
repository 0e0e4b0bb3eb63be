#pragma once

#include <QMenu>
#include <QPointer>
#include <QSize>

#include <functional>
#include <memory>

class QAction;
class QIcon;

namespace kestrelune {

class AppLogger;
class AppUpdateManager;
class AuthViewModel;
class RecordingViewModel;

// The tray icon's menu, the application's permanent presence: open the window, start or stop a
// recording, the update item, the log and recovery folders, and the two ways to quit. Its items follow
// the sign-in, the recording and the update manager as they change. Main thread; the objects it is
// given outlive it.
class MenuBarControlsView : public QMenu {
    Q_OBJECT

public:
    struct Dependencies {
        std::shared_ptr<AppLogger> appLogger;
        // Shows the main window in front.
        std::function<void()> openMainWindow;
        // "Quit completely".
        std::function<void()> onQuitCompletely;
        // "Quit": hides into the tray.
        std::function<void()> hideToMenuBar;
        // Opens a file viewer on the folder.
        std::function<void(const QString &folder)> revealFolder;
    };

    // The tray icon's height; the width keeps the asset's proportions.
    static constexpr int iconHeight = 18;

    MenuBarControlsView(AuthViewModel &authViewModel, RecordingViewModel &recordingViewModel,
        AppUpdateManager &updateManager, Dependencies dependencies, QWidget *parent = nullptr);

    // The tray icon drawn from the image at `resource`, sized by iconSize. Null when the image is missing.
    [[nodiscard]] static QIcon menuBarIcon(const QString &resource);
    [[nodiscard]] static QSize iconSize(const QSizeF &asset);

    void openMainWindow();
    void performUpdateAction();
    void openRecoveryFolder();

    [[nodiscard]] QAction *recordingAction() const { return m_recording; }
    [[nodiscard]] QAction *updateAction() const { return m_update; }

private:
    void refresh();
    void performRecordingAction();

    AuthViewModel &m_authViewModel;
    QPointer<RecordingViewModel> m_recordingViewModel;
    QPointer<AppUpdateManager> m_updateManager;
    Dependencies m_dependencies;
    QAction *m_recording = nullptr;
    QAction *m_hideFromScreenShare = nullptr;
    QAction *m_update = nullptr;
};

} // namespace kestrelune
