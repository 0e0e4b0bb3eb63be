#pragma once

#include "askai/conversation/AskAIViewModel.h"
#include "foundation/Cancellation.h"
#include "foundation/EventStream.h"
#include "foundation/MonotonicClock.h"
#include "model/Recording.h"
#include "notes/MacNotesDetailShareController.h"
#include "notes/MacNotesDetailViewModel.h"
#include "notes/MacShareMenuViewModel.h"
#include "ui/PaneMotion.h"
#include "ui/notes/detail/MacNotesDetailRules.h"

#include <QDateTime>
#include <QMessageBox>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;
class QMenu;
class QVBoxLayout;

namespace kestrelune {

class AICreationViewModel;
class AskAIContainerView;
class ActiveRecordingSessionStore;
class AppLogger;
class AuthViewModel;
class MacNotesDetailShareControl;
class MacNotesDetailTabs;
class MacSharePopoverClickDismissMonitor;
class MacShareMenuView;
class NavigationCoordinator;
class PendingNoteEdits;
class RecordingViewModel;
class RecordingsRepository;
class RemoteImageLoader;
class ToastViewModel;

// The screen of one opened note: a header with the back button, the note's audio player, its share
// control and its actions menu; then, in a centred column at most 626 wide that scrolls, the date, the
// title, the Summary / Transcript / Notes tabs and the selected tab's pane. The panes follow the note
// through its life (recorded now, processing with its stage checklist, regenerated, editable, saved
// but not processed); edits go to the screen's own drafts model, which saves them. The share popover
// opens over the screen; Escape closes it, or else leaves the note. The screen keeps its owned models
// for as long as it shows the note. While it shows, panes that come and go ease in and out, and the
// share popover and the share hint fade; the state, and with it input, changes at once. Main thread only.
class MacNotesDetailView : public QWidget {
    Q_OBJECT

public:
    using NotesTab = notesdetail::NotesTab;

    struct Dependencies {
        QPointer<AuthViewModel> authViewModel;
        QPointer<RecordingViewModel> recordingViewModel;
        QPointer<NavigationCoordinator> navigationCoordinator;
        // Optional: without it nothing can be regenerated and the type cannot be switched.
        QPointer<AICreationViewModel> aiCreationViewModel;
        // Optional: the copy and delete notices.
        QPointer<ToastViewModel> toastViewModel;
        std::shared_ptr<RecordingsRepository> recordingsRepository;
        std::shared_ptr<ActiveRecordingSessionStore> activeRecordingSessionStore;
        // The saves of the drafts, and the edits kept until the service has them.
        std::shared_ptr<PendingNoteEdits> pendingNoteEdits;
        // Optional: failed deletes are logged when present.
        std::shared_ptr<AppLogger> appLogger;
        // Optional: the photos of the people a note is shared with.
        std::shared_ptr<RemoteImageLoader> imageLoader;
        std::shared_ptr<MonotonicClock> clock = MonotonicClock::system();
        // The current date and time; the system's when absent.
        std::function<QDateTime()> now;
        QString webAppURL;
        // Replaces the clipboard's text; the desktop clipboard when absent.
        std::function<void(const QString &)> writeClipboard;
        MacShareMenuViewModel::Services shareServices;
        // The note's audio player for the header; without a factory its place stays empty.
        std::function<QWidget *(const Recording &recording, QWidget *parent)> makeAudioPlayer;
        // The services of the note's Ask AI chat; those of the shared container when absent.
        std::optional<AskAIViewModel::Dependencies> askAI;
    };

    static constexpr int minimumScreenWidth = 700;
    static constexpr int minimumScreenHeight = 500;
    static constexpr int maximumColumnWidth = 626;
    static constexpr int columnPadding = 8;
    static constexpr int headerHeight = 52;
    static constexpr std::chrono::milliseconds copiedToastDuration { 2500 };
    static constexpr std::chrono::milliseconds failureToastDuration { 4000 };
    static constexpr std::chrono::milliseconds paneChangeDuration { 300 };
    static constexpr int paneTravel = 16;
    static constexpr std::chrono::milliseconds sharePopoverFadeDuration { 160 };
    static constexpr std::chrono::milliseconds shareHintFadeDuration { 120 };
    static constexpr qreal shareHintStartScale = 0.98;

    MacNotesDetailView(Recording recording, Dependencies dependencies, QWidget *parent = nullptr);
    ~MacNotesDetailView() override;

    [[nodiscard]] MacNotesDetailViewModel &viewModel() const { return *m_viewModel; }
    [[nodiscard]] MacShareMenuViewModel &shareViewModel() const { return *m_shareViewModel; }
    [[nodiscard]] MacNotesDetailShareController &shareController() const { return *m_shareController; }
    [[nodiscard]] AskAIViewModel &askAIViewModel() const { return *m_askAIViewModel; }
    [[nodiscard]] AskAIContainerView *askAIContainer() const { return m_askAIContainer; }

    // Everything the rules read, as it stands now.
    [[nodiscard]] notesdetail::Facts facts() const;
    [[nodiscard]] QList<NotesTab> availableNotesTabs() const;
    [[nodiscard]] NotesTab selectedTab() const { return m_selectedTab; }
    void selectTab(NotesTab tab);
    [[nodiscard]] const std::optional<ActiveRecordingSummaryStage> &activeSummaryStage() const
    {
        return m_activeSummaryStage;
    }
    [[nodiscard]] const notesdetail::SessionFlags &sessionFlags() const { return m_session; }
    [[nodiscard]] bool hasEditedTitle() const { return m_hasEditedTitle; }
    [[nodiscard]] bool isShowingSharePopover() const { return m_isShowingSharePopover; }
    [[nodiscard]] const std::optional<QRect> &sharePopoverFrameInWindow() const { return m_sharePopoverFrameInWindow; }
    [[nodiscard]] bool isShowingDeleteConfirmation() const { return m_deleteConfirmation != nullptr; }
    [[nodiscard]] bool isDeletingRecording() const { return m_isDeletingRecording; }
    [[nodiscard]] bool isHoveringDisabledShareControl() const { return m_isHoveringDisabledShareControl; }

    [[nodiscard]] QAbstractButton *backButton() const { return m_backButton; }
    [[nodiscard]] QWidget *audioPlayerSlot() const { return m_audioPlayerSlot; }
    [[nodiscard]] MacNotesDetailShareControl *shareControl() const { return m_shareControl; }
    [[nodiscard]] QWidget *shareControlItem() const { return m_shareItem; }
    [[nodiscard]] QLabel *shareHint() const { return m_shareHint; }
    [[nodiscard]] QAbstractButton *actionsButton() const { return m_actionsButton; }
    [[nodiscard]] MacNotesDetailTabs *tabBar() const { return m_tabBar; }
    [[nodiscard]] QLabel *dateLine() const { return m_dateLine; }
    [[nodiscard]] QWidget *titlePane() const { return m_titlePane; }
    // The line saying that an edit is not on the service yet, with its Try again.
    [[nodiscard]] QWidget *saveFailureLine() const { return m_saveFailure; }
    [[nodiscard]] QAbstractButton *saveRetryButton() const { return m_saveRetryButton; }
    [[nodiscard]] QWidget *tabContent() const { return m_tabContent; }
    [[nodiscard]] MacShareMenuView *shareMenu() const { return m_shareMenu; }
    [[nodiscard]] QWidget *sharePopoverLayer() const { return m_sharePopoverLayer; }
    [[nodiscard]] QMessageBox *deleteConfirmation() const { return m_deleteConfirmation; }
    [[nodiscard]] QMessageBox *sharingFailedAlert() const { return m_sharingFailedAlert; }
    [[nodiscard]] MacSharePopoverClickDismissMonitor &clickDismissMonitor() const { return *m_clickMonitor; }
    // The motion of the title and the tab content, and of what lies over the screen (the share
    // popover and the hint).
    [[nodiscard]] PaneMotion &columnMotion() const { return *m_columnMotion; }
    [[nodiscard]] PaneMotion &overlayMotion() const { return *m_overlayMotion; }

    // The actions menu as its button opens it.
    [[nodiscard]] QMenu *makeActionsMenu();

    // The screen's operations.
    void ensureSelectedTabAvailable();
    void selectFirstAvailableTab();
    void syncSessionFlags();
    void syncActiveSummaryStage();
    void applyActiveSession(const std::optional<ActiveRecordingSession> &session);
    void handleCancelAction();
    void toggleSharePopover();
    void setShowingSharePopover(bool showing);
    void copyShareLink();
    void startProcessing();
    void requestRegeneration(notesdetail::RegenerationKind kind);
    void requestRecordingTypeToggle();
    void requestDeleteRecording();
    void confirmDeleteRecording();

Q_SIGNALS:
    // The screen's state changed and it has been redrawn.
    void refreshed();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Panes;
    enum class TitleCase { regenerating, recording, pending, editable };

    void buildHeader(QVBoxLayout &screen);
    void buildColumn(QVBoxLayout &screen);
    void connectModels();
    void viewModelChanged();
    void recordingStateChanged();
    // The record button of the Ask AI panel starts a recording, or stops the one running.
    void handleRecordAction();
    void restartShareTask();
    void refresh();
    void refreshHeader(const notesdetail::Facts &facts);
    void refreshTitle(const notesdetail::Facts &facts);
    void refreshSaveFailure();
    void refreshTabs(const notesdetail::Facts &facts);
    void refreshContent(const notesdetail::Facts &facts);
    [[nodiscard]] bool showsChangesInMotion() const;
    [[nodiscard]] std::optional<PaneTransition> sharePopoverFade() const;
    void placeSharePopover();
    void placeShareHint();
    void setHoveringShareControl(bool inside);
    void presentSharingFailed();
    void leaveNote();
    [[nodiscard]] std::optional<ActiveRecordingSession> sessionOfCurrentNote() const;

    Dependencies m_dependencies;
    MacNotesDetailViewModel *m_viewModel;
    MacShareMenuViewModel *m_shareViewModel;
    MacNotesDetailShareController *m_shareController;

    NotesTab m_selectedTab = NotesTab::transcript;
    bool m_isShowingSharePopover = false;
    std::optional<QRect> m_sharePopoverFrameInWindow;
    bool m_isDeletingRecording = false;
    bool m_isHoveringDisabledShareControl = false;
    std::optional<ActiveRecordingSummaryStage> m_activeSummaryStage;
    notesdetail::SessionFlags m_session;
    bool m_hasEditedTitle = false;
    // A note that came without words is not an error: the line names only a transcript the user emptied.
    bool m_hasEditedTranscript = false;
    bool m_hasAppeared = false;
    // Changes are drawn in motion only once the screen has been shown with its opening state.
    bool m_animatesChanges = false;

    // What the change handlers compare against.
    QString m_lastSignature;
    std::optional<QString> m_lastRecordingId;
    std::optional<qint64> m_lastRecordingType;
    QString m_lastNotesDraft;
    MacShareMenuViewModel::AccessMode m_lastAccessMode;
    std::optional<std::optional<ActiveRecordingSession>> m_lastSession;
    bool m_lastTitleWasRecording = false;
    bool m_lastTitleWasPending = false;
    std::optional<TitleCase> m_lastTitleCase;
    std::optional<NotesTab> m_lastContentTab;
    QString m_shareTaskId;
    TaskHandle m_shareTask;
    Subscription m_sessionsSubscription;

    QAbstractButton *m_backButton = nullptr;
    QWidget *m_audioPlayerSlot = nullptr;
    QWidget *m_audioPlayer = nullptr;
    QWidget *m_shareItem = nullptr;
    MacNotesDetailShareControl *m_shareControl = nullptr;
    QLabel *m_shareHint = nullptr;
    QAbstractButton *m_actionsButton = nullptr;
    QLabel *m_dateLine = nullptr;
    QWidget *m_titlePane = nullptr;
    QWidget *m_saveFailure = nullptr;
    QLabel *m_saveFailureText = nullptr;
    QAbstractButton *m_saveRetryButton = nullptr;
    QWidget *m_tabsArea = nullptr;
    MacNotesDetailTabs *m_tabBar = nullptr;
    QWidget *m_tabContent = nullptr;
    AskAIViewModel *m_askAIViewModel = nullptr;
    AskAIContainerView *m_askAIContainer = nullptr;
    bool m_isAskAIExpanded = false;
    bool m_isAskAISidePanelMode = false;
    std::unique_ptr<Panes> m_panes;
    PaneMotion *m_columnMotion = nullptr;
    PaneMotion *m_overlayMotion = nullptr;
    QWidget *m_sharePopoverLayer = nullptr;
    MacShareMenuView *m_shareMenu = nullptr;
    MacSharePopoverClickDismissMonitor *m_clickMonitor = nullptr;
    QPointer<QMessageBox> m_deleteConfirmation;
    QPointer<QMessageBox> m_sharingFailedAlert;
};

} // namespace kestrelune
