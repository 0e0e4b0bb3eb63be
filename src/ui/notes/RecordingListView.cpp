/*
 * Shows a scrolling column of recordings in one custom-painted viewport, with a title above it and
 * loading indicators and notices around the rows. Changes from the view model, the recorder, the
 * signed-in user and AI creation run through syncRows, which matches the row objects to the
 * recordings, and then layOut, which turns rows and state into m_items, a top-to-bottom list of
 * rectangles in content coordinates. Painting, hit testing, keyboard movement and paging all read
 * m_items and convert with the scroll bar's value, so any change of height or content has to go
 * through layOut first. Rows are remembered by recording id between events, because row objects go
 * when their recordings leave the list. Work that outlasts a call runs in coroutines or
 * non-blocking dialogs, which check that their targets still exist.
 */
#include "ui/notes/RecordingListView.h"

#include "accounts/AuthViewModel.h"
#include "notes/NavigationCoordinator.h"
#include "notes/RecordingsListViewModel.h"
#include "recordings/RecordingsRepository.h"
#include "recordingsession/RecordingViewModel.h"
#include "ui/DisplayFont.h"
#include "ui/KeyboardFocus.h"
#include "ui/ListNotice.h"
#include "ui/OverlayScrollerScrollView.h"
#include "ui/Spinner.h"
#include "ui/SymbolImage.h"
#include "ui/ToastViewModel.h"
#include "ui/WarningAlert.h"
#include "ui/notes/DurationPill.h"
#include "ui/notes/detail/MacShareMenuView.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// Used at both ends of the column: layOut starts y here and adds the same amount again below the
// last item.
constexpr int recordingsColumnTop = 16;
constexpr int titleSide = 16;
constexpr int headingBelow = 8;
constexpr int loadingIndicator = 18;
// Stands above and below the indicator, so a loading item is 24 + 18 + 24 = 66 pixels high, both
// for the first load and for a further page.
constexpr int loadingAround = 24;
// In milliseconds: about 62 repaints a second while a row animates.
constexpr int frameInterval = 16;
// The gap below a notice, and also the gap above one that follows the rows.
constexpr int noticeBelow = 12;

// layOut measures the title with this font and paintEvent draws with it; the two must agree or the
// text would not fit its rectangle.
QFont pageTitleFont()
{
    return systemFont(26, QFont::Bold);
}

} // namespace

// The parameter is moved into m_dependencies, and the view model is then built from the member.
// Members are initialised in the order the class declares them, whatever the order written here,
// so m_dependencies has to be declared ahead of m_viewModel.
RecordingListView::RecordingListView(Dependencies dependencies, std::optional<int> recordingType, QString title,
    int horizontalInset, int trailingInset, int bottomInset, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_dependencies(std::move(dependencies))
    , m_rowServices(std::make_shared<RecordingRow::Services>())
    , m_viewModel(
          new RecordingsListViewModel(recordingType, m_dependencies.recordingsRepository, m_dependencies.clock, this))
    , m_title(std::move(title))
    , m_horizontalInset(horizontalInset)
    , m_trailingInset(trailingInset)
    , m_bottomInset(bottomInset)
    , m_spinner(new Spinner(this))
    , m_notice(new ListNotice(viewport()))
    , m_frameTimer(new QTimer(this))
    , m_refreshAction(new QAction(u"Refresh"_s, this))
{
    // One Services object is shared by the rows through a shared pointer: syncRows hands the same
    // one to each row it creates, so it must be filled before the syncRows call at the end of the
    // constructor.
    m_rowServices->recordingsRepository = m_dependencies.recordingsRepository;
    m_rowServices->activeRecordingSessionStore = m_dependencies.activeRecordingSessionStore;
    m_rowServices->recordingUploadHandoff = m_dependencies.recordingUploadHandoff;
    m_rowServices->authViewModel = m_dependencies.authViewModel;
    m_rowServices->clock = m_dependencies.clock;
    m_rowServices->now = m_dependencies.now;
    m_rowServices->webAppURL = m_dependencies.webAppURL;
    // A caller may supply its own way to write the clipboard; without one, the application's
    // clipboard is cleared and given the text.
    m_rowServices->writeClipboard
        = m_dependencies.writeClipboard ? m_dependencies.writeClipboard : [](const QString &text) {
              QClipboard *clipboard = QGuiApplication::clipboard();
              clipboard->clear();
              clipboard->setText(text);
          };
    m_rowServices->appLogger = m_dependencies.appLogger;
    m_rowServices->audioPlaybackManager = m_dependencies.audioPlaybackManager;
    m_rowServices->recordingViewModel = m_dependencies.recordingViewModel;

    setFrameShape(QFrame::NoFrame);
    OverlayScrollerScrollView::configureScrollBars(*this, Qt::Vertical, true);
    // Without tracking, mouse moves arrive only while a button is held, and updateHover would not
    // follow the bare pointer.
    viewport()->setMouseTracking(true);
    // paintEvent fills the background itself, in the colour of the current appearance.
    viewport()->setAutoFillBackground(false);
    setAccessibleName(m_title);

    // Ctrl+R stands in for the Command key's shortcut; it works while the list is shown.
    m_refreshAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    m_refreshAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(m_refreshAction);
    connect(m_refreshAction, &QAction::triggered, this, &RecordingListView::refresh);

    m_frameTimer->setInterval(frameInterval);
    connect(m_frameTimer, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
    // The spinner has no place of its own on screen: it is painted inside loading items and handed
    // to the rows, so each turn has to repaint the viewport.
    connect(m_spinner, &Spinner::turned, viewport(), qOverload<>(&QWidget::update));

    // Only a change of the recordings needs the rows matched again. The signals below alter what
    // stands around the rows, such as the anchor, the indicator or the notice, so a new layout is
    // enough for them.
    connect(m_viewModel, &RecordingsListViewModel::recordingsChanged, this, &RecordingListView::syncRows);
    connect(m_viewModel, &RecordingsListViewModel::isInitialLoadInFlightChanged, this, &RecordingListView::layOut);
    connect(m_viewModel, &RecordingsListViewModel::isLoadingMoreChanged, this, &RecordingListView::layOut);
    connect(m_viewModel, &RecordingsListViewModel::hasMorePagesChanged, this, &RecordingListView::layOut);
    connect(m_viewModel, &RecordingsListViewModel::updateStateChanged, this, &RecordingListView::layOut);
    m_notice->hide();
    connect(m_notice, &ListNotice::tryAgainRequested, this, &RecordingListView::tryAgain);
    // Each row's inputs say whether it is the recording now being made, which depends on both the
    // recorder's state and its active id.
    if (RecordingViewModel *recorder = m_dependencies.recordingViewModel) {
        connect(recorder, &RecordingViewModel::recordingStateChanged, this, &RecordingListView::syncRows);
        connect(recorder, &RecordingViewModel::activeRecordingIdChanged, this, &RecordingListView::syncRows);
    }
    if (AuthViewModel *auth = m_dependencies.authViewModel) {
        // Whether unprocessed notes offer processing depends on the signed-in user.
        connect(auth, &AuthViewModel::currentUserChanged, this, &RecordingListView::userChanged);
        // A page held back for the keyring is asked again once the keyring answers.
        connect(auth, &AuthViewModel::storedTokenErrorChanged, this, [this, auth] {
            if (!auth->storedTokenError() && m_viewModel->keyringFailure()) {
                tryAgain();
            }
        });
    }
    if (AICreationViewModel *creation = m_dependencies.aiCreationViewModel) {
        // Taken directly rather than through setCreationProgress, since the syncRows call below
        // already builds the rows with it.
        m_creationProgress = creation->progress();
        connect(creation, &AICreationViewModel::progressChanged, this,
            [this, creation] { setCreationProgress(creation->progress()); });
    }
    syncRows();
}

RecordingListView::~RecordingListView()
{
    m_startupTask.cancel();
}

std::optional<int> RecordingListView::recordingType() const
{
    return m_viewModel->recordingType();
}

// The full loading state needs both a first load in flight and nothing to show. A list that
// already has recordings keeps its rows while it loads.
RecordingListView::ContentState RecordingListView::contentState() const
{
    return m_viewModel->isInitialLoadInFlight() && m_viewModel->recordings().isEmpty() ? ContentState::initialLoading
                                                                                       : ContentState::list;
}

bool RecordingListView::showsLoadMoreRow() const
{
    return contentState() == ContentState::list && m_viewModel->isLoadingMore();
}

// isHidden() tells whether the notice itself was hidden, not whether it is on screen, so this also
// answers for a list that is not shown at the moment.
ListNotice *RecordingListView::notice() const
{
    return m_notice->isHidden() ? nullptr : m_notice;
}

// Writes the notice's words from the view model's state and returns whether a notice is due. It
// reads m_orderedRows, so syncRows has to replace that list before it calls layOut. When the list
// is up to date, the notice keeps its old content and only the return value says that it gets no
// place.
bool RecordingListView::updateNotice()
{
    using UpdateState = RecordingsListViewModel::UpdateState;
    const UpdateState state = m_viewModel->updateState();
    if (state == UpdateState::upToDate) {
        return false;
    }
    // A list with a recording type speaks of meetings, one without speaks of notes.
    const bool meetings = m_viewModel->recordingType().has_value();
    const bool local = m_viewModel->showsLocalRecordings();
    QString title;
    QString detail;
    if (state == UpdateState::slow) {
        title = meetings ? u"Still updating your meetings"_s : u"Still updating your notes"_s;
        detail = local ? (meetings ? u"Showing the meetings saved on this computer meanwhile."_s
                                   : u"Showing the notes saved on this computer meanwhile."_s)
                       : u"This is taking longer than usual."_s;
    } else if (!local && !m_orderedRows.isEmpty() && m_viewModel->currentPage() > 0) {
        // Rows from the server are already there and at least one page has been counted, so what
        // failed is taken to be a further page. layOut uses the same conditions to put this notice
        // below the rows.
        title = meetings ? u"Couldn’t load more meetings"_s : u"Couldn’t load more notes"_s;
        detail = failureAdvice();
    } else {
        title = meetings ? u"Couldn’t update your meetings"_s : u"Couldn’t update your notes"_s;
        // With rows on screen the detail says where they come from; only an empty list gets advice
        // on the failure itself.
        if (local && !m_orderedRows.isEmpty()) {
            detail = meetings ? u"Showing the meetings saved on this computer."_s
                              : u"Showing the notes saved on this computer."_s;
        } else if (!m_orderedRows.isEmpty()) {
            detail = meetings ? u"Showing your meetings as they were last loaded."_s
                              : u"Showing your notes as they were last loaded."_s;
        } else {
            detail = failureAdvice();
        }
        // An answer too large is no fault of the connection, and trying again may well meet it again:
        // the user is told so before what the list shows instead.
        if (const std::optional<APIError> oversized = m_viewModel->oversizedAnswer();
            oversized && !m_orderedRows.isEmpty()) {
            detail = oversized->errorDescription() + u' ' + detail;
        }
    }
    m_notice->setContent(state == UpdateState::slow ? ListNotice::Kind::slow : ListNotice::Kind::failed, title, detail);
    // Set on each layout, so the notice follows an attempt that is under way, whether it came from
    // the notice's own button or from elsewhere.
    m_notice->setRetrying(m_viewModel->isUpdating() || m_viewModel->isLoadingMore());
    return true;
}

// Picks the most specific reason: a keyring failure first, then an answer that was too large, and
// the connection only when neither is known.
QString RecordingListView::failureAdvice() const
{
    if (const std::optional<TokenStorageError> keyring = m_viewModel->keyringFailure()) {
        return keyring->errorDescription();
    }
    if (const std::optional<APIError> oversized = m_viewModel->oversizedAnswer()) {
        return oversized->errorDescription();
    }
    return u"Check your connection and try again."_s;
}

void RecordingListView::tryAgain()
{
    // The model comes in as a parameter and not as a capture. A coroutine keeps its parameters in
    // its own frame, while captures belong to the lambda object, which is gone at the end of this
    // statement. The QPointer turns null if the model is destroyed before it is used.
    startDetached([](QPointer<RecordingsListViewModel> model) -> QCoro::Task<void> {
        if (model) {
            co_await model->tryAgain();
        }
    }(QPointer(m_viewModel)));
}

// The anchor is an item one pixel high after the last row; checkAnchor asks for the next page when
// it comes into view. It is left out while a page loads, when the indicator takes its place.
bool RecordingListView::showsLastItemAnchor() const
{
    return contentState() == ContentState::list && !m_orderedRows.isEmpty() && m_viewModel->hasMorePages()
        && !m_viewModel->isLoadingMore();
}

QList<RecordingRow *> RecordingListView::rows() const
{
    return m_orderedRows;
}

RecordingRow *RecordingListView::row(const QString &id) const
{
    return m_rows.value(id, nullptr);
}

// The current row is stored as an id and looked up each time, so this gives null, not a dangling
// pointer, once that row has gone.
RecordingRow *RecordingListView::currentRow() const
{
    return m_currentRow ? row(*m_currentRow) : nullptr;
}

// Focus alone is not enough: the ring also needs the keyboard to be what works the list, and a
// press on a row turns it off again.
bool RecordingListView::showsFocusRing() const
{
    return hasFocus() && m_keyboardWorksList;
}

// The result is in viewport coordinates: an item at 340 in a list scrolled by 300 is reported at
// 40, and one scrolled off the top has a negative top. There is no result when the id has no row
// in the current layout.
std::optional<QRect> RecordingListView::rowRect(const QString &id) const
{
    for (const Item &item : m_items) {
        if (item.kind == Item::Kind::row && item.row->recording().id == id) {
            return item.rect.translated(0, -verticalScrollBar()->value());
        }
    }
    return std::nullopt;
}

// The height is what layOut found necessary to show everything down to the end of the first row.
QSize RecordingListView::minimumSizeHint() const
{
    return { QAbstractScrollArea::minimumSizeHint().width(), m_readableHeight };
}

std::optional<QRect> RecordingListView::titleRect() const
{
    for (const Item &item : m_items) {
        if (item.kind == Item::Kind::title) {
            return item.rect.translated(0, -verticalScrollBar()->value());
        }
    }
    return std::nullopt;
}

// The comparison spares the list a full sync and layout when the progress is reported again
// without a change.
void RecordingListView::setCreationProgress(const AICreationProgress &progress)
{
    if (m_creationProgress != progress) {
        m_creationProgress = progress;
        syncRows();
    }
}

RecordingRow::Inputs RecordingListView::inputsFor(const Recording &recording) const
{
    RecordingRow::Inputs inputs { recording, false, {}, false };
    if (const RecordingViewModel *recorder = m_dependencies.recordingViewModel) {
        // A matching id does not suffice: a recorder that is idle but still holds the id does not
        // make the row active.
        inputs.isCurrentActiveRecording
            = recorder->activeRecordingId() == recording.id && recorder->recordingState() != RecordingViewState::idle;
    }
    inputs.regenerationState = regenerationStateFor(recording, m_creationProgress);
    inputs.isTogglingRecordingType = isTogglingRecordingTypeOf(recording, m_creationProgress);
    return inputs;
}

// Brings the rows into line with the view model's recordings, keeping the row objects whose ids
// are still there so that their state and measured heights can live on. Reused rows are taken out
// of m_rows one by one, so what remains there after the loop is exactly what has left the list.
void RecordingListView::syncRows()
{
    // Looked up before the lists are replaced, because the old position decides which row becomes
    // current if this one has gone.
    const qsizetype currentIndex = m_orderedRows.indexOf(currentRow());
    QHash<QString, RecordingRow *> kept;
    QList<RecordingRow *> ordered;
    for (const Recording &recording : m_viewModel->recordings()) {
        // An id that comes twice gets one row, at its first place. A second row for it would
        // replace the first in the hash and leave that one in the order only.
        if (kept.contains(recording.id)) {
            continue;
        }
        RecordingRow *row = m_rows.take(recording.id);
        if (row == nullptr) {
            row = new RecordingRow(inputsFor(recording), m_rowServices, this);
            connect(row, &RecordingRow::changed, viewport(), [this] {
                updateSpinner();
                viewport()->update();
            });
            connect(row, &RecordingRow::heightChanged, this, &RecordingListView::layOut);
            connect(row, &RecordingRow::shareErrorChanged, this, [this, row] { presentSharingFailed(*row); });
            connect(row, &RecordingRow::retryFailed, this, &RecordingListView::presentRetryFailed);
        } else {
            // Rows whose inputs count as unchanged are neither measured nor drawn again.
            const QSignalBlocker quiet(row);
            // The blocker holds back the row's signals for the length of this call. A
            // heightChanged here would run layOut over the old order while m_rows is half emptied;
            // the single layOut below covers all rows.
            row->setInputs(inputsFor(recording));
        }
        kept.insert(recording.id, row);
        ordered.append(row);
    }
    for (RecordingRow *gone : std::as_const(m_rows)) {
        // deleteLater leaves the object alive until control is back in the event loop, so code of
        // the row that is still running can finish. m_items also holds plain row pointers, and the
        // layOut below replaces them before the deletion.
        gone->disappear();
        gone->deleteLater();
    }
    if (m_hoveredRow && !kept.contains(*m_hoveredRow)) {
        m_hoveredRow.reset();
    }
    m_rows = std::move(kept);
    m_orderedRows = std::move(ordered);
    // A current row that left the list hands its place to the row that took it.
    if (m_currentRow && !m_rows.contains(*m_currentRow)) {
        // With A, B, C and B current at index 1, removing B makes C current, as it now stands at
        // 1. Had C been removed from index 2, the clamp to the last index, 1, would choose B.
        setCurrentRow(m_orderedRows.isEmpty()
                ? nullptr
                : m_orderedRows.at(std::clamp<qsizetype>(currentIndex, 0, m_orderedRows.size() - 1)));
    }
    layOut();
    // Rows arriving in a list that has the focus give the keys a row to work on.
    if (currentRow() == nullptr && hasFocus()) {
        // Done after layOut, because firstRowInView looks through m_items.
        setCurrentRow(firstRowInView());
    }
}

void RecordingListView::setInsets(int trailingInset, int bottomInset)
{
    if (m_trailingInset == trailingInset && m_bottomInset == bottomInset) {
        return;
    }
    // A list scrolled to its end stays at its end, so that the room now kept below the last note lies
    // under what covers the list, and no note does. A list at its top stays there, short as it may be:
    // its title and first note are what the user reads.
    QScrollBar *bar = verticalScrollBar();
    // Read before the layout changes the range. With a maximum of 700 and the value at 700, 100
    // more pixels of bottom inset raise the maximum to 800, and the value follows below. A list
    // too short to scroll has value and maximum both 0, which the first test keeps from counting
    // as the end.
    const bool atEnd = bar->value() > 0 && bar->value() >= bar->maximum();
    m_trailingInset = trailingInset;
    m_bottomInset = bottomInset;
    layOut();
    if (atEnd) {
        bar->setValue(bar->maximum());
    }
}

// Rebuilds m_items from scratch, top to bottom, with y as the running position in content
// coordinates. The order of the items matters beyond looks: paintEvent and
// hasEstimatedRowsNearView search them by binary search. It then sets the scroll range, places the
// notice and checks whether another page is wanted.
void RecordingListView::layOut()
{
    m_items.clear();
    const int available = viewport()->width() - 2 * m_horizontalInset - m_trailingInset;
    // The column is centred in the space between the insets once that is wider than the maximum.
    // With 960 available and a maximum of, say, 700, it starts 130 past the horizontal inset. A
    // viewport narrower than its insets still gets a width of 1, and the offset stays at 0.
    const int width = std::clamp(available, 1, maximumColumnWidth);
    const int left = m_horizontalInset + std::max(0, (available - width) / 2);
    int y = recordingsColumnTop;
    // Has to come before the next test and before addNotice, which read the kind and the height
    // that follow from the content set here.
    const bool showsNotice = updateNotice();
    // A failed next page says so where the next page would have come; anything else above the rows.
    const bool noticeBelowRows = showsNotice && m_notice->kind() == ListNotice::Kind::failed
        && !m_viewModel->showsLocalRecordings() && !m_orderedRows.isEmpty() && m_viewModel->currentPage() > 0;
    const auto addNotice = [&] {
        const int height = m_notice->heightForWidth(width);
        m_items.push_back(Item { Item::Kind::notice, QRect(left, y, width, height) });
        y += height + noticeBelow;
    };
    if (contentState() == ContentState::initialLoading) {
        const int height = loadingAround * 2 + loadingIndicator;
        m_items.push_back(Item { Item::Kind::loading, QRect(left, y, width, height) });
        y += height;
        if (showsNotice) {
            addNotice();
        }
    } else {
        const int titleHeight = QFontMetrics(pageTitleFont()).height();
        m_items.push_back(Item { Item::Kind::title, QRect(left + titleSide, y, width - 2 * titleSide, titleHeight) });
        y += titleHeight + headingBelow;
        if (showsNotice && !noticeBelowRows) {
            addNotice();
        }
        // Like a lazily built stack, rows are measured only when they come near view: the rest stand
        // at the average height measured so far.
        const int measureUntil = verticalScrollBar()->value() + 2 * std::max(viewport()->height(), 1);
        qint64 measuredTotal = 0;
        int measuredCount = 0;
        for (RecordingRow *row : std::as_const(m_orderedRows)) {
            // A height already known for this width is used wherever the row stands; only an
            // unknown one near view costs a measurement.
            std::optional<int> height = row->measuredHeight(width);
            if (!height && y <= measureUntil) {
                height = row->height(width, m_previews);
            }
            if (height) {
                measuredTotal += *height;
                ++measuredCount;
            }
            const int shown = height.value_or(m_estimatedRowHeight);
            // The last field marks a height that is only an estimate, so that scrolling towards
            // the row brings on a new layout.
            m_items.push_back(Item { Item::Kind::row, QRect(left, y, width, shown), row, !height.has_value() });
            y += shown;
        }
        // The new average serves from the next layout on, as this pass has already placed its
        // rows. If nothing was measured, the former estimate stays and the division by zero is
        // avoided.
        if (measuredCount > 0) {
            m_estimatedRowHeight = int(measuredTotal / measuredCount);
        }
        if (showsLastItemAnchor()) {
            m_items.push_back(Item { Item::Kind::anchor, QRect(left, y, width, 1) });
            y += 1;
        }
        if (showsLoadMoreRow()) {
            const int height = loadingAround * 2 + loadingIndicator;
            m_items.push_back(Item { Item::Kind::loading, QRect(left, y, width, height) });
            y += height;
        }
        if (noticeBelowRows) {
            y += noticeBelow;
            addNotice();
        }
    }
    // The bottom inset counts as content, which lets the last row be scrolled clear of what covers
    // the foot of the list.
    m_contentHeight = y + recordingsColumnTop + m_bottomInset;
    const auto firstRow
        = std::find_if(m_items.cbegin(), m_items.cend(), [](const Item &item) { return item.kind == Item::Kind::row; });
    // A rectangle's bottom() is its last pixel inside, hence the added 1: a row at 55 with height
    // 80 ends at 134 and needs 135. Without rows the last item decides, be it the title, the
    // indicator or the notice.
    const int readableHeight = firstRow != m_items.cend() ? firstRow->rect.bottom() + 1
        : m_items.empty()                                 ? 0
                                                          : m_items.back().rect.bottom() + 1;
    if (readableHeight != m_readableHeight) {
        m_readableHeight = readableHeight;
        // Tells the parent's layout that minimumSizeHint now answers differently; the comparison
        // avoids asking it to lay out again for nothing.
        updateGeometry();
    }
    // A shorter range can pull the scroll value down, which calls scrollContentsBy and perhaps
    // layOut once more. That is why m_items and m_contentHeight are complete before this point.
    updateScrollRange();
    m_notice->place(m_items, verticalScrollBar()->value(), *this);
    updateSpinner();
    viewport()->update();
    // Kept as the last step: it may start loading a page, and the signals of that load can lead
    // back into layOut and rebuild m_items.
    checkAnchor();
}

void RecordingListView::updateScrollRange()
{
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(24);
    // Content of 1200 in a viewport of 500 scrolls from 0 to 700; content that fits gives a range
    // of 0 to 0.
    verticalScrollBar()->setRange(0, std::max(0, m_contentHeight - viewport()->height()));
}

// The spinner runs only while something needs it and the list is visible. Rows out of view count
// too, as the whole order is searched until one is found that is deleting, copying its link or
// loading its audio.
void RecordingListView::updateSpinner()
{
    bool needed = contentState() == ContentState::initialLoading || showsLoadMoreRow();
    for (const RecordingRow *row : std::as_const(m_orderedRows)) {
        if (needed) {
            break;
        }
        needed = row->isDeleting() || row->copyLinkStatus() == RecordingRow::CopyLinkStatus::loading
            || (row->durationPill() != nullptr && row->durationPill()->isLoadingCurrent());
    }
    m_spinner->setRunning(isVisible() && needed);
}

// Asks for the next page once for each arrival of the anchor in view. Say it appears at page 1:
// the page is noted and loadMore starts. While that runs the anchor is gone from the items but
// still counts as seen. If the load fails, the page is still 1 and the returning anchor asks
// nothing. If it succeeds, page 2 differs from the noted 1, both marks are cleared, and an anchor
// still in view asks again.
void RecordingListView::checkAnchor()
{
    const QRect visible(0, verticalScrollBar()->value(), viewport()->width(), viewport()->height());
    const auto anchor = std::find_if(
        m_items.begin(), m_items.end(), [](const Item &item) { return item.kind == Item::Kind::anchor; });
    const bool inView = isVisible() && anchor != m_items.end() && visible.intersects(anchor->rect);
    const int page = m_viewModel->currentPage();
    if (m_anchorAskedAtPage && *m_anchorAskedAtPage != page) {
        // The page arrived, or the list started over: the anchor now stands below something new.
        m_anchorAskedAtPage.reset();
        m_anchorInView = false;
    }
    // While the page it asked for loads, the indicator stands in the anchor's place, and when that page
    // fails the anchor comes back where it was: neither is coming into view. Asking again then would ask
    // as fast as the page fails, for as long as the list shows.
    const bool seen = inView || (m_anchorAskedAtPage && m_viewModel->isLoadingMore());
    // Like an element coming on screen, the anchor asks once each time it comes into view.
    if (seen && !m_anchorInView && m_viewModel->hasMorePages() && !m_viewModel->isLoadingMore()) {
        // Noted before the task starts, since a task runs at once up to its first wait and its
        // signals may come back here through layOut before this call ends.
        m_anchorAskedAtPage = page;
        startDetached([](QPointer<RecordingsListViewModel> model) -> QCoro::Task<void> {
            if (model) {
                co_await model->loadMore();
            }
        }(QPointer(m_viewModel)));
    }
    m_anchorInView = seen;
    // Once the anchor is really out of view the noted page is dropped, so scrolling away and back
    // after a failure asks again.
    if (!seen) {
        m_anchorAskedAtPage.reset();
    }
}

// Asks for the signed-in user and the first page together. The optionals let each task start only
// if its condition holds and still be awaited further down. If the user takes 300 ms and the page
// 500, the whole takes about 500, not 800.
void RecordingListView::refresh()
{
    startDetached([](QPointer<AuthViewModel> auth, QPointer<RecordingsListViewModel> model) -> QCoro::Task<void> {
        // Both start at once (tasks run as soon as they are made) and the refresh ends with the later.
        std::optional<QCoro::Task<void>> user;
        if (auth && auth->isAuthenticated()) {
            user.emplace(auth->fetchCurrentUser());
        }
        std::optional<QCoro::Task<void>> page;
        if (model) {
            page.emplace(model->loadFirstPage());
        }
        if (user) {
            co_await std::move(*user);
        }
        if (page) {
            co_await std::move(*page);
        }
    }(m_dependencies.authViewModel, QPointer(m_viewModel)));
}

void RecordingListView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    // Each showing starts its own run, so one left from an earlier showing is told to stop first.
    m_startupTask.cancel();
    m_startupTask = TaskHandle([recorder = m_dependencies.recordingViewModel, model = QPointer(m_viewModel)](
                                   CancellationToken token) -> QCoro::Task<void> {
        // The stages run one after another: pending recordings are preloaded, then the first page
        // is asked for if needed, then recovery begins.
        if (recorder) {
            co_await recorder->preloadPendingRecordings();
        }
        // Cancelling does not by itself end the wait above; it is noticed here, before the next
        // stage starts. The model may also have been destroyed during the wait.
        if (token.isCancelled() || !model) {
            co_return;
        }
        co_await model->loadFirstPageIfNeeded();
        if (token.isCancelled() || !recorder) {
            co_return;
        }
        // The recovery goes on when the list leaves the screen.
        startDetached([](QPointer<RecordingViewModel> recorder) -> QCoro::Task<void> {
            if (recorder) {
                co_await recorder->recoverPendingRecordingsIfNeeded();
            }
        }(recorder));
    });
    // The spinner and the anchor both depend on the list being visible, so they have to be looked
    // at again now that it is.
    layOut();
}

void RecordingListView::hideEvent(QHideEvent *event)
{
    QAbstractScrollArea::hideEvent(event);
    m_startupTask.cancel();
    // With both marks cleared, an anchor that is in view at the next showing asks again, even for
    // a page that failed before.
    m_anchorInView = false;
    m_anchorAskedAtPage.reset();
    for (RecordingRow *row : std::as_const(m_orderedRows)) {
        row->disappear();
    }
    // Otherwise the timer is stopped by paintEvent, and a hidden list is not painted.
    m_frameTimer->stop();
    updateSpinner();
}

void RecordingListView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    layOut();
}

void RecordingListView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LocaleChange) {
        layOut();
    }
}

// No pixels are moved: the viewport is painted anew from m_items at the new offset. When a row
// with an estimated height comes near, layOut measures it and does the remaining steps itself,
// hence the early return.
void RecordingListView::scrollContentsBy(int, int)
{
    if (hasEstimatedRowsNearView()) {
        layOut();
        return;
    }
    m_notice->place(m_items, verticalScrollBar()->value(), *this);
    viewport()->update();
    checkAnchor();
}

bool RecordingListView::hasEstimatedRowsNearView() const
{
    const int top = verticalScrollBar()->value();
    // The same reach as measureUntil in layOut. Rows that start within it were measured by the
    // last layout, so an unmoved list finds no estimates here; a longer reach than layOut's would
    // bring on a full layout at each scroll step.
    const int bottom = top + 2 * std::max(viewport()->height(), 1);
    auto item = std::lower_bound(m_items.begin(), m_items.end(), top,
        [](const Item &candidate, int value) { return candidate.rect.bottom() < value; });
    for (; item != m_items.end() && item->rect.top() <= bottom; ++item) {
        if (item->isEstimated) {
            return true;
        }
    }
    return false;
}

// What an unprocessed row offers can change with the user, and its height with it, so the
// remembered heights are dropped before the layout.
void RecordingListView::userChanged()
{
    for (RecordingRow *row : std::as_const(m_orderedRows)) {
        row->invalidateHeight();
    }
    layOut();
}

void RecordingListView::animateIfNeeded(bool animating)
{
    if (animating && isVisible()) {
        // Starting a running timer would begin its interval afresh, and repaints from other causes
        // could keep putting off the next frame.
        if (!m_frameTimer->isActive()) {
            m_frameTimer->start();
        }
    } else {
        m_frameTimer->stop();
    }
}

// Paints only the items that reach into view. It also drives the animation: a visible row that
// animates keeps the frame timer going, the timer asks for another paint, and the first paint
// without such a row stops it.
void RecordingListView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const Appearance appearance = appearanceOf(palette());
    const SemanticColors colors = SemanticColors::forAppearance(appearance);
    painter.fillRect(event->rect(), colors.windowBackground);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const int offset = verticalScrollBar()->value();
    const QRect visible(0, offset, viewport()->width(), viewport()->height());
    // The first item that reaches into view; items are in column order.
    auto item = std::lower_bound(m_items.begin(), m_items.end(), visible.top(),
        [](const Item &candidate, int top) { return candidate.rect.bottom() < top; });
    bool animating = false;
    for (; item != m_items.end() && item->rect.top() <= visible.bottom(); ++item) {
        const QRect rect = item->rect.translated(0, -offset);
        switch (item->kind) {
        case Item::Kind::title:
            painter.setFont(pageTitleFont());
            painter.setPen(colors.label);
            painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, m_title);
            // With no row to stand on, the ring marks the list by its title.
            if (showsFocusRing() && currentRow() == nullptr) {
                QPainterPath ring;
                ring.addRoundedRect(QRectF(rect).adjusted(-8, -2, 8, 2), 8, 8);
                drawFocusRing(painter, ring, colors);
            }
            break;
        case Item::Kind::row:
            item->row->paint(painter, rect, appearance, m_previews, *m_spinner);
            animating = animating || item->row->isAnimating();
            if (showsFocusRing() && item->row == currentRow()) {
                QPainterPath ring;
                // The ring lies one pixel inside the row, so its radius is one smaller to keep the
                // corners parallel.
                const qreal radius = RecordingRow::cornerRadius - 1;
                ring.addRoundedRect(QRectF(rect).adjusted(1, 1, -1, -1), radius, radius);
                drawFocusRing(painter, ring, colors);
            }
            break;
        // The anchor exists for its position only, and the notice is a child widget that draws
        // itself.
        case Item::Kind::anchor:
        case Item::Kind::notice:
            break;
        case Item::Kind::loading: {
            const QRectF indicator(rect.center().x() - loadingIndicator / 2.0, rect.top() + loadingAround,
                loadingIndicator, loadingIndicator);
            m_spinner->paint(painter, indicator, colors.secondaryLabel);
            break;
        }
        }
    }
    animateIfNeeded(animating);
}

// Finds rows only, so the title, the notice and the gaps around the column give null. The pointer
// leads into m_items and holds only until the next layOut.
const RecordingListView::Item *RecordingListView::itemAt(QPoint viewportPoint) const
{
    const QPoint point = viewportPoint + QPoint(0, verticalScrollBar()->value());
    for (const Item &item : m_items) {
        if (item.kind == Item::Kind::row && item.rect.contains(point)) {
            return &item;
        }
    }
    return nullptr;
}

void RecordingListView::updateHover(QPoint viewportPoint)
{
    const Item *item = itemAt(viewportPoint);
    const std::optional<QString> hovered
        = item != nullptr ? std::optional<QString>(item->row->recording().id) : std::nullopt;
    // Moves within one row end here, so rows hear of the pointer only when it enters or leaves
    // them.
    if (hovered == m_hoveredRow) {
        return;
    }
    if (m_hoveredRow) {
        if (RecordingRow *previous = row(*m_hoveredRow)) {
            previous->setHovering(false);
        }
    }
    m_hoveredRow = hovered;
    if (item != nullptr) {
        item->row->setHovering(true);
    }
}

void RecordingListView::mouseMoveEvent(QMouseEvent *event)
{
    updateHover(event->position().toPoint());
    QAbstractScrollArea::mouseMoveEvent(event);
}

void RecordingListView::leaveEvent(QEvent *event)
{
    if (m_hoveredRow) {
        if (RecordingRow *previous = row(*m_hoveredRow)) {
            previous->setHovering(false);
        }
        m_hoveredRow.reset();
    }
    QAbstractScrollArea::leaveEvent(event);
}

// Records the row's id and the part of the row under the pointer; the action itself waits for the
// release. An id is kept because the row may have left the list by then.
void RecordingListView::mousePressEvent(QMouseEvent *event)
{
    m_pressed.reset();
    if (event->button() == Qt::LeftButton) {
        if (const Item *item = itemAt(event->position().toPoint())) {
            const QRect rect = item->rect.translated(0, -verticalScrollBar()->value());
            m_keyboardWorksList = false;
            setCurrentRow(item->row);
            m_pressed = std::pair(
                item->row->recording().id, item->row->targetAt(rect, event->position().toPoint(), m_previews));
            event->accept();
            return;
        }
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void RecordingListView::mouseReleaseEvent(QMouseEvent *event)
{
    // Taking the value out ends the press whatever follows, so a later release cannot act on it
    // again.
    const auto pressed = std::exchange(m_pressed, std::nullopt);
    const Item *item = event->button() == Qt::LeftButton ? itemAt(event->position().toPoint()) : nullptr;
    if (!pressed || item == nullptr || item->row->recording().id != pressed->first) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    RecordingRow &target = *item->row;
    const QRect rect = item->rect.translated(0, -verticalScrollBar()->value());
    const RecordingRow::Target released = target.targetAt(rect, event->position().toPoint(), m_previews);
    // A click counts only if it ends on the same part of the same row: pressing the menu button
    // and letting go over the row's text neither opens the menu nor the note.
    if (released != pressed->second) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    switch (released) {
    case RecordingRow::Target::row:
        openNote(target.recording());
        break;
    case RecordingRow::Target::menu:
        openMenu(target, rect);
        break;
    case RecordingRow::Target::retry:
        target.retry();
        break;
    case RecordingRow::Target::generate:
        target.startContinuedProcessing();
        break;
    case RecordingRow::Target::pill:
        if (DurationPill *pill = target.durationPill()) {
            pill->handleTap();
        }
        break;
    case RecordingRow::Target::none:
        break;
    }
    event->accept();
}

// The caller gets a menu that deletes itself when closed. Its actions hold the row through a
// QPointer, as a sync can remove the row while the menu is open; they then do nothing.
QMenu *RecordingListView::makeActionsMenu(RecordingRow &row)
{
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const SemanticColors colors = SemanticColors::of(*this);
    const qreal ratio = devicePixelRatioF();
    const QPointer<RecordingRow> target(&row);
    if (row.isReadyToProcess()) {
        menu->addAction(menuIcon(u"doc.text"_s, colors.label, ratio), u"Generate summary"_s, this, [target] {
            if (target) {
                target->startContinuedProcessing();
            }
        });
    }
    if (row.canShare()) {
        QAction *copy = menu->addAction(menuIcon(u"link"_s, colors.label, ratio), u"Copy Link"_s, this, [target] {
            if (target) {
                target->startCopyLink();
            }
        });
        // A second copy cannot be started while the link is still being fetched, nor during an
        // active session that bars the row's actions.
        copy->setEnabled(!row.sessionFlags().shouldDisableActionsForActiveSession
            && row.copyLinkStatus() != RecordingRow::CopyLinkStatus::loading);
        QAction *share
            = menu->addAction(menuIcon(u"paperplane"_s, colors.label, ratio), u"Share"_s, this, [this, target] {
                  if (target) {
                      presentShareSheet(*target);
                  }
              });
        share->setEnabled(!row.sessionFlags().shouldDisableActionsForActiveSession);
    }
    QAction *remove = menu->addAction(menuIcon(u"trash"_s, colors.red, ratio), u"Delete"_s, this, [this, target] {
        // Deletion takes two steps: the row first says whether the request stands, and only the
        // confirmation's button leads on to confirmDelete.
        if (target && target->requestDelete()) {
            presentDeleteConfirmation(*target);
        }
    });
    remove->setEnabled(!row.isDeleting() && !row.sessionFlags().shouldDisableActionsForActiveSession);
    return menu;
}

void RecordingListView::openNote(const Recording &recording)
{
    if (!m_dependencies.navigationCoordinator) {
        return;
    }
    m_viewModel->repository().checkOpenedNote(recording);
    m_dependencies.navigationCoordinator->pushNotes(recording);
}

void RecordingListView::openMenu(RecordingRow &row, const QRect &rowRect)
{
    const QRect button = row.menuButtonRect(rowRect, m_previews);
    // popup() returns at once, so the list goes on working while the menu is open, 4 pixels below
    // its button.
    makeActionsMenu(row)->popup(viewport()->mapToGlobal(button.bottomLeft() + QPoint(0, 4)));
}

// A row counts as in view even if only its last pixel is. When no row reaches that far, the first
// row serves, so null means that the list has no rows.
RecordingRow *RecordingListView::firstRowInView() const
{
    const int top = verticalScrollBar()->value();
    for (const Item &item : m_items) {
        if (item.kind == Item::Kind::row && item.rect.bottom() >= top) {
            return item.row;
        }
    }
    return m_orderedRows.isEmpty() ? nullptr : m_orderedRows.constFirst();
}

void RecordingListView::setCurrentRow(RecordingRow *row)
{
    m_currentRow = row != nullptr ? std::optional(row->recording().id) : std::nullopt;
    viewport()->update();
}

// The caller makes sure that there is at least one row, as the clamp and at() need one. Steps may
// overshoot: with 10 rows and index 3 current, End asks for 13 and gets 9, and Home asks for -7
// and gets 0.
void RecordingListView::moveCurrentRow(int steps)
{
    const qsizetype from = m_orderedRows.indexOf(currentRow());
    const qsizetype to = from < 0 ? m_orderedRows.indexOf(firstRowInView())
                                  : std::clamp<qsizetype>(from + steps, 0, m_orderedRows.size() - 1);
    setCurrentRow(m_orderedRows.at(to));
    scrollToRow(*m_orderedRows.at(to));
}

// Scrolls by the least that brings the row into the uncovered part of the view. With room 500, a
// row from 450 to 549 moves up by 50 and ends at 499.
void RecordingListView::scrollToRow(const RecordingRow &row)
{
    // The room above the panel over the list's foot.
    const int room = std::max(1, viewport()->height() - m_bottomInset);
    // A row measured on its way into view may take another height: a second look places it.
    for (int look = 0; look < 2; ++look) {
        const std::optional<QRect> rect = rowRect(row.recording().id);
        if (!rect) {
            return;
        }
        int by = 0;
        if (rect->top() < 0) {
            by = rect->top();
        } else if (rect->bottom() >= room) {
            by = std::min(rect->top(), rect->bottom() + 1 - room);
        }
        if (by == 0) {
            return;
        }
        verticalScrollBar()->setValue(verticalScrollBar()->value() + by);
    }
}

// Works on the current row and leaves the rest to the base class: everything when there is no
// current row, and combinations with modifiers. The exceptions are the keypad modifier, which
// comes with the number pad's Enter, and Shift+F10, which acts like the Menu key.
void RecordingListView::keyPressEvent(QKeyEvent *event)
{
    RecordingRow *current = currentRow();
    if (current == nullptr) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    const bool menuKey
        = event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
    if (event->modifiers() != Qt::NoModifier && event->modifiers() != Qt::KeypadModifier && !menuKey) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    const auto size = int(m_orderedRows.size());
    switch (event->key()) {
    case Qt::Key_Up:
        moveCurrentRow(-1);
        break;
    case Qt::Key_Down:
        moveCurrentRow(1);
        break;
    case Qt::Key_Home:
        // A step of the whole list's size is sure to pass the end from any row, and moveCurrentRow
        // clamps it.
        moveCurrentRow(-size);
        break;
    case Qt::Key_End:
        moveCurrentRow(size);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        openNote(current->recording());
        break;
    case Qt::Key_Space:
        // Space works the pill if the row has one and otherwise retries a failed note. On other
        // rows it does nothing but still counts as handled.
        if (DurationPill *pill = current->durationPill()) {
            pill->handleTap();
        } else if (recordingRow::isFailureStatus(current->recording().status)) {
            current->retry();
        }
        break;
    default:
        if (!menuKey) {
            QAbstractScrollArea::keyPressEvent(event);
            return;
        }
        // A failed note's row has no "…" button, so no actions menu either.
        if (!recordingRow::isFailureStatus(current->recording().status)) {
            // The row is scrolled into view before its rectangle is read, since scrolling moves it
            // and may also measure it anew.
            scrollToRow(*current);
            if (const std::optional<QRect> rect = rowRect(current->recording().id)) {
                openMenu(*current, *rect);
            }
        }
        break;
    }
    // Keys handed to the base class have returned by now, so only those the list handles itself
    // bring out the focus ring.
    m_keyboardWorksList = true;
    viewport()->update();
    event->accept();
}

void RecordingListView::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    // Some reasons for gaining focus say nothing about the keyboard; the flag then stays as it
    // was.
    if (const std::optional<bool> byKeyboard = keyboardWorksAfterFocus(event->reason())) {
        m_keyboardWorksList = *byKeyboard;
    }
    if (currentRow() == nullptr) {
        setCurrentRow(firstRowInView());
    }
    viewport()->update();
}

void RecordingListView::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void RecordingListView::presentDeleteConfirmation(RecordingRow &row)
{
    // One confirmation at a time: a request made while another stands is dropped.
    if (m_deleteConfirmation) {
        return;
    }
    QMessageBox *alert = makeWarningAlert(this, u"Delete note?"_s, u"Are you sure you want to delete this note?"_s);
    QPushButton *remove = addConfirmationButtons(*alert, u"Delete"_s);
    const QPointer<RecordingRow> target(&row);
    connect(remove, &QPushButton::clicked, this, [target] {
        if (target) {
            target->confirmDelete();
        }
    });
    m_deleteConfirmation = alert;
    // open() does not wait for an answer. It comes later through the button's signal, when the row
    // may already be gone, hence the QPointer above.
    alert->open();
}

void RecordingListView::presentShareSheet(RecordingRow &row)
{
    if (m_shareSheet) {
        return;
    }
    auto *sheet = new QDialog(this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setWindowTitle(u"Share"_s);
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    // The dialog takes the size its content asks for and follows it when that changes; the user
    // cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    MacShareMenuView::Environment environment;
    environment.toastViewModel = m_dependencies.toastViewModel;
    environment.imageLoader = m_dependencies.imageLoader;
    environment.clock = m_dependencies.clock;
    // The layout makes the view a child of the sheet, so the view holding this callback does not
    // outlive the sheet it closes.
    environment.dismiss = [sheet] { sheet->close(); };
    std::optional<User> owner;
    if (m_dependencies.authViewModel) {
        owner = m_dependencies.authViewModel->currentUser();
    }
    layout->addWidget(
        new MacShareMenuView(row.recording(), owner, row.shareViewModel(), true, std::move(environment), sheet));
    m_shareSheet = sheet;
    sheet->open();
}

void RecordingListView::presentSharingFailed(RecordingRow &row)
{
    const std::optional<QString> message = row.shareViewModel().shareErrorMessage();
    // The signal also stands for a message that has been taken away, in which case there is
    // nothing to show. An empty message is different: it is a failure without words and gets a
    // general text.
    if (!message || m_sharingFailedAlert) {
        return;
    }
    QMessageBox *alert
        = makeWarningAlert(this, u"Sharing Failed"_s, message->isEmpty() ? u"Something went wrong."_s : *message);
    alert->addButton(u"OK"_s, QMessageBox::RejectRole);
    // However the alert goes, the message goes with it.
    connect(alert, &QMessageBox::finished, this, [target = QPointer(&row)] {
        if (target) {
            target->shareViewModel().setShareErrorMessage(std::nullopt);
        }
    });
    m_sharingFailedAlert = alert;
    alert->open();
}

// A second failure while the alert stands puts its words in the same alert.
void RecordingListView::presentRetryFailed(const QString &reason)
{
    const QString title = u"Upload Failed"_s;
    // The open alert is given the new reason instead of being joined by a second one, so the user
    // sees the latest failure.
    if (m_retryFailedAlert) {
        setWarningAlertText(*m_retryFailedAlert, title, reason);
        return;
    }
    QMessageBox *alert = makeWarningAlert(this, title, reason);
    alert->setDefaultButton(alert->addButton(u"OK"_s, QMessageBox::RejectRole));
    m_retryFailedAlert = alert;
    alert->open();
}

} // namespace kestrelune
