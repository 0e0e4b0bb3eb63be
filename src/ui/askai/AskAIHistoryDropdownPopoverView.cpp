/*
 * Turns a flat list of chat threads into day groups and shows them as a scrolling list of headers
 * and clickable rows. Each timestamp becomes a day label, threads with equal labels are gathered,
 * and the groups are sorted newest first. The view keeps the threads, the selected id and the
 * callback; a change to the threads or the selection replaces the whole content widget instead of
 * updating rows. A row measures and paints its title through the same layout function, so the
 * height it asks for matches the lines it draws.
 */
#include "ui/askai/AskAIHistoryDropdownPopoverView.h"

#include "model/InternetDateTime.h"
#include "ui/AssetColors.h"
#include "ui/DisplayFont.h"
#include "ui/OverlayScrollerScrollView.h"
#include "ui/SemanticColors.h"
#include "ui/SymbolImage.h"
#include "ui/askai/AskAIPainting.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QTimeZone>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kestrelune {

namespace {

constexpr int listPadding = 9;
// The platform's standard spacing, added beside the list's own padding.
constexpr int listHorizontalSpacing = 8;
constexpr int headerAbove = 12;
constexpr int historyHeaderBelow = 8;
constexpr int historyRowPadding = 12;
constexpr int historyRowSpacing = 12;
constexpr int historyRowCornerRadius = 12;
constexpr int checkmarkSide = 12;
constexpr int titleMaximumLines = 2;

QFont historyTitleFont()
{
    return systemFont(13, QFont::Medium);
}

QFont headerFont()
{
    return systemFont(12, QFont::DemiBold);
}

// The title laid out at a width on at most two lines, the second elided when more would follow.
struct TitleLines {
    QStringList lines;
    double height = 0;
};

// Used for both measuring and painting, so the two agree at equal widths. The height counts at
// least one line, even if no line was laid out.
TitleLines layOutTitle(const QString &title, double width)
{
    const QFont font = historyTitleFont();
    const QFontMetricsF metrics(font);
    QTextLayout layout(title, font);
    QTextOption option;
    // Breaks inside a word that is longer than the line, which would otherwise run past the width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    TitleLines result;
    for (int index = 0; index < titleMaximumLines; ++index) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        // The line has no text range until its width is set, so this must come before `textStart`
        // and `textLength` are used.
        line.setLineWidth(width);
        QString text = title.mid(line.textStart(), line.textLength());
        // Elides everything left over, not just this line's share, since the share alone fits and
        // would get no ellipsis. With 50 characters and a second line covering 20 to 38, the text
        // from 20 on is elided. `simplified` turns line breaks in it into spaces.
        if (index == titleMaximumLines - 1 && line.textStart() + line.textLength() < title.size()) {
            text = metrics.elidedText(title.mid(line.textStart()).simplified(), Qt::ElideRight, width);
        }
        result.lines.append(text.trimmed());
    }
    layout.endLayout();
    result.height = static_cast<qreal>(std::max<qsizetype>(1, result.lines.size())) * metrics.height();
    return result;
}

// A day's label over its rows.
class GroupHeader final : public QWidget {
public:
    GroupHeader(QString text, QWidget *parent)
        : QWidget(parent)
        , m_text(std::move(text))
    {
        setAccessibleName(m_text);
        const int height = static_cast<int>(std::ceil(QFontMetricsF(headerFont()).height()));
        // The paddings are part of the header's own height, which is why the list's layout uses no
        // spacing. A font height of 15 gives 12 + 15 + 8 = 35.
        setFixedHeight(headerAbove + height + historyHeaderBelow);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setFont(headerFont());
        painter.setPen(withOpacity(SemanticColors::of(*this).label, 0.5));
        painter.drawText(QRectF(0, headerAbove, width(), height() - headerAbove - historyHeaderBelow),
            Qt::AlignLeft | Qt::AlignVCenter, QFontMetricsF(headerFont()).elidedText(m_text, Qt::ElideRight, width()));
    }

private:
    QString m_text;
};

} // namespace

// No value means undated: `historyDayLabel` then gives its fallback label and
// `historyGroupPrecedes` puts the group last.
std::optional<QDateTime> parseHistoryTimestamp(const QString &text)
{
    return parseInternetDateTimeEitherForm(text);
}

// Days are counted in the time zone of `now`. An instant of 23:30 UTC on 4 May is 01:30 on 5 May
// at UTC+2, and so "Today" if `now` falls on 5 May there. Days in the future get the written date;
// the locale affects only that form.
QString historyDayLabel(const QString &createdAt, const QDateTime &now, const QLocale &locale)
{
    const std::optional<QDateTime> instant = parseHistoryTimestamp(createdAt);
    if (!instant) {
        return u"Unknown"_s;
    }
    const QDate day = instant->toTimeZone(now.timeZone()).date();
    const QDate today = now.date();
    if (day == today) {
        return u"Today"_s;
    }
    if (day == today.addDays(-1)) {
        return u"Yesterday"_s;
    }
    return locale.toString(day, u"d MMM yyyy"_s);
}

// Looks at the first thread of each group only. That is enough for groups from `groupedHistory`:
// dated ones cover different days, so any of their threads ranks them alike. An empty group counts
// as undated.
bool historyGroupPrecedes(const GroupedHistory &a, const GroupedHistory &b)
{
    const auto firstInstant = [](const GroupedHistory &group) -> std::optional<QDateTime> {
        return group.items.isEmpty() ? std::nullopt : parseHistoryTimestamp(group.items.first().createdAt);
    };
    const std::optional<QDateTime> da = firstInstant(a);
    const std::optional<QDateTime> db = firstInstant(b);
    if (da && db) {
        // Strictly later, as sorting needs a comparison that is false for equal groups.
        return *da > *db;
    }
    // Undated groups follow every dated one; among themselves the label's text decides.
    if (da.has_value() != db.has_value()) {
        return da.has_value();
    }
    return a.date.normalized(QString::NormalizationForm_C) > b.date.normalized(QString::NormalizationForm_C);
}

// Threads keep their incoming order within a group; only the groups are sorted. A single `now`
// serves the whole pass, so midnight passing midway can't split a day into two labels.
QList<GroupedHistory> groupedHistory(
    const QList<AskAIHistoryModel> &history, const QDateTime &now, const QLocale &locale)
{
    QList<GroupedHistory> groups;
    for (const AskAIHistoryModel &thread : history) {
        const QString label = historyDayLabel(thread.createdAt, now, locale);
        const auto group = std::find_if(groups.begin(), groups.end(),
            [&label](const GroupedHistory &candidate) { return candidate.date == label; });
        if (group == groups.end()) {
            groups.append({ label, { thread } });
        } else {
            group->items.append(thread);
        }
    }
    std::stable_sort(groups.begin(), groups.end(), historyGroupPrecedes);
    return groups;
}

// A title of nothing but spaces counts as empty, so thread 42 then shows as "Chat 42".
QString historyRowTitle(const AskAIHistoryModel &thread)
{
    const QString title = thread.title.trimmed();
    return title.isEmpty() ? u"Chat "_s + QString::number(thread.id) : title;
}

AskAIHistoryRow::AskAIHistoryRow(AskAIHistoryModel thread, bool isSelected, QWidget *parent)
    : askai::PlainButton(parent)
    , m_thread(std::move(thread))
    , m_isSelected(isSelected)
{
    setText(historyRowTitle(m_thread));
    setAccessibleName(text());
    setCheckable(false);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize AskAIHistoryRow::sizeHint() const
{
    // Without a width of its own yet, the row measures its title at the popover's width.
    const int width = this->width() > 0 ? this->width() : AskAIHistoryDropdownPopoverView::contentSize.width();
    return { width, heightForWidth(width) };
}

bool AskAIHistoryRow::hasHeightForWidth() const
{
    return true;
}

// Two title lines of 16 each give 32 + 24 = 56. The checkmark's side is the least content height,
// selected or not.
int AskAIHistoryRow::heightForWidth(int width) const
{
    const TitleLines title = layOutTitle(text(), titleWidth(width));
    return static_cast<int>(std::ceil(std::max<double>(title.height, checkmarkSide))) + 2 * historyRowPadding;
}

// A row 300 wide leaves 276 for the title, or 252 when selected, so selecting a row can wrap its
// title differently and change its height. The lower bound of 1 keeps the width positive on very
// narrow rows.
double AskAIHistoryRow::titleWidth(int rowWidth) const
{
    // The checkmark takes its room only on the selected row.
    const int checkmark = m_isSelected ? historyRowSpacing + checkmarkSide : 0;
    return std::max(1, rowWidth - 2 * historyRowPadding - checkmark);
}

void AskAIHistoryRow::paintEvent(QPaintEvent *)
{
    const SemanticColors colors = SemanticColors::of(*this);
    const Appearance appearance = appearanceOf(palette());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), historyRowCornerRadius, historyRowCornerRadius);
    if (m_isSelected) {
        painter.fillPath(shape, assetcolors::gray100().color(appearance));
    }
    if (showsFocusRing()) {
        askai::drawFocusRing(painter, shape, colors);
    }
    const double width = titleWidth(this->width());
    const TitleLines title = layOutTitle(text(), width);
    painter.setFont(historyTitleFont());
    painter.setPen(withOpacity(colors.label, 0.92));
    const double lineHeight = QFontMetricsF(historyTitleFont()).height();
    double y = (height() - title.height) / 2;
    for (const QString &line : title.lines) {
        painter.drawText(QRectF(historyRowPadding, y, width, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += lineHeight;
    }
    if (m_isSelected) {
        const QPixmap checkmark
            = renderSymbol(u"checkmark"_s, { checkmarkSide, checkmarkSide }, colors.blue, devicePixelRatioF());
        // Fills the room that `titleWidth` held back: at a width of 300 the title ends at 12 + 252
        // = 264 and the checkmark starts at 276, a gap of 12.
        painter.drawPixmap(
            QPointF(this->width() - historyRowPadding - checkmarkSide, (height() - checkmarkSide) / 2.0), checkmark);
    }
}

// The scroll view starts with an empty placeholder widget. `rebuild` replaces it and must come
// last, since it reads the other members.
AskAIHistoryDropdownPopoverView::AskAIHistoryDropdownPopoverView(QList<AskAIHistoryModel> history,
    std::optional<QString> selectedThreadId, std::function<void(const AskAIHistoryModel &)> onSelect, QWidget *parent)
    : QWidget(parent)
    , m_history(std::move(history))
    , m_selectedThreadId(std::move(selectedThreadId))
    , m_onSelect(std::move(onSelect))
    , m_scrollView(new OverlayScrollerScrollView(Qt::Vertical, true, new QWidget, this))
{
    setAccessibleName(tr("Chat history"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scrollView);
    rebuild();
}

void AskAIHistoryDropdownPopoverView::setHistory(const QList<AskAIHistoryModel> &history)
{
    m_history = history;
    rebuild();
}

void AskAIHistoryDropdownPopoverView::setSelectedThreadId(const std::optional<QString> &selectedThreadId)
{
    m_selectedThreadId = selectedThreadId;
    rebuild();
}

void AskAIHistoryDropdownPopoverView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), SemanticColors::of(*this).windowBackground);
}

// Builds the new content completely before swapping it in.
void AskAIHistoryDropdownPopoverView::rebuild()
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    const int horizontal = listPadding + listHorizontalSpacing;
    layout->setContentsMargins(horizontal, listPadding, horizontal, listPadding);
    layout->setSpacing(0);
    QWidget *previous = nullptr;
    for (const GroupedHistory &group : groupedHistory(m_history)) {
        layout->addWidget(new GroupHeader(group.date, content));
        for (const AskAIHistoryModel &thread : group.items) {
            // Ids are compared as decimal text, so a selected id written in another form, such as
            // "07" for 7, matches no row.
            const bool selected = m_selectedThreadId && *m_selectedThreadId == QString::number(thread.id);
            auto *row = new AskAIHistoryRow(thread, selected, content);
            // The thread is copied into the handler, so it stays valid when `m_onSelect` leads to
            // `setHistory` and `m_history` is replaced.
            connect(row, &QAbstractButton::clicked, this, [this, thread] {
                if (m_onSelect) {
                    m_onSelect(thread);
                }
            });
            layout->addWidget(row);
            if (previous != nullptr) {
                // Chains the rows across groups, so Tab follows the order on screen.
                setTabOrder(previous, row);
            }
            previous = row;
        }
    }
    // Takes up spare height, so a short list stays at the top.
    layout->addStretch(1);
    // Replacing the content deletes the old rows; a click that led here has finished with its row.
    QWidget *old = m_scrollView->takeWidget();
    m_scrollView->setWidget(content);
    // Must follow `setWidget`, where a QScrollArea turns background filling on for its widget. The
    // view's own background shows through instead.
    content->setAutoFillBackground(false);
    // An event filter belongs to one object, so each new content widget needs it installed again.
    content->installEventFilter(m_scrollView);
    // A widget put into a scroll area that is already visible stays hidden until it is shown.
    content->show();
    if (old != nullptr) {
        // Deletion waits for the event loop, because a row of the old content may still be
        // emitting `clicked` when the callback causes this rebuild.
        old->deleteLater();
    }
    m_scrollView->setShowsIndicators(true);
}

} // namespace kestrelune
