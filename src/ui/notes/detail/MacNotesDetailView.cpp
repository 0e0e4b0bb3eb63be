/*
 * Assembles the note screen and wires it to its models. The constructor creates the view models
 * first, picks the opening tab from the note's session, then builds the header, the scrolling
 * column and the docked chat, and last the overlays that lie above them. After that, signals from
 * the recorder, the creation, account and share models and the session store end mostly in
 * refresh, which brings the screen up to date, while clicks go the other way into the models. The
 * recorder, creation, account and session dependencies may be absent; each is tested before use.
 */
#include "ui/notes/detail/MacNotesDetailView.h"

#include "accounts/AuthViewModel.h"
#include "notes/AICreationViewModel.h"
#include "notes/NavigationCoordinator.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordingsession/RecordingViewModel.h"
#include "ui/DisplayFont.h"
#include "ui/KeyboardFocus.h"
#include "ui/OverlayScrollerScrollView.h"
#include "ui/PaneMotion.h"
#include "ui/SemanticColors.h"
#include "ui/SemanticLabel.h"
#include "ui/askai/AskAIContainerView.h"
#include "ui/notes/MacNotesDetailShareControl.h"
#include "ui/notes/detail/MacNotesDetailHelpers.h"
#include "ui/notes/detail/MacNotesDetailTabs.h"
#include "ui/notes/detail/MacNotesDetailViewPanes.h"
#include "ui/notes/detail/PaintedButton.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace kestrelune {

namespace {

// The dimmed screen under the open share popover: a click on it closes the popover.
class SharePopoverLayer final : public QWidget {
public:
    // The callback may be empty; it is tested before each call.
    SharePopoverLayer(std::function<void()> onClick, QWidget *parent)
        : QWidget(parent)
        , m_onClick(std::move(onClick))
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // A tenth of 255 is 25.5, which rounds to an alpha of 26.
        painter.fillRect(rect(), QColor(0, 0, 0, qRound(0.1 * 255)));
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        // Accepting the press keeps it from travelling on to the screen underneath.
        event->accept();
        if (m_onClick) {
            m_onClick();
        }
    }

private:
    std::function<void()> m_onClick;
};

// The hint under a share control that cannot share: white text on a nearly black rounded card.
class ShareHintBubble final : public QLabel {
public:
    explicit ShareHintBubble(QWidget *parent)
        : QLabel(parent)
    {
        // The bubble lets the pointer through, so it cannot take hover or clicks away from what it
        // covers.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFont(systemFont(12));
        setContentsMargins(10, 7, 10, 7);
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, Qt::white);
        setPalette(palette);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, qRound(0.92 * 255)));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
        // The painter has to end here, as QLabel opens its own on the same widget to draw the
        // text, and two may not be active at once. The card is painted first so that the text lies
        // on top.
        painter.end();
        QLabel::paintEvent(event);
    }
};

// The red mark before a line that says something is wrong; the line's text stays in the label colour,
// which reads well on either background.
class WarningMark final : public QWidget {
public:
    explicit WarningMark(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(14, 14);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        drawSymbol(painter, u"exclamationmark.circle"_s, QRectF(rect()), SemanticColors::of(*this).red, *this);
    }
};

} // namespace

// The order matters throughout: the header reads the current recording from m_viewModel, and the
// column connects to that model, uses m_askAIViewModel and copies m_lastRecordingId, so all of
// these must be set before the build calls.
MacNotesDetailView::MacNotesDetailView(Recording recording, Dependencies dependencies, QWidget *parent)
    : QWidget(parent)
    , m_dependencies(std::move(dependencies))
    , m_panes(std::make_unique<Panes>())
{
    // Filled in before the share view model is created, because that model is handed this very
    // function.
    if (!m_dependencies.writeClipboard) {
        m_dependencies.writeClipboard = [](const QString &text) { QGuiApplication::clipboard()->setText(text); };
    }
    MacNotesDetailViewModel::Dependencies model;
    model.recordingsRepository = m_dependencies.recordingsRepository;
    model.activeRecordingSessionStore = m_dependencies.activeRecordingSessionStore;
    model.pendingNoteEdits = m_dependencies.pendingNoteEdits;
    model.clock = m_dependencies.clock;
    model.now = m_dependencies.now;
    m_viewModel = new MacNotesDetailViewModel(recording, std::move(model), this);
    m_shareViewModel = new MacShareMenuViewModel(
        m_dependencies.webAppURL, m_dependencies.writeClipboard, m_dependencies.shareServices, this);
    m_shareController = new MacNotesDetailShareController(m_dependencies.clock, this);
    // The starting value for the comparison in connectModels, so that only a real change of access
    // mode resets the link status.
    m_lastAccessMode = m_shareViewModel->currentAccessMode();

    // Creation: the session decides the opening tab before anything is shown.
    const std::optional<ActiveRecordingSession> session = sessionOfCurrentNote();
    // Without a session there is no stage, and the flags below are all false.
    m_activeSummaryStage = session ? session->summaryStage : std::nullopt;
    m_session = notesdetail::SessionFlags::of(session);
    // A continued processing session opens on Summary whatever the type; otherwise the type
    // chooses between Summary and Transcript.
    m_selectedTab = notesdetail::preferredNotesTab(recording, m_session.isContinuedProcessingSession);

    // These record what the screen starts from, so that later states can be compared with it.
    m_lastSignature = recording.contentSignature();
    m_lastRecordingId = recording.recordingId;
    m_lastRecordingType = recording.recording_type;
    m_lastNotesDraft = m_viewModel->notesDraft();
    // Without Ask AI dependencies the chat still gets a view model, so the column can be built the
    // same way in both cases.
    m_askAIViewModel
        = m_dependencies.askAI ? new AskAIViewModel(*m_dependencies.askAI, this) : new AskAIViewModel(this);

    setMinimumSize(minimumScreenWidth, minimumScreenHeight);
    setAccessibleName(u"Note"_s);
    auto *screen = new QVBoxLayout(this);
    screen->setContentsMargins(0, 0, 0, 0);
    screen->setSpacing(0);
    m_overlayMotion = new PaneMotion(*this);
    buildHeader(*screen);
    buildColumn(*screen);

    // Created after the header and the column, which puts it above them, since Qt stacks a new
    // child on top of its siblings. It is in no layout.
    m_sharePopoverLayer = new SharePopoverLayer([this] { setShowingSharePopover(false); }, this);
    m_sharePopoverLayer->hide();
    // Closed by Escape or a click elsewhere, the popover leaves the keyboard on Share, which opened it.
    keepKeyboardOnHide(*m_sharePopoverLayer, [this] { return m_shareControl->shareButton(); });
    // What else hides with the keyboard (a Retry that saved, a row of choices that went, a tab that
    // emptied) leaves it on the tab the screen shows, or on Back without a tab bar, never in the note's
    // text below.
    keepKeyboardOnHide(*this, [this]() -> QWidget * {
        const std::optional<QString> &shown = m_tabBar->selectedTab();
        // An id the bar does not know gives null here, and so does a hidden bar; both lead to
        // Back.
        QAbstractButton *tab = shown && m_tabBar->isVisible() ? m_tabBar->button(*shown) : nullptr;
        return tab != nullptr ? tab : m_backButton;
    });
    m_clickMonitor = new MacSharePopoverClickDismissMonitor(
        *this, [this] { setShowingSharePopover(false); }, this);

    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape works while the focus is anywhere inside this screen and leaves the key to others
    // when it is outside.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &MacNotesDetailView::handleCancelAction);

    m_shareHint = new ShareHintBubble(this);
    m_shareHint->hide();

    // Wired only once the widgets exist, because the handlers refresh them. The direct refresh
    // afterwards fills the screen without waiting for a first signal.
    connectModels();
    refresh();
}

MacNotesDetailView::~MacNotesDetailView()
{
    // Cancelled in the destructor's body, while the members of the screen are still alive.
    m_shareTask.cancel();
}

void MacNotesDetailView::buildHeader(QVBoxLayout &screen)
{
    auto *header = new QWidget(this);
    header->setFixedHeight(headerHeight);
    // A toolbar: the arrows stay among its controls, out of the title below.
    keepArrowsInRow(*header);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(12, 8, 16, 8);
    row->setSpacing(12);

    // Returns a painter for a round button with the given symbol. The symbol is captured by value
    // because the inner function outlives this call, and the colours are looked up at each paint,
    // so they follow a change of appearance.
    const auto circleButton = [](const QString &symbol) {
        return [symbol](QPainter &painter, const PaintedButton &button) {
            const SemanticColors colors = SemanticColors::of(button);
            if (button.isHovered() || button.isDown()) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(withOpacity(colors.primary, button.isDown() ? 0.12 : 0.06));
                painter.drawEllipse(QRectF(button.rect()));
            }
            // Centres the 14 pixel symbol in the 32 pixel button: (32 - 14) / 2 = 9.
            drawSymbol(painter, symbol, QRectF(9, 9, 14, 14), colors.label, button);
        };
    };
    m_backButton = new PaintedButton(QSize(32, 32), circleButton(u"chevron.left"_s), header);
    m_backButton->setAccessibleName(u"Back"_s);
    m_backButton->setToolTip(u"Back"_s);
    connect(m_backButton, &QAbstractButton::clicked, this, &MacNotesDetailView::leaveNote);
    row->addWidget(m_backButton);
    // Takes the spare width, which keeps Back at the leading edge and pushes the player, Share and
    // Actions to the trailing one.
    row->addStretch(1);

    // The audio player's place: the lead's factory fills it; without one it stays empty.
    m_audioPlayerSlot = new QWidget(header);
    m_audioPlayerSlot->setObjectName(u"audioPlayerSlot"_s);
    auto *slotLayout = new QHBoxLayout(m_audioPlayerSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    if (m_dependencies.makeAudioPlayer) {
        m_audioPlayer = m_dependencies.makeAudioPlayer(m_viewModel->currentRecording(), m_audioPlayerSlot);
        // The factory may decline by returning null, which leaves the slot empty just as a missing
        // factory does.
        if (m_audioPlayer != nullptr) {
            slotLayout->addWidget(m_audioPlayer);
        }
    }
    row->addWidget(m_audioPlayerSlot);

    // The control sits in an item of its own: a disabled control hears no pointer, its item does.
    m_shareItem = new QWidget(header);
    // Makes Qt send hover events to this plain widget; the event filter installed below lets the
    // screen see them.
    m_shareItem->setAttribute(Qt::WA_Hover);
    auto *shareLayout = new QHBoxLayout(m_shareItem);
    shareLayout->setContentsMargins(0, 0, 0, 0);
    m_shareControl = new MacNotesDetailShareControl(m_shareItem);
    shareLayout->addWidget(m_shareControl);
    m_shareItem->installEventFilter(this);
    connect(m_shareControl, &MacNotesDetailShareControl::shareRequested, this, &MacNotesDetailView::toggleSharePopover);
    connect(
        m_shareControl, &MacNotesDetailShareControl::copyPublicLinkRequested, this, &MacNotesDetailView::copyShareLink);
    row->addWidget(m_shareItem);

    m_actionsButton = new PaintedButton(QSize(32, 32), circleButton(u"ellipsis"_s), header);
    m_actionsButton->setAccessibleName(u"Actions"_s);
    m_actionsButton->setToolTip(u"Actions"_s);
    // The menu is made anew for each click and opens 4 pixels below the button, aligned with its
    // left edge. popup returns at once and does not block the screen.
    connect(m_actionsButton, &QAbstractButton::clicked, this,
        [this] { makeActionsMenu()->popup(m_actionsButton->mapToGlobal(QPoint(0, m_actionsButton->height() + 4))); });
    row->addWidget(m_actionsButton);
    screen.addWidget(header);
}

void MacNotesDetailView::buildColumn(QVBoxLayout &screen)
{
    // From top to bottom the column holds the date, the title, the save failure line, the tabs and
    // the tab's content. The title and content panes get empty layouts here, kept in m_panes so
    // that they can be filled from elsewhere.
    auto *content = new QWidget;
    auto *centring = new QHBoxLayout(content);
    centring->setContentsMargins(0, 16, 0, 16);
    centring->setSpacing(0);
    auto *column = new QWidget(content);
    column->setMaximumWidth(maximumColumnWidth);
    // The column alone has a stretch factor, so it takes the width first; once it reaches its
    // maximum, the two spacers share the rest and keep it centred.
    centring->addStretch(0);
    centring->addWidget(column, 1);
    centring->addStretch(0);
    m_columnMotion = new PaneMotion(*column);
    auto *stack = new QVBoxLayout(column);
    stack->setContentsMargins(columnPadding, 0, columnPadding, 0);
    stack->setSpacing(0);

    m_dateLine = new SemanticLabel({}, SemanticLabel::Role::secondaryLabel, column);
    m_dateLine->setFont(systemFont(13));
    stack->addWidget(m_dateLine);
    stack->addSpacing(10);

    m_titlePane = new QWidget(column);
    m_panes->title = new QVBoxLayout(m_titlePane);
    m_panes->title->setContentsMargins(0, 0, 0, 0);
    m_panes->title->setSpacing(0);
    stack->addWidget(m_titlePane);

    // An edit the service has not taken yet is said plainly; what was typed stays and is sent again.
    m_saveFailure = new QWidget(column);
    m_saveFailure->setObjectName(u"saveFailure"_s);
    auto *failure = new QHBoxLayout(m_saveFailure);
    failure->setContentsMargins(0, 8, 0, 0);
    failure->setSpacing(8);
    // The mark sits on the first line of the text, however many lines it wraps to.
    auto *mark = new WarningMark(m_saveFailure);
    failure->addWidget(mark, 0, Qt::AlignTop);
    auto *failureText = SemanticLabel::plain({}, systemFont(12), SemanticLabel::Role::label, m_saveFailure);
    // Wrapping lets a long message grow downwards instead of widening the column.
    failureText->setWordWrap(true);
    failure->addWidget(failureText, 1);
    m_saveFailureText = failureText;
    auto *retry = PaintedButton::link(systemFont(12), m_saveFailure);
    retry->setLinkText(u"Try again"_s);
    // Goes straight to the view model, whose changed signal then brings the result back to the
    // screen.
    connect(retry, &QAbstractButton::clicked, m_viewModel, &MacNotesDetailViewModel::retryFailedSaves);
    failure->addWidget(retry, 0, Qt::AlignTop);
    m_saveRetryButton = retry;
    // Hidden from the start, so a note without a failed save shows no warning.
    m_saveFailure->hide();
    stack->addWidget(m_saveFailure);

    m_tabsArea = new QWidget(column);
    auto *tabsLayout = new QVBoxLayout(m_tabsArea);
    tabsLayout->setContentsMargins(0, 24, 0, 24);
    m_tabBar = new MacNotesDetailTabs(m_tabsArea);
    tabsLayout->addWidget(m_tabBar);
    connect(m_tabBar, &MacNotesDetailTabs::tabSelected, this, [this](const QString &id) {
        // The bar speaks in ids, so the raw value is turned back into its tab; an id that belongs
        // to none of the three does nothing. A new tab has to be added to this list or its clicks
        // are lost.
        for (NotesTab tab : { NotesTab::summary, NotesTab::transcript, NotesTab::notes }) {
            if (notesdetail::rawValue(tab) == id) {
                selectTab(tab);
            }
        }
    });
    stack->addWidget(m_tabsArea);

    m_tabContent = new QWidget(column);
    m_panes->content = new QVBoxLayout(m_tabContent);
    m_panes->content->setContentsMargins(0, 0, 0, 0);
    m_panes->content->setSpacing(0);
    stack->addWidget(m_tabContent);
    // Keeps the content at the top when the note is shorter than the visible area.
    stack->addStretch(1);

    auto *scroll = new OverlayScrollerScrollView(Qt::Vertical, true, content, this);
    // Tab goes straight to the note's controls; the wheel, the scroll bar and the page keys still scroll.
    scroll->setFocusPolicy(Qt::NoFocus);

    // The Ask AI chat about this note, docked below the column or beside it.
    AskAIContainerView::Configuration askAI;
    // Both chat states live in this screen; the container reads and writes them through these
    // pairs of functions.
    askAI.isAskAIExpanded
        = { [this] { return m_isAskAIExpanded; }, [this](const bool &value) { m_isAskAIExpanded = value; } };
    askAI.isAskAISidePanelMode
        = { [this] { return m_isAskAISidePanelMode; }, [this](const bool &value) { m_isAskAISidePanelMode = value; } };
    // The id is copied once, as it stands while the screen is built, whereas the transcript
    // provider below reads the current draft at each call.
    askAI.recordingId = m_lastRecordingId;
    askAI.transcriptProvider = [this] { return m_viewModel->transcriptDraft(); };
    askAI.showsHistoryMenu = false;
    askAI.allowsNewThreadCreation = false;
    askAI.onRecordAction = [this] { handleRecordAction(); };
    if (const RecordingViewModel *recorder = m_dependencies.recordingViewModel) {
        // Both values come from the recorder's state at this moment. While it is stopping, the
        // action is active and disabled at once, since stopping is not idle either.
        askAI.isRecordActionDisabled = recorder->recordingState() == RecordingViewState::stopping;
        askAI.isRecordActionActive = recorder->recordingState() != RecordingViewState::idle;
    }
    // The column keeps the room the chat covers free at its bottom and trailing edges.
    askAI.content = [centring](int bottomInset, int trailingInset) {
        // Replaces all four margins, so the base values are repeated: a chat covering 80 pixels at
        // the bottom gives 16 + 80 = 96, and closing it returns to 16.
        centring->setContentsMargins(0, 16, trailingInset, 16 + bottomInset);
    };
    m_askAIContainer = new AskAIContainerView(
        *m_askAIViewModel, std::move(askAI), scroll, m_dependencies.navigationCoordinator.data(), this);
    // The header's height is fixed, so the stretch gives the chat container all the height that
    // remains.
    screen.addWidget(m_askAIContainer, 1);
}

// One action both starts and stops, and the recorder tells which. Without a recorder nothing
// happens; without an account model the recorder receives no user.
void MacNotesDetailView::handleRecordAction()
{
    RecordingViewModel *recorder = m_dependencies.recordingViewModel;
    if (recorder == nullptr) {
        return;
    }
    const AuthViewModel *auth = m_dependencies.authViewModel;
    recorder->startOrStopRecording(auth ? auth->currentUser() : std::nullopt);
}

void MacNotesDetailView::connectModels()
{
    // Edits, loads and failed saves reported by the note's model arrive through this one signal.
    connect(m_viewModel, &MacNotesDetailViewModel::changed, this, &MacNotesDetailView::viewModelChanged);
    if (RecordingViewModel *recorder = m_dependencies.recordingViewModel) {
        connect(recorder, &RecordingViewModel::recordingStateChanged, this, &MacNotesDetailView::recordingStateChanged);
        // Notes and the active id can decide whether the Notes tab is offered, so the selection is
        // corrected before the refresh. The loop works because both signals have the same
        // signature.
        for (auto signal : { &RecordingViewModel::notesChanged, &RecordingViewModel::activeRecordingIdChanged }) {
            connect(recorder, signal, this, [this] {
                ensureSelectedTabAvailable();
                refresh();
            });
        }
        // Title and type of the recording in progress do not change which tabs exist, so a refresh
        // is enough.
        for (auto signal : { &RecordingViewModel::titleChanged, &RecordingViewModel::activeRecordingTypeChanged }) {
            connect(recorder, signal, this, &MacNotesDetailView::refresh);
        }
    }
    if (AICreationViewModel *creation = m_dependencies.aiCreationViewModel) {
        connect(creation, &AICreationViewModel::progressChanged, this, &MacNotesDetailView::refresh);
    }
    if (AuthViewModel *auth = m_dependencies.authViewModel) {
        // Signing in or out matters here because isReadyToProcess requires a current user.
        connect(auth, &AuthViewModel::currentUserChanged, this, &MacNotesDetailView::refresh);
    }
    connect(m_shareViewModel, &MacShareMenuViewModel::stateChanged, this, [this] {
        if (m_shareViewModel->currentAccessMode() != m_lastAccessMode) {
            // Stored before the reset, so a state change set off by the reset would not be taken
            // for another change of access.
            m_lastAccessMode = m_shareViewModel->currentAccessMode();
            // A copied link's state never outlives an access change.
            m_shareController->reset(nullptr);
        }
        refresh();
    });
    connect(m_shareController, &MacNotesDetailShareController::linkStatusChanged, this, &MacNotesDetailView::refresh);
    // Errors are presented by a handler of their own, not by the refresh that follows a link
    // status change.
    connect(m_shareController, &MacNotesDetailShareController::shareErrorMessageChanged, this,
        &MacNotesDetailView::presentSharingFailed);
    if (m_dependencies.activeRecordingSessionStore) {
        m_sessionsSubscription = m_dependencies.activeRecordingSessionStore->subscribe(
            [this](const ActiveRecordingSessionStore::Sessions &sessions) {
                // The id is read at each delivery rather than captured, so the lookup follows the
                // recording the model holds at that time.
                const QString id = m_viewModel->currentRecording().id;
                const std::optional<ActiveRecordingSession> session
                    = sessions.contains(id) ? std::optional(sessions.value(id)) : std::nullopt;
                // Each delivery carries the sessions of all notes, so most changes elsewhere leave
                // this note's session equal and stop here. An empty m_lastSession does not count
                // as equal, which lets a first delivery through even when this note has no
                // session.
                if (m_lastSession && *m_lastSession == session) {
                    return;
                }
                // Remembered before it is applied, so a delivery arriving in the meantime would be
                // compared with this session and not the previous one. The refresh comes last,
                // when the new session is in place.
                m_lastSession = session;
                applyActiveSession(session);
                refresh();
            });
    }
}

} // namespace kestrelune
