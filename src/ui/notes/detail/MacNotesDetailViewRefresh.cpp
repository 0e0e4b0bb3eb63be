/*
 * Brings the note screen's header, title, save notice and tab bar in line with the note's current
 * state. A refresh takes one set of facts, hands it to the parts in turn and emits a signal once
 * they agree. Each part works out what applies now and writes it to its widgets, making the title
 * widgets the first time they are needed and hiding those that do not apply. Edits in the title
 * field go back to the recorder or to the note's draft, while text set by a refresh is not
 * reported as an edit.
 */
#include "ui/notes/detail/MacNotesDetailView.h"

#include "notes/RecordingRowText.h"
#include "recordingsession/RecordingViewModel.h"
#include "ui/DisplayFont.h"
#include "ui/KeyboardFocus.h"
#include "ui/OverlayScrollerScrollView.h"
#include "ui/PaneMotion.h"
#include "ui/SemanticColors.h"
#include "ui/SemanticLabel.h"
#include "ui/notes/MacNotesDetailShareControl.h"
#include "ui/notes/detail/MacNotesDetailTabs.h"
#include "ui/notes/detail/MacNotesDetailViewPanes.h"

#include <QAbstractTextDocumentLayout>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace kestrelune {

using notesdetail::Facts;
using notesdetail::fading;
using notesdetail::RegenerationKind;
using notesdetail::setLabelText;
using notesdetail::StatusRow;
using notesdetail::TitleField;

namespace {

// A widget made while the screen shows is neither shown nor hidden on purpose yet, and its layout shows
// it a moment later whatever the pane decided (an error line under a text that is there): the first
// call always says which.
void setShown(QWidget *widget, bool shown)
{
    // isHidden() is asked rather than isVisible(): a widget inside a hidden parent is not visible
    // although nobody hid it. Null is accepted because panes are made late, so a refresh may name
    // one that does not exist yet.
    if (widget != nullptr && (widget->isHidden() == shown || !widget->testAttribute(Qt::WA_WState_ExplicitShowHide))) {
        widget->setVisible(shown);
    }
}

} // namespace

namespace notesdetail {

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
        // The height comes from fitHeight(), so the layout may stretch the field sideways but not
        // vertically.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setTabChangesFocus(true);
        // Without the document's own margin the text starts at the field's edge, and fitHeight()
        // has no margin to count.
        document()->setDocumentMargin(0);
        viewport()->setAutoFillBackground(false);
        setClearBase(*this);
        // This runs for typed and applied text alike: the height must follow both, but the signal
        // is held back while setText() is at work.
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
        // Setting the same text again would reset the cursor and the undo history. Refreshes come
        // often, also while the user types, so equal text must leave the field alone.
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
        // Both the main Return key and the keypad's Enter are swallowed here. Accepting the event
        // keeps it from travelling on to the parent widgets.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            event->accept();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }
    void resizeEvent(QResizeEvent *event) override
    {
        // A new width can wrap the title into more or fewer lines, so the height is worked out
        // again after the base class has laid out the text.
        QPlainTextEdit::resizeEvent(event);
        fitHeight();
    }

private:
    void fitHeight()
    {
        // The layout of a plain text document gives its height in lines, not pixels. Two wrapped
        // lines with a line spacing of 27 give 2 * 27 + 6 = 60 pixels; an empty title still gets
        // one line, 33.
        const int lines = std::max(1, static_cast<int>(document()->documentLayout()->documentSize().height()));
        const int height = lines * fontMetrics().lineSpacing() + 6;
        // setFixedHeight() leads back to resizeEvent() and so to this method; the comparison ends
        // that loop once the height fits.
        if (height != this->height()) {
            setFixedHeight(height);
        }
    }

    // True just while setText() replaces the text, so that textChanged can tell a refresh from the
    // user's typing.
    bool m_isApplying = false;
};

} // namespace notesdetail

// The first showEvent() sets m_animatesChanges after its refresh, so the screen opens without
// motion. Changes made while it is hidden apply at once too.
bool MacNotesDetailView::showsChangesInMotion() const
{
    return m_animatesChanges && isVisible();
}

void MacNotesDetailView::refresh()
{
    // One snapshot serves the header, title, tabs and content, so they cannot disagree within a
    // refresh. The save notice reads the view model directly.
    const Facts current = facts();
    refreshHeader(current);
    refreshTitle(current);
    refreshSaveFailure();
    refreshTabs(current);
    refreshContent(current);
    // The panes above were made as the note needed them; Tab still reads the screen top to bottom, the chat
    // docked at its foot last.
    orderTabStops(*this,
        { m_backButton, m_audioPlayerSlot, m_shareItem, m_actionsButton, m_titlePane, m_saveFailure, m_tabsArea,
            m_tabContent });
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
        // Passing null removes and deletes the effect. The other branch makes a new one just when
        // none is set, so repeated refreshes of a disabled control do not replace it each time.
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
    // Once sharing no longer has a hint to give, the hover is forgotten. Otherwise the hint would
    // pop up by itself the next time sharing is disabled, even with the pointer elsewhere.
    if (m_isHoveringDisabledShareControl && !hint) {
        m_isHoveringDisabledShareControl = false;
    }
    // Without a hint the old words stay in the label, so it does not go blank while it fades out.
    if (hint) {
        setLabelText(m_shareHint, *hint);
    }
    const PaneTransition hintTransition { shareHintFadeDuration, 0, shareHintStartScale };
    m_overlayMotion->setShown(m_shareHint, m_isHoveringDisabledShareControl && hint && !recordingNow,
        showsChangesInMotion() ? std::optional(hintTransition) : std::nullopt);
    // The size must be settled before placing, because placeShareHint() centres the hint by its
    // width.
    if (m_shareHint->isVisible()) {
        m_shareHint->adjustSize();
        placeShareHint();
        m_shareHint->raise();
    }

    // The current time can be supplied from outside; the system clock is used when no source is
    // given.
    const QDateTime now = m_dependencies.now ? m_dependencies.now() : QDateTime::currentDateTime();
    setLabelText(m_dateLine, recordingRow::dateText(facts.recording.createdAt(), now));
}

void MacNotesDetailView::refreshTitle(const Facts &facts)
{
    Panes &panes = *m_panes;
    using Case = TitleCase;
    const bool recordingNow = facts.isRecordingCurrentNote();
    const bool pending = notesdetail::isTitlePending(facts);
    // The order of the tests decides when several hold: regeneration wins over recording, and
    // recording over a pending title. A note that is being recorded while its title is pending
    // therefore shows the editable field.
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
    // This must come before the widgets below are switched. The first refresh has no earlier case
    // and does not fade. If a recording ends during a title regeneration, the key changes but the
    // case stays regenerating, so there is no fade either.
    if (showsChangesInMotion() && keyChanged && m_lastTitleCase && *m_lastTitleCase != titleCase) {
        m_columnMotion->crossFade(m_titlePane, fading());
    }
    // These are stored on each refresh, with or without motion, so a change made while the screen
    // was hidden is not faded in later.
    m_lastTitleWasRecording = recordingNow;
    m_lastTitleWasPending = pending;
    m_lastTitleCase = titleCase;
    if (titleCase == Case::regenerating && panes.titleStatus == nullptr) {
        panes.titleStatus = new StatusRow(22, m_titlePane);
        panes.title->insertWidget(0, panes.titleStatus);
    }
    // Recording and editing share one field, and the error line is made along with it.
    if ((titleCase == Case::recording || titleCase == Case::editable) && panes.titleField == nullptr) {
        panes.titleField = new TitleField(m_titlePane);
        panes.titleField->setAccessibleName(u"Title"_s);
        // The title's text reaches its edges; the column's padding has room for the ring.
        ringOutside(*panes.titleField, *m_titlePane->parentWidget(), 4);
        panes.title->addWidget(panes.titleField);
        connect(panes.titleField, &TitleField::textEdited, this, [this](const QString &text) {
            // The facts are read at the time of the edit, since the field outlives the case it was
            // made in. During a recording the text belongs to the recorder, and neither the draft
            // nor the edited flag is touched.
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
    // An empty title counts as an error only after the user has edited it; viewModelChanged()
    // clears that flag when the note's content changes.
    setShown(
        panes.titleError, titleCase == Case::editable && m_hasEditedTitle && notesdetail::isBlank(facts.titleDraft));
    // The blocks above have made the widget of the chosen case, so each branch can use its pointer
    // without a check.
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

void MacNotesDetailView::refreshSaveFailure()
{
    using State = MacNotesDetailViewModel::SummarySyncState;
    // A note that is gone takes precedence over any other failure. With unsent changes the text
    // asks the user to copy them; without any it just states the fact. Edits not stored on this
    // computer come next.
    const bool isGone = m_viewModel->isGoneFromService();
    QString text;
    if (isGone && !m_viewModel->hasUnsentChanges()) {
        text = u"This note no longer exists on the service."_s;
    } else if (isGone) {
        text = u"Not saved — this note no longer exists on the service, so your changes cannot be sent. Copy them "
               u"if you need them."_s;
    } else if (m_viewModel->holdsUnstoredEdits()) {
        text = u"Not saved yet — your changes could not be kept on this computer. Copy them before you quit; they "
               u"will be sent again while Kestrelune is open."_s;
    } else {
        text = u"Not saved yet — your changes are kept on this computer and will be sent again."_s;
    }
    // The text is set even while the notice is hidden, so it is right from the moment the notice
    // appears.
    setLabelText(m_saveFailureText, text);
    m_saveFailure->setAccessibleName(text);
    // Nothing can be sent to a note that is gone: there is nothing to try again.
    setShown(m_saveRetryButton, !isGone);
    // A missing note shows the notice whatever the sync states are; otherwise one failed sync, of
    // the recording or of the summary, is enough.
    setShown(m_saveFailure,
        isGone || m_viewModel->recordingSyncState() == State::failed
            || m_viewModel->summarySyncState() == State::failed);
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
    // The selection is not checked against the tabs here. Callers that may have changed the
    // available tabs run ensureSelectedTabAvailable() before they refresh.
    m_tabBar->setSelectedTab(notesdetail::rawValue(m_selectedTab));
}

} // namespace kestrelune

#include "MacNotesDetailViewRefresh.moc"
