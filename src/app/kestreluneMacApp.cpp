#include "app/kestreluneMacApp.h"

#include "accounts/AccountEventBus.h"
#include "accounts/AuthViewModel.h"
#include "accounts/WebAuthService.h"
#include "app/AppDelegate.h"
#include "app/AppShortcutCoordinator.h"
#include "app/CaretBlinkTimeout.h"
#include "app/LaunchSequence.h"
#include "app/MainMenuCommands.h"
#include "app/MenuBarControlsView.h"
#include "app/RecordingWindowStateCoordinator.h"
#include "app/ServiceRegistrations.h"
#include "app/StopAndQuitFlow.h"
#include "app/WindowHelpers.h"
#include "dictation/DictationManager.h"
#include "foundation/APIClientProtocol.h"
#include "foundation/AppInfo.h"
#include "foundation/AppLogger.h"
#include "foundation/Cancellation.h"
#include "foundation/DefaultsKeys.h"
#include "foundation/MonotonicClock.h"
#include "foundation/ProcessFlags.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "foundation/UserDefaults.h"
#include "meetings/CallSensorViewModel.h"
#include "meetings/MeetingPanelAskAIViewModel.h"
#include "notes/AudioPlaybackManager.h"
#include "platform/desktop/FileManager.h"
#include "platform/desktop/SingleInstance.h"
#include "recording/PermissionManagerV2.h"
#include "recordings/PendingNoteEdits.h"
#include "recordings/RecordingsAccountListener.h"
#include "recordingsession/RecordingViewModel.h"
#include "ui/FontRegistrar.h"
#include "ui/PulsingDotView.h"
#include "ui/RevealFolder.h"
#include "ui/ToastHost.h"
#include "ui/ToastViewModel.h"
#include "ui/WarningAlert.h"
#include "ui/dictation/DictationView.h"
#include "ui/meetings/UnifiedMeetingPanelView.h"
#include "ui/recording/PermissionGuidanceWindow.h"
#include "ui/shell/ContentView.h"
#include "ui/shell/MainSplitView.h"
#include "ui/shell/SettingsShortcutRequests.h"
#include "ui/update/UpdateAlertPresenter.h"
#include "update/AppUpdateManager.h"

#include <QApplication>
#include <QCursor>
#include <QFontDatabase>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// The idle bench shortens the wait so that its short run measures a window whose caret has stopped.
std::chrono::milliseconds caretBlinkTimeout()
{
    bool valid = false;
    const int milliseconds = qEnvironmentVariableIntValue("KESTRELUNE_CARET_BLINK_TIMEOUT_MS", &valid);
    return valid && milliseconds > 0 ? std::chrono::milliseconds(milliseconds) : CaretBlinkTimeout::desktopTimeout;
}

SandboxLocations standardSandboxLocations()
{
    return SandboxLocations::standard(
        AppPaths::standard(), AppInfo::main().string(u"CFBundleIdentifier"_s).value_or(QString()));
}

// Calls back once, at the first of: the window's first exposure, or a short wait for a window
// manager that never exposes it.
class FirstExposure final : public QObject {
public:
    FirstExposure(QWindow &window, std::function<void()> callback)
        : QObject(&window)
        , m_callback(std::move(callback))
    {
        window.installEventFilter(this);
        QTimer::singleShot(fallbackDelay, this, [this] { fire(); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow *>(watched)->isExposed()) {
            // A turn later, so the first frame is painted and flushed before the rest of launching.
            QTimer::singleShot(0, this, [this] { fire(); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static constexpr std::chrono::milliseconds fallbackDelay { 500 };

    void fire()
    {
        if (!m_callback) {
            return;
        }
        const auto callback = std::exchange(m_callback, nullptr);
        deleteLater();
        callback();
    }

    std::function<void()> m_callback;
};

// A request to close the main window is a request to end the application, which the policy answers.
class CloseRequests final : public QObject {
public:
    CloseRequests(QWidget &window, AppDelegate &delegate)
        : QObject(&window)
        , m_delegate(&delegate)
    {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close && m_delegate && !m_delegate->isTerminating()) {
            event->ignore();
            m_delegate->requestTermination();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<AppDelegate> m_delegate;
};

} // namespace

kestreluneMacApp::kestreluneMacApp(QStringList arguments)
    : m_arguments(std::move(arguments))
    , m_instance(std::make_unique<SingleInstance>())
{
}

kestreluneMacApp::~kestreluneMacApp() = default;

std::optional<Appearance> kestreluneMacApp::preferredAppearance(const std::optional<QString> &selectedThemeRaw)
{
    if (selectedThemeRaw == u"light") {
        return Appearance::light;
    }
    if (selectedThemeRaw == u"dark") {
        return Appearance::dark;
    }
    return std::nullopt;
}

Appearance kestreluneMacApp::appliedAppearance(const std::optional<QString> &selectedThemeRaw,
    DesktopColorScheme::Preference desktopPreference, Appearance desktopPaletteAppearance)
{
    if (const std::optional<Appearance> chosen = preferredAppearance(selectedThemeRaw)) {
        return *chosen;
    }
    switch (desktopPreference) {
    case DesktopColorScheme::Preference::dark:
        return Appearance::dark;
    case DesktopColorScheme::Preference::light:
        return Appearance::light;
    case DesktopColorScheme::Preference::noPreference:
        break;
    }
    return desktopPaletteAppearance;
}

int kestreluneMacApp::run()
{
    if (!m_instance->claim()) {
        if (m_instance->forward(m_arguments)) {
            return 0;
        }
        // Never the URLs themselves: a sign-in callback carries its token.
        std::fputs("Kestrelune is already running, but it did not take the URLs given to this start; nothing was "
                   "handed over.\n",
            stderr);
        return 1;
    }
    initialize();
    static_cast<void>(mainWindow());
    // URLs of a later start wait for the sign-in state when they arrive before it exists.
    QObject::connect(
        m_instance.get(), &SingleInstance::argumentsReceived, m_window.get(), [this](const QStringList &received) {
            if (!m_hasFinishedLaunching) {
                m_arguments += received;
                return;
            }
            openURLs(received);
            bringMainWindowForward();
        });
    m_window->show();
    new FirstExposure(*m_window->windowHandle(), [this] { finishLaunching(); });
    return QApplication::exec();
}

void kestreluneMacApp::initialize()
{
    m_container = &ServiceContainer::shared();
    registerServices(*m_container);
    // Hidden into the tray, the application goes on without a window.
    QApplication::setQuitOnLastWindowClosed(false);
    m_defaults = m_container->resolve(servicekey::userDefaults);
    static_cast<void>(appDelegate());
    m_appLogger = m_container->resolve(servicekey::appLogger);
    // The look and the sign-in state read migrated preferences; the old files are moved at the end of
    // launching, once the first window is up.
    migrateUserDefaultsFromSandbox(*m_defaults, standardSandboxLocations());
    FontRegistrar::registerFonts();
    m_caretBlinkTimeout = std::make_unique<CaretBlinkTimeout>(caretBlinkTimeout());
    m_desktopPalette = QApplication::palette();
    m_desktopColorScheme = std::make_unique<DesktopColorScheme>();
    QObject::connect(
        m_desktopColorScheme.get(), &DesktopColorScheme::preferenceChanged, m_defaults.get(), [this] { applyTheme(); });
    applyTheme();
    QObject::connect(m_defaults.get(), &UserDefaults::changed, m_defaults.get(), [this](const QString &key) {
        if (key == defaultskey::appTheme.name) {
            applyTheme();
        }
    });
}

void kestreluneMacApp::runSandboxMigrationsOnce()
{
    if (m_hasRunSandboxMigrations) {
        return;
    }
    m_hasRunSandboxMigrations = true;
    const SandboxLocations locations = standardSandboxLocations();
    migrateUserDefaultsFromSandbox(*m_defaults, locations);
    migrateApplicationSupportFromSandbox(*m_defaults, locations);
}

AppDelegate &kestreluneMacApp::appDelegate()
{
    if (!m_appDelegate) {
        const AppPaths paths = AppPaths::standard();
        const AppInfo &info = AppInfo::main();
        AppDelegate::Dependencies dependencies;
        dependencies.defaults = m_container->resolve(servicekey::userDefaults);
        dependencies.sandboxLocations = standardSandboxLocations();
        dependencies.crashReporter.crashesFolder = paths.crashesFolder();
        dependencies.crashReporter.dataSourceName = info.string(appinfokey::crashDSN).value_or(QString());
        dependencies.crashReporter.release = AppLogger::versionDescription(
            info.string(appinfokey::shortVersion), info.string(appinfokey::buildNumber));
        // The system bus is reached only when launching has finished.
        dependencies.makeLoginManager = [] { return std::make_shared<LoginManager>(); };
        dependencies.menuBarItemAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
        dependencies.quit = [] { QCoreApplication::exit(0); };
        m_appDelegate = std::make_unique<AppDelegate>(*m_container, std::move(dependencies));
    }
    return *m_appDelegate;
}

AuthViewModel &kestreluneMacApp::authViewModel()
{
    if (!m_authViewModel) {
        // The migrated preferences (the cached user among them) are in place before the sign-in state reads them.
        runSandboxMigrationsOnce();
        m_authViewModel = std::make_unique<AuthViewModel>(AuthViewModel::Services::resolve(*m_container));
    }
    return *m_authViewModel;
}

PermissionManagerV2 &kestreluneMacApp::permissionManager()
{
    if (!m_permissionManager) {
        m_permissionManager = std::make_unique<PermissionManagerV2>();
        // Linux has no settings pane to open: what to change is shown in a window of the manager's.
        new PermissionGuidanceWindow(*m_permissionManager);
    }
    return *m_permissionManager;
}

RecordingViewModel &kestreluneMacApp::recordingViewModel()
{
    if (!m_recordingViewModel) {
        m_recordingViewModel
            = std::make_unique<RecordingViewModel>(RecordingViewModel::Dependencies::fromContainer(*m_container));
        appDelegate().setRecordingViewModel(m_recordingViewModel.get());
    }
    return *m_recordingViewModel;
}

AudioPlaybackManager &kestreluneMacApp::audioPlaybackManager()
{
    if (!m_audioPlaybackManager) {
        m_audioPlaybackManager
            = std::make_unique<AudioPlaybackManager>(AudioPlaybackManager::Dependencies::fromContainer(*m_container));
    }
    return *m_audioPlaybackManager;
}

AppUpdateManager &kestreluneMacApp::updateManager()
{
    if (!m_updateManager) {
        m_updateManager = std::make_unique<AppUpdateManager>(true,
            AppUpdateManager::Dependencies::standard(
                *m_container, std::make_shared<UpdateAlertPresenter>(&mainWindow()),
                [](bool requested) { processflags::quitCompletelyRequested = requested; }, m_instance.get()));
    }
    return *m_updateManager;
}

DictationManager &kestreluneMacApp::dictationManager()
{
    if (!m_dictationManager) {
        m_dictationManager
            = std::make_unique<DictationManager>(DictationManager::Dependencies::fromContainer(*m_container));
    }
    return *m_dictationManager;
}

CallSensorViewModel &kestreluneMacApp::callSensorViewModel()
{
    if (!m_callSensorViewModel) {
        m_callSensorViewModel
            = std::make_unique<CallSensorViewModel>(CallSensorViewModel::Dependencies::fromContainer(*m_container));
    }
    return *m_callSensorViewModel;
}

QMainWindow &kestreluneMacApp::mainWindow()
{
    if (!m_window) {
        makeMainWindow();
    }
    return *m_window;
}

void kestreluneMacApp::makeMainWindow()
{
    m_window = std::make_unique<QMainWindow>();
    m_window->setObjectName(u"main"_s);
    m_window->setWindowTitle(u"Kestrelune"_s);
    // Tall enough for the longest sign-in step without scrolling; wide enough for the sidebar and a
    // detail column of at least 500.
    m_window->setMinimumSize(800, 680);
    m_window->resize(1000, 720);
    // The window's own background until launching has decided between the sign-in screens and the rest.
    m_window->setCentralWidget(new QWidget);
    // The toasts of every screen of the window, drawn over whatever content it shows.
    m_toastViewModel
        = std::make_unique<ToastViewModel>(MonotonicClock::system(), m_container->resolve(servicekey::accountEventBus));
    new TopToastHost(*m_toastViewModel, m_window.get());
    new BottomToastHost(*m_toastViewModel, m_window.get());
    new CloseRequests(*m_window, appDelegate());
    QObject::connect(&appDelegate(), &AppDelegate::databaseUnavailable, m_window.get(), [this](const QString &message) {
        QMessageBox *alert = makeWarningAlert(m_window.get(), u"Disk Full"_s, message);
        alert->setDefaultButton(alert->addButton(u"OK"_s, QMessageBox::AcceptRole));
        alert->open();
    });
}

void kestreluneMacApp::finishLaunching()
{
    // Each step in a turn of its own, so the window paints and answers between them; their order is the
    // one launching needs.
    m_launch = std::make_unique<LaunchSequence>();
    m_launch
        ->thenAwait([this] { return appDelegate().applicationDidFinishLaunching(); })
        // What the listener's repositories talk through: its connectivity monitor asks the system bus.
        .then([this] { static_cast<void>(m_container->resolve(servicekey::apiClient)); })
        // Listening before anyone can sign out.
        .then([this] { m_recordingsAccountListener = m_container->resolve(servicekey::recordingsAccountListener); })
        .then([this] { static_cast<void>(authViewModel()); })
        // Made before any callback URL is handled, so browser sign-in's outcome reaches it.
        .then([this] { m_webAuthService = m_container->resolve(servicekey::webAuthService); })
        .then([this] { static_cast<void>(updateManager()); })
        .then([this] { static_cast<void>(permissionManager()); })
        .then([this] { static_cast<void>(recordingViewModel()); })
        // The first text laid out reads the font configuration and every font's cache, for long: read off
        // the main thread before the menu bar is laid out (the font database may be read from any thread).
        .thenAwait([] { return detail::runOnWorkerThread([] { static_cast<void>(QFontDatabase::families()); }); })
        // The menus work while the keyring is still being asked for a stored token, which may take long;
        // the content waits for the answer, so a signed-in user never sees the sign-in screens first.
        .then([this] { makeMenus(); })
        .then([this] { makeMenuBarItem(); })
        .thenAwait([this] { return waitForStoredTokenCheck(); })
        .then([this] { followSignInState(); })
        .then([this] { followPendingNoteEdits(); })
        // Made in one turn and shown in the next, so its first layout and paint get a turn of their own.
        .then([this] { makeContent(); })
        .then([this] { showContent(); })
        // What a signed-in user has behind the tray icon.
        .then([this] { makeMeetingPanel(); })
        .then([this] { makeDictationView(); })
        .then([this] { makeShortcutCoordinator(); })
        .then([this] {
            m_hasFinishedLaunching = true;
            openURLs(std::exchange(m_arguments, {}));
        })
        .then([this] { recoverPendingRecordings(); });
    m_launch->start();
}

QCoro::Task<void> kestreluneMacApp::waitForStoredTokenCheck()
{
    if (m_authViewModel->hasCheckedStoredToken()) {
        co_return;
    }
    showKeyringWait();
    co_await waitForSignal(m_authViewModel.get(), &AuthViewModel::storedTokenChecked, CancellationToken {});
}

void kestreluneMacApp::showKeyringWait()
{
    // A slow keyring leaves the window waiting for up to its time limit: the loading dot says so. It
    // comes only once the wait is long enough to notice, so the usual quick answer flashes nothing.
    auto *waiting = new QWidget;
    auto *layout = new QVBoxLayout(waiting);
    auto *dot = new LoadingContentView;
    dot->setAccessibleName(u"Loading"_s);
    dot->hide();
    layout->addWidget(dot, 0, Qt::AlignCenter);
    m_window->setCentralWidget(waiting);
    QTimer::singleShot(std::chrono::milliseconds(500), dot, &QWidget::show);
}

void kestreluneMacApp::followSignInState()
{
    AuthViewModel &auth = *m_authViewModel;
    QObject::connect(&auth, &AuthViewModel::currentUserChanged, m_window.get(), [this] {
        if (m_dictationManager) {
            m_dictationManager->setCurrentUser(m_authViewModel->currentUser());
        }
        recoverPendingRecordings();
    });
    QObject::connect(&auth, &AuthViewModel::isAuthenticatedChanged, m_window.get(), [this] {
        makeSignedInObjects();
        updateSignedInHosts();
        recoverPendingRecordings();
    });
    makeSignedInObjects();
}

void kestreluneMacApp::followPendingNoteEdits()
{
    m_pendingNoteEdits = m_container->resolve(servicekey::pendingNoteEdits);
    // Note edits a failed save left behind go out as soon as the user's requests can: at launch, after
    // signing in, once the user is known, and when the keyring answers again after its Try again.
    const auto sendWhenSignedIn = [this] {
        if (m_authViewModel->isAuthenticated() && !m_authViewModel->storedTokenError()) {
            m_pendingNoteEdits->sendKeptEdits();
        }
    };
    AuthViewModel &auth = *m_authViewModel;
    QObject::connect(&auth, &AuthViewModel::isAuthenticatedChanged, m_window.get(), sendWhenSignedIn);
    QObject::connect(&auth, &AuthViewModel::currentUserChanged, m_window.get(), sendWhenSignedIn);
    QObject::connect(&auth, &AuthViewModel::storedTokenErrorChanged, m_window.get(), sendWhenSignedIn);
    sendWhenSignedIn();
}

void kestreluneMacApp::makeSignedInObjects()
{
    // Dictation works only for a signed-in user, so nothing of it is made before one is.
    if (m_authViewModel->isAuthenticated() && !m_dictationManager) {
        dictationManager().setCurrentUser(m_authViewModel->currentUser());
    }
}

void kestreluneMacApp::applyTheme()
{
    // The desktop only chooses light or dark; the colours are the application's own.
    QApplication::setPalette(paletteFor(appliedAppearance(
        m_defaults->get(defaultskey::appTheme), m_desktopColorScheme->preference(), appearanceOf(m_desktopPalette))));
}

void kestreluneMacApp::openURLs(const QStringList &urls)
{
    for (const QString &url : urls) {
        m_contentView->openURL(QUrl(url, QUrl::StrictMode));
    }
}

void kestreluneMacApp::recoverPendingRecordings()
{
    // The recovery folders are the signed-in user's: nothing is recovered before that user is known.
    if (!m_authViewModel->isAuthenticated() || !m_authViewModel->currentUser()
        || m_recordingViewModel->hasRecoveredPendingRecordings()) {
        return;
    }
    // Folders of a recording already created on the service need its row before they are recovered.
    startDetached([](QPointer<RecordingViewModel> recordings) -> QCoro::Task<void> {
        co_await recordings->preloadPendingRecordings();
        if (recordings) {
            co_await recordings->recoverPendingRecordingsIfNeeded();
        }
    }(m_recordingViewModel.get()));
}

void kestreluneMacApp::makeContent()
{
    m_contentView = new ContentView(
        *m_authViewModel, *m_permissionManager, m_webAuthService,
        [this] {
            MainContainerView::Dependencies dependencies = MainContainerView::Dependencies::resolve(
                *m_authViewModel, *m_recordingViewModel, updateManager(), &audioPlaybackManager());
            dependencies.toastViewModel = m_toastViewModel.get();
            dependencies.spokenQuestions = [permissionManager = QPointer(m_permissionManager.get())] {
                return AskAITranscriptionViewModel::Dependencies::resolve(
                    ServiceContainer::shared(), permissionManager);
            };
            dependencies.callSensorViewModel = &callSensorViewModel();
            return new MainSplitView(std::move(dependencies));
        },
        // A child made after the window showed stays hidden until it takes the window's centre.
        m_window.get());
}

void kestreluneMacApp::showContent()
{
    if (QWidget *previous = m_window->takeCentralWidget()) {
        previous->deleteLater();
    }
    m_window->setCentralWidget(m_contentView);
}

void kestreluneMacApp::makeMenus()
{
    StopAndQuitFlow::Dependencies flow;
    flow.bringApplicationForward = &bringApplicationForward;
    flow.terminate = [this] { terminateCompletely(); };
    m_stopAndQuitFlow = new StopAndQuitFlow(*m_recordingViewModel, *m_window, std::move(flow), m_window.get());
    m_mainMenuCommands = new MainMenuCommands(*m_window, updateManager(),
        { [] { SettingsShortcutRequests::shared().post(); }, &hideToMenuBar, [this] { quitCompletely(); } });
}

void kestreluneMacApp::makeMenuBarItem()
{
    MenuBarControlsView::Dependencies controls;
    controls.appLogger = m_appLogger;
    controls.openMainWindow = &bringMainWindowForward;
    controls.onQuitCompletely = [this] { quitCompletely(); };
    controls.hideToMenuBar = &hideToMenuBar;
    controls.revealFolder = [](const QString &folder) { revealFolderOrShowPath(FileManager(), folder); };
    m_menuBarControls = std::make_unique<MenuBarControlsView>(
        *m_authViewModel, *m_recordingViewModel, updateManager(), std::move(controls));
    m_menuBarItem = std::make_unique<QSystemTrayIcon>(MenuBarControlsView::menuBarIcon(u":/icons/menuBarIcon.svg"_s));
    m_menuBarItem->setToolTip(u"Kestrelune"_s);
    m_menuBarItem->setContextMenu(m_menuBarControls.get());
    // A click opens the menu too, as the item of a menu bar does; trays keep the context menu for
    // the other button.
    QObject::connect(m_menuBarItem.get(), &QSystemTrayIcon::activated, m_menuBarControls.get(),
        [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) {
                m_menuBarControls->popup(QCursor::pos());
            }
        });
    m_menuBarItem->show();
    m_recordingWindowStateCoordinator = std::make_unique<RecordingWindowStateCoordinator>(
        *m_recordingViewModel, &bringMainWindowForward, &callSensorViewModel());
}

void kestreluneMacApp::updateSignedInHosts()
{
    if (!m_authViewModel->isAuthenticated()) {
        // The shortcuts go first, so that no key reaches a dictation that is stopping.
        m_shortcutCoordinator.reset();
        m_dictationView.reset();
        // Its controller stops meeting detection and destroys the panel.
        m_meetingPanel.reset();
        return;
    }
    makeMeetingPanel();
    makeDictationView();
    makeShortcutCoordinator();
}

void kestreluneMacApp::makeMeetingPanel()
{
    // Meetings are detected for a signed-in user only, as the meeting panel is there only then.
    if (!m_authViewModel->isAuthenticated() || m_meetingPanel) {
        return;
    }
    UnifiedMeetingPanelView::Dependencies panel;
    panel.authViewModel = m_authViewModel.get();
    panel.callSensorViewModel = &callSensorViewModel();
    panel.recordingViewModel = m_recordingViewModel.get();
    panel.askAIViewModel = std::make_unique<MeetingPanelAskAIViewModel>(
        MeetingPanelAskAIViewModel::Dependencies::fromContainer(*m_container));
    panel.clock = MonotonicClock::system();
    m_meetingPanel = std::make_unique<UnifiedMeetingPanelView>(std::move(panel));
}

void kestreluneMacApp::makeDictationView()
{
    if (!m_authViewModel->isAuthenticated() || m_dictationView) {
        return;
    }
    m_dictationView = std::make_unique<DictationView>(dictationManager(), *m_authViewModel, permissionManager());
}

void kestreluneMacApp::makeShortcutCoordinator()
{
    if (!m_authViewModel->isAuthenticated() || m_shortcutCoordinator) {
        return;
    }
    AppShortcutCoordinator::Dependencies shortcuts;
    shortcuts.controller.shortcutSettingsStore = m_container->resolve(servicekey::shortcutSettingsStore);
    shortcuts.controller.appLogger = m_appLogger;
    m_shortcutCoordinator = std::make_unique<AppShortcutCoordinator>(
        *m_authViewModel, *m_recordingViewModel, dictationManager(), std::move(shortcuts));
    m_shortcutCoordinator->startShortcuts();
}

void kestreluneMacApp::quitCompletely()
{
    if (m_stopAndQuitFlow) {
        m_stopAndQuitFlow->quitCompletely();
    } else {
        terminateCompletely();
    }
}

QCoro::Task<void> kestreluneMacApp::stopAndQuit()
{
    if (m_stopAndQuitFlow) {
        co_await m_stopAndQuitFlow->stopAndQuit();
    }
}

void kestreluneMacApp::terminateCompletely()
{
    processflags::quitCompletelyRequested = true;
    appDelegate().requestTermination();
}

} // namespace kestrelune
