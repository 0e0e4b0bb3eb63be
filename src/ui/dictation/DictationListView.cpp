/*
 * Paints a scrolling history of dictations, grouped in sections, straight onto the viewport, with
 * only the notice as a widget of its own. Changes in the view model lead to rebuild, which
 * regroups the dictations into m_sections and has layOut turn them into m_items, a list of
 * rectangles from top to bottom. Painting, hit testing, keyboard steps and paging all read that
 * list. Items point into m_sections by index, so both must be renewed together, while the current,
 * hovered and pressed rows are kept as dictation ids that outlast a rebuild.
 */
#include "ui/dictation/DictationListView.h"

#include "accounts/AuthViewModel.h"
#include "dictation/DictationsRepository.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "ui/AssetColors.h"
#include "ui/DisplayFont.h"
#include "ui/KeyboardFocus.h"
#include "ui/ListNotice.h"
#include "ui/OverlayScrollerScrollView.h"
#include "ui/Spinner.h"
#include "ui/SymbolImage.h"
#include "ui/dictation/DictationsListViewModel.h"

#include <QApplication>
#include <QEasingCurve>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextLayout>
#include <QVariantAnimation>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kestrelune {

namespace {

constexpr int dictationColumnTop = 16;
constexpr int columnSide = 24;
constexpr int headerHeight = 40;
constexpr int dictationHeaderBelow = 26;
constexpr int sectionTitleHeight = 16;
constexpr int sectionTitleBelow = 20;
constexpr int sectionBelow = 34;
constexpr int dictationRowPadding = 14;
constexpr int timeWidth = 64;
constexpr int rowColumnSpacing = 10;
constexpr int buttonSize = 24;
// Two 24 px buttons and the 10 px between them, 58 px in all. Measuring, painting and button
// placement share this figure, so the transcript never runs under the buttons.
constexpr int buttonsWidth = buttonSize * 2 + rowColumnSpacing;
constexpr int loadingSpinnerSize = 24;
constexpr qreal dictationCardRadius = 10;
constexpr qreal transcriptLineGap = 2;
constexpr int toastAboveBottom = 24;

// The keys of the default push-to-talk shortcut here: there is no Fn key on these keyboards.
QString emptyStateMessage()
{
    return DictationListView::tr("Press Ctrl+Super to dictate. Finished dictations will appear here.");
}

QFont dictationTimeFont()
{
    return systemFont(13);
}
QFont transcriptFont()
{
    return systemFont(13);
}

// The transcript wrapped into the width, lines 2 px apart.
qreal layOutTranscript(QTextLayout &layout, qreal width)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    // createLine gives an invalid line once the text is used up, which ends the loop. Each pass
    // adds a gap below its line, so y ends one gap too far: three 16 px lines bring it to 54, and
    // 52 is returned.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height() + transcriptLineGap;
    }
    layout.endLayout();
    return std::max<qreal>(0, y - transcriptLineGap);
}

QString displayedTranscript(const QString &transcript)
{
    QString text = transcript;
    // QTextLayout treats its text as one paragraph and breaks at a line separator, not at a
    // newline, so without this swap the transcript's own line breaks would be lost. The stored
    // transcript is left as it is.
    text.replace(u'\n', QChar::LineSeparator);
    return text;
}

QPainterPath hoverShape(const QRectF &rect, DictationRowPosition position)
{
    // Only the corners a row shares with its card are rounded: a first row gets 10 at the top and
    // 0 at the bottom, a middle row 0 for both. At 0 each curve ends on its own control point,
    // which leaves a square corner.
    const qreal top
        = position == DictationRowPosition::single || position == DictationRowPosition::first ? dictationCardRadius : 0;
    const qreal bottom
        = position == DictationRowPosition::single || position == DictationRowPosition::last ? dictationCardRadius : 0;
    QPainterPath path;
    path.moveTo(rect.left() + top, rect.top());
    path.lineTo(rect.right() - top, rect.top());
    path.quadTo(rect.topRight(), QPointF(rect.right(), rect.top() + top));
    path.lineTo(rect.right(), rect.bottom() - bottom);
    path.quadTo(rect.bottomRight(), QPointF(rect.right() - bottom, rect.bottom()));
    path.lineTo(rect.left() + bottom, rect.bottom());
    path.quadTo(rect.bottomLeft(), QPointF(rect.left(), rect.bottom() - bottom));
    path.lineTo(rect.left(), rect.top() + top);
    path.quadTo(rect.topLeft(), QPointF(rect.left() + top, rect.top()));
    path.closeSubpath();
    return path;
}

} // namespace

// One laid-out block of the column. It holds no dictation, only the place to find one, so a
// pointer to an item is good only until the next layOut, and its indices only until m_sections is
// replaced.
struct DictationListView::Item {
    enum class Kind { header, sectionTitle, row, cardOutline, loading, empty, endMarker, footerSpinner, notice };
    Kind kind;
    // Column coordinates: x from the viewport's left, y from the top of the content.
    QRect rect;
    // Index into m_sections, followed by the index into that section's dictations. They stay -1 on
    // kinds that have no use for them, so dictationOf may be asked only about a row.
    qsizetype section = -1;
    qsizetype row = -1;
};

DictationListView::DictationListView(DictationsListViewModel *viewModel, int trailingInset, int bottomInset,
    std::shared_ptr<MonotonicClock> clock, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_viewModel(viewModel
              ? viewModel
              : new DictationsListViewModel(ServiceContainer::shared().resolve(servicekey::dictationsRepository)))
    , m_trailingInset(trailingInset)
    , m_bottomInset(bottomInset)
    , m_clock(std::move(clock))
    , m_spinner(new Spinner(this))
    , m_notice(new ListNotice(viewport()))
    , m_toastPresence(new QVariantAnimation(this))
{
    // The view owns the view model from here on, also one passed in by the caller, and deletes it
    // with its other children.
    m_viewModel->setParent(this);
    setFrameShape(QFrame::NoFrame);
    OverlayScrollerScrollView::configureScrollBars(*this, Qt::Vertical, true);
    // Without tracking, move events would arrive only while a mouse button is held, and rows could
    // not react to the pointer passing over them.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setAccessibleName(u"Dictation"_s);
    // At this width, with no trailing inset, at most 452 px remain for the column and 282 px for
    // the transcript beside the time and the buttons.
    setMinimumWidth(500);

    m_toastPresence->setDuration(200);
    m_toastPresence->setEasingCurve(QEasingCurve::OutCubic);
    m_toastPresence->setStartValue(0.0);
    m_toastPresence->setEndValue(1.0);
    connect(m_toastPresence, &QVariantAnimation::valueChanged, viewport(), qOverload<>(&QWidget::update));
    connect(m_spinner, &Spinner::turned, viewport(), qOverload<>(&QWidget::update));

    connect(m_viewModel, &DictationsListViewModel::dictationsChanged, this, &DictationListView::rebuild);
    connect(m_viewModel, &DictationsListViewModel::paginationChanged, this, &DictationListView::rebuild);
    connect(m_viewModel, &DictationsListViewModel::isInitialLoadInFlightChanged, this, &DictationListView::rebuild);
    // The totals are painted inside the header, whose height is fixed, so new totals need a
    // repaint and a look at the spinner but no new layout.
    connect(m_viewModel, &DictationsListViewModel::statsChanged, this, [this] {
        updateSpinner();
        viewport()->update();
    });
    connect(m_viewModel, &DictationsListViewModel::errorMessageChanged, this, &DictationListView::presentFailure);
    m_notice->hide();
    connect(m_notice, &ListNotice::tryAgainRequested, this, &DictationListView::tryAgain);
    // Coming back to the application refreshes a list that is on screen. A hidden one is left
    // alone, as showEvent starts a load of its own.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && isVisible()) {
            startTask([model = QPointer(m_viewModel)](CancellationToken) -> QCoro::Task<void> {
                if (model) {
                    co_await model->refreshDictations();
                }
            });
        }
    });
    // The view is not visible yet, so this first layout neither starts the spinner nor asks for
    // another page; showEvent lays out again when both may happen.
    rebuild();
}

DictationListView::~DictationListView()
{
    // Tasks kept in members are cancelled with the view. Those begun through startTask have no
    // handle to cancel and check their weak pointer to the view model instead.
    m_copyToastTask.cancel();
    for (auto &[id, task] : m_copiedIconTasks) {
        task.cancel();
    }
    m_appearanceTask.cancel();
}

void DictationListView::startTask(TaskHandle::Factory factory)
{
    // The task runs on by itself; it ends on its own and holds the view model only weakly.
    TaskHandle { std::move(factory) };
}

DictationListView::ContentState DictationListView::contentState() const
{
    // The order of the checks matters. Rows already at hand win over both a running load and a
    // failure, which then show as a footer spinner or a notice around the rows; only a list
    // without rows can be loading, empty or failed.
    if (m_viewModel->isInitialLoadInFlight() && m_sections.isEmpty()) {
        return ContentState::loading;
    }
    if (!m_sections.isEmpty()) {
        return ContentState::list;
    }
    return m_viewModel->failedPage() == DictationsFailedPage::none ? ContentState::empty : ContentState::failed;
}

void DictationListView::askAgainWhenKeyringAnswers(AuthViewModel &auth)
{
    // The view is the connection's context, so the connection ends with it. A retry is made only
    // when the token error has cleared and the list itself failed because of the keyring; other
    // failures are left to the user's own retry.
    connect(&auth, &AuthViewModel::storedTokenErrorChanged, this, [this, &auth] {
        if (!auth.storedTokenError() && m_viewModel->keyringFailure()) {
            tryAgain();
        }
    });
}

void DictationListView::tryAgain()
{
    startTask([model = QPointer(m_viewModel)](CancellationToken) -> QCoro::Task<void> {
        if (model) {
            co_await model->tryAgain();
        }
    });
}

ListNotice *DictationListView::notice() const
{
    // isHidden tells whether the notice itself was hidden, so it still counts as present while the
    // whole view is off screen; isVisible would not do here.
    return m_notice->isHidden() ? nullptr : m_notice;
}

bool DictationListView::updateNotice()
{
    const DictationsFailedPage failed = m_viewModel->failedPage();
    if (failed == DictationsFailedPage::none) {
        return false;
    }
    // Without rows the notice stands alone and speaks of the whole list, whichever page failed.
    // With rows, a failed next page and a failed first page get different titles, and the latter
    // explains that saved dictations are on show.
    if (m_sections.isEmpty()) {
        m_notice->setContent(ListNotice::Kind::failed, tr("Couldn’t load your dictations"), failureAdvice());
    } else if (failed == DictationsFailedPage::next) {
        m_notice->setContent(ListNotice::Kind::failed, tr("Couldn’t load more dictations"), failureAdvice());
    } else {
        QString detail = tr("Showing the dictations saved on this computer.");
        // An answer too large is no fault of the connection, and trying again may well meet it again:
        // the user is told so before what the history shows instead.
        if (const std::optional<APIError> oversized = m_viewModel->oversizedAnswer()) {
            detail = oversized->errorDescription() + u' ' + detail;
        }
        m_notice->setContent(ListNotice::Kind::failed, tr("Couldn’t update your dictations"), detail);
    }
    m_notice->setRetrying(m_viewModel->isRetrying());
    return true;
}

QString DictationListView::failureAdvice() const
{
    // The most specific cause comes first: a keyring failure, then an oversized answer, and the
    // advice about the connection only when neither is known.
    if (const std::optional<TokenStorageError> keyring = m_viewModel->keyringFailure()) {
        return keyring->errorDescription();
    }
    if (const std::optional<APIError> oversized = m_viewModel->oversizedAnswer()) {
        return oversized->errorDescription();
    }
    return tr("Check your connection and try again.");
}

bool DictationListView::showsFooterSpinner() const
{
    // A first load counts here only when rows are already on show; without rows the loading block
    // has the spinner, so the two never appear together.
    return m_viewModel->isLoadingMore() || (m_viewModel->isInitialLoadInFlight() && !m_sections.isEmpty());
}

bool DictationListView::showsEndMarker() const
{
    // The marker is taken away while a page is loading. The next layout then clears
    // m_endMarkerInView, which lets a marker that comes back within view ask for the page after
    // that.
    return contentState() == ContentState::list && m_viewModel->canLoadMorePages() && m_viewModel->hasMorePages()
        && !m_viewModel->isLoadingMore();
}

void DictationListView::rebuild()
{
    // Must be read before m_sections is replaced: rowIDs looks dictations up through the old
    // items, whose indices fit only the old sections. The position is needed further down if the
    // current row turns out to be gone.
    const qsizetype currentIndex = m_currentRow ? rowIDs().indexOf(*m_currentRow) : -1;
    m_sections
        = makeSections(m_viewModel->dictations(), QDateTime::currentDateTime(), QTimeZone::systemTimeZone(), QLocale());
    // A row that left the list forgets its copy feedback.
    QSet<QString> present;
    for (const Dictation &dictation : m_viewModel->dictations()) {
        present.insert(dictation.id);
    }
    for (auto it = m_copiedIconTasks.begin(); it != m_copiedIconTasks.end();) {
        if (present.contains(it->first)) {
            ++it;
        } else {
            // The feedback task is cancelled before its entry goes, and erase hands back the next
            // entry so that the loop can go on.
            it->second.cancel();
            it = m_copiedIconTasks.erase(it);
        }
    }
    if (m_hoveredRow && !present.contains(*m_hoveredRow)) {
        m_hoveredRow.reset();
        m_hoveredButton = RowButton::none;
    }
    // Until this call m_items still carries indices into the old sections, so nothing above it may
    // look a row up through an item.
    layOut();
    // A current row that left the list hands its place to the row that took it.
    if (m_currentRow && !present.contains(*m_currentRow)) {
        const QStringList ids = rowIDs();
        // The old position is clamped to the new list: if the last of three rows, at index 2, is
        // removed, two remain and index 1 becomes current. An empty list leaves no current row.
        setCurrentRow(ids.isEmpty() ? std::nullopt
                                    : std::optional(ids.at(std::clamp<qsizetype>(currentIndex, 0, ids.size() - 1))));
    }
    // Rows arriving in a list that has the focus give the keys a row to work on.
    if (!m_currentRow && hasFocus()) {
        setCurrentRow(firstRowInView());
    }
}

int DictationListView::rowHeight(const Dictation &dictation, int width)
{
    // What is left for the text after both paddings, the time, the two column gaps and the
    // buttons: the column width less 170, so 530 in a 700 px column. paintRow wraps at the same
    // width, and a change to one must be made to the other, or the text would not fit its row.
    const int textWidth = width - 2 * dictationRowPadding - timeWidth - 2 * rowColumnSpacing - buttonsWidth;
    auto found = m_rowHeights.find(dictation.id);
    // A stored height counts only for the same width and the same transcript, so resizing or an
    // edited text measures again while other rebuilds skip the text layout.
    if (found != m_rowHeights.end() && found->width == textWidth && found->transcript == dictation.transcript) {
        return found->height;
    }
    QTextLayout layout(displayedTranscript(dictation.transcript), transcriptFont());
    const qreal textHeight = layOutTranscript(layout, textWidth);
    // The tallest of text, button and time sets the height. A single line lower than 24 px still
    // gets the button's 24, which makes a row of 52 with its paddings.
    const int contentHeight = int(
        std::ceil(std::max<qreal>({ textHeight, qreal(buttonSize), QFontMetricsF(dictationTimeFont()).height() })));
    const int height = contentHeight + 2 * dictationRowPadding;
    m_rowHeights.insert(dictation.id, MeasuredRow { dictation.transcript, textWidth, height });
    return height;
}

void DictationListView::layOut()
{
    m_items.clear();
    // The column is centred in the room left of the trailing inset. When that room exceeds the
    // maximum column width, half of the surplus is added to the left side; in a very narrow view
    // the width stays at least 1.
    const int available = viewport()->width() - 2 * columnSide - m_trailingInset;
    const int width = std::clamp(available, 1, maximumColumnWidth);
    const int left = columnSide + std::max(0, (available - width) / 2);
    int y = dictationColumnTop;
    m_items.push_back(Item { Item::Kind::header, QRect(left, y, width, headerHeight) });
    y += headerHeight + dictationHeaderBelow;
    // Fills the notice before addNotice asks for its height, as the height has to belong to the
    // text that will be shown.
    const bool showsNotice = updateNotice();
    const auto addNotice = [&] {
        const int height = m_notice->heightForWidth(width);
        m_items.push_back(Item { Item::Kind::notice, QRect(left, y, width, height) });
        y += height;
    };
    // A failed next page says so where the next page would have come; a failed first page on top.
    const bool noticeBelowRows = showsNotice && m_viewModel->failedPage() == DictationsFailedPage::next;
    if (showsNotice && !noticeBelowRows) {
        addNotice();
        y += contentState() == ContentState::list ? sectionTitleBelow : 0;
    }

    switch (contentState()) {
    case ContentState::loading:
        // The spinner's 24 px with 28 above and below; paintEvent takes the same 28 off each end
        // again. The footer spinner does likewise with 18.
        m_items.push_back(Item { Item::Kind::loading, QRect(left, y, width, loadingSpinnerSize + 56) });
        y += loadingSpinnerSize + 56;
        break;
    case ContentState::empty: {
        const QFontMetrics body(systemFont(13));
        // The tall rectangle only gives the text room to wrap; the height of the result is what
        // counts. The width and the paddings here are repeated in paintEmptyCard and have to stay
        // equal to those.
        const QRect message = body.boundingRect(
            QRect(0, 0, std::min(360, width - 80), 1000), Qt::AlignHCenter | Qt::TextWordWrap, emptyStateMessage());
        const int height = 28 + QFontMetrics(systemFont(15, QFont::DemiBold)).height() + 8 + message.height() + 28;
        m_items.push_back(Item { Item::Kind::empty, QRect(left, y, width, height) });
        y += height;
        break;
    }
    case ContentState::failed:
        break;
    case ContentState::list:
        for (qsizetype section = 0; section < m_sections.size(); ++section) {
            // With no notice on top, the first title stands at 82 and its card starts at 118. Two
            // rows of 52 then lie at 118 and 171, the outline covers 118 up to 223, and the next
            // title follows at 257.
            m_items.push_back(Item { Item::Kind::sectionTitle, QRect(left, y, width, sectionTitleHeight), section });
            y += sectionTitleHeight + sectionTitleBelow;
            const int cardTop = y;
            const QList<Dictation> &dictations = m_sections.at(section).dictations;
            for (qsizetype row = 0; row < dictations.size(); ++row) {
                const int height = rowHeight(dictations.at(row), width);
                m_items.push_back(Item { Item::Kind::row, QRect(left, y, width, height), section, row });
                // The divider between rows takes one pixel.
                y += height + (row + 1 < dictations.size() ? 1 : 0);
            }
            // Added after its rows although it starts above them. Its bottom equals that of the
            // last row, so bottoms still never decrease along m_items, which the binary searches
            // in hitRow and paintEvent rely on.
            m_items.push_back(Item { Item::Kind::cardOutline, QRect(left, cardTop, width, y - cardTop), section });
            y += sectionBelow;
        }
        if (showsEndMarker()) {
            m_items.push_back(Item { Item::Kind::endMarker, QRect(left, y, width, 1) });
            y += 1;
        }
        break;
    }
    if (showsFooterSpinner()) {
        m_items.push_back(Item { Item::Kind::footerSpinner, QRect(left, y, width, loadingSpinnerSize + 36) });
        y += loadingSpinnerSize + 36;
    }
    if (noticeBelowRows) {
        addNotice();
    }
    m_contentHeight = y + dictationColumnTop + m_bottomInset;
    // Comes after the last item is added: a smaller range can lower the scroll value, and the
    // scroll bar then runs scrollContentsBy at once, which reads m_items.
    updateScrollRange();
    m_notice->place(m_items, verticalScrollBar()->value(), *this);
    updateSpinner();
    viewport()->update();
    checkEndMarker();
}

void DictationListView::updateScrollRange()
{
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(24);
    // Content shorter than the viewport gives the range 0 to 0, so the list cannot be scrolled.
    verticalScrollBar()->setRange(0, std::max(0, m_contentHeight - viewport()->height()));
}

void DictationListView::updateSpinner()
{
    // One spinner serves the loading block, the footer and the header's pill, so it runs as long
    // as one of them needs it. Being hidden stops it whatever is loading.
    m_spinner->setRunning(isVisible()
        && (contentState() == ContentState::loading || showsFooterSpinner() || m_viewModel->isLoadingStats()));
}

void DictationListView::checkEndMarker()
{
    const QRect visible(0, verticalScrollBar()->value(), viewport()->width(), viewport()->height());
    const auto marker = std::find_if(
        m_items.begin(), m_items.end(), [](const Item &item) { return item.kind == Item::Kind::endMarker; });
    const bool inView = isVisible() && marker != m_items.end() && visible.intersects(marker->rect);
    // Like an element appearing, the marker asks once each time it comes into view.
    if (inView && !m_endMarkerInView) {
        startTask([model = QPointer(m_viewModel)](CancellationToken) -> QCoro::Task<void> {
            if (model) {
                co_await model->loadMoreDictations();
            }
        });
    }
    m_endMarkerInView = inView;
}

void DictationListView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    layOut();
}

void DictationListView::scrollContentsBy(int, int)
{
    // The notice is a real widget and does not move with the painted content, so it is placed
    // again for the new scroll value.
    m_notice->place(m_items, verticalScrollBar()->value(), *this);
    viewport()->update();
    checkEndMarker();
}

void DictationListView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    // Each appearance begins its own load, and one left over from the last appearance is cancelled
    // first so that the handle stands for a single task.
    m_appearanceTask.cancel();
    m_appearanceTask = TaskHandle([model = QPointer(m_viewModel)](CancellationToken) -> QCoro::Task<void> {
        if (model) {
            co_await model->loadInitialDictations();
        }
    });
    // isVisible already reads true here, so this layout can start the spinner and let an end
    // marker in view ask for its page.
    layOut();
}

void DictationListView::hideEvent(QHideEvent *event)
{
    QAbstractScrollArea::hideEvent(event);
    m_appearanceTask.cancel();
    hideCopyToast();
    // Forgetting the marker makes it ask afresh when the view is shown again, even if the scroll
    // position has not changed.
    m_endMarkerInView = false;
    updateSpinner();
}

void DictationListView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    // Section titles are made for a locale and stored in m_sections, so a repaint alone would keep
    // the old ones.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LocaleChange) {
        rebuild();
    }
}

bool DictationListView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        // The text is chosen when the tip is asked for, before the event goes on, so it fits the
        // button under the pointer. Elsewhere an empty text clears the tip of the last button.
        const std::optional<RowHit> hit = hitRow(help->pos());
        if (hit && hit->button != RowButton::none) {
            setToolTip(hit->button == RowButton::copy ? tr("Copy") : tr("Delete"));
        } else {
            setToolTip({});
        }
    }
    return QAbstractScrollArea::viewportEvent(event);
}

const DictationListView::Item *DictationListView::rowItem(const QString &dictationID) const
{
    for (const Item &item : m_items) {
        if (item.kind == Item::Kind::row && m_sections.at(item.section).dictations.at(item.row).id == dictationID) {
            return &item;
        }
    }
    return nullptr;
}

const Dictation &DictationListView::dictationOf(const Item &item) const
{
    return m_sections.at(item.section).dictations.at(item.row);
}

QStringList DictationListView::rowIDs() const
{
    QStringList ids;
    for (const Item &item : m_items) {
        if (item.kind == Item::Kind::row) {
            ids.append(dictationOf(item).id);
        }
    }
    return ids;
}

std::optional<QString> DictationListView::firstRowInView() const
{
    const int top = verticalScrollBar()->value();
    std::optional<QString> first;
    for (const Item &item : m_items) {
        if (item.kind != Item::Kind::row) {
            continue;
        }
        // A row that is only partly scrolled off the top still counts. If all rows lie above the
        // view, the first row of the list is the answer, and a list without rows gives none.
        if (item.rect.bottom() >= top) {
            return dictationOf(item).id;
        }
        if (!first) {
            first = dictationOf(item).id;
        }
    }
    return first;
}

bool DictationListView::showsFocusRing() const
{
    // Having the focus is not enough: a press on a row turns the ring off, and a key the list
    // handles turns it on again.
    return hasFocus() && m_keyboardWorksList;
}

void DictationListView::setCurrentRow(std::optional<QString> dictationID)
{
    m_currentRow = std::move(dictationID);
    viewport()->update();
}

void DictationListView::moveCurrentRow(int steps)
{
    const QStringList ids = rowIDs();
    // Without a current row in the list, a step of whatever size lands on the first row in view.
    // Callers must make sure there are rows, as constFirst is evaluated even when a row is found.
    const qsizetype from = m_currentRow ? ids.indexOf(*m_currentRow) : -1;
    const QString to = from < 0 ? firstRowInView().value_or(ids.constFirst())
                                : ids.at(std::clamp<qsizetype>(from + steps, 0, ids.size() - 1));
    setCurrentRow(to);
    scrollToRow(to);
}

void DictationListView::scrollToRow(const QString &dictationID)
{
    const std::optional<QRect> rect = rowRect(dictationID);
    if (!rect) {
        return;
    }
    // The room above the toast and the panel over the list's foot.
    const int room = std::max(1, viewport()->height() - m_bottomInset);
    if (rect->top() < 0) {
        verticalScrollBar()->setValue(verticalScrollBar()->value() + rect->top());
    } else if (rect->bottom() >= room) {
        // Scrolls just far enough to show the bottom, but never past the row's top. With 500 px of
        // room, a row from 480 to 531 moves up by 32; a row taller than the room stops with its
        // top at the upper edge.
        verticalScrollBar()->setValue(verticalScrollBar()->value() + std::min(rect->top(), rect->bottom() + 1 - room));
    }
}

std::optional<QRect> DictationListView::rowRect(const QString &dictationID) const
{
    const Item *item = rowItem(dictationID);
    if (!item) {
        return std::nullopt;
    }
    // Items are in content coordinates, the result in the viewport's, as are the button rectangles
    // derived from it.
    return item->rect.translated(0, -verticalScrollBar()->value());
}

std::optional<QRect> DictationListView::copyButtonRect(const QString &dictationID) const
{
    const std::optional<QRect> row = rowRect(dictationID);
    if (!row) {
        return std::nullopt;
    }
    const int top = row->top() + (row->height() - buttonSize) / 2;
    // QRect::right is the last pixel inside, hence the added 1. A row at 24 that is 700 wide ends
    // at 724, which puts the copy button at 652 and the delete button at 686, ending 14 before the
    // edge.
    return QRect(row->right() + 1 - dictationRowPadding - buttonsWidth, top, buttonSize, buttonSize);
}

std::optional<QRect> DictationListView::deleteButtonRect(const QString &dictationID) const
{
    const std::optional<QRect> copy = copyButtonRect(dictationID);
    if (!copy) {
        return std::nullopt;
    }
    return copy->translated(buttonSize + rowColumnSpacing, 0);
}

std::optional<DictationListView::RowHit> DictationListView::hitRow(QPoint viewportPoint) const
{
    // From the viewport to the content, where the items lie.
    const QPoint point = viewportPoint + QPoint(0, verticalScrollBar()->value());
    // Rows stand in order of their tops, so the first whose bottom lies below the point is the candidate.
    const auto candidate = std::lower_bound(
        m_items.begin(), m_items.end(), point.y(), [](const Item &item, int y) { return item.rect.bottom() < y; });
    // The gaps belong to no row. With rows at 118 to 169 and 171 to 222, the point 170 finds the
    // second row as its candidate, whose top is already below the point, so nothing is hit.
    for (auto it = candidate; it != m_items.end() && it->rect.top() <= point.y(); ++it) {
        if (it->kind != Item::Kind::row || !it->rect.contains(point)) {
            continue;
        }
        const QString &id = m_sections.at(it->section).dictations.at(it->row).id;
        // The buttons take clicks only while the row is hovered.
        RowButton button = RowButton::none;
        if (m_hoveredRow == id) {
            const auto inCircle = [&](const std::optional<QRect> &rect) {
                // The buttons are round: a point counts up to 12 px from the centre. The corners
                // of the square belong to the row around it.
                return rect && QLineF(QPointF(rect->center()), QPointF(viewportPoint)).length() <= buttonSize / 2.0;
            };
            if (inCircle(copyButtonRect(id))) {
                button = RowButton::copy;
            } else if (inCircle(deleteButtonRect(id))) {
                button = RowButton::remove;
            }
        }
        return RowHit { &*it, button };
    }
    return std::nullopt;
}

void DictationListView::setHover(std::optional<QString> rowID, RowButton button)
{
    // Moving about within a row, away from its buttons, changes nothing and costs no repaint.
    if (m_hoveredRow == rowID && m_hoveredButton == button) {
        return;
    }
    m_hoveredRow = std::move(rowID);
    m_hoveredButton = button;
    viewport()->setCursor(button == RowButton::none ? Qt::ArrowCursor : Qt::PointingHandCursor);
    viewport()->update();
}

void DictationListView::mouseMoveEvent(QMouseEvent *event)
{
    const std::optional<RowHit> hit = hitRow(event->position().toPoint());
    if (!hit) {
        setHover(std::nullopt, RowButton::none);
        return;
    }
    const QString id = m_sections.at(hit->item->section).dictations.at(hit->item->row).id;
    // Entering a row first reveals its buttons; the next move can then land on one.
    setHover(id, RowButton::none);
    // The second look is needed because hitRow reports a button only for the row that is already
    // hovered. It finds the same row again, as setHover leaves the items alone.
    setHover(id, hitRow(event->position().toPoint())->button);
}

void DictationListView::leaveEvent(QEvent *event)
{
    QAbstractScrollArea::leaveEvent(event);
    setHover(std::nullopt, RowButton::none);
}

void DictationListView::mousePressEvent(QMouseEvent *event)
{
    m_pressed.reset();
    if (event->button() != Qt::LeftButton) {
        return;
    }
    if (const std::optional<RowHit> hit = hitRow(event->position().toPoint())) {
        // The id is kept, not the item, since a rebuild between press and release may replace all
        // items. The button is kept too, so that a press on one button and a release on another
        // does nothing.
        m_pressed = std::pair { m_sections.at(hit->item->section).dictations.at(hit->item->row).id, hit->button };
        m_keyboardWorksList = false;
        setCurrentRow(m_pressed->first);
    }
}

void DictationListView::keyPressEvent(QKeyEvent *event)
{
    const QStringList ids = rowIDs();
    // Keys of the numeric pad carry a modifier of their own, so they count as plain too.
    // Combinations with Ctrl, Shift and the like go to the base class, as does every key while
    // there are no rows.
    const bool plain = event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
    if (ids.isEmpty() || !plain) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    const auto size = int(ids.size());
    const Item *current = m_currentRow ? rowItem(*m_currentRow) : nullptr;
    switch (event->key()) {
    case Qt::Key_Up:
        moveCurrentRow(-1);
        break;
    case Qt::Key_Down:
        moveCurrentRow(1);
        break;
    case Qt::Key_Home:
        // A step as long as the list reaches its end from anywhere once clamped: of five rows,
        // index 3 goes to -2 and so to 0, and with End to 8 and so to 4.
        moveCurrentRow(-size);
        break;
    case Qt::Key_End:
        moveCurrentRow(size);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (current != nullptr) {
            copyTranscript(dictationOf(*current));
        }
        break;
    case Qt::Key_Delete:
        if (current != nullptr) {
            requestDeletion(dictationOf(*current));
        }
        break;
    default:
        // Keys the list does not handle return here, before the lines that turn the focus ring on
        // and accept the event.
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    m_keyboardWorksList = true;
    viewport()->update();
    event->accept();
}

void DictationListView::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    // Some reasons for gaining focus say nothing about the keyboard; the earlier state is then
    // kept.
    if (const std::optional<bool> byKeyboard = keyboardWorksAfterFocus(event->reason())) {
        m_keyboardWorksList = *byKeyboard;
    }
    if (!m_currentRow || rowItem(*m_currentRow) == nullptr) {
        setCurrentRow(firstRowInView());
    }
    viewport()->update();
}

void DictationListView::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void DictationListView::mouseReleaseEvent(QMouseEvent *event)
{
    // Takes the press and clears it in one step, so each release, also one that ends in an early
    // return, uses it up.
    const std::optional<std::pair<QString, RowButton>> pressed = std::exchange(m_pressed, std::nullopt);
    if (event->button() != Qt::LeftButton || !pressed) {
        return;
    }
    const std::optional<RowHit> hit = hitRow(event->position().toPoint());
    if (!hit) {
        return;
    }
    // A copy rather than a reference, so it holds even if m_sections is replaced while the request
    // is carried out.
    const Dictation dictation = m_sections.at(hit->item->section).dictations.at(hit->item->row);
    if (dictation.id != pressed->first || hit->button != pressed->second) {
        return;
    }
    if (hit->button == RowButton::remove) {
        requestDeletion(dictation);
    } else {
        // Reached from the copy button and from the bare row alike: a click beside the buttons
        // copies the transcript too.
        copyTranscript(dictation);
    }
}

void DictationListView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const Appearance appearance = appearanceOf(palette());
    const SemanticColors colors = SemanticColors::forAppearance(appearance);
    painter.fillRect(viewport()->rect(), colors.windowBackground);
    const int offset = verticalScrollBar()->value();
    const QRect visible(0, offset, viewport()->width(), viewport()->height());
    // Items are drawn at their content coordinates from here until the shift is undone for the
    // toast, which stays in place while the list scrolls.
    painter.translate(0, -offset);
    const auto first = std::lower_bound(
        m_items.begin(), m_items.end(), visible.top(), [](const Item &item, int y) { return item.rect.bottom() < y; });
    // Outlines span their card, so a card begun above the view still draws its outline.
    for (const Item &item : m_items) {
        // The outline follows its rows in m_items, so the loop below, which stops at the first
        // item under the view, would miss it for a card that runs on past the bottom. Drawn first,
        // it lies beneath the rows.
        if (item.kind == Item::Kind::cardOutline && item.rect.intersects(visible)) {
            paintCardOutline(painter, item, colors);
        }
    }
    for (auto it = first; it != m_items.end() && it->rect.top() <= visible.bottom(); ++it) {
        switch (it->kind) {
        case Item::Kind::header:
            paintHeader(painter, *it, colors);
            // With no row to stand on, the ring marks the list by its heading.
            if (showsFocusRing() && !m_currentRow) {
                QPainterPath ring;
                ring.addRoundedRect(QRectF(it->rect).adjusted(-8, -2, 8, 2), 8, 8);
                drawFocusRing(painter, ring, colors);
            }
            break;
        case Item::Kind::sectionTitle:
            paintSectionTitle(painter, *it, colors);
            break;
        case Item::Kind::row:
            paintRow(painter, *it, colors);
            break;
        case Item::Kind::loading:
            paintSpinnerRow(painter, QRectF(it->rect).adjusted(0, 28, 0, -28), colors);
            break;
        case Item::Kind::footerSpinner:
            paintSpinnerRow(painter, QRectF(it->rect).adjusted(0, 18, 0, -18), colors);
            break;
        case Item::Kind::empty:
            paintEmptyCard(painter, *it, colors);
            break;
        case Item::Kind::cardOutline:
        case Item::Kind::endMarker:
        case Item::Kind::notice:
            break;
        }
    }
    painter.translate(0, offset);
    paintToast(painter, appearance, colors);
}

void DictationListView::paintHeader(QPainter &painter, const Item &item, const SemanticColors &colors) const
{
    QFont title = systemFont(26, QFont::Bold);
    painter.setFont(title);
    painter.setPen(colors.label);
    painter.drawText(item.rect, Qt::AlignLeft | Qt::AlignVCenter, tr("Dictation"));
    const QFont valueFont = systemFont(13, QFont::Medium);
    const QFontMetricsF metrics(valueFont);
    const qreal pillHeight = metrics.height() + 14;
    // Loading comes before the totals, so known totals are not shown while new ones are awaited.
    // With neither, the header is just its title.
    if (m_viewModel->isLoadingStats()) {
        paintStatsLoadingPill(painter, item, colors, pillHeight);
        return;
    }
    const std::optional<DictationStats> &stats = m_viewModel->stats();
    if (!stats) {
        return;
    }
    const QString words = totalWordsText(stats->totalWords, QLocale());
    const QString wpm = wordsPerMinuteText(stats->wpm);
    const qreal iconSize = 13;
    // The fixed parts add up to 81 px, to which come the two text widths. They are the same steps
    // by which x advances below, so a change to one needs the other, or the right padding would no
    // longer be 12.
    const qreal width = 12 + iconSize + 5 + metrics.horizontalAdvance(words) + 10 + 1 + 10 + iconSize + 5
        + metrics.horizontalAdvance(wpm) + 12;
    const qreal height = pillHeight;
    const QRectF pill(item.rect.right() + 1 - width, item.rect.center().y() + 0.5 - height / 2, width, height);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(colors.primary, 0.045));
    painter.drawRoundedRect(pill, height / 2, height / 2);
    painter.setFont(valueFont);
    qreal x = pill.left() + 12;
    const qreal dpr = painter.device()->devicePixelRatioF();
    const auto drawItem = [&](const QString &symbol, const QString &value) {
        const QPixmap icon = renderSymbol(symbol, QSize(int(iconSize), int(iconSize)), colors.secondaryLabel, dpr);
        painter.drawPixmap(QPointF(x, pill.center().y() - iconSize / 2), icon);
        x += iconSize + 5;
        painter.setPen(colors.label);
        const qreal valueWidth = metrics.horizontalAdvance(value);
        painter.drawText(QRectF(x, pill.top(), valueWidth + 1, pill.height()), Qt::AlignLeft | Qt::AlignVCenter, value);
        x += valueWidth;
    };
    drawItem(u"character.text.justify"_s, words);
    x += 10;
    painter.fillRect(QRectF(x, pill.center().y() - 7, 1, 14), withOpacity(colors.secondaryLabel, 0.45));
    x += 11;
    drawItem(u"hare"_s, wpm);
}

// In place of the totals while they are asked for: an old copy or none at all would pass for the answer.
void DictationListView::paintStatsLoadingPill(
    QPainter &painter, const Item &item, const SemanticColors &colors, qreal height) const
{
    const QFont font = systemFont(13, QFont::Medium);
    const QString text = statsLoadingText();
    const qreal spinnerSize = 13;
    // 43 px and the text. The height is the caller's, the same as for the pill with the totals, so
    // the pill does not change height when they arrive.
    const qreal width = 12 + spinnerSize + 6 + QFontMetricsF(font).horizontalAdvance(text) + 12;
    const QRectF pill(item.rect.right() + 1 - width, item.rect.center().y() + 0.5 - height / 2, width, height);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(colors.primary, 0.045));
    painter.drawRoundedRect(pill, height / 2, height / 2);
    m_spinner->paint(painter,
        QRectF(pill.left() + 12, pill.center().y() - spinnerSize / 2, spinnerSize, spinnerSize).adjusted(1, 1, -1, -1),
        colors.secondaryLabel);
    painter.setFont(font);
    painter.setPen(colors.secondaryLabel);
    painter.drawText(QRectF(pill.left() + 12 + spinnerSize + 6, pill.top(), width, pill.height()),
        Qt::AlignLeft | Qt::AlignVCenter, text);
}

void DictationListView::paintSectionTitle(QPainter &painter, const Item &item, const SemanticColors &colors) const
{
    painter.setFont(systemFont(12, QFont::Medium));
    painter.setPen(colors.secondaryLabel);
    painter.drawText(item.rect, Qt::AlignLeft | Qt::AlignVCenter, m_sections.at(item.section).title);
}

void DictationListView::paintCardOutline(QPainter &painter, const Item &item, const SemanticColors &colors)
{
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withOpacity(colors.primary, 0.06), 1));
    // Half a pixel inward puts the middle of the 1 px line on pixel centres, which keeps it sharp
    // and inside the card.
    painter.drawRoundedRect(QRectF(item.rect).adjusted(0.5, 0.5, -0.5, -0.5), dictationCardRadius, dictationCardRadius);
}

void DictationListView::paintRow(QPainter &painter, const Item &item, const SemanticColors &colors) const
{
    const QList<Dictation> &dictations = m_sections.at(item.section).dictations;
    const Dictation &dictation = dictations.at(item.row);
    const DictationRowPosition position = rowPosition(item.row, dictations.size());
    const bool hovered = m_hoveredRow == dictation.id;
    // Focus and current row together decide the ring, so at most the one row the keys act on has
    // it.
    const bool ringed = showsFocusRing() && m_currentRow == dictation.id;
    const QRectF rect(item.rect);
    if (hovered) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(colors.primary, 0.025));
        painter.drawPath(hoverShape(rect, position));
    }
    if (item.row + 1 < dictations.size()) {
        painter.fillRect(QRectF(rect.left(), rect.bottom() + 1, rect.width(), 1), withOpacity(colors.primary, 0.08));
    }
    const QRectF content
        = rect.adjusted(dictationRowPadding, dictationRowPadding, -dictationRowPadding, -dictationRowPadding);
    painter.setFont(dictationTimeFont());
    painter.setPen(colors.secondaryLabel);
    painter.drawText(QRectF(content.left(), content.top(), timeWidth, QFontMetricsF(dictationTimeFont()).height()),
        Qt::AlignLeft | Qt::AlignTop, dictationRowTime(dictation.createdAt, QTimeZone::systemTimeZone(), QLocale()));

    QTextLayout layout(displayedTranscript(dictation.transcript), transcriptFont());
    const qreal textLeft = content.left() + timeWidth + rowColumnSpacing;
    // Wraps at the width rowHeight measured with; see there.
    layOutTranscript(layout, content.width() - timeWidth - 2 * rowColumnSpacing - buttonsWidth);
    painter.setPen(colors.label);
    layout.draw(&painter, QPointF(textLeft, content.top()));

    if (ringed) {
        drawFocusRing(painter, hoverShape(rect.adjusted(1, 1, -1, -1), position), colors);
    }
    // The row's buttons show under the pointer, and on the row the keyboard works on.
    if (!hovered && !ringed) {
        return;
    }
    // Each row painted comes from m_items, where copyButtonRect looks it up by id, so both
    // rectangles have a value.
    const QRect copyRect = *copyButtonRect(dictation.id);
    const QRect deleteRect = *deleteButtonRect(dictation.id);
    const int offset = verticalScrollBar()->value();
    const qreal dpr = painter.device()->devicePixelRatioF();
    const auto drawButton = [&](QRect bounds, const QString &symbol, bool buttonHovered, const QColor &tint) {
        // The rectangles are in viewport coordinates while the painter is still shifted by the
        // scroll offset, so the offset is added back. With the list scrolled by 800, a button at
        // 100 is drawn at 900 and appears at 100.
        bounds.translate(0, offset);
        if (buttonHovered) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(withOpacity(colors.primary, 0.08));
            painter.drawEllipse(QRectF(bounds));
        }
        const QPixmap icon = renderSymbol(symbol, QSize(11, 11), tint, dpr);
        painter.drawPixmap(QPointF(bounds.center()) - QPointF(5, 5), icon);
    };
    const bool copyHovered = hovered && m_hoveredButton == RowButton::copy;
    const bool deleteHovered = hovered && m_hoveredButton == RowButton::remove;
    // The tick stands in for the copy symbol as long as isCopied holds for this row.
    drawButton(copyRect, isCopied(dictation.id) ? u"checkmark"_s : u"doc.on.doc"_s, copyHovered,
        copyHovered ? colors.label : colors.secondaryLabel);
    drawButton(deleteRect, u"trash"_s, deleteHovered, deleteHovered ? colors.red : colors.secondaryLabel);
}

void DictationListView::paintSpinnerRow(QPainter &painter, const QRectF &rect, const SemanticColors &colors) const
{
    const QRectF bounds(rect.center().x() - loadingSpinnerSize / 2.0, rect.center().y() - loadingSpinnerSize / 2.0,
        loadingSpinnerSize, loadingSpinnerSize);
    // The inset leaves 20 px of the 24 px box for the spinner, centred in the rectangle it was
    // given.
    m_spinner->paint(painter, bounds.adjusted(2, 2, -2, -2), colors.secondaryLabel);
}

void DictationListView::paintEmptyCard(QPainter &painter, const Item &item, const SemanticColors &colors)
{
    const QRectF card = QRectF(item.rect).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(withOpacity(colors.primary, 0.025));
    painter.setPen(QPen(withOpacity(colors.primary, 0.06), 1));
    painter.drawRoundedRect(card, dictationCardRadius, dictationCardRadius);
    const QFont titleFont = systemFont(15, QFont::DemiBold);
    const int titleHeight = QFontMetrics(titleFont).height();
    // Up to 360 px with at least 40 free on each side: a 400 px column gives 320 px of text, and
    // from 440 px on it stays at 360.
    const int textWidth = std::min(360, item.rect.width() - 80);
    const int textLeft = item.rect.left() + (item.rect.width() - textWidth) / 2;
    painter.setFont(titleFont);
    painter.setPen(colors.label);
    painter.drawText(QRect(textLeft, item.rect.top() + 28, textWidth, titleHeight), Qt::AlignHCenter | Qt::AlignTop,
        tr("No dictations yet"));
    painter.setFont(systemFont(13));
    painter.setPen(colors.secondaryLabel);
    painter.drawText(QRect(textLeft, item.rect.top() + 28 + titleHeight + 8, textWidth, item.rect.height()),
        Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, emptyStateMessage());
}

void DictationListView::paintToast(QPainter &painter, Appearance appearance, const SemanticColors &colors) const
{
    // A running animation sets how far the toast has come in; once it stands still, the flag alone
    // decides between fully shown and not drawn at all.
    const qreal presence = m_toastPresence->state() == QAbstractAnimation::Running
        ? m_toastPresence->currentValue().toReal()
        : (m_isShowingCopyToast ? 1.0 : 0.0);
    if (presence <= 0) {
        return;
    }
    const QFont font = systemFont(13, QFont::Medium);
    const QFontMetricsF metrics(font);
    const qreal badge = 14;
    const qreal width = 14 + badge + 8 + metrics.horizontalAdvance(tr("Copied")) + 14;
    const qreal height = std::max(badge, metrics.height()) + 18;
    // The way from the resting place to where the toast's top meets the edge of the bottom inset.
    // A toast 34 px high travels 58, so at a presence of 0.5 it sits 29 below its resting place at
    // half opacity.
    const qreal travel = toastAboveBottom + height;
    const QRectF toast((viewport()->width() - m_trailingInset - width) / 2,
        viewport()->height() - m_bottomInset - toastAboveBottom - height + (1 - presence) * travel, width, height);
    painter.save();
    painter.setOpacity(presence);
    const QColor green = assetcolors::accentGreen().color(appearance);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors.regularMaterial);
    painter.drawRoundedRect(toast, height / 2, height / 2);
    // The soft glow behind the badge, a larger copy of it blurred into the surface.
    const QPointF badgeCenter(toast.left() + 14 + badge / 2, toast.center().y());
    QRadialGradient glow(badgeCenter - QPointF(4, 4), badge);
    glow.setColorAt(0, withOpacity(green, 0.36));
    glow.setColorAt(1, withOpacity(green, 0));
    painter.setBrush(glow);
    painter.drawEllipse(badgeCenter - QPointF(4, 4), badge, badge);
    painter.setBrush(green);
    painter.drawEllipse(badgeCenter, badge / 2, badge / 2);
    const QPixmap check
        = renderSymbol(u"checkmark"_s, QSize(8, 8), QColor(Qt::white), painter.device()->devicePixelRatioF());
    painter.drawPixmap(badgeCenter - QPointF(4, 4), check);
    painter.setFont(font);
    painter.setPen(colors.label);
    painter.drawText(QRectF(badgeCenter.x() + badge / 2 + 8, toast.top(), width, height),
        Qt::AlignLeft | Qt::AlignVCenter, tr("Copied"));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withOpacity(colors.primary, 0.12), 1));
    painter.drawRoundedRect(toast.adjusted(0.5, 0.5, -0.5, -0.5), height / 2 - 0.5, height / 2 - 0.5);
    painter.restore();
}

} // namespace kestrelune
