#pragma once

#include "askai/conversation/AskAITranscriptionViewModel.h"
#include "askai/conversation/AskAIViewModel.h"
#include "foundation/Cancellation.h"
#include "foundation/EventStream.h"
#include "settings/SettingsScreenTab.h"
#include "ui/shell/SideMenuDestination.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QMessageBox;
class QStackedLayout;
class QVBoxLayout;

namespace kestrelune {

class PendingNoteEdits;
class AppUpdateManager;
class AskAIContainerView;
class AudioPlaybackManager;
class AudioPlayerView;
class AuthViewModel;
class CallSensorViewModel;
class AICreationViewModel;
class CreationServiceProtocol;
class NavigationCoordinator;
class RecordingViewModel;
class RecordingsDBRepository;
class RecordingsRepository;
class RemoteImageLoader;
class SettingsButton;
class SettingsSheet;
class MonotonicClock;
class ShortcutSettingsStore;
class SideMenu;
class ToastViewModel;
class Recording;
struct RecordingIdReconciliation;

// The main window's frame for a signed-in user: the sidebar column (200 wide) beside the detail of
// the selected destination, with the note on top of the navigation path covering both. It owns the
// frame's navigation, follows the recorder's and the store's navigation events, opens settings on
// request, refuses to sign out during a recording and shows a recording's failure; a failed
// regeneration or playback is told in a toast, wherever the user is by then. Built afresh each time
// the window enters the frame, so its state starts over after signing out and in. Main thread only.
class MainContainerView : public QWidget {
    Q_OBJECT

public:
    struct Dependencies {
        AuthViewModel &authViewModel;
        RecordingViewModel &recordingViewModel;
        AppUpdateManager &updateManager;
        std::shared_ptr<RecordingsRepository> recordingsRepository;
        // Without one, the lists show no regeneration progress.
        std::shared_ptr<CreationServiceProtocol> creationService = nullptr;
        // The search screen's database; without one the search screen takes the shared container's.
        std::shared_ptr<RecordingsDBRepository> recordingsDBRepository = nullptr;
        // The settings sheet's shortcuts; without one, the shared container's.
        std::shared_ptr<ShortcutSettingsStore> shortcutSettingsStore = nullptr;
        // The application's one player; without it the frame has no player bar and the lists' duration
        // pills play nothing.
        QPointer<AudioPlaybackManager> audioPlaybackManager;
        // The window's toasts; without them the note screen's notices are not shown.
        QPointer<ToastViewModel> toastViewModel {};
        // The note screen's saves.
        std::shared_ptr<PendingNoteEdits> pendingNoteEdits = nullptr;
        // Optional: the photos of the people a note is shared with.
        std::shared_ptr<RemoteImageLoader> imageLoader = nullptr;
        // The note screen's audio player; without a factory its place in the header stays empty.
        std::function<QWidget *(const Recording &recording, QWidget *parent)> makeAudioPlayer = nullptr;
        // The Ask AI chat's services; without them, those of the shared container.
        std::optional<AskAIViewModel::Dependencies> askAI = std::nullopt;
        // What the Ask AI chat's spoken questions record with; without it the microphone is not offered.
        std::function<AskAITranscriptionViewModel::Dependencies()> spokenQuestions = nullptr;
        // The settings' meeting-detection switch; off and disabled without it.
        QPointer<CallSensorViewModel> callSensorViewModel {};
        // What a regeneration's time limit runs on; without one, the system's clock.
        std::shared_ptr<MonotonicClock> clock = nullptr;

        // From the shared container's keys `recordingsRepository`, `creationService`,
        // `recordingsDBRepository`, `shortcutSettingsStore`, `pendingNoteEdits`, `remoteImageLoader`,
        // `activeRecordingSessionStore` and the Ask AI keys; the note screen's player plays through
        // `audioPlaybackManager`.
        [[nodiscard]] static Dependencies resolve(AuthViewModel &authViewModel, RecordingViewModel &recordingViewModel,
            AppUpdateManager &updateManager, AudioPlaybackManager *audioPlaybackManager = nullptr);
    };

    static constexpr int sidebarWidth = 200;
    static constexpr int detailMinimumWidth = 500;
    static constexpr int playerBarBottomSpacing = 16;

    explicit MainContainerView(Dependencies dependencies, QWidget *parent = nullptr);
    ~MainContainerView() override;

    [[nodiscard]] SideMenuDestination selectedSidebarDestination() const { return m_selectedSidebarDestination; }
    [[nodiscard]] NavigationCoordinator &navigationCoordinator() const { return *m_navigationCoordinator; }
    // The window's one regeneration model; none without a creation service.
    [[nodiscard]] AICreationViewModel *aiCreationViewModel() const { return m_aiCreationViewModel; }
    // The signed-in sidebar; none while signed out.
    [[nodiscard]] SideMenu *sideMenu() const { return m_sideMenu; }
    // The account button of the signed-out sidebar; none while signed in.
    [[nodiscard]] SettingsButton *settingsButton() const { return m_settingsButton; }
    // The screen of the selected destination.
    [[nodiscard]] QWidget *detail() const { return m_detail; }
    // The Ask AI chat around the Home and Meetings lists; none on the other destinations.
    [[nodiscard]] AskAIContainerView *askAIContainer() const { return m_askAIContainer; }
    [[nodiscard]] AskAIViewModel &askAIViewModel() const { return *m_askAIViewModel; }
    [[nodiscard]] bool isAskAIExpanded() const { return m_isAskAIExpanded; }
    [[nodiscard]] bool isAskAISidePanelMode() const { return m_isAskAISidePanelMode; }
    // The screen of the note on top of the path; none while the path is empty.
    [[nodiscard]] QWidget *noteDetail() const { return m_noteDetail; }
    [[nodiscard]] SettingsSheet *settingsSheet() const { return m_settingsSheet; }
    [[nodiscard]] QMessageBox *recordingFailedAlert() const { return m_recordingFailedAlert; }
    // The player bar over the foot of the detail, made afresh with each destination; none without a
    // player.
    [[nodiscard]] AudioPlayerView *playerBar() const { return m_playerBar; }

    // The sidebar's report of a click: the destination already selected changes nothing but puts the
    // keyboard back where the screen first gave it (Search's field); another one is shown and the current
    // user refreshed.
    void selectSidebarDestination(SideMenuDestination destination);
    // The settings sheet's sign-out.
    void logoutIfIdle();
    // The search screen's Ask AI: Home with the chat expanded in the dock and the query asked in a new
    // chat. Blank text changes nothing.
    void askAIFromSearch(const QString &query);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuildSidebar();
    void addPlayerBar();
    void placePlayerBar();
    void showDetail();
    [[nodiscard]] QWidget *wrapInAskAI(QWidget *list);
    void recordFromAskAI();
    void followRecorderForAskAI();
    void showPath();
    void showSettingsSheet();
    void closeSettingsSheet();
    void openSettingsRequested(std::optional<SettingsScreenTab> tab);
    void bringMainWindowForward();
    void showRecordingFailure();
    void followPendingNavigation();
    void followCancelledRecording();
    void followReconciliation(const RecordingIdReconciliation &reconciliation);

    Dependencies m_dependencies;
    NavigationCoordinator *m_navigationCoordinator;
    AICreationViewModel *m_aiCreationViewModel = nullptr;
    AskAIViewModel *m_askAIViewModel;
    // Kept while the user moves between destinations.
    bool m_isAskAIExpanded = false;
    bool m_isAskAISidePanelMode = false;
    AskAIContainerView *m_askAIContainer = nullptr;
    SideMenuDestination m_selectedSidebarDestination = SideMenuDestination::home;
    TaskHandle m_sidebarUserRefreshTask;
    QStackedLayout *m_pages;
    QWidget *m_split;
    QWidget *m_sidebarColumn;
    QVBoxLayout *m_sidebarLayout;
    QVBoxLayout *m_detailLayout;
    SideMenu *m_sideMenu = nullptr;
    SettingsButton *m_settingsButton = nullptr;
    QWidget *m_sidebarContent = nullptr;
    QWidget *m_detail = nullptr;
    QWidget *m_noteDetail = nullptr;
    // Where the keyboard was in the frame when a note covered it; it goes back there with the note.
    QPointer<QWidget> m_focusBeforeNote;
    SettingsSheet *m_settingsSheet = nullptr;
    // The presentation the open sheet shows.
    std::optional<QUuid> m_settingsSheetPresentation;
    QMessageBox *m_recordingFailedAlert = nullptr;
    AudioPlayerView *m_playerBar = nullptr;
    Subscription m_reconciliations;
};

} // namespace kestrelune
