/*
 * Lays out the main frame as two pages of a stack: a split of sidebar and detail screen, and,
 * while the navigation path holds a route, a note page over both. Signals from the sign-in model,
 * the recorder, the player and the navigation coordinator drive it, and the handlers read the
 * current state back from those objects. The chosen sidebar destination and the Ask AI panel's
 * flags live in the frame itself, so they outlast the screens, which are thrown away and made anew
 * on each switch. Those fields therefore have to be set before showDetail runs.
 */
#include "ui/shell/MainContainerView.h"

#include "accounts/AuthViewModel.h"
#include "foundation/AppEnvironment.h"
#include "foundation/MonotonicClock.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "notes/AICreationViewModel.h"
#include "notes/AudioPlaybackManager.h"
#include "notes/NavigationCoordinator.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/PendingNoteEdits.h"
#include "recordings/RecordingsDBRepository.h"
#include "recordings/RecordingsRepository.h"
#include "recordingsession/RecordingViewModel.h"
#include "settings/service/SettingsRepository.h"
#include "ui/KeyboardFocus.h"
#include "ui/RemoteImageLoader.h"
#include "ui/SemanticColors.h"
#include "ui/ToastViewModel.h"
#include "ui/WarningAlert.h"
#include "ui/accounts/CurrentUserRefresh.h"
#include "ui/askai/AskAIContainerView.h"
#include "ui/askai/AskAIView.h"
#include "ui/dictation/DictationListView.h"
#include "ui/notes/AudioPlayerView.h"
#include "ui/notes/MacNotesDetailAudioPlayerView.h"
#include "ui/notes/MacSearchView.h"
#include "ui/notes/RecordingListView.h"
#include "ui/notes/detail/MacNotesDetailView.h"
#include "ui/settings/SettingsSheet.h"
#include "ui/shell/SettingsButton.h"
#include "ui/shell/SettingsShortcutRequests.h"
#include "ui/shell/SideMenu.h"
#include "ui/shell/SignOutGuard.h"
#include "ui/update/SidebarUpdateCard.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace kestrelune {

namespace {

// The signed-out sidebar's card and account button are at least this wide.
constexpr int signedOutStackMinimumWidth = 220;

// The sidebar's column: a faint fill set off from the detail by a hairline.
class SidebarColumn final : public QWidget {
public:
    explicit SidebarColumn(QWidget *parent)
        : QWidget(parent)
    {
    }

protected:
    // The line lies along the right edge, inside the 1-pixel right margin the sidebar's layout
    // keeps free, so the content never covers it. At a scale of 2 it is 0.5 logical pixels wide.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const SemanticColors colors = SemanticColors::of(*this);
        painter.fillRect(rect(), withOpacity(colors.primary, 0.035));
        // One device pixel at any scale.
        const qreal hairline = 1.0 / devicePixelRatioF();
        painter.fillRect(QRectF(width() - hairline, 0, hairline, height()), withOpacity(colors.primary, 0.1));
    }
};

// Accepts either of a recording's two ids, because callers hold whichever one they were given. The
// first match in list order wins and is returned as a copy, so it stays valid when the
// repository's list changes. An unknown id gives nullopt, which callers take as "do nothing".
std::optional<Recording> findRecording(const QList<Recording> &recordings, const QString &id)
{
    for (const Recording &recording : recordings) {
        if (recording.id == id || recording.recordingId == id) {
            return recording;
        }
    }
    return std::nullopt;
}

// Out of its layout at once; deleted once the event that replaced it has been handled.
void retire(QWidget *widget)
{
    // Null is accepted, so the rebuild methods can pass their fields on the first run too.
    // Deletion has to wait because the widget being replaced is often the one whose callback is
    // still running, such as the search screen that hands its question to Ask AI.
    if (widget != nullptr) {
        widget->hide();
        widget->setParent(nullptr);
        widget->deleteLater();
    }
}

} // namespace

// Fills in what the shared container and the caller can supply. The clock, the toast model, the
// call sensor model and the spoken questions are not set here and keep their defaults, so code
// using them has to cope with that, as the constructor does for the clock.
MainContainerView::Dependencies MainContainerView::Dependencies::resolve(AuthViewModel &authViewModel,
    RecordingViewModel &recordingViewModel, AppUpdateManager &updateManager, AudioPlaybackManager *audioPlaybackManager)
{
    ServiceContainer &container = ServiceContainer::shared();
    std::shared_ptr<ActiveRecordingSessionStore> sessions = container.resolve(servicekey::activeRecordingSessionStore);
    // The player factory below may be called long after this returns. The guarded pointer turns a
    // player that has gone into a null widget, and the shared pointer to the sessions keeps that
    // store alive for as long as the factory is.
    const QPointer<AudioPlaybackManager> player(audioPlaybackManager);
    return { .authViewModel = authViewModel,
        .recordingViewModel = recordingViewModel,
        .updateManager = updateManager,
        .recordingsRepository = container.resolve(servicekey::recordingsRepository),
        .creationService = container.resolve(servicekey::creationService),
        .recordingsDBRepository = container.resolve(servicekey::recordingsDBRepository),
        .shortcutSettingsStore = container.resolve(servicekey::shortcutSettingsStore),
        .audioPlaybackManager = player,
        .pendingNoteEdits = container.resolve(servicekey::pendingNoteEdits),
        .imageLoader = container.resolve(servicekey::remoteImageLoader),
        .makeAudioPlayer = [player, sessions](const Recording &recording, QWidget *parent) -> QWidget * {
            return player ? new MacNotesDetailAudioPlayerView(recording, *player, sessions, parent) : nullptr;
        },
        .askAI = AskAIViewModel::Dependencies::resolve(container) };
}

// The parameter is moved from in the first initializer, so everything after it has to read
// m_dependencies and not dependencies. The members initialized later rely on that one being ready
// before them.
MainContainerView::MainContainerView(Dependencies dependencies, QWidget *parent)
    : QWidget(parent)
    , m_dependencies(std::move(dependencies))
    , m_navigationCoordinator(new NavigationCoordinator(this))
    , m_askAIViewModel(
          m_dependencies.askAI ? new AskAIViewModel(*m_dependencies.askAI, this) : new AskAIViewModel(this))
    , m_pages(new QStackedLayout(this))
    , m_split(new QWidget(this))
    , m_sidebarColumn(new SidebarColumn(m_split))
    , m_sidebarLayout(new QVBoxLayout(m_sidebarColumn))
    , m_detailLayout(new QVBoxLayout)
{
    auto *split = new QHBoxLayout(m_split);
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(0);
    split->addWidget(m_sidebarColumn);
    // The stretch of 1 gives the detail all the width the sidebar does not take.
    split->addLayout(m_detailLayout, 1);
    // The right margin of 1 leaves the column's hairline uncovered.
    m_sidebarLayout->setContentsMargins(0, 12, 1, 0);
    m_sidebarLayout->setSpacing(0);
    m_detailLayout->setContentsMargins(0, 0, 0, 0);
    m_detailLayout->setSpacing(0);
    m_pages->addWidget(m_split);

    if (m_dependencies.creationService) {
        AICreationViewModel::Dependencies creation;
        creation.creationService = m_dependencies.creationService;
        creation.recordingsRepository = m_dependencies.recordingsRepository;
        creation.appLogger = m_dependencies.recordingViewModel.dependencies().appLogger;
        // A caller may supply its own clock; without one the system's monotonic clock is used.
        creation.clock = m_dependencies.clock ? m_dependencies.clock : MonotonicClock::system();
        m_aiCreationViewModel = new AICreationViewModel(std::move(creation), this);
        connect(m_aiCreationViewModel, &AICreationViewModel::regenerationFailed, this,
            [toasts = m_dependencies.toastViewModel](const QString &title, const QString &description) {
                if (toasts) {
                    toasts->showTopFailureToast(title, description, MacNotesDetailView::failureToastDuration);
                }
            });
    }

    AuthViewModel &auth = m_dependencies.authViewModel;
    RecordingViewModel &recorder = m_dependencies.recordingViewModel;
    // Signing in or out replaces both halves of the split. The selected destination is not reset,
    // so the rebuilt menu and detail agree on it.
    connect(&auth, &AuthViewModel::isAuthenticatedChanged, this, [this] {
        rebuildSidebar();
        showDetail();
    });
    connect(m_navigationCoordinator, &NavigationCoordinator::pathChanged, this, &MainContainerView::showPath);
    connect(m_navigationCoordinator, &NavigationCoordinator::settingsPresentationChanged, this,
        &MainContainerView::showSettingsSheet);
    // The user matters to the sheet as much as the presentation does: losing the user closes it,
    // and a presentation still set when a user arrives opens it then.
    connect(&auth, &AuthViewModel::currentUserChanged, this, &MainContainerView::showSettingsSheet);
    connect(&SettingsShortcutRequests::shared(), &SettingsShortcutRequests::openSettingsShortcutRequested, this,
        &MainContainerView::openSettingsRequested);
    connect(&recorder, &RecordingViewModel::errorMessageChanged, this, &MainContainerView::showRecordingFailure);
    connect(&recorder, &RecordingViewModel::pendingNavigationRecordingIdChanged, this,
        &MainContainerView::followPendingNavigation);
    connect(&recorder, &RecordingViewModel::cancelledRecordingIdChanged, this,
        &MainContainerView::followCancelledRecording);
    connect(&recorder, &RecordingViewModel::recordingStateChanged, this, &MainContainerView::followRecorderForAskAI);
    m_reconciliations = m_dependencies.recordingsRepository->recordingIdReconciliations().subscribe(
        [this](const RecordingIdReconciliation &reconciliation) { followReconciliation(reconciliation); });

    if (AudioPlaybackManager *player = m_dependencies.audioPlaybackManager) {
        connect(player, &AudioPlaybackManager::showPlayerChanged, this, &MainContainerView::placePlayerBar);
        connect(player, &AudioPlaybackManager::currentRecordingIdChanged, this, &MainContainerView::placePlayerBar);
        connect(player, &AudioPlaybackManager::playbackFailed, this,
            [toasts = m_dependencies.toastViewModel](const QString &description) {
                if (toasts) {
                    toasts->showTopFailureToast(
                        u"Couldn’t play recording"_s, description, MacNotesDetailView::failureToastDuration);
                }
            });
    }
    // The signals above tell only of later changes, so the first state is built by hand. The last
    // call picks up a recording failure that was already standing before this frame was made.
    rebuildSidebar();
    showDetail();
    showRecordingFailure();
}

// Floats over the foot of the detail, on the list page only: a note pushed on the path covers it.
// Home and Meetings keep it clear of their Ask AI chat; elsewhere it stands over the detail's foot.
void MainContainerView::addPlayerBar()
{
    // Runs at the end of showDetail, when m_detail and, on Home and Meetings, m_askAIContainer are
    // already set; both are relied on below.
    AudioPlaybackManager *player = m_dependencies.audioPlaybackManager;
    if (player == nullptr) {
        return;
    }
    // The parent chosen here decides who positions the bar. In the Ask AI container it becomes the
    // footer; as a child of the split it stays outside the layout and is placed by hand.
    // placePlayerBar and showDetail tell the two cases apart by this parent.
    QWidget *host = m_askAIContainer != nullptr ? static_cast<QWidget *>(m_askAIContainer) : m_split;
    m_playerBar = new AudioPlayerView(*player, host);
    // Closed by its × with the keys, the bar leaves the keyboard on the screen below it rather than on the
    // sidebar, where Qt's Tab chain goes on.
    keepKeyboardOnHide(*m_playerBar, [this]() -> QWidget * {
        // Search gives the keyboard to its text field, so typing can go on at once; other screens
        // take it themselves. m_detail is read when the function is called, not when it is made.
        if (auto *search = qobject_cast<MacSearchView *>(m_detail)) {
            return search->header()->input()->field();
        }
        return m_detail;
    });
    if (m_askAIContainer != nullptr) {
        // The card's shadow room lies inside the bar.
        m_askAIContainer->setFooter(m_playerBar, playerBarBottomSpacing - AudioPlayerView::shadowMargin);
        return;
    }
    // The split's layout places the detail after it is made, and again whenever the window resizes.
    m_detail->installEventFilter(this);
    // Places it at once with whatever geometry the detail has now; the event filter corrects it
    // when the layout moves or resizes the detail.
    placePlayerBar();
}

// Comparing with m_detail ignores late events from a screen already replaced. The event is only
// watched: the base class's answer is returned, so the detail still handles it.
bool MainContainerView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_detail && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        placePlayerBar();
    }
    return QWidget::eventFilter(watched, event);
}

void MainContainerView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Covers an alert that was made while the frame was hidden and so was never opened. An alert
    // already on screen is left alone.
    if (m_recordingFailedAlert == nullptr || m_recordingFailedAlert->isVisible()) {
        return;
    }
    // A turn later, once the window has been mapped: a dialog mapped before its window goes beneath it.
    QTimer::singleShot(0, m_recordingFailedAlert, [this, alert = m_recordingFailedAlert] {
        // Everything is checked again because a turn has passed: the message may have been
        // cleared, the frame hidden, or the alert opened by another path. The alert is also the
        // timer's context, so if it is deleted first this never runs.
        if (m_recordingFailedAlert == alert && isVisible() && !alert->isVisible()) {
            alert->open();
        }
    });
}

void MainContainerView::placePlayerBar()
{
    // A bar used as the Ask AI footer has another parent and is positioned by that container, so
    // it must not be moved here.
    if (m_playerBar == nullptr || m_playerBar->parentWidget() != m_split) {
        return;
    }
    // The bar's width is fixed; its preferred width is its row's, which may be wider.
    const QSize size(m_playerBar->minimumWidth(), m_playerBar->sizeHint().height());
    // QRect::bottom() is top + height - 1, hence the + 1 below. A detail at y 0 and 600 high gives
    // 599 + 1 = 600, and the card's foot lands at 584, while the bar's rectangle reaches further
    // down by its shadow margin.
    const QRect detail = m_detail->geometry();
    // 16 below the card; its shadow room lies inside the bar's rectangle.
    const int bottom = detail.bottom() + 1 - playerBarBottomSpacing + AudioPlayerView::shadowMargin;
    // Centred over the detail, in the split's coordinates. With the detail at x 240 and 800 wide,
    // a bar 500 wide starts at 240 + 150 = 390. If the detail is only 400 wide the offset would be
    // -50, so it is held at 0 and the bar starts at 240 instead of sliding under the sidebar.
    m_playerBar->setGeometry(detail.left() + std::max(0, (detail.width() - size.width()) / 2), bottom - size.height(),
        size.width(), size.height());
    // The detail is a sibling in the same parent, so the bar has to be kept above it in the
    // stacking order.
    m_playerBar->raise();
}

// The settings sheet is given the window, not this frame, as its last argument, and its callbacks
// capture this frame. It therefore has to be closed here rather than left to go with the frame's
// children.
MainContainerView::~MainContainerView()
{
    m_sidebarUserRefreshTask.cancel();
    closeSettingsSheet();
}

void MainContainerView::rebuildSidebar()
{
    retire(m_sidebarContent);
    // Both pointers refer to the content just retired or to something inside it. m_sideMenu stays
    // null while nobody is signed in, which is why other methods test it before setting the
    // selection.
    m_sideMenu = nullptr;
    m_settingsButton = nullptr;
    AuthViewModel &auth = m_dependencies.authViewModel;
    if (auth.isAuthenticated()) {
        m_sideMenu = new SideMenu(
            auth, *m_navigationCoordinator, m_dependencies.updateManager, m_selectedSidebarDestination,
            [this](SideMenuDestination destination) { selectSidebarDestination(destination); },
            [&auth] { auth.signInWithBrowser(); }, m_sidebarColumn);
        m_sidebarContent = m_sideMenu;
        m_sidebarColumn->setFixedWidth(sidebarWidth);
    } else {
        // Shows at most briefly: the window leaves the frame once nobody is signed in.
        m_sidebarContent = new QWidget(m_sidebarColumn);
        auto *column = new QVBoxLayout(m_sidebarContent);
        column->setContentsMargins(8, 24, 8, 24);
        column->setSpacing(10);
        column->addStretch(1);
        auto *card = new SidebarUpdateCard(m_dependencies.updateManager, false, std::nullopt, m_sidebarContent);
        // The card's shadow margin lies inside its width.
        card->setMinimumWidth(signedOutStackMinimumWidth + 2 * SidebarUpdateCard::shadowMargin);
        column->addWidget(card, 0, Qt::AlignHCenter);
        m_settingsButton = new SettingsButton(
            auth, m_dependencies.recordingViewModel, [&auth] { auth.signInWithBrowser(); }, m_sidebarContent);
        m_settingsButton->setMinimumWidth(signedOutStackMinimumWidth);
        column->addWidget(m_settingsButton, 0, Qt::AlignHCenter);
        // setFixedWidth in the signed-in branch pins both the minimum and the maximum. Both are
        // released here, or the column would keep the menu's width after a sign-out.
        m_sidebarColumn->setMinimumWidth(0);
        m_sidebarColumn->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    m_sidebarLayout->addWidget(m_sidebarContent);
}

// Replaces the detail screen with a new one for the selected destination, even if that destination
// is unchanged. The old screen, its Ask AI container and its player bar go first, then the new one
// is made, put in the layout and given a bar. Home and Meetings return early because there the
// layout receives the wrapping container instead of the list itself.
void MainContainerView::showDetail()
{
    // Focus leaving with the screen (or its player bar) would otherwise move on as if by Tab and ring
    // a sidebar row.
    const QWidget *focused = QApplication::focusWidget();
    // Focus in the sidebar is left alone, so moving through its rows with the keys goes on. Focus
    // anywhere else in the split is parked on the frame. With no focused widget, isAncestorOf gets
    // null and answers false.
    if (m_split->isAncestorOf(focused) && !m_sidebarColumn->isAncestorOf(focused)) {
        setFocus(Qt::OtherFocusReason);
    }
    // The container was handed the list, so the two go together. m_detail is cleared here so that
    // the retire below does not take the same list a second time.
    if (m_askAIContainer != nullptr) {
        retire(m_askAIContainer);
        m_askAIContainer = nullptr;
        m_detail = nullptr;
    }
    retire(m_detail);
    // Only a bar standing directly in the split needs retiring; one that is the Ask AI footer goes
    // with its container.
    if (m_playerBar != nullptr && m_playerBar->parentWidget() == m_split) {
        retire(m_playerBar);
    }
    m_playerBar = nullptr;
    if (!m_dependencies.authViewModel.isAuthenticated()) {
        // An empty widget rather than null, because addPlayerBar goes on to use m_detail without
        // testing it.
        m_detail = new QWidget(m_split);
    } else if (m_selectedSidebarDestination == SideMenuDestination::dictation) {
        // The history makes its own view model on the container's dictation repository.
        auto *dictations = new DictationListView(nullptr, 0, 8);
        dictations->askAgainWhenKeyringAnswers(m_dependencies.authViewModel);
        m_detail = dictations;
        m_detail->setMinimumWidth(detailMinimumWidth);
    } else if (m_selectedSidebarDestination == SideMenuDestination::home
        || m_selectedSidebarDestination == SideMenuDestination::meetings) {
        const RecordingViewModel::Dependencies &services = m_dependencies.recordingViewModel.dependencies();
        RecordingListView::Dependencies list;
        list.recordingsRepository = m_dependencies.recordingsRepository;
        list.activeRecordingSessionStore = services.activeRecordingSessionStore;
        list.recordingUploadHandoff = services.recordingUploadHandoff;
        list.appLogger = services.appLogger;
        list.authViewModel = &m_dependencies.authViewModel;
        list.recordingViewModel = &m_dependencies.recordingViewModel;
        list.navigationCoordinator = m_navigationCoordinator;
        list.aiCreationViewModel = m_aiCreationViewModel;
        list.audioPlaybackManager = m_dependencies.audioPlaybackManager;
        list.webAppURL = webAppURL(AppEnvironment::production);
        list.toastViewModel = m_dependencies.toastViewModel;
        list.imageLoader = m_dependencies.imageLoader;
        // Home passes no recording type, while Meetings asks for the meeting type; otherwise the
        // two share the same list screen.
        const std::optional<int> type = m_selectedSidebarDestination == SideMenuDestination::meetings
            ? std::optional<int>(int(RecordingViewModel::meetingRecordingType))
            : std::nullopt;
        m_detail = new RecordingListView(std::move(list), type, title(m_selectedSidebarDestination), 8);
        m_detail->setMinimumWidth(detailMinimumWidth);
        // wrapInAskAI sets m_askAIContainer, which addPlayerBar reads to choose the bar's parent,
        // so the wrapping has to come first.
        m_detailLayout->addWidget(wrapInAskAI(m_detail));
        addPlayerBar();
        return;
    } else {
        m_detail = new MacSearchView(
            [coordinator = QPointer(m_navigationCoordinator)](const Recording &recording) {
                if (coordinator) {
                    coordinator->pushNotes(recording);
                }
            },
            [this](const QString &text) { askAIFromSearch(text); }, m_dependencies.recordingsDBRepository,
            m_dependencies.recordingsRepository);
        m_detail->setMinimumWidth(detailMinimumWidth);
    }
    m_detailLayout->addWidget(m_detail);
    addPlayerBar();
}

QWidget *MainContainerView::wrapInAskAI(QWidget *list)
{
    // The expanded and side-panel flags are read and written through the frame's own fields. A
    // panel opened on Home is thus still open on Meetings, and askAIFromSearch can choose the
    // state before the container exists.
    AskAIContainerView::Configuration askAI;
    askAI.isAskAIExpanded
        = { [this] { return m_isAskAIExpanded; }, [this](const bool &value) { m_isAskAIExpanded = value; } };
    askAI.isAskAISidePanelMode
        = { [this] { return m_isAskAISidePanelMode; }, [this](const bool &value) { m_isAskAISidePanelMode = value; } };
    askAI.transcriptProvider = [] { return QString(); };
    askAI.showsHistoryMenu = true;
    askAI.allowsNewThreadCreation = true;
    askAI.spokenQuestions = m_dependencies.spokenQuestions;
    askAI.audioPlaybackManager = m_dependencies.audioPlaybackManager;
    askAI.onRecordAction = [this] { recordFromAskAI(); };
    const RecordingViewState state = m_dependencies.recordingViewModel.recordingState();
    // Idle gives an enabled, inactive button; stopping gives a disabled, active one; any other
    // state an enabled, active one. This is the state at the time of making, and
    // followRecorderForAskAI keeps it current afterwards with the same two tests.
    askAI.isRecordActionDisabled = state == RecordingViewState::stopping;
    askAI.isRecordActionActive = state != RecordingViewState::idle;
    // The chat leaves the list its title and first note above the dock and the player bar.
    askAI.keepsContentInView = true;
    // The list keeps the room the chat covers free at its bottom and trailing edges.
    askAI.content = [list = QPointer(qobject_cast<RecordingListView *>(list))](int bottomInset, int trailingInset) {
        // setInsets takes the trailing inset first, the reverse of this function's order. A bottom
        // inset of 60 reaches the list as 68. The guarded pointer skips a list that has already
        // been deleted.
        if (list) {
            list->setInsets(trailingInset, bottomInset + 8);
        }
    };
    m_askAIContainer = new AskAIContainerView(*m_askAIViewModel, std::move(askAI), list, m_navigationCoordinator);
    return m_askAIContainer;
}

void MainContainerView::recordFromAskAI()
{
    RecordingViewModel &recorder = m_dependencies.recordingViewModel;
    // One call serves both directions: the recorder decides from its own state whether this starts
    // or stops.
    recorder.startOrStopRecording(m_dependencies.authViewModel.currentUser());
}

void MainContainerView::followRecorderForAskAI()
{
    // Search, the dictation history and the signed-out frame have no Ask AI container. Nothing is
    // lost by returning, since the next container reads the recorder's state when it is made.
    if (m_askAIContainer == nullptr) {
        return;
    }
    const RecordingViewState state = m_dependencies.recordingViewModel.recordingState();
    m_askAIContainer->setRecordAction(
        [this] { recordFromAskAI(); }, state == RecordingViewState::stopping, state != RecordingViewState::idle);
}

void MainContainerView::askAIFromSearch(const QString &query)
{
    // A query of spaces alone is dropped before anything changes, so the search screen stays. The
    // trimmed copy also no longer depends on the caller's string once the search screen is
    // replaced.
    const QString question = query.trimmed();
    if (question.isEmpty()) {
        return;
    }
    // Straight to Home, without the refresh of the user that a click in the sidebar brings.
    m_selectedSidebarDestination = SideMenuDestination::home;
    if (m_sideMenu != nullptr) {
        m_sideMenu->setSelection(SideMenuDestination::home);
    }
    // Both flags have to be set before showDetail, because the container it makes reads them to
    // open with the chat expanded over the list.
    m_isAskAISidePanelMode = false;
    m_isAskAIExpanded = true;
    showDetail();
    m_askAIViewModel->configure(true, true);
    // The new chat comes before the text and the text before the send, so the question goes into a
    // thread of its own rather than onto the one last open.
    m_askAIViewModel->startNewChat();
    m_askAIViewModel->setInputText(question);
    m_askAIViewModel->sendMessage(QString());
}

void MainContainerView::selectSidebarDestination(SideMenuDestination destination)
{
    // Choosing the current destination again neither rebuilds the screen nor refreshes the user,
    // so scroll position and typed text survive.
    if (destination == m_selectedSidebarDestination) {
        // The screen stays as it is, and the keyboard goes back to where it came in, rather than staying
        // on the row the click or key chose.
        if (auto *search = qobject_cast<MacSearchView *>(m_detail)) {
            search->focusField();
        }
        return;
    }
    m_selectedSidebarDestination = destination;
    if (m_sideMenu != nullptr) {
        m_sideMenu->setSelection(destination);
    }
    showDetail();
    // The refresh still running from an earlier click is cancelled before the next one starts, so
    // quick switching does not pile them up. The task holds the sign-in model through a guarded
    // pointer.
    m_sidebarUserRefreshTask.cancel();
    m_sidebarUserRefreshTask = TaskHandle(
        [auth = QPointer(&m_dependencies.authViewModel)](CancellationToken) { return refreshCurrentUser(auth); });
}

// A pushed note covers the whole frame, sidebar included; going back shows the split view again.
void MainContainerView::showPath()
{
    // Has to be noted before the old note is cleared below. It tells a first push from a move
    // between notes: for the path [], [A], [A, B], [] the focus is saved only on the first step
    // and given back on the last.
    const bool showedFrame = m_noteDetail == nullptr;
    if (m_noteDetail != nullptr) {
        // Focus leaving with the note would otherwise move on as if by Tab and ring a sidebar row.
        if (m_noteDetail->isAncestorOf(QApplication::focusWidget())) {
            setFocus(Qt::OtherFocusReason);
        }
        m_pages->removeWidget(m_noteDetail);
        m_noteDetail->deleteLater();
        m_noteDetail = nullptr;
    }
    // Only the last route gets a page, so the stack holds the split and at most one note. Going
    // back from [A, B] to [A] makes a new screen for A.
    const QList<NavigationCoordinator::Route> &path = m_navigationCoordinator->path();
    if (path.isEmpty()) {
        m_pages->setCurrentWidget(m_split);
        const QWidget *focused = QApplication::focusWidget();
        // Focus is given back only if nothing else has taken it meanwhile: either no widget has
        // it, or the frame does, where it was parked above. A widget that is no longer visible,
        // for instance because its screen was replaced under the note, is passed over.
        if (m_focusBeforeNote && m_focusBeforeNote->isVisible() && (focused == nullptr || focused == this)) {
            m_focusBeforeNote->setFocus(Qt::OtherFocusReason);
        }
        return;
    }
    if (showedFrame) {
        QWidget *focused = QApplication::focusWidget();
        // Focus outside the split is not remembered, and null here also drops whatever was kept
        // from an earlier note.
        m_focusBeforeNote = m_split->isAncestorOf(focused) ? focused : nullptr;
    }
    const RecordingViewModel::Dependencies &services = m_dependencies.recordingViewModel.dependencies();
    MacNotesDetailView::Dependencies note;
    note.authViewModel = &m_dependencies.authViewModel;
    note.recordingViewModel = &m_dependencies.recordingViewModel;
    note.navigationCoordinator = m_navigationCoordinator;
    note.aiCreationViewModel = m_aiCreationViewModel;
    note.toastViewModel = m_dependencies.toastViewModel;
    note.recordingsRepository = m_dependencies.recordingsRepository;
    note.activeRecordingSessionStore = services.activeRecordingSessionStore;
    note.pendingNoteEdits = m_dependencies.pendingNoteEdits;
    note.appLogger = services.appLogger;
    note.imageLoader = m_dependencies.imageLoader;
    note.webAppURL = webAppURL(AppEnvironment::production);
    note.shareServices = { services.recordingService, m_dependencies.recordingsRepository };
    note.makeAudioPlayer = m_dependencies.makeAudioPlayer;
    note.askAI = m_dependencies.askAI;
    auto *screen = new MacNotesDetailView(path.last().recording, std::move(note));
    m_noteDetail = screen;
    m_pages->addWidget(m_noteDetail);
    m_pages->setCurrentWidget(m_noteDetail);
    screen->setFocus(Qt::OtherFocusReason);
}

void MainContainerView::showSettingsSheet()
{
    // Brings the sheet into line with the coordinator's presentation and the current user, and may
    // be called at any time. With either missing, the sheet closes but the presentation is not
    // touched. With both and the same id, the open sheet stays; a different id replaces it.
    const std::optional<NavigationCoordinator::SettingsPresentation> &presentation
        = m_navigationCoordinator->settingsPresentation();
    const std::optional<User> user = m_dependencies.authViewModel.currentUser();
    // Without a current user the sheet has nothing to show.
    if (!presentation || !user) {
        closeSettingsSheet();
        return;
    }
    // A refreshed user shows up in the open sheet; only a new presentation makes a new one.
    if (m_settingsSheet != nullptr && m_settingsSheetPresentation == presentation->id) {
        return;
    }
    closeSettingsSheet();
    ServiceContainer &container = ServiceContainer::shared();
    // The image loader and the settings repository are optional: each is resolved only if
    // registered and is otherwise null. The shortcut store comes from this frame's own
    // dependencies first and from the container only as a fallback.
    SettingsScreen::Dependencies dependencies { m_dependencies.authViewModel,
        m_dependencies.shortcutSettingsStore ? m_dependencies.shortcutSettingsStore
                                             : container.resolve(servicekey::shortcutSettingsStore),
        container.isRegistered(servicekey::remoteImageLoader.name) ? container.resolve(servicekey::remoteImageLoader)
                                                                   : nullptr,
        AppPaths::standard(), AppInfo::main(), {}, std::nullopt,
        container.isRegistered(servicekey::settingsRepository.name) ? container.resolve(servicekey::settingsRepository)
                                                                    : nullptr };
    dependencies.general = SettingsGeneralTab::Dependencies::resolve(container, *user, &m_dependencies.authViewModel);
    dependencies.general->callSensorViewModel = m_dependencies.callSensorViewModel;
    dependencies.general->recordingViewModel = &m_dependencies.recordingViewModel;
    // The sheet does not close itself directly. Its close callback clears the coordinator's
    // presentation, and the resulting change signal leads back to showSettingsSheet, which closes
    // it, so the coordinator and the screen cannot disagree.
    m_settingsSheet = new SettingsSheet(
        std::move(dependencies), *user, presentation->initialTab,
        [this] { m_navigationCoordinator->setSettingsPresentation(std::nullopt); }, [this] { logoutIfIdle(); },
        window());
    m_settingsSheetPresentation = presentation->id;
    m_settingsSheet->open();
}

void MainContainerView::closeSettingsSheet()
{
    m_settingsSheetPresentation.reset();
    // The field is emptied before the sheet is hidden, so a call that comes back in while it hides
    // finds nothing left to close. Calling this with no sheet open is harmless.
    if (SettingsSheet *sheet = std::exchange(m_settingsSheet, nullptr)) {
        sheet->hide();
        sheet->deleteLater();
    }
}

void MainContainerView::logoutIfIdle()
{
    // The qualified name selects the free function in the namespace; unqualified, this would call
    // the member itself without end. The callback clears the presentation, which closes the sheet.
    kestrelune::logoutIfIdle(m_dependencies.authViewModel, m_dependencies.recordingViewModel, this,
        [this] { m_navigationCoordinator->setSettingsPresentation(std::nullopt); });
}

void MainContainerView::openSettingsRequested(std::optional<SettingsScreenTab> tab)
{
    bringMainWindowForward();
    // Without a user the request turns into a browser sign-in and the wanted tab is not kept, so
    // settings do not open by themselves afterwards.
    if (!m_dependencies.authViewModel.currentUser()) {
        m_dependencies.authViewModel.signInWithBrowser();
        return;
    }
    // Each request gets a new id, so asking again while the sheet is open replaces it with one on
    // the requested tab. A request that names no tab opens the general one.
    m_navigationCoordinator->setSettingsPresentation(
        NavigationCoordinator::SettingsPresentation { QUuid::createUuid(), tab.value_or(SettingsScreenTab::general) });
}

void MainContainerView::bringMainWindowForward()
{
    QWidget *main = window();
    // Only the minimized bit is cleared, so a window that was both minimized and maximized comes
    // back maximized.
    main->setWindowState(main->windowState() & ~Qt::WindowMinimized);
    main->show();
    main->raise();
    main->activateWindow();
}

// The alert stands while the recorder holds a message; however it is closed, the message is cleared.
void MainContainerView::showRecordingFailure()
{
    const std::optional<QString> message = m_dependencies.recordingViewModel.errorMessage();
    if (!message) {
        if (QMessageBox *alert = std::exchange(m_recordingFailedAlert, nullptr)) {
            // Disconnected first so that taking the alert down from here cannot run the finished
            // handler, which is meant for the user closing it.
            alert->disconnect(this);
            alert->hide();
            alert->deleteLater();
        }
        return;
    }
    if (m_recordingFailedAlert == nullptr) {
        auto *alert = new QMessageBox(
            QMessageBox::Warning, u"Recording Failed"_s, u"Recording Failed"_s, QMessageBox::NoButton, this);
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setDefaultButton(alert->addButton(u"OK"_s, QMessageBox::RejectRole));
        connect(alert, &QMessageBox::finished, this, [this] {
            // The pointer is dropped before the message is cleared, because clearing it signals a
            // change that leads back into showRecordingFailure. That call then finds neither
            // message nor alert and does nothing. The alert deletes itself on closing, so it is
            // not deleted here.
            m_recordingFailedAlert = nullptr;
            m_dependencies.recordingViewModel.clearErrorMessage();
        });
        m_recordingFailedAlert = alert;
        // Opened while the window is closed to the menu bar, the alert would stay beneath it once the
        // window comes back for the failed start: it opens as the window shows.
        if (isVisible()) {
            alert->open();
        }
    }
    // Outside the block above, so a new message arriving while the alert stands replaces its text
    // instead of stacking a second alert.
    m_recordingFailedAlert->setInformativeText(*message);
    styleAlert(*m_recordingFailedAlert);
}

void MainContainerView::followPendingNavigation()
{
    RecordingViewModel &recorder = m_dependencies.recordingViewModel;
    const std::optional<QString> id = recorder.pendingNavigationRecordingId();
    // Clearing the id at the end changes the same property this method follows; the call that
    // brings about finds no id and stops here.
    if (!id) {
        return;
    }
    if (const std::optional<Recording> recording
        = findRecording(m_dependencies.recordingsRepository->recordings(), *id)) {
        m_navigationCoordinator->pushNotes(*recording);
    }
    // Cleared even when the recording was not found, so an id the repository does not know is
    // dropped and not tried again later.
    recorder.clearPendingNavigationRecordingId();
}

void MainContainerView::followCancelledRecording()
{
    RecordingViewModel &recorder = m_dependencies.recordingViewModel;
    const std::optional<QString> id = recorder.cancelledRecordingId();
    if (!id) {
        return;
    }
    // Leaves the path alone unless the cancelled recording's note is the one showing. The id is
    // then cleared in either case, so it is handled once.
    m_navigationCoordinator->popNotesIfShowing(*id);
    recorder.clearCancelledRecordingId();
}

void MainContainerView::followReconciliation(const RecordingIdReconciliation &reconciliation)
{
    // When a recording's id changes from, say, "a1" to "b2", the recording is looked up under "b2"
    // and replaces the note only if "a1" is showing. If the repository does not have the new id,
    // the open note stays as it is.
    if (const std::optional<Recording> recording
        = findRecording(m_dependencies.recordingsRepository->recordings(), reconciliation.newId)) {
        m_navigationCoordinator->pushNotesIfShowing(reconciliation.oldId, *recording);
    }
}

} // namespace kestrelune
