/*
 * Shows a chat as a scrolling column of exchanges, each with its question in a bubble at the right
 * and its answer below as a stack of markdown pieces. setEntries matches messages to rows by local
 * id, so a growing answer updates its row in place, and layOutRows then positions the rows by
 * hand. Within a row, framesAt is the one source of geometry for measuring, placing the children
 * and painting the bubble. reportBottomAnchor keeps m_isNearBottom, which decides whether a new
 * exchange is scrolled to or announced by the button. Rows must be laid out before a scroll to the
 * end, because the target is the scroll bar's maximum.
 */
#include "ui/askai/AskAIMessageList.h"

#include "foundation/AppPaths.h"
#include "foundation/ServiceAddressRule.h"
#include "notes/AudioPlaybackManager.h"
#include "ui/MacMarkdownTextView.h"
#include "ui/OverlayScrollerScrollView.h"
#include "ui/SemanticColors.h"
#include "ui/SymbolImage.h"
#include "ui/askai/AskAIInlineAudioPlayerView.h"
#include "ui/askai/AskAIPainting.h"
#include "ui/askai/AskAITypingIndicatorView.h"

#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVariantAnimation>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

constexpr int rowTop = 8;
constexpr int bubbleHorizontal = 14;
constexpr int bubbleVertical = 10;
constexpr int bubbleExtraBelow = 4;
constexpr int bubbleSpaceBelow = 8;
constexpr int bubbleRadius = 18;
// The least room beside a bubble: the question's default spacing, the answer's spacer.
constexpr int questionLeadingRoom = 8;
constexpr int answerTrailingRoom = 30;
constexpr int typingVertical = 6;
// Long enough that a piece is rarely cut, short enough that rendering the growing one stays quick.
constexpr qsizetype minimumChunkLength = 1200;
// The room between two pieces of an answer: the renderer's space between blocks.
constexpr int chunkSpacing = 10;
constexpr std::chrono::milliseconds exchangeScrollDuration { 300 };
constexpr std::chrono::milliseconds buttonScrollDuration { 250 };

class ScrollToBottomButton final : public askai::PlainButton {
public:
    explicit ScrollToBottomButton(QWidget *parent)
        : PlainButton(parent)
    {
        setAccessibleName(QObject::tr("Scroll to the latest message"));
        setFixedSize(AskAIMessageList::scrollButtonSide, AskAIMessageList::scrollButtonSide);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const SemanticColors colors = SemanticColors::of(*this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Over the list's text the faint fill alone would vanish, so the window colour lies beneath it.
        painter.setBrush(colors.windowBackground);
        painter.drawEllipse(QRectF(rect()));
        painter.setBrush(withOpacity(colors.primary, isDown() ? 0.2 : 0.12));
        painter.drawEllipse(QRectF(rect()));
        constexpr int symbolSide = 13;
        const QPixmap symbol = renderSymbol(
            u"arrow.down"_s, { symbolSide, symbolSide }, withOpacity(colors.primary, 0.85), devicePixelRatioF());
        painter.drawPixmap(QPointF((width() - symbolSide) / 2.0, (height() - symbolSide) / 2.0), symbol);
        if (showsFocusRing()) {
            QPainterPath ring;
            ring.addEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
            askai::drawFocusRing(painter, ring, colors);
        }
    }
};

QString answerText(const AIChatMessage &message)
{
    return message.answer.value_or(QString());
}

} // namespace

// Splits an answer at blank lines outside code fences, once a piece has reached the minimum
// length. Cuts are found from the start and depend on nothing beyond the first text after the
// blank lines, so appending to the answer never moves an earlier cut. During streaming the
// finished pieces therefore stay equal and only the tail changes.
QStringList askAIAnswerChunks(const QString &text)
{
    QStringList chunks;
    qsizetype start = 0;
    qsizetype lineStart = 0;
    bool inFence = false;
    while (lineStart < text.size()) {
        qsizetype lineEnd = text.indexOf(u'\n', lineStart);
        // The last line has no line break yet, so it cannot be followed by a blank line; it goes
        // into the final piece below.
        if (lineEnd < 0) {
            break;
        }
        const QStringView line = QStringView(text).mid(lineStart, lineEnd - lineStart).trimmed();
        // A blank line within a code block must not become a cut, or the block would be rendered
        // as two broken halves. The line was trimmed, so indented fences count too.
        if (line.startsWith(u"```") || line.startsWith(u"~~~")) {
            inFence = !inFence;
        }
        const bool blankFollows = lineEnd + 1 < text.size() && text.at(lineEnd + 1) == u'\n';
        // A blank line at 900 is passed over as too early. If the paragraph ends at 1500 and text
        // resumes at 1502, the piece holds the first 1500 characters and the next one starts at
        // 1502; the line breaks between belong to neither.
        if (!inFence && blankFollows && lineEnd - start >= minimumChunkLength) {
            chunks.append(text.mid(start, lineEnd - start));
            qsizetype next = lineEnd;
            while (next < text.size() && text.at(next) == u'\n') {
                ++next;
            }
            // A cut needs text after it: until then the blank lines may still open a list item.
            if (next == text.size()) {
                chunks.removeLast();
                break;
            }
            start = next;
            lineStart = next;
            continue;
        }
        lineStart = lineEnd + 1;
    }
    // Everything since the last cut. Empty text yields one empty piece, so the result is never an
    // empty list.
    chunks.append(text.mid(start));
    return chunks;
}

std::optional<QUrl> askAIAudioAddress(const std::optional<QString> &text)
{
    if (!text || text->trimmed().isEmpty()) {
        return std::nullopt;
    }
    if (text->startsWith(u"http://"_s) || text->startsWith(u"https://"_s)) {
        const QUrl url(*text, QUrl::StrictMode);
        if (!isAllowedRemoteURL(url)) {
            return std::nullopt;
        }
        return url;
    }
    if (!isAllowedLocalFile(*text, AppPaths::standard())) {
        return std::nullopt;
    }
    return QUrl::fromLocalFile(*text);
}

AskAIMessageRow::AskAIMessageRow(const AIChatMessage &message, AudioPlaybackManager *playbackManager, QWidget *parent)
    : QWidget(parent)
    , m_message(message)
    , m_playbackManager(playbackManager)
    , m_questionView(new MacMarkdownTextView(message.question(), MacMarkdownTextView::labelColor(), {}, this))
    , m_typingIndicator(new AskAITypingIndicatorView(false, true, this))
{
    showAnswer();
    showAudioPlayers();
}

// Brings both players in line with the message: removed without an accepted address or a playback
// manager, created when first needed, otherwise kept and given the address. Keeping the widget
// matters while an answer streams, since setUrl ignores an unchanged address.
void AskAIMessageRow::showAudioPlayers()
{
    const auto place = [this](AskAIInlineAudioPlayerView *&player, const std::optional<QString> &text) {
        const std::optional<QUrl> address = m_playbackManager ? askAIAudioAddress(text) : std::nullopt;
        if (!address) {
            // The member is cleared as the player is deleted, because framesAt and layOutChildren
            // take a non-null pointer to mean that a player is there.
            delete std::exchange(player, nullptr);
        } else if (player == nullptr) {
            player = new AskAIInlineAudioPlayerView(*address, false, m_playbackManager, this);
            // A child created after its parent is already on screen stays hidden until it is shown
            // explicitly.
            player->show();
        } else {
            player->setUrl(*address);
        }
    };
    place(m_questionPlayer, m_message.questionAudioUrl);
    place(m_answerPlayer, m_message.answerAudioUrl);
}

void AskAIMessageRow::setMessage(const AIChatMessage &message)
{
    m_message = message;
    m_questionView->setValue(message.question(), MacMarkdownTextView::labelColor());
    showAnswer();
    showAudioPlayers();
    // An update often leaves the row's width as it was, and then no resize event arrives to place
    // the children. This comes last because framesAt measures the views and players just updated.
    layOutChildren();
}

void AskAIMessageRow::showAnswer()
{
    const QStringList chunks = askAIAnswerChunks(answerText(m_message));
    // Surplus views go from the end, so the view at each index keeps standing for the same piece.
    while (m_answerViews.size() > chunks.size()) {
        delete m_answerViews.takeLast();
    }
    for (qsizetype index = 0; index < chunks.size(); ++index) {
        if (index < m_answerViews.size()) {
            // Unchanged pieces keep their rendering.
            m_answerViews.at(index)->setValue(chunks.at(index), MacMarkdownTextView::labelColor());
        } else {
            m_answerViews.append(
                new MacMarkdownTextView(chunks.at(index), MacMarkdownTextView::labelColor(), {}, this));
        }
    }
    const bool typing = showsTypingIndicator();
    for (MacMarkdownTextView *view : std::as_const(m_answerViews)) {
        // This also shows the views created just above, which start hidden when the row is already
        // visible.
        view->setVisible(!typing);
    }
    m_typingIndicator->setVisible(typing);
}

void AskAIMessageRow::setMinimumRowHeight(int height)
{
    // Takes effect at the next measurement; nothing is laid out here, so the caller sets the
    // geometry itself.
    m_minimumRowHeight = height;
}

bool AskAIMessageRow::showsTypingIndicator() const
{
    // A message that has finished without an answer shows its empty answer view instead of the
    // indicator.
    return m_message.isStreaming && m_message.answer.value_or(QString()).trimmed().isEmpty();
}

// Computes every rectangle of the row from the top down without moving anything. For a width of
// 400 and a question of 100 by 20 without audio, the bubble is 128 by 44 at x 272, y 8, the
// question sits at 286, 18, and the answer starts at y 60 with 370 of width on offer.
AskAIMessageRow::Frames AskAIMessageRow::framesAt(int width) const
{
    Frames frames;
    int y = rowTop;
    const int bubbleContentRoom = std::max(1, width - questionLeadingRoom - 2 * bubbleHorizontal);
    const QSize question = m_questionView->sizeForProposal(bubbleContentRoom);
    const int questionPlayerWidth = m_questionPlayer != nullptr
        ? std::min(bubbleContentRoom, AskAIMessageRow::audioPlayerMaximumWidth * 3 / 4)
        : 0;
    const int questionPlayerHeight = m_questionPlayer != nullptr ? AskAIInlineAudioPlayerView::rowHeight : 0;
    // A short question with audio widens the bubble to the player's width; a longer one keeps its
    // own width and the player stretches to match.
    const int bubbleWidth = std::max(question.width(), questionPlayerWidth) + 2 * bubbleHorizontal;
    const int bubbleHeight = questionPlayerHeight + question.height() + 2 * bubbleVertical + bubbleExtraBelow;
    frames.questionBubble = QRect(width - bubbleWidth, y, bubbleWidth, bubbleHeight);
    frames.questionPlayer = QRect(frames.questionBubble.x() + bubbleHorizontal, y + bubbleVertical - 4,
        bubbleWidth - 2 * bubbleHorizontal, questionPlayerHeight);
    // Below a player the text moves down by the player's height less 2. With a row height of 36
    // the player starts at 14 and the question at 52.
    frames.question = QRect(frames.questionBubble.x() + bubbleHorizontal,
        y + bubbleVertical + (questionPlayerHeight > 0 ? questionPlayerHeight - 2 : 0), question.width(),
        question.height());
    y += bubbleHeight + bubbleSpaceBelow;
    if (showsTypingIndicator()) {
        const QSize indicator = m_typingIndicator->sizeHint();
        frames.typingIndicator = QRect(0, y + typingVertical, indicator.width(), indicator.height());
        y += indicator.height() + 2 * typingVertical;
    } else {
        if (m_answerPlayer != nullptr) {
            frames.answerPlayer = QRect(0, y,
                std::min(std::max(1, width - answerTrailingRoom), AskAIMessageRow::audioPlayerMaximumWidth),
                AskAIInlineAudioPlayerView::rowHeight);
            y += frames.answerPlayer.height() + 4;
        }
        for (qsizetype index = 0; index < m_answerViews.size(); ++index) {
            const QSize answer = m_answerViews.at(index)->sizeForProposal(std::max(1, width - answerTrailingRoom));
            y += index == 0 ? 0 : chunkSpacing;
            frames.answers.append(QRect(0, y, answer.width(), answer.height()));
            y += answer.height();
        }
        y += bubbleSpaceBelow;
    }
    // The minimum adds empty room below the content, and none of the frames above move because of
    // it.
    frames.height = std::max(y, m_minimumRowHeight);
    return frames;
}

int AskAIMessageRow::rowHeight(int width) const
{
    return framesAt(width).height;
}

QRect AskAIMessageRow::questionBubbleRect() const
{
    return framesAt(width()).questionBubble;
}

void AskAIMessageRow::layOutChildren()
{
    const Frames frames = framesAt(width());
    m_questionView->setGeometry(frames.question);
    if (m_questionPlayer != nullptr) {
        m_questionPlayer->setGeometry(frames.questionPlayer);
    }
    if (m_answerPlayer != nullptr) {
        // While the indicator shows, framesAt leaves the answer player's frame empty, so the
        // player is hidden for that time.
        m_answerPlayer->setVisible(!showsTypingIndicator());
        m_answerPlayer->setGeometry(frames.answerPlayer);
    }
    if (showsTypingIndicator()) {
        m_typingIndicator->setGeometry(frames.typingIndicator);
    } else {
        for (qsizetype index = 0; index < frames.answers.size(); ++index) {
            m_answerViews.at(index)->setGeometry(frames.answers.at(index));
        }
    }
    // The bubble is painted by the row and not by a child, so moving the children alone would
    // leave an outdated bubble on screen.
    update();
}

void AskAIMessageRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layOutChildren();
}

void AskAIMessageRow::paintEvent(QPaintEvent *)
{
    const SemanticColors colors = SemanticColors::of(*this);
    const bool dark = appearanceOf(palette()) == Appearance::dark;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(colors.primary, dark ? 0.10 : 0.06));
    painter.drawRoundedRect(QRectF(questionBubbleRect()), bubbleRadius, bubbleRadius);
}

AskAIMessageList::AskAIMessageList(QWidget *parent)
    : QScrollArea(parent)
    , m_content(new QWidget)
    , m_scrollButton(new ScrollToBottomButton(this))
    , m_scrollAnimation(new QVariantAnimation(this))
{
    setFrameShape(QFrame::NoFrame);
    OverlayScrollerScrollView::configureScrollBars(*this, Qt::Vertical, false);
    // layOutRows sets the content's size itself; a resizable widget would be fitted to the view by
    // the scroll area instead.
    setWidgetResizable(false);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setWidget(m_content);
    // Set after setWidget, which fills the widget's background: the card beneath shows through.
    m_content->setAutoFillBackground(false);
    m_scrollButton->hide();
    connect(m_scrollButton, &QAbstractButton::clicked, this, [this] { scrollToEnd(true); });
    m_scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_scrollAnimation, &QVariantAnimation::valueChanged, this,
        [this](const QVariant &value) { verticalScrollBar()->setValue(value.toInt()); });
    connect(m_scrollAnimation, &QVariantAnimation::finished, this, [this] {
        // The animation's end value was fixed when it started, and a streaming answer may have
        // grown since. Stopping the animation early does not emit finished, so an interrupted
        // scroll does not jump.
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        reportBottomAnchor();
    });
}

AskAIMessageList::~AskAIMessageList() = default;

// Makes the rows match the entries in number and order. Each entry needs a local id of its own,
// since a row is taken out of m_rows when it is matched, and whatever remains there afterwards has
// no entry any more.
void AskAIMessageList::setEntries(const QList<AIChatMessage> &entries)
{
    const qsizetype countBefore = m_orderedRows.size();
    QHash<QUuid, AskAIMessageRow *> kept;
    QList<AskAIMessageRow *> ordered;
    ordered.reserve(entries.size());
    for (const AIChatMessage &entry : entries) {
        AskAIMessageRow *row = m_rows.take(entry.localId());
        if (row == nullptr) {
            row = new AskAIMessageRow(entry, m_playbackManager, m_content);
            row->show();
        } else if (!(row->message() == entry)) {
            // Rows whose message compares equal are left alone, which spares them a new rendering
            // and layout.
            row->setMessage(entry);
        }
        kept.insert(entry.localId(), row);
        ordered.append(row);
    }
    for (AskAIMessageRow *gone : std::as_const(m_rows)) {
        // deleteLater takes effect only back in the event loop, so the row is hidden now to keep
        // it from showing among the others.
        gone->hide();
        gone->deleteLater();
    }
    m_rows = std::move(kept);
    m_orderedRows = std::move(ordered);

    const bool countChanged = m_orderedRows.size() != countBefore;
    layOutRows();
    if (countChanged) {
        // Only a change in the number of exchanges scrolls; a growing answer does not. A reader
        // who has scrolled up keeps the place and gets the button instead, except that a single
        // exchange is always scrolled to.
        if (!m_isNearBottom && m_orderedRows.size() > 1) {
            setScrollButtonShown(true);
        } else {
            scrollToEnd(true);
        }
    }
    reportBottomAnchor();
}

void AskAIMessageList::setAudioPlaybackManager(AudioPlaybackManager *playbackManager)
{
    // Rows receive the manager when they are created, so it has to be set before setEntries;
    // existing rows keep the one they have.
    m_playbackManager = playbackManager;
}

int AskAIMessageList::bottomAnchorMaxY() const
{
    // The end of the content in the view's coordinates: a content height of 1000 scrolled by 400
    // ends at 600, exactly at the lower edge of a view 600 high.
    return m_contentHeight - verticalScrollBar()->value();
}

void AskAIMessageList::scrollToEnd(bool animated)
{
    // A scroll still running would go on writing its own values to the bar, so it is stopped
    // before either way of moving.
    m_scrollAnimation->stop();
    QScrollBar *bar = verticalScrollBar();
    if (!animated || !isVisible() || bar->value() == bar->maximum()) {
        bar->setValue(bar->maximum());
        reportBottomAnchor();
        return;
    }
    // A visible button is taken to mean that the button asked for this scroll, which gets the
    // shorter duration.
    const bool fromButton = m_showScrollButton;
    m_scrollAnimation->setDuration(int((fromButton ? buttonScrollDuration : exchangeScrollDuration).count()));
    m_scrollAnimation->setStartValue(bar->value());
    m_scrollAnimation->setEndValue(bar->maximum());
    m_scrollAnimation->start();
}

void AskAIMessageList::layOutRows()
{
    const int width = std::max(1, viewport()->width() - 2 * horizontalPadding);
    // The newest exchange's room is the area as it is now: the largest area seen put the newest question
    // above the view once the area became smaller (a smaller window, the player bar shown). Scrolled
    // from the top, a row that follows the area keeps the question where it stands.
    const int area = viewport()->height();
    QList<int> heights;
    heights.reserve(m_orderedRows.size());
    for (AskAIMessageRow *row : std::as_const(m_orderedRows)) {
        // Clears the room given in an earlier pass, so that heights are the natural ones and a row
        // that is no longer the newest shrinks back to its content.
        row->setMinimumRowHeight(0);
        heights.append(row->rowHeight(width));
    }
    // The exchanges just before the newest stay in view above it while they take at most half the area:
    // a short one, such as a failure line, would otherwise leave the view as the newest question goes
    // to its top, and the follow-up would read as a new chat. The newest keeps the rest for its answer.
    int kept = 0;
    qsizetype firstKept = heights.size() - 1;
    // With an area of 600 and heights of 500, 100, 150 and a newest of 80, the rows of 150 and 100
    // are kept, 250 in all, and the 500 would exceed 300. The newest then gets at least 600 - 250
    // - 1 = 349, and 250 + 349 + 1 fills the view exactly.
    while (firstKept > 0 && kept + heights.at(firstKept - 1) <= area / 2) {
        kept += heights.at(--firstKept);
    }
    int lastMinimum = area;
    if (kept > 0) {
        // Scrolled to the end, the kept rows start at the top of the view: the end anchor's point, and
        // the top padding when every row is kept, come out of the newest row's room too.
        lastMinimum -= kept + 1 + (firstKept == 0 ? topPadding : 0);
    }
    int y = topPadding;
    for (qsizetype index = 0; index < m_orderedRows.size(); ++index) {
        AskAIMessageRow *row = m_orderedRows.at(index);
        int height = heights.at(index);
        if (index == m_orderedRows.size() - 1) {
            row->setMinimumRowHeight(lastMinimum);
            height = std::max(height, lastMinimum);
        }
        // A changed size makes the row place its own children through its resizeEvent.
        row->setGeometry(horizontalPadding, y, width, height);
        y += height;
    }
    // The end anchor: one point below the last row.
    m_contentHeight = y + 1;
    m_content->resize(viewport()->width(), m_contentHeight);
}

void AskAIMessageList::reportBottomAnchor()
{
    // A scroll to the end on its way would otherwise read as the user having left the end.
    if (m_scrollAnimation->state() == QAbstractAnimation::Running) {
        return;
    }
    // True when less than nearBottomDistance of the content lies below the view. With a view 600
    // high and the end at 640, 40 is hidden, which counts as near if the distance is more than 40.
    m_isNearBottom = viewport()->height() > bottomAnchorMaxY() - nearBottomDistance;
    setScrollButtonShown(m_isNearBottom ? false : !m_orderedRows.isEmpty());
}

void AskAIMessageList::setScrollButtonShown(bool shown)
{
    m_showScrollButton = shown;
    // Moved before it becomes visible, so the button does not appear at its former place first.
    placeScrollButton();
    m_scrollButton->setVisible(shown);
    if (shown) {
        m_scrollButton->raise();
    }
}

void AskAIMessageList::placeScrollButton()
{
    const QRect area = viewport()->geometry();
    // Centred at the bottom, with 8 of room on its trailing side and below.
    constexpr int room = 8;
    const int x = area.x() + (area.width() - room - scrollButtonSide) / 2;
    // QRect::bottom() is one less than the top plus the height, hence the added 1.
    const int y = area.bottom() + 1 - room - scrollButtonSide;
    m_scrollButton->move(x, y);
}

void AskAIMessageList::resizeEvent(QResizeEvent *event)
{
    QScrollBar *bar = verticalScrollBar();
    // Read before the base class handles the resize, because that changes the bar's range and
    // could make the list look as if it had left the end, or reached it.
    const bool atEnd = bar->value() == bar->maximum();
    QScrollArea::resizeEvent(event);
    layOutRows();
    // A taller area first moves the content down and then grows the last row below it: at the end,
    // the list stays there, with nothing below.
    if (atEnd && m_scrollAnimation->state() != QAbstractAnimation::Running) {
        bar->setValue(bar->maximum());
    }
    placeScrollButton();
    reportBottomAnchor();
}

void AskAIMessageList::showEvent(QShowEvent *event)
{
    QScrollArea::showEvent(event);
    layOutRows();
    // Queued so that it runs after the events of showing have been handled and the bar's maximum
    // reflects the final geometry. The first position is set without animation.
    QMetaObject::invokeMethod(
        this, [this] { scrollToEnd(false); }, Qt::QueuedConnection);
}

void AskAIMessageList::scrollContentsBy(int dx, int dy)
{
    QScrollArea::scrollContentsBy(dx, dy);
    // Wheel, dragging and setValue all arrive here, so the button follows every kind of scrolling;
    // during an animated scroll the call returns without effect.
    reportBottomAnchor();
}

} // namespace kestrelune
