#include "ui/notes/detail/MacNotesDetailView.h"

#include "accounts/AuthViewModel.h"
#include "foundation/AppLogger.h"
#include "notes/AICreationViewModel.h"
#include "notes/NavigationCoordinator.h"
#include "notes/RecordingRowText.h"
#include "platform/Error.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/RecordingsRepository.h"
#include "recordingsession/RecordingViewModel.h"
#include "ui/AssetColors.h"
#include "ui/BulletNotesInputView.h"
#include "ui/DisplayFont.h"
#include "ui/FlowerShape.h"
#include "ui/MarkownEditView.h"
#include "ui/OverlayScrollerScrollView.h"
#include "ui/PaneMotion.h"
#include "ui/PlainTextEditView.h"
#include "ui/SemanticColors.h"
#include "ui/SemanticLabel.h"
#include "ui/Spinner.h"
#include "ui/SummaryStateRow.h"
#include "ui/SymbolImage.h"
#include "ui/ToastViewModel.h"
#include "ui/WarningAlert.h"
#include "ui/askai/AskAIContainerView.h"
#include "ui/notes/MacNotesDetailShareControl.h"
#include "ui/notes/detail/MacNotesDetailHelpers.h"
#include "ui/notes/detail/MacNotesDetailTabs.h"
#include "ui/notes/detail/MacShareMenuView.h"
#include "ui/notes/detail/PaintedButton.h"

#include <QApplication>
#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace kestrelune {

using notesdetail::Facts;
using notesdetail::RegenerationKind;

namespace {

// Panes that come in rise into place while fading in, and leave the same way.
PaneTransition movingIn()
{
    return { MacNotesDetailView::paneChangeDuration, MacNotesDetailView::paneTravel };
}

PaneTransition fading()
{
    return { MacNotesDetailView::paneChangeDuration };
}

QColor statusGreen(const QWidget &widget)
{
    return assetcolors::accentGreen().color(appearanceOf(widget.palette()));
}

// A widget made while the screen shows is neither shown nor hidden on purpose yet, and its layout shows
// it a moment later whatever the pane decided (an error line under a text that is there): the first
// call always says which.
void setShown(QWidget *widget, bool shown)
{
    if (widget != nullptr && (widget->isHidden() == shown || !widget->testAttribute(Qt::WA_WState_ExplicitShowHide))) {
        widget->setVisible(shown);
    }
}

void setLabelText(QLabel *label, const QString &text)
{
    if (label->text() != text) {
        label->setText(text);
    }
}

// The primary colour of both appearances, at a fraction of its opacity.
ColorResource primaryTint(double opacity)
{
    const QColor light = SemanticColors::forAppearance(Appearance::light).primary;
    const QColor dark = SemanticColors::forAppearance(Appearance::dark).primary;
    return ColorResource(u"primary %1"_s.arg(opacity), withOpacity(light, opacity), withOpacity(dark, opacity));
}

// The turning flower and a green text: something of this note is being regenerated.
class StatusRow final : public QWidget {
public:
    StatusRow(int fontSize, QWidget *parent)
        : QWidget(parent)
        , m_flower(new PulsatingSVGView(16, PulsatingSVGView::AnimationStyle::rotate, this))
        , m_label(new QLabel(this))
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto *box = new QWidget(this);
        box->setFixedSize(20, 20);
        m_flower->setParent(box);
        m_flower->move(2, 2);
        row->addWidget(box, 0, Qt::AlignVCenter);
        m_label->setFont(systemFont(fontSize, QFont::Medium));
        m_label->setWordWrap(true);
        row->addWidget(m_label, 1);
        applyColor();
    }

    void setText(const QString &text)
    {
        setLabelText(m_label, text);
        setAccessibleName(text);
    }
    [[nodiscard]] QString text() const { return m_label->text(); }

protected:
    void changeEvent(QEvent *event) override
    {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::PaletteChange) {
            applyColor();
        }
    }

private:
    void applyColor()
    {
        const QColor green = statusGreen(*this);
        m_flower->setColor(green);
        QPalette palette = m_label->palette();
        palette.setColor(QPalette::WindowText, green);
        m_label->setPalette(palette);
    }

    PulsatingSVGView *m_flower;
    QLabel *m_label;
};

// A small turning arc and a secondary text: the service is still working on this part.
class ProgressLine final : public QWidget {
public:
    explicit ProgressLine(QWidget *parent)
        : QWidget(parent)
        , m_spinner(new Spinner(this))
        , m_label(new SemanticLabel({}, SemanticLabel::Role::secondaryLabel, this))
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 8, 0, 0);
        row->setSpacing(8);
        row->addSpacing(16);
        m_label->setFont(systemFont(15));
        row->addWidget(m_label, 1);
        connect(m_spinner, &Spinner::turned, this, qOverload<>(&QWidget::update));
    }

    void setText(const QString &text)
    {
        setLabelText(m_label, text);
        setAccessibleName(text);
    }
    [[nodiscard]] QString text() const { return m_label->text(); }

protected:
    void showEvent(QShowEvent *event) override
    {
        QWidget::showEvent(event);
        m_spinner->setRunning(true);
    }
    void hideEvent(QHideEvent *event) override
    {
        QWidget::hideEvent(event);
        m_spinner->setRunning(false);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF arc(0, m_label->geometry().center().y() - 7, 14, 14);
        m_spinner->paint(painter, arc, SemanticColors::of(*this).secondaryLabel);
    }

private:
    Spinner *m_spinner;
    SemanticLabel *m_label;
};

// A title field that wraps and grows with its text; Return ends nothing and inserts nothing, as the
// title is one paragraph. `textEdited` reports the user's edits only.
class TitleField final : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit TitleField(QWidget *parent)
        : QPlainTextEdit(parent)
    {
        setFrameShape(QFrame::NoFrame);
        setFont(systemFont(22, QFont::Medium));
        OverlayScrollerScrollView::configureScrollBars(*this, Qt::Vertical, false);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setTabChangesFocus(true);
        document()->setDocumentMargin(0);
        viewport()->setAutoFillBackground(false);
        setStyleSheet(u"QPlainTextEdit { background: transparent; }"_s);
        connect(this, &QPlainTextEdit::textChanged, this, [this] {
            fitHeight();
            if (!m_isApplying) {
                Q_EMIT textEdited(toPlainText());
            }
        });
        fitHeight();
    }

    void setText(const QString &text)
    {
        if (toPlainText() == text) {
            return;
        }
        m_isApplying = true;
        setPlainText(text);
        m_isApplying = false;
    }

Q_SIGNALS:
    void textEdited(const QString &);

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            event->accept();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QPlainTextEdit::resizeEvent(event);
        fitHeight();
    }

private:
    void fitHeight()
    {
        const int lines = std::max(1, static_cast<int>(document()->documentLayout()->documentSize().height()));
        const int height = lines * fontMetrics().lineSpacing() + 6;
        if (height != this->height()) {
            setFixedHeight(height);
        }
    }

    bool m_isApplying = false;
};

// The dimmed screen under the open share popover: a click on it closes the popover.
class SharePopoverLayer final : public QWidget {
public:
    SharePopoverLayer(std::function<void()> onClick, QWidget *parent)
        : QWidget(parent)
        , m_onClick(std::move(onClick))
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, qRound(0.1 * 255)));
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        event->accept();
        if (m_onClick) {
            m_onClick();
        }
    }

private:
    std::function<void()> m_onClick;
};

// The popover's surface: the window colour with a faint outline.
class SharePopoverCard final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const SemanticColors colors = SemanticColors::of(*this);
        painter.setPen(QPen(withOpacity(colors.primary, 0.12), 1));
        painter.setBrush(colors.windowBackground);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
    }
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
};

// The hint under a share control that cannot share: white text on a nearly black rounded card.
class ShareHintBubble final : public QLabel {
public:
    explicit ShareHintBubble(QWidget *parent)
        : QLabel(parent)
    {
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
        painter.end();
        QLabel::paintEvent(event);
    }
};

} // namespace

// The panes' widgets, made when first needed and then kept; the refresh shows the one each case asks for.
struct MacNotesDetailView::Panes {
    QVBoxLayout *title = nullptr;
    StatusRow *titleStatus = nullptr;
    TitleField *titleField = nullptr;
    SemanticLabel *pendingTitle = nullptr;
    SemanticLabel *titleError = nullptr;

    QVBoxLayout *content = nullptr;
    StatusRow *toggleStatus = nullptr;
    QWidget *readyRow = nullptr;
    QPushButton *processButton = nullptr;
    StatusRow *summaryStatus = nullptr;
    MarkownEditView *summaryEditor = nullptr;
    SemanticLabel *summaryError = nullptr;
    ProgressLine *summaryProgress = nullptr;
    QWidget *checklist = nullptr;
    QList<notesdetail::StageRow> checklistRows;
    StatusRow *transcriptStatus = nullptr;
    LiveTranscriptSegmentsView *liveTranscript = nullptr;
    ProgressLine *transcriptProgress = nullptr;
    PlainTextEditView *transcriptEditor = nullptr;
    SemanticLabel *transcriptError = nullptr;
    BulletNotesInputView *notesEditor = nullptr;
};

MacNotesDetailView::MacNotesDetailView(Recording recording, Dependencies dependencies, QWidget *parent)
    : QWidget(parent)
    , m_dependencies(std::move(dependencies))
    , m_panes(std::make_unique<Panes>())
{
    if (!m_dependencies.writeClipboard) {
        m_dependencies.writeClipboard = [](const QString &text) { QGuiApplication::clipboard()->setText(text); };
    }
    MacNotesDetailViewModel::Dependencies model;
    model.recordingsRepository = m_dependencies.recordingsRepository;
    model.activeRecordingSessionStore = m_dependencies.activeRecordingSessionStore;
    model.apiClient = m_dependencies.apiClient;
    model.clock = m_dependencies.clock;
    model.now = m_dependencies.now;
    m_viewModel = new MacNotesDetailViewModel(recording, std::move(model), this);
    m_shareViewModel = new MacShareMenuViewModel(
        m_dependencies.webAppURL, m_dependencies.writeClipboard, m_dependencies.shareServices, this);
    m_shareController = new MacNotesDetailShareController(m_dependencies.clock, this);
    m_lastAccessMode = m_shareViewModel->currentAccessMode();

    // Creation: the session decides the opening tab before anything is shown.
    const std::optional<ActiveRecordingSession> session = sessionOfCurrentNote();
    m_activeSummaryStage = session ? session->summaryStage : std::nullopt;
    m_session = notesdetail::SessionFlags::of(session);
    m_selectedTab = notesdetail::preferredNotesTab(recording, m_session.isContinuedProcessingSession);

    m_lastSignature = recording.contentSignature();
    m_lastRecordingId = recording.recordingId;
    m_lastRecordingType = recording.recording_type;
    m_lastNotesDraft = m_viewModel->notesDraft();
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

    m_sharePopoverLayer = new SharePopoverLayer([this] { setShowingSharePopover(false); }, this);
    m_sharePopoverLayer->hide();
    m_clickMonitor = new MacSharePopoverClickDismissMonitor(
        *this, [this] { setShowingSharePopover(false); }, this);

    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &MacNotesDetailView::handleCancelAction);

    m_shareHint = new ShareHintBubble(this);
    m_shareHint->hide();

    connectModels();
    refresh();
}

MacNotesDetailView::~MacNotesDetailView()
{
    m_shareTask.cancel();
}

void MacNotesDetailView::buildHeader(QVBoxLayout &screen)
{
    auto *header = new QWidget(this);
    header->setFixedHeight(headerHeight);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(12, 8, 16, 8);
    row->setSpacing(12);

    const auto circleButton = [](const QString &symbol) {
        return [symbol](QPainter &painter, const PaintedButton &button) {
            const SemanticColors colors = SemanticColors::of(button);
            if (button.isHovered() || button.isDown()) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(withOpacity(colors.primary, button.isDown() ? 0.12 : 0.06));
                painter.drawEllipse(QRectF(button.rect()));
            }
            drawSymbol(painter, symbol, QRectF(9, 9, 14, 14), colors.label, button);
        };
    };
    m_backButton = new PaintedButton(QSize(32, 32), circleButton(u"chevron.left"_s), header);
    m_backButton->setAccessibleName(u"Back"_s);
    m_backButton->setToolTip(u"Back"_s);
    connect(m_backButton, &QAbstractButton::clicked, this, &MacNotesDetailView::leaveNote);
    row->addWidget(m_backButton);
    row->addStretch(1);

    // The audio player's place: the lead's factory fills it; without one it stays empty.
    m_audioPlayerSlot = new QWidget(header);
    m_audioPlayerSlot->setObjectName(u"audioPlayerSlot"_s);
    auto *slotLayout = new QHBoxLayout(m_audioPlayerSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    if (m_dependencies.makeAudioPlayer) {
        m_audioPlayer = m_dependencies.makeAudioPlayer(m_viewModel->currentRecording(), m_audioPlayerSlot);
        if (m_audioPlayer != nullptr) {
            slotLayout->addWidget(m_audioPlayer);
        }
    }
    row->addWidget(m_audioPlayerSlot);

    // The control sits in an item of its own: a disabled control hears no pointer, its item does.
    m_shareItem = new QWidget(header);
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
    connect(m_actionsButton, &QAbstractButton::clicked, this,
        [this] { makeActionsMenu()->popup(m_actionsButton->mapToGlobal(QPoint(0, m_actionsButton->height() + 4))); });
    row->addWidget(m_actionsButton);
    screen.addWidget(header);
}

void MacNotesDetailView::buildColumn(QVBoxLayout &screen)
{
    auto *content = new QWidget;
    auto *centring = new QHBoxLayout(content);
    centring->setContentsMargins(0, 16, 0, 16);
    centring->setSpacing(0);
    auto *column = new QWidget(content);
    column->setMaximumWidth(maximumColumnWidth);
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

    m_tabsArea = new QWidget(column);
    auto *tabsLayout = new QVBoxLayout(m_tabsArea);
    tabsLayout->setContentsMargins(0, 24, 0, 24);
    m_tabBar = new MacNotesDetailTabs(m_tabsArea);
    tabsLayout->addWidget(m_tabBar);
    connect(m_tabBar, &MacNotesDetailTabs::tabSelected, this, [this](const QString &id) {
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
    stack->addStretch(1);

    auto *scroll = new OverlayScrollerScrollView(Qt::Vertical, true, content, this);

    // The Ask AI chat about this note, docked below the column or beside it.
    AskAIContainerView::Configuration askAI;
    askAI.isAskAIExpanded
        = { [this] { return m_isAskAIExpanded; }, [this](const bool &value) { m_isAskAIExpanded = value; } };
    askAI.isAskAISidePanelMode
        = { [this] { return m_isAskAISidePanelMode; }, [this](const bool &value) { m_isAskAISidePanelMode = value; } };
    askAI.recordingId = m_lastRecordingId;
    askAI.transcriptProvider = [this] { return m_viewModel->transcriptDraft(); };
    askAI.showsHistoryMenu = false;
    askAI.allowsNewThreadCreation = false;
    askAI.onRecordAction = [this] { handleRecordAction(); };
    if (const RecordingViewModel *recorder = m_dependencies.recordingViewModel) {
        askAI.isRecordActionDisabled = recorder->recordingState() == RecordingViewState::stopping;
        askAI.isRecordActionActive = recorder->recordingState() != RecordingViewState::idle;
    }
    // The column keeps the room the chat covers free at its bottom and trailing edges.
    askAI.content = [centring](int bottomInset, int trailingInset) {
        centring->setContentsMargins(0, 16, trailingInset, 16 + bottomInset);
    };
    m_askAIContainer = new AskAIContainerView(
        *m_askAIViewModel, std::move(askAI), scroll, m_dependencies.navigationCoordinator.data(), this);
    screen.addWidget(m_askAIContainer, 1);
}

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
    connect(m_viewModel, &MacNotesDetailViewModel::changed, this, &MacNotesDetailView::viewModelChanged);
    if (RecordingViewModel *recorder = m_dependencies.recordingViewModel) {
        connect(recorder, &RecordingViewModel::recordingStateChanged, this, &MacNotesDetailView::recordingStateChanged);
        for (auto signal : { &RecordingViewModel::notesChanged, &RecordingViewModel::activeRecordingIdChanged }) {
            connect(recorder, signal, this, [this] {
                ensureSelectedTabAvailable();
                refresh();
            });
        }
        for (auto signal : { &RecordingViewModel::titleChanged, &RecordingViewModel::activeRecordingTypeChanged }) {
            connect(recorder, signal, this, &MacNotesDetailView::refresh);
        }
    }
    if (AICreationViewModel *creation = m_dependencies.aiCreationViewModel) {
        connect(creation, &AICreationViewModel::progressChanged, this, &MacNotesDetailView::refresh);
    }
    if (AuthViewModel *auth = m_dependencies.authViewModel) {
        connect(auth, &AuthViewModel::currentUserChanged, this, &MacNotesDetailView::refresh);
    }
    connect(m_shareViewModel, &MacShareMenuViewModel::stateChanged, this, [this] {
        if (m_shareViewModel->currentAccessMode() != m_lastAccessMode) {
            m_lastAccessMode = m_shareViewModel->currentAccessMode();
            // A copied link's state never outlives an access change.
            m_shareController->reset(nullptr);
        }
        refresh();
    });
    connect(m_shareController, &MacNotesDetailShareController::linkStatusChanged, this, &MacNotesDetailView::refresh);
    connect(m_shareController, &MacNotesDetailShareController::shareErrorMessageChanged, this,
        &MacNotesDetailView::presentSharingFailed);
    if (m_dependencies.activeRecordingSessionStore) {
        m_sessionsSubscription = m_dependencies.activeRecordingSessionStore->subscribe(
            [this](const ActiveRecordingSessionStore::Sessions &sessions) {
                const QString id = m_viewModel->currentRecording().id;
                const std::optional<ActiveRecordingSession> session
                    = sessions.contains(id) ? std::optional(sessions.value(id)) : std::nullopt;
                if (m_lastSession && *m_lastSession == session) {
                    return;
                }
                m_lastSession = session;
                applyActiveSession(session);
                refresh();
            });
    }
}

std::optional<ActiveRecordingSession> MacNotesDetailView::sessionOfCurrentNote() const
{
    if (!m_dependencies.activeRecordingSessionStore) {
        return std::nullopt;
    }
    return m_dependencies.activeRecordingSessionStore->session(m_viewModel->currentRecording().id);
}

Facts MacNotesDetailView::facts() const
{
    Facts facts;
    facts.recording = m_viewModel->currentRecording();
    facts.titleDraft = m_viewModel->titleDraft();
    facts.summaryDraft = m_viewModel->summaryDraft();
    facts.transcriptDraft = m_viewModel->transcriptDraft();
    facts.notesDraft = m_viewModel->notesDraft();
    facts.hasSummaryLoadedOnce = m_viewModel->hasSummaryLoadedOnce();
    facts.session = m_session;
    if (const RecordingViewModel *recorder = m_dependencies.recordingViewModel) {
        facts.recorderNotes = recorder->notes();
        facts.activeRecordingId = recorder->activeRecordingId();
        facts.recordingState = recorder->recordingState();
    }
    if (const AICreationViewModel *creation = m_dependencies.aiCreationViewModel) {
        facts.creation = creation->progress();
    }
    if (const AuthViewModel *auth = m_dependencies.authViewModel) {
        facts.hasCurrentUser = auth->currentUser().has_value();
    }
    return facts;
}

QList<MacNotesDetailView::NotesTab> MacNotesDetailView::availableNotesTabs() const
{
    return notesdetail::availableNotesTabs(facts());
}

void MacNotesDetailView::selectTab(NotesTab tab)
{
    if (tab == m_selectedTab) {
        return;
    }
    m_selectedTab = tab;
    refresh();
}

void MacNotesDetailView::ensureSelectedTabAvailable()
{
    const QList<NotesTab> tabs = availableNotesTabs();
    if (tabs.contains(m_selectedTab)) {
        return;
    }
    selectFirstAvailableTab();
}

void MacNotesDetailView::selectFirstAvailableTab()
{
    const QList<NotesTab> tabs = availableNotesTabs();
    m_selectedTab
        = tabs.isEmpty() ? notesdetail::preferredNotesTab(m_viewModel->currentRecording(), false) : tabs.constFirst();
}

void MacNotesDetailView::syncSessionFlags()
{
    m_session = notesdetail::SessionFlags::of(sessionOfCurrentNote());
}

void MacNotesDetailView::syncActiveSummaryStage()
{
    const std::optional<ActiveRecordingSession> session = sessionOfCurrentNote();
    if (session && session->summaryStage) {
        m_activeSummaryStage = session->summaryStage;
    } else if (!m_viewModel->isSummaryPending()) {
        m_activeSummaryStage.reset();
    }
}

void MacNotesDetailView::applyActiveSession(const std::optional<ActiveRecordingSession> &session)
{
    m_session = notesdetail::SessionFlags::of(session);
    if (session && session->summaryStage) {
        m_activeSummaryStage = session->summaryStage;
    } else if (!m_viewModel->isSummaryPending()) {
        m_activeSummaryStage.reset();
    }
    ensureSelectedTabAvailable();
}

void MacNotesDetailView::viewModelChanged()
{
    const Recording &note = m_viewModel->currentRecording();
    if (note.recordingId != m_lastRecordingId) {
        m_lastRecordingId = note.recordingId;
        m_askAIContainer->setRecordingId(note.recordingId);
        m_shareController->reset(m_shareViewModel);
        syncSessionFlags();
        restartShareTask();
    }
    const QString signature = note.contentSignature();
    if (signature != m_lastSignature) {
        m_lastSignature = signature;
        m_hasEditedTitle = false;
        syncSessionFlags();
        ensureSelectedTabAvailable();
    }
    if (note.recording_type != m_lastRecordingType) {
        m_lastRecordingType = note.recording_type;
        ensureSelectedTabAvailable();
    }
    if (m_viewModel->notesDraft() != m_lastNotesDraft) {
        m_lastNotesDraft = m_viewModel->notesDraft();
        ensureSelectedTabAvailable();
    }
    refresh();
}

void MacNotesDetailView::recordingStateChanged()
{
    const RecordingViewModel *recorder = m_dependencies.recordingViewModel;
    if (recorder != nullptr) {
        m_askAIContainer->setRecordAction([this] { handleRecordAction(); },
            recorder->recordingState() == RecordingViewState::stopping,
            recorder->recordingState() != RecordingViewState::idle);
    }
    ensureSelectedTabAvailable();
    // The recording of this note has just ended: its first pane replaces the notes typed meanwhile.
    if (m_session.hasActiveSession && recorder != nullptr && recorder->recordingState() == RecordingViewState::idle) {
        selectFirstAvailableTab();
    }
    refresh();
}

void MacNotesDetailView::restartShareTask()
{
    const Recording note = m_viewModel->currentRecording();
    m_shareTaskId = note.recordingId.value_or(note.id);
    m_shareTask.cancel();
    m_shareTask = TaskHandle([model = QPointer(m_shareViewModel), note](CancellationToken) -> QCoro::Task<void> {
        if (model) {
            co_await model->load(note, true);
        }
    });
}

void MacNotesDetailView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (std::exchange(m_hasAppeared, true)) {
        return;
    }
    syncActiveSummaryStage();
    syncSessionFlags();
    ensureSelectedTabAvailable();
    // A note being recorded opens on its notes.
    if (facts().isRecordingCurrentNote() && availableNotesTabs().contains(NotesTab::notes)) {
        m_selectedTab = NotesTab::notes;
    }
    restartShareTask();
    refresh();
    m_animatesChanges = true;
}

void MacNotesDetailView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_shareController->reset(m_shareViewModel);
}

void MacNotesDetailView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeSharePopover();
    placeShareHint();
}

void MacNotesDetailView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        refresh();
    }
}

bool MacNotesDetailView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_shareItem) {
        if (event->type() == QEvent::Enter || event->type() == QEvent::HoverEnter) {
            setHoveringShareControl(true);
        } else if (event->type() == QEvent::Leave || event->type() == QEvent::HoverLeave) {
            setHoveringShareControl(false);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MacNotesDetailView::setHoveringShareControl(bool inside)
{
    const bool hovering = inside && notesdetail::disabledShareHint(facts()).has_value();
    if (hovering == m_isHoveringDisabledShareControl) {
        return;
    }
    m_isHoveringDisabledShareControl = hovering;
    refresh();
}

bool MacNotesDetailView::showsChangesInMotion() const
{
    return m_animatesChanges && isVisible();
}

void MacNotesDetailView::refresh()
{
    const Facts current = facts();
    refreshHeader(current);
    refreshTitle(current);
    refreshTabs(current);
    refreshContent(current);
    Q_EMIT refreshed();
}

void MacNotesDetailView::refreshHeader(const Facts &facts)
{
    const bool recordingNow = facts.isRecordingCurrentNote();
    setShown(m_audioPlayerSlot, notesdetail::showsAudioPlayer(facts) && m_audioPlayer != nullptr);
    setShown(m_shareItem, !recordingNow);
    const bool canShare = notesdetail::canShareRecording(facts);
    m_shareControl->setEnabled(canShare);
    if (canShare) {
        m_shareItem->setGraphicsEffect(nullptr);
    } else if (m_shareItem->graphicsEffect() == nullptr) {
        auto *dim = new QGraphicsOpacityEffect(m_shareItem);
        dim->setOpacity(0.75);
        m_shareItem->setGraphicsEffect(dim);
    }
    m_shareControl->setStatus(m_shareController->linkStatus());
    m_shareControl->setDisplayState(shareDisplayState(*m_shareViewModel, facts.recording));
    m_shareControl->setShareActive(m_isShowingSharePopover);
    setShown(m_actionsButton, !notesdetail::actionMenuEntries(facts, m_isDeletingRecording).isEmpty());

    const std::optional<QString> hint = notesdetail::disabledShareHint(facts);
    if (m_isHoveringDisabledShareControl && !hint) {
        m_isHoveringDisabledShareControl = false;
    }
    if (hint) {
        setLabelText(m_shareHint, *hint);
    }
    const PaneTransition hintTransition { shareHintFadeDuration, 0, shareHintStartScale };
    m_overlayMotion->setShown(m_shareHint, m_isHoveringDisabledShareControl && hint && !recordingNow,
        showsChangesInMotion() ? std::optional(hintTransition) : std::nullopt);
    if (m_shareHint->isVisible()) {
        m_shareHint->adjustSize();
        placeShareHint();
        m_shareHint->raise();
    }

    const QDateTime now = m_dependencies.now ? m_dependencies.now() : QDateTime::currentDateTime();
    setLabelText(m_dateLine, recordingRow::dateText(facts.recording.createdAt(), now));
}

void MacNotesDetailView::refreshTitle(const Facts &facts)
{
    Panes &panes = *m_panes;
    using Case = TitleCase;
    const bool recordingNow = facts.isRecordingCurrentNote();
    const bool pending = notesdetail::isTitlePending(facts);
    Case titleCase = Case::editable;
    if (notesdetail::isRegeneratingCurrentRecording(facts, RegenerationKind::title)) {
        titleCase = Case::regenerating;
    } else if (recordingNow) {
        titleCase = Case::recording;
    } else if (pending) {
        titleCase = Case::pending;
    }
    // The title eases from one line to the other when the recording ends or the service's title is
    // awaited or arrives; a regeneration switches it at once.
    const bool keyChanged = recordingNow != m_lastTitleWasRecording || pending != m_lastTitleWasPending;
    if (showsChangesInMotion() && keyChanged && m_lastTitleCase && *m_lastTitleCase != titleCase) {
        m_columnMotion->crossFade(m_titlePane, fading());
    }
    m_lastTitleWasRecording = recordingNow;
    m_lastTitleWasPending = pending;
    m_lastTitleCase = titleCase;
    if (titleCase == Case::regenerating && panes.titleStatus == nullptr) {
        panes.titleStatus = new StatusRow(22, m_titlePane);
        panes.title->insertWidget(0, panes.titleStatus);
    }
    if ((titleCase == Case::recording || titleCase == Case::editable) && panes.titleField == nullptr) {
        panes.titleField = new TitleField(m_titlePane);
        panes.titleField->setAccessibleName(u"Title"_s);
        panes.title->addWidget(panes.titleField);
        connect(panes.titleField, &TitleField::textEdited, this, [this](const QString &text) {
            const Facts current = this->facts();
            if (current.isRecordingCurrentNote()) {
                if (RecordingViewModel *recorder = m_dependencies.recordingViewModel) {
                    recorder->setTitle(text);
                }
                return;
            }
            m_hasEditedTitle = true;
            m_viewModel->setTitleDraft(text);
        });
        panes.titleError = new SemanticLabel(u"Title cannot be empty."_s, SemanticLabel::Role::red, m_titlePane);
        panes.titleError->setFont(systemFont(11));
        panes.titleError->setContentsMargins(0, 6, 0, 0);
        panes.title->addWidget(panes.titleError);
    }
    if (titleCase == Case::pending && panes.pendingTitle == nullptr) {
        panes.pendingTitle = new SemanticLabel({}, SemanticLabel::Role::secondaryLabel, m_titlePane);
        panes.pendingTitle->setFont(systemFont(22, QFont::Medium));
        panes.pendingTitle->setWordWrap(true);
        panes.title->addWidget(panes.pendingTitle);
    }
    setShown(panes.titleStatus, titleCase == Case::regenerating);
    setShown(panes.titleField, titleCase == Case::recording || titleCase == Case::editable);
    setShown(panes.pendingTitle, titleCase == Case::pending);
    setShown(
        panes.titleError, titleCase == Case::editable && m_hasEditedTitle && notesdetail::isBlank(facts.titleDraft));
    switch (titleCase) {
    case Case::regenerating:
        panes.titleStatus->setText(notesdetail::regenerationText(facts, RegenerationKind::title));
        break;
    case Case::recording:
        panes.titleField->setPlaceholderText(u"Add a title"_s);
        if (const RecordingViewModel *recorder = m_dependencies.recordingViewModel) {
            panes.titleField->setText(recorder->title());
        }
        break;
    case Case::pending:
        setLabelText(panes.pendingTitle, notesdetail::titleDisplayText(facts));
        break;
    case Case::editable:
        panes.titleField->setPlaceholderText(u"Title"_s);
        panes.titleField->setText(facts.titleDraft);
        break;
    }
}

void MacNotesDetailView::refreshTabs(const Facts &facts)
{
    const QList<NotesTab> tabs = notesdetail::availableNotesTabs(facts);
    QList<MacNotesDetailTabs::Tab> items;
    for (NotesTab tab : tabs) {
        items.append({ notesdetail::rawValue(tab), notesdetail::tabTitle(tab), notesdetail::tabSymbol(tab) });
    }
    // With fewer than two tabs the bar gives way to a gap of the same 24 points.
    setShown(m_tabBar, tabs.size() >= 2);
    m_tabsArea->layout()->setContentsMargins(0, tabs.size() >= 2 ? 24 : 0, 0, 24);
    m_tabBar->setTabs(items);
    m_tabBar->setSelectedTab(notesdetail::rawValue(m_selectedTab));
}

void MacNotesDetailView::refreshContent(const Facts &facts)
{
    Panes &panes = *m_panes;
    QWidget *parent = m_tabContent;
    enum class Case { toggling, ready, summary, transcript, notes };
    Case contentCase = Case::notes;
    if (notesdetail::isRegeneratingCurrentRecording(facts, RegenerationKind::recordingType)) {
        contentCase = Case::toggling;
    } else if (notesdetail::isReadyToProcess(facts) && m_selectedTab != NotesTab::notes) {
        contentCase = Case::ready;
    } else if (m_selectedTab == NotesTab::summary) {
        contentCase = Case::summary;
    } else if (m_selectedTab == NotesTab::transcript) {
        contentCase = Case::transcript;
    }
    // While the tab stays, panes come and go in motion; another tab's panes take the place at once.
    const bool inMotion = showsChangesInMotion() && m_lastContentTab == m_selectedTab;
    m_lastContentTab = m_selectedTab;
    const auto motion
        = [inMotion](const PaneTransition &transition) { return inMotion ? std::optional(transition) : std::nullopt; };
    const auto show = [this](QWidget *pane, bool shown, const std::optional<PaneTransition> &transition) {
        m_columnMotion->setShown(pane, shown, transition);
    };
    // An error line comes and goes with its editor, and otherwise at once.
    const auto errorMotion = [&motion](const QWidget *editor, bool showsEditor) {
        const bool editorShown
            = editor != nullptr && editor->testAttribute(Qt::WA_WState_ExplicitShowHide) && !editor->isHidden();
        return editorShown != showsEditor ? motion(movingIn()) : std::nullopt;
    };

    if (contentCase == Case::toggling && panes.toggleStatus == nullptr) {
        panes.toggleStatus = new StatusRow(16, parent);
        panes.toggleStatus->setContentsMargins(0, 8, 0, 0);
        panes.content->addWidget(panes.toggleStatus);
    }
    show(panes.toggleStatus, contentCase == Case::toggling, motion(movingIn()));
    if (contentCase == Case::toggling) {
        panes.toggleStatus->setText(notesdetail::regenerationText(facts, RegenerationKind::recordingType));
    }

    if (contentCase == Case::ready && panes.readyRow == nullptr) {
        panes.readyRow = new QWidget(parent);
        auto *row = new QHBoxLayout(panes.readyRow);
        row->setContentsMargins(0, 8, 0, 0);
        row->setSpacing(0);
        auto *lead = new SemanticLabel(
            u"This recording is ready to process. "_s, SemanticLabel::Role::secondaryLabel, panes.readyRow);
        lead->setFont(systemFont(15));
        panes.processButton = new QPushButton(panes.readyRow);
        panes.processButton->setFlat(true);
        panes.processButton->setCursor(Qt::PointingHandCursor);
        panes.processButton->setFont(systemFont(15));
        panes.processButton->setStyleSheet(
            u"QPushButton { border: none; padding: 0; color: palette(highlight); background: transparent; }"
            u"QPushButton:hover { text-decoration: underline; }"_s);
        connect(panes.processButton, &QPushButton::clicked, this, &MacNotesDetailView::startProcessing);
        auto *stop = new SemanticLabel(u"."_s, SemanticLabel::Role::secondaryLabel, panes.readyRow);
        stop->setFont(systemFont(15));
        row->addWidget(lead);
        row->addWidget(panes.processButton);
        row->addWidget(stop);
        row->addStretch(1);
        panes.content->addWidget(panes.readyRow);
    }
    show(panes.readyRow, contentCase == Case::ready, motion(movingIn()));
    if (contentCase == Case::ready) {
        panes.processButton->setText(recordingRow::generateButtonTitle(facts.recording));
        panes.processButton->setAccessibleName(panes.processButton->text());
    }

    // Summary.
    enum class SummaryCase { none, regenerating, editor, recording, generating, checklist };
    SummaryCase summaryCase = SummaryCase::none;
    const std::optional<ActiveRecordingSummaryStage> stage
        = m_session.hasActiveSession && sessionOfCurrentNote() && sessionOfCurrentNote()->summaryStage
        ? sessionOfCurrentNote()->summaryStage
        : m_activeSummaryStage;
    if (contentCase == Case::summary) {
        if (notesdetail::isRegeneratingCurrentRecording(facts, RegenerationKind::summary)) {
            summaryCase = SummaryCase::regenerating;
        } else if (!facts.isSummaryPending()) {
            summaryCase = SummaryCase::editor;
        } else if (facts.isRecordingCurrentNote()) {
            summaryCase = SummaryCase::recording;
        } else if (!stage) {
            summaryCase = SummaryCase::generating;
        } else {
            summaryCase = SummaryCase::checklist;
        }
    }
    if (summaryCase == SummaryCase::regenerating && panes.summaryStatus == nullptr) {
        panes.summaryStatus = new StatusRow(16, parent);
        panes.summaryStatus->setContentsMargins(0, 8, 0, 0);
        panes.content->addWidget(panes.summaryStatus);
    }
    if (summaryCase == SummaryCase::editor && panes.summaryEditor == nullptr) {
        panes.summaryEditor = new MarkownEditView(facts.summaryDraft, u"Summary not available."_s, parent);
        panes.summaryEditor->setAccessibleName(u"Summary"_s);
        connect(
            panes.summaryEditor, &MarkownEditView::textEdited, m_viewModel, &MacNotesDetailViewModel::setSummaryDraft);
        panes.content->addWidget(panes.summaryEditor);
        panes.summaryError = new SemanticLabel(u"Summary cannot be empty."_s, SemanticLabel::Role::red, parent);
        panes.summaryError->setFont(systemFont(11));
        panes.summaryError->setContentsMargins(0, 6, 0, 0);
        panes.content->addWidget(panes.summaryError);
    }
    if ((summaryCase == SummaryCase::recording || summaryCase == SummaryCase::generating)
        && panes.summaryProgress == nullptr) {
        panes.summaryProgress = new ProgressLine(parent);
        panes.content->addWidget(panes.summaryProgress);
    }
    if (summaryCase == SummaryCase::checklist && panes.checklist == nullptr) {
        panes.checklist = new QWidget(parent);
        auto *rows = new QVBoxLayout(panes.checklist);
        rows->setContentsMargins(0, 8, 0, 0);
        rows->setSpacing(10);
        panes.content->addWidget(panes.checklist);
    }
    const bool showsSummaryEditor = summaryCase == SummaryCase::editor;
    const bool checklistWasShown = panes.checklist != nullptr && !panes.checklist->isHidden();
    show(panes.summaryStatus, summaryCase == SummaryCase::regenerating, motion(movingIn()));
    show(panes.summaryError, showsSummaryEditor && notesdetail::isBlank(facts.summaryDraft),
        errorMotion(panes.summaryEditor, showsSummaryEditor));
    show(panes.summaryEditor, showsSummaryEditor, motion(movingIn()));
    show(panes.summaryProgress, summaryCase == SummaryCase::recording || summaryCase == SummaryCase::generating,
        motion(movingIn()));
    show(panes.checklist, summaryCase == SummaryCase::checklist, motion(fading()));
    switch (summaryCase) {
    case SummaryCase::regenerating:
        panes.summaryStatus->setText(notesdetail::regenerationText(facts, RegenerationKind::summary));
        break;
    case SummaryCase::editor:
        if (panes.summaryEditor->text() != facts.summaryDraft) {
            panes.summaryEditor->setText(facts.summaryDraft);
        }
        break;
    case SummaryCase::recording:
        panes.summaryProgress->setText(u"Recording in progress."_s);
        break;
    case SummaryCase::generating:
        panes.summaryProgress->setText(u"Summary is being generated."_s);
        break;
    case SummaryCase::checklist: {
        const QList<notesdetail::StageRow> rows = notesdetail::processingStageRows(stage);
        if (rows != panes.checklistRows) {
            panes.checklistRows = rows;
            // The rows keep their places as the stage moves on: a stage that follows fades in below.
            QLayout *layout = panes.checklist->layout();
            while (layout->count() > rows.size()) {
                QLayoutItem *item = layout->takeAt(layout->count() - 1);
                show(item->widget(), false, motion(fading()));
                delete item->widget();
                delete item;
            }
            for (qsizetype index = 0; index < rows.size(); ++index) {
                if (index < layout->count()) {
                    auto *kept = static_cast<SummaryStateRow *>(layout->itemAt(static_cast<int>(index))->widget());
                    kept->setTitle(rows[index].title);
                    kept->setIsLoaded(rows[index].isLoaded);
                    continue;
                }
                auto *added = new SummaryStateRow(rows[index].isLoaded, rows[index].title, panes.checklist);
                layout->addWidget(added);
                show(added, true, checklistWasShown ? motion(fading()) : std::nullopt);
            }
        }
        break;
    }
    case SummaryCase::none:
        break;
    }

    // Transcript.
    enum class TranscriptCase { none, regenerating, live, generating, editable, pending };
    TranscriptCase transcriptCase = TranscriptCase::none;
    if (contentCase == Case::transcript) {
        if (notesdetail::isRegeneratingCurrentRecording(facts, RegenerationKind::transcript)) {
            transcriptCase = TranscriptCase::regenerating;
        } else if (facts.isRecordingCurrentNote()) {
            transcriptCase = TranscriptCase::live;
        } else if (m_session.hasIncompleteProcessingSession && notesdetail::isBlank(facts.transcriptDraft)) {
            transcriptCase = TranscriptCase::generating;
        } else if (!notesdetail::isTranscriptPending(facts)) {
            transcriptCase = TranscriptCase::editable;
        } else {
            transcriptCase = TranscriptCase::pending;
        }
    }
    if (transcriptCase == TranscriptCase::regenerating && panes.transcriptStatus == nullptr) {
        panes.transcriptStatus = new StatusRow(16, parent);
        panes.transcriptStatus->setContentsMargins(0, 8, 0, 8);
        panes.content->addWidget(panes.transcriptStatus);
    }
    if (transcriptCase == TranscriptCase::live && panes.liveTranscript == nullptr
        && m_dependencies.recordingViewModel) {
        panes.liveTranscript = new LiveTranscriptSegmentsView(*m_dependencies.recordingViewModel,
            m_dependencies.recordingViewModel->transcriptionSegmentsSubject(), {}, parent);
        panes.content->addWidget(panes.liveTranscript);
        show(panes.liveTranscript, true, motion(fading()));
    } else if (transcriptCase != TranscriptCase::live && panes.liveTranscript != nullptr) {
        show(panes.liveTranscript, false, motion(fading()));
        // Its subscription ends with it.
        delete std::exchange(panes.liveTranscript, nullptr);
    }
    if (transcriptCase == TranscriptCase::generating && panes.transcriptProgress == nullptr) {
        panes.transcriptProgress = new ProgressLine(parent);
        panes.transcriptProgress->setText(u"Generating Transcript"_s);
        panes.content->addWidget(panes.transcriptProgress);
    }
    const bool showsTranscriptEditor
        = transcriptCase == TranscriptCase::editable || transcriptCase == TranscriptCase::pending;
    if (showsTranscriptEditor && panes.transcriptEditor == nullptr) {
        panes.transcriptEditor = new PlainTextEditView(facts.transcriptDraft, u"Transcripts not available."_s, parent);
        panes.transcriptEditor->setAccessibleName(u"Transcript"_s);
        connect(panes.transcriptEditor, &PlainTextEditView::textEdited, m_viewModel,
            &MacNotesDetailViewModel::setTranscriptDraft);
        panes.content->addWidget(panes.transcriptEditor);
        panes.transcriptError = new SemanticLabel(u"Transcript cannot be empty."_s, SemanticLabel::Role::red, parent);
        panes.transcriptError->setFont(systemFont(11));
        panes.transcriptError->setContentsMargins(0, 6, 0, 0);
        panes.content->addWidget(panes.transcriptError);
    }
    show(panes.transcriptStatus, transcriptCase == TranscriptCase::regenerating, motion(movingIn()));
    show(panes.transcriptProgress, transcriptCase == TranscriptCase::generating, motion(movingIn()));
    show(panes.transcriptError,
        transcriptCase == TranscriptCase::editable && notesdetail::isBlank(facts.transcriptDraft),
        errorMotion(panes.transcriptEditor, showsTranscriptEditor));
    show(panes.transcriptEditor, showsTranscriptEditor, motion(fading()));
    if (transcriptCase == TranscriptCase::regenerating) {
        panes.transcriptStatus->setText(notesdetail::regenerationText(facts, RegenerationKind::transcript));
    }
    if (showsTranscriptEditor) {
        const bool editable = transcriptCase == TranscriptCase::editable;
        panes.transcriptEditor->setEditable(editable);
        panes.transcriptEditor->setForegroundColor(primaryTint(editable ? 1.0 : 0.75));
        if (panes.transcriptEditor->text() != facts.transcriptDraft) {
            panes.transcriptEditor->setText(facts.transcriptDraft);
        }
    }

    // Notes.
    const bool showsNotes = contentCase == Case::notes;
    if (showsNotes && panes.notesEditor == nullptr) {
        BulletNotesInputView::Options options;
        options.placeholder = u"Write down notes here"_s;
        options.bullet = u"-"_s;
        options.fontSize = 15;
        options.verticalInset = 8;
        panes.notesEditor = new BulletNotesInputView(QString(), options, parent);
        panes.notesEditor->setAccessibleName(u"Notes"_s);
        connect(panes.notesEditor, &BulletNotesInputView::textEdited, this, [this](const QString &text) {
            if (this->facts().isRecordingCurrentNote()) {
                if (RecordingViewModel *recorder = m_dependencies.recordingViewModel) {
                    recorder->setNotes(text);
                }
                return;
            }
            m_viewModel->setNotesDraft(text);
        });
        panes.content->addWidget(panes.notesEditor);
    }
    show(panes.notesEditor, showsNotes, motion(fading()));
    if (showsNotes) {
        const bool recordingNow = facts.isRecordingCurrentNote();
        BulletNotesInputView::Options options = panes.notesEditor->options();
        options.isEditable = recordingNow || !m_session.hasIncompleteProcessingSession;
        options.foregroundColor = primaryTint(options.isEditable ? 1.0 : 0.75);
        if (!(options == panes.notesEditor->options())) {
            panes.notesEditor->setOptions(options);
        }
        const QString &text = recordingNow ? facts.recorderNotes : facts.notesDraft;
        if (panes.notesEditor->text() != text) {
            panes.notesEditor->setText(text);
        }
    }
}

QMenu *MacNotesDetailView::makeActionsMenu()
{
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const SemanticColors colors = SemanticColors::of(*this);
    const qreal ratio = devicePixelRatioF();
    using Action = notesdetail::ActionEntry::Action;
    const auto run = [this](Action action) {
        switch (action) {
        case Action::regenerateTitle:
            requestRegeneration(RegenerationKind::title);
            break;
        case Action::regenerateSummary:
            requestRegeneration(RegenerationKind::summary);
            break;
        case Action::regenerateTranscript:
            requestRegeneration(RegenerationKind::transcript);
            break;
        case Action::toggleRecordingType:
            requestRecordingTypeToggle();
            break;
        case Action::remove:
            requestDeleteRecording();
            break;
        case Action::fix:
            break;
        }
    };
    for (const notesdetail::ActionEntry &entry : notesdetail::actionMenuEntries(facts(), m_isDeletingRecording)) {
        const QIcon icon = menuIcon(entry.symbol, entry.isDestructive ? colors.red : colors.label, ratio);
        if (entry.action == Action::fix) {
            QMenu *fix = menu->addMenu(icon, entry.title);
            fix->setEnabled(entry.isEnabled);
            for (const notesdetail::ActionEntry &child : entry.children) {
                QAction *action = fix->addAction(child.title, this, [run, which = child.action] { run(which); });
                action->setEnabled(child.isEnabled);
            }
            continue;
        }
        QAction *action = menu->addAction(icon, entry.title, this, [run, which = entry.action] { run(which); });
        action->setEnabled(entry.isEnabled);
    }
    return menu;
}

void MacNotesDetailView::handleCancelAction()
{
    // A popover of the share panel is a window of its own under this screen: Escape closes it first.
    for (QWidget *popup = QApplication::activePopupWidget(), *owner = popup; owner != nullptr;
         owner = owner->parentWidget()) {
        if (owner == this) {
            popup->close();
            return;
        }
    }
    if (m_isShowingSharePopover) {
        setShowingSharePopover(false);
        return;
    }
    leaveNote();
}

void MacNotesDetailView::leaveNote()
{
    if (m_dependencies.navigationCoordinator) {
        m_dependencies.navigationCoordinator->setPath({});
    }
}

void MacNotesDetailView::toggleSharePopover()
{
    if (!notesdetail::canShareRecording(facts())) {
        return;
    }
    setShowingSharePopover(!m_isShowingSharePopover);
}

void MacNotesDetailView::setShowingSharePopover(bool showing)
{
    if (showing == m_isShowingSharePopover) {
        return;
    }
    m_isShowingSharePopover = showing;
    m_clickMonitor->setActive(showing);
    if (showing) {
        auto *card = new SharePopoverCard(m_sharePopoverLayer);
        auto *cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(0, 0, 0, 0);
        // The card follows the panel's height as people are listed.
        cardLayout->setSizeConstraint(QLayout::SetFixedSize);
        MacShareMenuView::Environment environment;
        environment.toastViewModel = m_dependencies.toastViewModel;
        environment.imageLoader = m_dependencies.imageLoader;
        environment.clock = m_dependencies.clock;
        std::optional<User> owner;
        if (const AuthViewModel *auth = m_dependencies.authViewModel) {
            owner = auth->currentUser();
        }
        m_shareMenu = new MacShareMenuView(
            m_viewModel->currentRecording(), owner, *m_shareViewModel, false, std::move(environment), card);
        cardLayout->addWidget(m_shareMenu);
        new MacWindowFrameReader(*card, [this](const QRect &frame) {
            m_sharePopoverFrameInWindow = frame;
            m_clickMonitor->setPopoverFrameInWindow(frame);
        });
        m_overlayMotion->setShown(m_sharePopoverLayer, true, sharePopoverFade());
        m_sharePopoverLayer->raise();
        placeSharePopover();
        card->show();
        m_shareMenu->setFocus(Qt::PopupFocusReason);
    } else {
        m_shareMenu = nullptr;
        // What the popover showed fades away above the screen, which takes clicks and keys at once.
        m_overlayMotion->setShown(m_sharePopoverLayer, false, sharePopoverFade());
        for (QWidget *child : m_sharePopoverLayer->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            child->deleteLater();
        }
        m_clickMonitor->setPopoverFrameInWindow(std::nullopt);
    }
    refresh();
}

std::optional<PaneTransition> MacNotesDetailView::sharePopoverFade() const
{
    return showsChangesInMotion() ? std::optional(PaneTransition { sharePopoverFadeDuration }) : std::nullopt;
}

void MacNotesDetailView::placeSharePopover()
{
    if (m_sharePopoverLayer == nullptr) {
        return;
    }
    m_sharePopoverLayer->setGeometry(rect());
    if (m_shareMenu == nullptr) {
        return;
    }
    QWidget *card = m_shareMenu->parentWidget();
    card->adjustSize();
    // Under the header's trailing edge, moved up by 4 and in from the edge by 6.
    card->move(width() - card->width() - 6 - 10, headerHeight - 4);
}

void MacNotesDetailView::placeShareHint()
{
    if (m_shareHint == nullptr || m_shareItem == nullptr) {
        return;
    }
    const QPoint itemTop = m_shareItem->mapTo(this, QPoint(m_shareItem->width() / 2, 0));
    QPoint topLeft(itemTop.x() - m_shareHint->width() / 2, itemTop.y() + 42);
    topLeft.setX(std::clamp(topLeft.x(), 8, std::max(8, width() - m_shareHint->width() - 8)));
    m_shareHint->move(topLeft);
}

void MacNotesDetailView::copyShareLink()
{
    const Facts current = facts();
    m_shareController->copyPublicLink(current.recording, *m_shareViewModel,
        shareDisplayState(*m_shareViewModel, current.recording), notesdetail::canShareRecording(current),
        [toasts = m_dependencies.toastViewModel, model = QPointer(m_shareViewModel)] {
            if (!toasts || !model) {
                return;
            }
            // The mode is the one in force when the copy succeeded.
            if (model->currentAccessMode() == MacShareMenuViewModel::AccessMode::everyone) {
                toasts->showTopToast(
                    u"Public link copied to clipboard"_s, u"Anyone with this link can view"_s, copiedToastDuration);
            } else {
                toasts->showTopToast(
                    u"Link copied to clipboard"_s, u"Only invited people can access"_s, copiedToastDuration);
            }
        });
}

void MacNotesDetailView::presentSharingFailed()
{
    const std::optional<QString> message = m_shareController->shareErrorMessage();
    if (!message) {
        if (m_sharingFailedAlert) {
            m_sharingFailedAlert->disconnect(this);
            m_sharingFailedAlert->close();
        }
        return;
    }
    if (m_sharingFailedAlert) {
        return;
    }
    QMessageBox *alert
        = makeWarningAlert(this, u"Sharing Failed"_s, message->isEmpty() ? u"Something went wrong."_s : *message);
    alert->addButton(u"OK"_s, QMessageBox::RejectRole);
    // However the alert goes, both texts go with it, so it does not come back until a new copy fails.
    connect(alert, &QMessageBox::finished, this, [this] {
        m_shareViewModel->setShareErrorMessage(std::nullopt);
        m_shareController->setShareErrorMessage(std::nullopt);
    });
    m_sharingFailedAlert = alert;
    alert->open();
}

void MacNotesDetailView::startProcessing()
{
    if (m_session.hasIncompleteProcessingSession || !m_dependencies.recordingsRepository) {
        return;
    }
    m_session.hasIncompleteProcessingSession = true;
    m_session.isContinuedProcessingSession = true;
    ensureSelectedTabAvailable();
    m_selectedTab = NotesTab::summary;
    m_activeSummaryStage = ActiveRecordingSummaryStage::transcribing;
    refresh();
    startDetached([](QPointer<MacNotesDetailView> self, std::shared_ptr<RecordingsRepository> repository,
                      Recording note) -> QCoro::Task<void> {
        repository->trackContinuedProcessing(note);
        try {
            co_await repository->continueProcessing(note);
        } catch (...) {
            // The store restores the note and drops the session; the screen shows the prompt again.
            if (self && self->m_dependencies.appLogger) {
                self->m_dependencies.appLogger->log(u"Failed to continue processing"_s, AppLogCategory::recording,
                    AppLogLevel::error,
                    { { u"recordingId"_s, note.id }, { u"error"_s, describeError(std::current_exception()) } });
            }
            if (self) {
                self->m_session.hasIncompleteProcessingSession = false;
                self->m_session.isContinuedProcessingSession = false;
                self->m_activeSummaryStage.reset();
                self->ensureSelectedTabAvailable();
                self->refresh();
            }
        }
    }(QPointer(this), m_dependencies.recordingsRepository, m_viewModel->currentRecording()));
}

void MacNotesDetailView::requestRegeneration(RegenerationKind kind)
{
    AICreationViewModel *creation = m_dependencies.aiCreationViewModel;
    if (creation == nullptr) {
        return;
    }
    const Recording note = m_viewModel->currentRecording();
    switch (kind) {
    case RegenerationKind::title:
        startDetached(creation->regenerateTitle(note));
        break;
    case RegenerationKind::summary:
        startDetached(creation->regenerateSummary(note));
        break;
    case RegenerationKind::transcript:
        startDetached(creation->regenerateTranscript(note));
        break;
    case RegenerationKind::recordingType:
        requestRecordingTypeToggle();
        break;
    }
}

void MacNotesDetailView::requestRecordingTypeToggle()
{
    const Facts current = facts();
    AICreationViewModel *creation = m_dependencies.aiCreationViewModel;
    if (creation == nullptr || !notesdetail::canToggleRecordingType(current) || current.isRecordingCurrentNote()
        || m_session.hasIncompleteProcessingSession) {
        return;
    }
    startDetached([](QPointer<MacNotesDetailView> self, QPointer<AICreationViewModel> creation,
                      Recording note) -> QCoro::Task<void> {
        auto toggling = creation->toggleRecordingType(std::move(note));
        const std::optional<Recording> updated = co_await std::move(toggling);
        if (!self || !updated) {
            co_return;
        }
        self->m_viewModel->setCurrentRecording(*updated);
        self->ensureSelectedTabAvailable();
        self->refresh();
    }(QPointer(this), QPointer(creation), current.recording));
}

void MacNotesDetailView::requestDeleteRecording()
{
    if (m_isDeletingRecording || !notesdetail::canDeleteRecording(facts()) || m_deleteConfirmation != nullptr) {
        return;
    }
    QMessageBox *alert = makeWarningAlert(this, u"Delete note?"_s, u"Are you sure you want to delete this note?"_s);
    QPushButton *remove = addConfirmationButtons(*alert, u"Delete"_s);
    connect(remove, &QPushButton::clicked, this, &MacNotesDetailView::confirmDeleteRecording);
    m_deleteConfirmation = alert;
    alert->open();
}

void MacNotesDetailView::confirmDeleteRecording()
{
    if (m_isDeletingRecording || !m_dependencies.recordingsRepository) {
        return;
    }
    m_isDeletingRecording = true;
    const QString id = notesdetail::backendRecordingId(m_viewModel->currentRecording());
    leaveNote();
    // The screen is gone by the time the service answers: the task holds what it needs itself.
    startDetached(
        [](QPointer<MacNotesDetailView> self, std::shared_ptr<RecordingsRepository> repository,
            QPointer<ToastViewModel> toasts, std::shared_ptr<AppLogger> logger, QString id) -> QCoro::Task<void> {
            try {
                co_await repository->deleteRecording(id);
            } catch (...) {
                // The user has left the note already: a notice says it is still there.
                const QString description = describeError(std::current_exception());
                if (logger) {
                    logger->log(u"Failed to delete recording"_s, AppLogCategory::recording, AppLogLevel::error,
                        { { u"recordingId"_s, id }, { u"error"_s, description } });
                }
                if (toasts) {
                    toasts->showTopFailureToast(u"Couldn’t delete note"_s, description, failureToastDuration);
                }
            }
            if (self) {
                self->m_isDeletingRecording = false;
            }
        }(QPointer(this), m_dependencies.recordingsRepository, m_dependencies.toastViewModel, m_dependencies.appLogger,
                                                                                                id));
}

} // namespace kestrelune

#include "MacNotesDetailView.moc"
