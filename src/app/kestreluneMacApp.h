#pragma once

#include "platform/desktop/DesktopColorScheme.h"
#include "ui/SemanticColors.h"

#include <QPalette>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <optional>

class QMainWindow;
class QSystemTrayIcon;

namespace kestrelune {

class AppDelegate;
class AppShortcutCoordinator;
class AppUpdateManager;
class AudioPlaybackManager;
class AppLogger;
class AuthViewModel;
class CaretBlinkTimeout;
class CallSensorViewModel;
class ContentView;
class DictationManager;
class DictationView;
class LaunchSequence;
class MainMenuCommands;
class MenuBarControlsView;
class PermissionManagerV2;
class RecordingViewModel;
class RecordingWindowStateCoordinator;
class PendingNoteEdits;
class RecordingsAccountListener;
class ServiceContainer;
class SingleInstance;
class StopAndQuitFlow;
class ToastViewModel;
class UnifiedMeetingPanelView;
class UserDefaults;
class WebAuthService;

// The application: everything that lives as long as the process, built once the event loop's
// application object exists. A second start hands its arguments to the running one and ends.
//
// The first window goes on screen before anything it does not need: the database, the keyring, the
// network, the sound server and the X11 extensions are reached once it has been shown, one launch step
// per turn of the event loop, so the window keeps painting and answering while they are made. Main
// thread.
class kestreluneMacApp {
public:
    // `arguments` are the program's own, without its name: URLs the desktop asks it to open.
    explicit kestreluneMacApp(QStringList arguments);
    ~kestreluneMacApp();
    kestreluneMacApp(const kestreluneMacApp &) = delete;
    kestreluneMacApp &operator=(const kestreluneMacApp &) = delete;

    // Runs the event loop; the process's exit status. A later start ends at once: 0 when the running
    // instance took its arguments, 1 (with a line on the standard error) when it did not.
    int run();

    // "light" and "dark" choose that look; every other value (missing, "auto", other letter case)
    // follows the desktop's.
    [[nodiscard]] static std::optional<Appearance> preferredAppearance(const std::optional<QString> &selectedThemeRaw);
    // The look the windows get: the chosen one, else the desktop's colour-scheme preference, else the
    // look of the desktop's palette.
    [[nodiscard]] static Appearance appliedAppearance(const std::optional<QString> &selectedThemeRaw,
        DesktopColorScheme::Preference desktopPreference, Appearance desktopPaletteAppearance);

    // The application-wide objects, each made the first time it is asked for and kept until the
    // process ends.
    [[nodiscard]] AppDelegate &appDelegate();
    [[nodiscard]] AuthViewModel &authViewModel();
    [[nodiscard]] AppUpdateManager &updateManager();
    [[nodiscard]] PermissionManagerV2 &permissionManager();
    [[nodiscard]] RecordingViewModel &recordingViewModel();
    [[nodiscard]] DictationManager &dictationManager();
    [[nodiscard]] CallSensorViewModel &callSensorViewModel();
    [[nodiscard]] AudioPlaybackManager &audioPlaybackManager();
    [[nodiscard]] QMainWindow &mainWindow();

    // "Quit Completely" of the window's menu and of the tray: ends the application, asking first while
    // a recording runs.
    void quitCompletely();
    // The answer "Stop and Quit": stops the recording, waits for its upload, then ends the application.
    QCoro::Task<void> stopAndQuit();

private:
    // The steps before the first window: the services, the logger, the migration of the preferences (the
    // look reads them), the font, the caret's blink timeout, the look.
    void initialize();
    void runSandboxMigrationsOnce();
    // Once the first window has been shown: the launch, step by step.
    void finishLaunching();
    // Ends once the sign-in state knows whether a token is stored; the window shows that it waits
    // meanwhile.
    QCoro::Task<void> waitForStoredTokenCheck();
    void showKeyringWait();
    // Once the sign-in state is known: what a signed-in user's session reads, made now and at each
    // change of user.
    void followSignInState();
    void followPendingNoteEdits();
    void makeMainWindow();
    // What only a signed-in user's session reads, made when one is signed in.
    void makeSignedInObjects();
    void applyTheme();
    void openURLs(const QStringList &urls);
    void makeContent();
    // Puts the content made in the window's centre, in place of what held it.
    void showContent();
    // The window's menu with the stop-and-quit flow it starts.
    void makeMenus();
    void makeMenuBarItem();
    // Dictation and the global shortcuts are there only while a user is signed in.
    void updateSignedInHosts();
    // Each makes its host for a signed-in user, once.
    void makeMeetingPanel();
    void makeDictationView();
    void makeShortcutCoordinator();
    // Lets the termination policy end the process and asks for it.
    void terminateCompletely();
    // The recordings an earlier run left unfinished, once a signed-in user is known.
    void recoverPendingRecordings();

    QStringList m_arguments;
    std::unique_ptr<SingleInstance> m_instance;
    ServiceContainer *m_container = nullptr;
    std::shared_ptr<UserDefaults> m_defaults;
    QPalette m_desktopPalette;
    // What "auto" follows.
    std::unique_ptr<DesktopColorScheme> m_desktopColorScheme;
    std::unique_ptr<CaretBlinkTimeout> m_caretBlinkTimeout;
    bool m_hasRunSandboxMigrations = false;
    bool m_hasFinishedLaunching = false;

    // In the order they are declared by the application's description.
    std::unique_ptr<AppDelegate> m_appDelegate;
    std::unique_ptr<AuthViewModel> m_authViewModel;
    std::unique_ptr<AppUpdateManager> m_updateManager;
    std::unique_ptr<PermissionManagerV2> m_permissionManager;
    std::unique_ptr<RecordingViewModel> m_recordingViewModel;
    std::unique_ptr<CallSensorViewModel> m_callSensorViewModel;
    std::unique_ptr<DictationManager> m_dictationManager;
    std::unique_ptr<AudioPlaybackManager> m_audioPlaybackManager;
    std::shared_ptr<AppLogger> m_appLogger;

    std::shared_ptr<RecordingsAccountListener> m_recordingsAccountListener;
    std::shared_ptr<PendingNoteEdits> m_pendingNoteEdits;
    std::shared_ptr<WebAuthService> m_webAuthService;
    // Declared before the window, so the window's toast hosts go before the toasts they show.
    std::unique_ptr<ToastViewModel> m_toastViewModel;
    std::unique_ptr<QMainWindow> m_window;
    ContentView *m_contentView = nullptr;
    StopAndQuitFlow *m_stopAndQuitFlow = nullptr;
    MainMenuCommands *m_mainMenuCommands = nullptr;
    // The tray icon and the hosts that work with no window open.
    std::unique_ptr<MenuBarControlsView> m_menuBarControls;
    std::unique_ptr<QSystemTrayIcon> m_menuBarItem;
    std::unique_ptr<RecordingWindowStateCoordinator> m_recordingWindowStateCoordinator;
    std::unique_ptr<DictationView> m_dictationView;
    // The meeting panel's controller, there while a user is signed in.
    std::unique_ptr<UnifiedMeetingPanelView> m_meetingPanel;
    std::unique_ptr<AppShortcutCoordinator> m_shortcutCoordinator;
    // Last, so the launch steps not yet run go before anything they would use.
    std::unique_ptr<LaunchSequence> m_launch;
};

} // namespace kestrelune
