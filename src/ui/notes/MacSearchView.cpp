/*
 * Shows a search field above a scrolling column of result rows and keeps the two in step with a
 * view model. Text typed in the field goes to the model. The model's signals come back to rebuild
 * the rows that changed and to switch between spinner, message and results. Each row measures and
 * cuts its own text for a width and remembers the outcome, because layout, scroll keeping and
 * painting ask for it again and again. Rows exist as soon as results arrive but join the column in
 * order and in short slices, so the placed rows form a prefix of the list that scrolling, focus
 * and paging all rely on.
 */
#include "ui/notes/MacSearchView.h"

#include "model/InternetDateTime.h"
#include "notes/MacSearchViewModel.h"
#include "ui/DisplayFont.h"
#include "ui/KeyboardFocus.h"
#include "ui/OverlayScrollerScrollView.h"
#include "ui/SemanticColors.h"
#include "ui/SemanticLabel.h"
#include "ui/Spinner.h"
#include "ui/SymbolImage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>

namespace kestrelune {
namespace {

using namespace Qt::StringLiterals;

constexpr int resultRowPadding = 16;
constexpr int resultTitleBelow = 8;
constexpr int dateAbove = 10;
constexpr int dateBelow = 4;
constexpr int snippetMaxLines = 3;
constexpr qreal resultRowRadius = 24;
// Both the fixed height of the progress strip and the spinner's position in paintEvent use this:
// 32 above a 16 high spinner, inside a strip of 32 + 20 = 52.
constexpr int progressTop = 32;
constexpr int messageTop = 24;

// Asks the screen to place the rows that still wait.
QEvent::Type placeRestEvent()
{
    // Every call of registerEventType hands out a new number, so it is kept in a static: the event
    // posted by placeRows and the check in customEvent must see the same one.
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

QFont resultTitleFont()
{
    return systemFont(15, QFont::Bold);
}
QFont snippetFont()
{
    return systemFont(13);
}
QFont dateFont()
{
    return systemFont(11);
}

// A match leaves the switch and gets a fixed yellow, the same in light and dark. That is why the
// paint cache of a row needs to compare just the two label colours.
QColor colorFor(SearchTextColor role, const SemanticColors &colors)
{
    switch (role) {
    case SearchTextColor::primary:
        return colors.label;
    case SearchTextColor::secondary:
        return colors.secondaryLabel;
    case SearchTextColor::match:
        break;
    }
    return QColor(0xFF, 0xCC, 0x00);
}

// Breaks between words where it can. A single word wider than the line is broken inside, so it
// can't run past the row's edge.
QTextOption wrappingOption()
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// Lays the styled text out at the width, at most `maxLines` lines; gives the height it takes, and
// through `shownEnd` where the text that found room ends.
qreal layOut(QTextLayout &layout, const SearchStyledText &styled, const QFont &font, qreal width, int maxLines,
    const SemanticColors *colors, qsizetype *shownEnd = nullptr)
{
    layout.setText(styled.text);
    layout.setFont(font);
    layout.setTextOption(wrappingOption());
    // Without colours this is a pure measurement. The formats set nothing but the foreground, so
    // the coloured layout takes the same lines and height as the measured one.
    if (colors != nullptr) {
        QList<QTextLayout::FormatRange> formats;
        for (const SearchStyledText::Run &run : styled.runs) {
            QTextCharFormat format;
            format.setForeground(colorFor(run.color, *colors));
            formats.append({ int(run.start), int(run.length), format });
        }
        layout.setFormats(formats);
    }
    qreal height = 0;
    qsizetype end = 0;
    layout.beginLayout();
    // Stops at the line limit even when text is left over. The end then stays short of the text's
    // length, which is how fitText learns that it has to cut.
    for (int count = 0; count < maxLines; ++count) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
        end = line.textStart() + line.textLength();
    }
    layout.endLayout();
    if (shownEnd != nullptr) {
        *shownEnd = end;
    }
    return height;
}

// A line break inside a snippet would cost a whole line of the three.
SearchStyledText oneLineText(SearchStyledText styled)
{
    // One character replaces one character, so the start and length of every colour run still
    // point at the same text.
    styled.text.replace(u'\n', u' ');
    return styled;
}

// Carries the height along with the text, so the caller need not lay the cut text out a second
// time to learn it.
struct FittedText {
    SearchStyledText text;
    // The height of its lines.
    qreal height = 0;
};

// The styled text as far as it fits in `maxLines` lines of the width, ending in "…" when it had to be
// cut, with the height the lines take.
FittedText fitText(SearchStyledText styled, const QFont &font, qreal width, int maxLines)
{
    QTextLayout layout;
    qsizetype shownEnd = 0;
    const qreal height = layOut(layout, styled, font, width, maxLines, nullptr, &shownEnd);
    // Everything found room, so the text goes back whole and without an ellipsis.
    if (shownEnd >= styled.text.size()) {
        return { std::move(styled), height };
    }
    // The ellipsis takes the colour of the first character it stands for, so a cut match stays a match.
    const auto colorAt = [&styled](qsizetype position) {
        for (const SearchStyledText::Run &run : styled.runs) {
            if (position >= run.start && position < run.start + run.length) {
                return std::optional(run.color);
            }
        }
        return std::optional<SearchTextColor>();
    };
    // Widths of a line and of a trimmed line plus the ellipsis are not additive (kerning, word wrap), so
    // the cut moves back until the whole result lays out in the lines there are.
    static const QString ellipsis = u"…"_s;
    // Tries the longest cut first, one character less each time. If "hello world foo" breaks after
    // "hello world ", the cut starts at 12, the trailing space is dropped to keep 11, and "hello
    // world…" is tried. If that is too wide, the cut at 10 gives "hello worl…".
    for (qsizetype cut = shownEnd; cut > 0; --cut) {
        qsizetype kept = cut;
        while (kept > 0 && styled.text.at(kept - 1).isSpace()) {
            --kept;
        }
        SearchStyledText candidate;
        candidate.text = styled.text.left(kept) + ellipsis;
        for (const SearchStyledText::Run &run : styled.runs) {
            // Clips each run to the text that is kept and drops those that start beyond it. With
            // 10 characters kept, a run at 6 of length 5 ends at 10 and shrinks to length 4.
            const qsizetype end = std::min(run.start + run.length, kept);
            if (run.start < end) {
                candidate.runs.append({ run.start, end - run.start, run.color });
            }
        }
        if (const std::optional<SearchTextColor> color = colorAt(kept)) {
            candidate.runs.append({ kept, ellipsis.size(), *color });
        }
        QTextLayout trial;
        qsizetype trialEnd = 0;
        const qreal trialHeight = layOut(trial, candidate, font, width, maxLines, nullptr, &trialEnd);
        if (trialEnd >= candidate.text.size()) {
            return { std::move(candidate), trialHeight };
        }
    }
    // No cut left room for even one character and the ellipsis. The ellipsis then stands alone
    // without a colour run, and is returned whether or not it fits the width.
    SearchStyledText alone { ellipsis, {} };
    QTextLayout last;
    const qreal lastHeight = layOut(last, alone, font, width, maxLines, nullptr);
    return { std::move(alone), lastHeight };
}

// A drawn button without text or icon of its own, so the accessible name is the one thing that
// tells a screen reader what it does.
class SearchIconButton : public QAbstractButton {
public:
    explicit SearchIconButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setCursor(Qt::ArrowCursor);
        setFixedSize(16, 16);
        setAccessibleName(u"Clear"_s);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const SemanticColors colors = SemanticColors::of(*this);
        const QRectF circle = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colors.secondaryLabel);
        painter.drawEllipse(circle);
        // The cross is cut out of the disc, so it shows whatever lies behind.
        painter.setPen(QPen(colors.windowBackground, 1.6, Qt::SolidLine, Qt::RoundCap));
        const QPointF centre = circle.center();
        // Half the width of the cross: the 16 wide button leaves a disc of 13, so each arm reaches
        // 2.6 from the centre both ways.
        const qreal arm = circle.width() * 0.2;
        painter.drawLine(centre + QPointF(-arm, -arm), centre + QPointF(arm, arm));
        painter.drawLine(centre + QPointF(arm, -arm), centre + QPointF(-arm, arm));
    }
};

// Sizes itself once from its text and font, then paints its own shape and label. Changing either
// later would need the size worked out again.
class AskAIButton : public QAbstractButton {
public:
    explicit AskAIButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setText(u"Ask AI"_s);
        setFont(systemFont(13, QFont::Medium));
        // The 10 and 12 are the left and right padding that paintEvent takes off again around the
        // text. The two places must change together or the label no longer fits its box.
        const int width = QFontMetrics(font()).horizontalAdvance(text()) + 10 + 12;
        setFixedSize(width, QFontMetrics(font()).height() + 12);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const SemanticColors colors = SemanticColors::of(*this);
        // Square-ish on the field's side, round on the capsule's end.
        const QRectF box = QRectF(rect());
        QPainterPath path;
        const qreal small = 6;
        // Limited to half the height so the two arcs on the right can't overlap: a button 28 high
        // gets 14, and from 32 on it stays 16.
        const qreal large = std::min<qreal>(16, box.height() / 2);
        // Goes clockwise from the top left. In arcTo, 0 degrees is at three o'clock and a negative
        // sweep turns clockwise, so each corner starts where the line before it ended.
        path.moveTo(box.left() + small, box.top());
        path.lineTo(box.right() - large, box.top());
        path.arcTo(QRectF(box.right() - 2 * large, box.top(), 2 * large, 2 * large), 90, -90);
        path.lineTo(box.right(), box.bottom() - large);
        path.arcTo(QRectF(box.right() - 2 * large, box.bottom() - 2 * large, 2 * large, 2 * large), 0, -90);
        path.lineTo(box.left() + small, box.bottom());
        path.arcTo(QRectF(box.left(), box.bottom() - 2 * small, 2 * small, 2 * small), 270, -90);
        path.lineTo(box.left(), box.top() + small);
        path.arcTo(QRectF(box.left(), box.top(), 2 * small, 2 * small), 180, -90);
        painter.fillPath(path, withOpacity(colors.primary, 0.06));
        painter.setPen(colors.secondaryLabel);
        painter.setFont(font());
        painter.drawText(box.adjusted(10, 0, -12, 0), Qt::AlignCenter, text());
    }
};

} // namespace

// Wraps the line edit and watches it through an event filter, since focus events go to the field
// and not to this widget.
MacSearchTextInput::MacSearchTextInput(QWidget *parent)
    : QWidget(parent)
    , m_field(new QLineEdit(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_field);
    m_field->setFrame(false);
    m_field->setPlaceholderText(u"Search"_s);
    m_field->setFont(systemFont(14));
    // The platform's own focus ring is switched off because MacSearchHeader draws one around the
    // whole capsule.
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    setClearBase(*m_field);
    m_field->installEventFilter(this);
}

// Only reports and never swallows the event. The filter runs before the field handles it, so the
// new state is taken from the event type and not asked from the field.
bool MacSearchTextInput::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        Q_EMIT focusChanged(event->type() == QEvent::FocusIn);
    }
    return QWidget::eventFilter(watched, event);
}

// Every time the view is shown the field asks for the keyboard again. The field is the timer's
// context object, so the call is dropped if it is destroyed first.
void MacSearchTextInput::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Queued, so the field takes the focus once the window has finished showing.
    QTimer::singleShot(0, m_field, [field = m_field] { field->setFocus(Qt::OtherFocusReason); });
}

MacSearchHeader::MacSearchHeader(std::function<void()> onClear, std::function<void()> onAskAI, QWidget *parent)
    : QWidget(parent)
    , m_input(new MacSearchTextInput(this))
    , m_clearButton(new SearchIconButton(this))
    , m_askAIButton(new AskAIButton(this))
{
    // The widget is larger than the capsule by the ring margin on each side, as painting is
    // clipped to the widget and the focus ring lies outside the capsule.
    setFixedSize(headerWidth + 2 * ringMargin, headerHeight + 2 * ringMargin);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(ringMargin + 11, ringMargin, ringMargin + 4, ringMargin);
    row->setSpacing(0);
    row->addWidget(new SymbolImage(u"magnifyingglass"_s, 13, SymbolImage::Tint::label, this));
    row->addSpacing(6);
    row->addWidget(m_input, 1);
    row->addSpacing(10);
    row->addWidget(m_clearButton);
    row->addSpacing(8);
    row->addWidget(m_askAIButton);
    // Both functions must be set: calling an empty std::function throws on the click.
    connect(m_clearButton, &QAbstractButton::clicked, this, [onClear = std::move(onClear)] { onClear(); });
    connect(m_askAIButton, &QAbstractButton::clicked, this, [onAskAI = std::move(onAskAI)] { onAskAI(); });
    // Also fires when the text is set by code, so the buttons follow a query that the model puts
    // into the field.
    connect(m_input->field(), &QLineEdit::textChanged, this, &MacSearchHeader::updateButtons);
    // Clear and Ask AI hide once the field is empty: clicked or pressed by keys, Clear leaves the keyboard
    // in the field for the next query.
    keepKeyboardOnHide(*this, [field = m_input->field()] { return field; });
    connect(m_input, &MacSearchTextInput::focusChanged, this, [this](bool focused) {
        m_isFocused = focused;
        update();
    });
    // Nothing has changed the text yet, so no signal has set the buttons: this hides them for the
    // empty field.
    updateButtons();
}

// The text is not trimmed here, so a field holding just spaces still shows both buttons.
void MacSearchHeader::updateButtons()
{
    const bool typed = !m_input->field()->text().isEmpty();
    m_clearButton->setVisible(typed);
    m_askAIButton->setVisible(typed);
}

// A click on the magnifier or the bare capsule that no child takes ends up here, so the whole
// capsule acts as the field.
void MacSearchHeader::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
    m_input->field()->setFocus(Qt::MouseFocusReason);
}

void MacSearchHeader::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const SemanticColors colors = SemanticColors::of(*this);
    const QRectF capsule = QRectF(rect()).adjusted(ringMargin, ringMargin, -ringMargin, -ringMargin);
    const qreal radius = capsule.height() / 2;
    painter.setBrush(colors.windowBackground);
    painter.setPen(QPen(m_isFocused ? colors.blue : withOpacity(colors.primary, 0.1), 0.5));
    // A pen is centred on its path, so the inset of 0.25 keeps the 0.5 wide border within the
    // capsule's edge.
    painter.drawRoundedRect(capsule.adjusted(0.25, 0.25, -0.25, -0.25), radius, radius);
    if (m_isFocused) {
        // Grows the capsule to the widget's edge less 1.75, half of the 3.5 wide pen, so the
        // ring's outer side just touches the widget's edge and isn't clipped.
        const QRectF ring
            = capsule.adjusted(-ringMargin + 1.75, -ringMargin + 1.75, ringMargin - 1.75, ringMargin - 1.75);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(withOpacity(colors.blue, 0.28), 3.5));
        painter.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
    }
}

// The date line is worked out once, against the clock at the time the row is made. The height
// counts on it: a row without a date is shorter.
MacSearchResultRow::MacSearchResultRow(MacProcessedSearchResult result, QWidget *parent)
    : QAbstractButton(parent)
    , m_result(std::move(result))
    , m_dateLine(dateLine(m_result.recordingDetail.recorded_at, QDateTime::currentDateTime()))
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAccessibleName(m_result.highlightedTitle.text);
}

// Gives nothing for a missing or unreadable date, and the row then leaves the line out. Days are
// compared by local calendar date and not by hours passed: at 9:00 on May 5, a recording from
// 23:30 on May 4 reads "Yesterday · 11:30 PM" in an English locale. Other days read like "May 3 ·
// 4:05 PM", without a year.
std::optional<QString> MacSearchResultRow::dateLine(
    const std::optional<QString> &recordedAt, const QDateTime &now, const QLocale &locale)
{
    if (!recordedAt) {
        return std::nullopt;
    }
    const std::optional<QDateTime> parsed = parseInternetDateTimeEitherForm(*recordedAt);
    if (!parsed) {
        return std::nullopt;
    }
    const QDateTime local = parsed->toLocalTime();
    const QDate today = now.toLocalTime().date();
    const QString time = locale.toString(local.time(), u"h:mm AP"_s);
    if (local.date() == today) {
        return u"Today · "_s + time;
    }
    if (local.date() == today.addDays(-1)) {
        return u"Yesterday · "_s + time;
    }
    return locale.toString(local.date(), u"MMM d"_s) + u" · "_s + time;
}

SearchStyledText MacSearchResultRow::fittedText(SearchStyledText styled, const QFont &font, qreal width, int maxLines)
{
    return fitText(std::move(styled), font, width, maxLines).text;
}

// Looks the width up among a fixed number of remembered ones and otherwise measures it into the
// next slot, overwriting the slots in turn. The reference points into that store, so use it before
// asking for other widths.
const MacSearchResultRow::Measurement &MacSearchResultRow::measured(int width) const
{
    for (const Measurement &measurement : m_measurements) {
        if (measurement.width == width) {
            return measurement;
        }
    }
    const qreal textWidth = width - 2 * resultRowPadding;
    Measurement &measurement = m_measurements.at(m_nextMeasurement);
    m_nextMeasurement = (m_nextMeasurement + 1) % m_measurements.size();
    QTextLayout title;
    // Laid out at a width no ordinary title reaches, so its height is that of one full line and
    // doesn't depend on the row's width.
    const qreal titleHeight = layOut(title, m_result.highlightedTitle, resultTitleFont(), 1e6, 1, nullptr);
    const FittedText snippet
        = fitText(oneLineText(m_result.highlightedSnippet), snippetFont(), textWidth, snippetMaxLines);
    // With a title of 18, a snippet of 48 and a date of 14, this is 16 + 18 + 8 + 48 = 90, plus 10
    // + 14 + 4 = 118, plus 16 below = 134. Without a date it is 106. paintEvent steps down by the
    // same constants, so both must change together.
    qreal height = resultRowPadding + titleHeight + resultTitleBelow + snippet.height;
    if (m_dateLine) {
        height += dateAbove + QFontMetricsF(dateFont()).height() + dateBelow;
    }
    measurement.width = width;
    measurement.title = fitText(m_result.highlightedTitle, resultTitleFont(), textWidth, 1).text;
    measurement.snippet = snippet.text;
    // Rounded up, since rounding down could cut off part of the last pixel row.
    measurement.height = int(std::ceil(height + resultRowPadding));
    return measurement;
}

// Cheap once a width is measured, which matters because placeRows, resultsInView and heightAbove
// add up these heights row by row.
int MacSearchResultRow::heightForWidth(int width) const
{
    return measured(width).height;
}

QSize MacSearchResultRow::sizeHint() const
{
    return { MacSearchView::columnWidth, heightForWidth(MacSearchView::columnWidth) };
}

void MacSearchResultRow::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    m_isHovering = true;
    update();
}

void MacSearchResultRow::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    m_isHovering = false;
    update();
}

// Remembers how the focus came, since afterwards it can't be asked. This is why focusRow passes on
// a reason and showResults picks one to match the row that leaves.
void MacSearchResultRow::focusInEvent(QFocusEvent *event)
{
    QAbstractButton::focusInEvent(event);
    m_focusFromKeyboard = isKeyboardFocus(event->reason());
    update();
}

void MacSearchResultRow::focusOutEvent(QFocusEvent *event)
{
    QAbstractButton::focusOutEvent(event);
    m_focusFromKeyboard = false;
    update();
}

void MacSearchResultRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const SemanticColors colors = SemanticColors::of(*this);
    if (m_isHovering) {
        const double opacity = appearanceOf(palette()) == Appearance::dark ? 0.06 : 0.03;
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(colors.primary, opacity));
        painter.drawRoundedRect(QRectF(rect()), resultRowRadius, resultRowRadius);
    }
    const qreal textWidth = width() - 2 * resultRowPadding;
    qreal y = resultRowPadding;

    // Coloured layouts are kept between paints, so hovering or scrolling does not lay text out
    // again. They depend on the width and the two label colours, and are rebuilt when one of these
    // differs.
    if (!m_painted || m_painted->width != width() || m_painted->label != colors.label
        || m_painted->secondaryLabel != colors.secondaryLabel) {
        const Measurement &shown = measured(width());
        auto painted = std::make_unique<Painted>();
        painted->width = width();
        painted->label = colors.label;
        painted->secondaryLabel = colors.secondaryLabel;
        painted->titleHeight = layOut(painted->title, shown.title, resultTitleFont(), textWidth, 1, &colors);
        painted->snippetHeight
            = layOut(painted->snippet, shown.snippet, snippetFont(), textWidth, snippetMaxLines, &colors);
        m_painted = std::move(painted);
    }
    m_painted->title.draw(&painter, QPointF(resultRowPadding, y));
    y += m_painted->titleHeight + resultTitleBelow;
    y += m_painted->snippetHeight;
    // By now y is at the bottom of the snippet's space, and the text is drawn upwards from there,
    // so its last line keeps its distance to the date.
    m_painted->snippet.draw(&painter, QPointF(resultRowPadding, y - m_painted->snippet.boundingRect().height()));

    if (m_dateLine) {
        y += dateAbove;
        painter.setFont(dateFont());
        painter.setPen(colors.secondaryLabel);
        painter.drawText(QRectF(resultRowPadding, y, textWidth, QFontMetricsF(dateFont()).height()),
            Qt::AlignLeft | Qt::AlignVCenter, *m_dateLine);
    }
    if (showsFocusRing()) {
        QPainterPath ring;
        // One pixel inside the row with a radius one smaller, 23 instead of 24, so the ring's
        // corners run parallel to those of the hover background.
        ring.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), resultRowRadius - 1, resultRowRadius - 1);
        drawFocusRing(painter, ring, colors);
    }
}

MacSearchView::MacSearchView(std::function<void(const Recording &)> onSelect,
    std::function<void(const QString &)> onAskAI, std::shared_ptr<RecordingsDBRepository> recordingsDBRepository,
    std::shared_ptr<RecordingsRepository> recordingsRepository, QWidget *parent)
    : QWidget(parent)
    , m_onSelect(std::move(onSelect))
    , m_onAskAI(std::move(onAskAI))
    , m_viewModel(new MacSearchViewModel(std::move(recordingsDBRepository), std::move(recordingsRepository), this))
    , m_header(new MacSearchHeader(
          [this] {
              // Runs on a click, long after construction. That matters because m_header is still
              // being made when this function is handed to it.
              m_viewModel->clearSearch();
              m_header->input()->field()->clear();
          },
          [this] { m_onAskAI(m_viewModel->searchText()); }, this))
    , m_scroll(new OverlayScrollerScrollView(Qt::Vertical, true, new QWidget, this))
    , m_column(new QWidget)
    , m_rowsLayout(new QVBoxLayout)
    , m_progress(new QWidget(m_column))
    , m_spinner(new Spinner(this))
    , m_noResults(new SemanticLabel(u"No results found."_s, SemanticLabel::Role::secondaryLabel, m_column))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 12, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_header, 0, Qt::AlignHCenter);
    layout->addWidget(m_scroll, 1);
    // The keys scroll by the results they reach: the area itself would be a stop with nothing to show.
    m_scroll->setFocusPolicy(Qt::NoFocus);

    auto *centred = new QHBoxLayout(m_scroll->widget());
    // The stretches of 1, 100 and 1 give the column nearly all the width while it is narrow. Once
    // it reaches its maximum, the rest is shared equally by both sides and the column stays
    // centred.
    centred->setContentsMargins(8, 0, 8, 24);
    centred->addStretch(1);
    centred->addWidget(m_column, 100);
    centred->addStretch(1);
    m_column->setMaximumWidth(columnWidth);
    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_progress->setFixedHeight(progressTop + 20);
    column->addWidget(m_progress);
    m_noResults->setFont(systemFont(14));
    m_noResults->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_noResults->setContentsMargins(0, messageTop, 0, 0);
    column->addWidget(m_noResults);
    m_rowsLayout->setSpacing(0);
    column->addLayout(m_rowsLayout);
    column->addSpacing(24);
    // Takes up the spare height, so a few rows stay at the top instead of being spread over the
    // viewport.
    column->addStretch(1);

    QLineEdit *field = m_header->input()->field();
    connect(field, &QLineEdit::textChanged, m_viewModel, &MacSearchViewModel::updateSearchText);
    connect(m_viewModel, &MacSearchViewModel::searchTextChanged, this, [this, field] {
        // The model reports back what was just typed. Setting the same text again would move the
        // caret to the end, so typing in the middle of a query needs this check.
        if (field->text() != m_viewModel->searchText()) {
            field->setText(m_viewModel->searchText());
        }
    });
    // Each timeout places one slice of rows and placeRows starts the timer again while some wait.
    // Between two slices the event loop handles input and painting.
    m_placing.setSingleShot(true);
    m_placing.setInterval(0);
    connect(&m_placing, &QTimer::timeout, this, [this] { placeRows(false); });
    connect(m_viewModel, &MacSearchViewModel::resultsChanged, this, &MacSearchView::showResults);
    connect(m_viewModel, &MacSearchViewModel::isSearchingChanged, this, &MacSearchView::updateResultsArea);
    connect(m_viewModel, &MacSearchViewModel::hasSearchedChanged, this, &MacSearchView::updateResultsArea);
    connect(m_spinner, &Spinner::turned, m_progress, qOverload<>(&QWidget::update));
    // Scrolling is not the only way to reach the end: a changed range, as after rows leave or the
    // window grows, can bring it close while the value stays put.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &MacSearchView::loadMoreAtEnd);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, &MacSearchView::loadMoreAtEnd);
    field->installEventFilter(this);
    updateResultsArea();
}

MacSearchView::~MacSearchView() = default;

// Asks whether the strip was hidden on purpose. isVisible would also be false while the window
// itself is not shown.
bool MacSearchView::showsProgress() const
{
    return !m_progress->isHidden();
}

// The order of steps matters: note what is in view, take the old rows out of the list, make the
// new ones, move the scroll bar, place rows, move the focus, and only then hide the old rows.
void MacSearchView::showResults()
{
    const QList<MacProcessedSearchResult> &results = m_viewModel->processedSearchResults();
    // Rows of unchanged results stay as they are, so a next page adds only its own.
    qsizetype kept = 0;
    // Only the common start is kept. With rows A B C D and results A B X D, two stay, while C and
    // D leave and new rows are made for X and D.
    while (kept < m_rows.size() && kept < results.size() && m_rows.at(kept)->result() == results.at(kept)) {
        ++kept;
    }
    const QString query = m_viewModel->searchText().trimmed();
    // The same search again (a note gone, edited or saved): what the user reads stays where it stands,
    // held by the first row in view that stays, since the row cut by the top edge may be the one leaving.
    const QList<std::pair<QString, int>> reading
        = query == m_rowsQuery ? resultsInView() : QList<std::pair<QString, int>>();
    m_rowsQuery = query;
    const QList<MacSearchResultRow *> leaving = m_rows.mid(kept);
    const auto focused
        = std::find_if(leaving.cbegin(), leaving.cend(), [](const MacSearchResultRow *row) { return row->hasFocus(); });
    const bool focusLeaves = focused != leaving.cend();
    // The place in the whole list, for when the focused result is gone. In A B C D with C focused,
    // this is 2 + 0 = 2, so the focus goes to whatever stands third now, or to the last row if the
    // list got shorter.
    const qsizetype focusedIndex = kept + (focused - leaving.cbegin());
    const bool ringLeaves = focusLeaves && (*focused)->showsFocusRing();
    const QString focusedId = focusLeaves ? (*focused)->result().id : QString();
    for (MacSearchResultRow *row : leaving) {
        m_rowsLayout->removeWidget(row);
    }
    m_rows.resize(kept);
    // The placed rows are a prefix of the list. If 10 were placed and 4 stay, the count drops to 4
    // and the new rows wait for their turn.
    m_placedRows = std::min(m_placedRows, kept);
    for (qsizetype index = kept; index < results.size(); ++index) {
        const MacProcessedSearchResult &result = results.at(index);
        auto *row = new MacSearchResultRow(result, m_column);
        row->hide();
        row->installEventFilter(this);
        // The lambda holds its own copy of the detail, so a click doesn't depend on the model's
        // list, which may have changed since.
        connect(row, &QAbstractButton::clicked, this,
            [this, detail = result.recordingDetail] { m_onSelect(m_viewModel->openResult(detail)); });
        m_rows.append(row);
    }
    for (const auto &[id, heightAboveBefore] : reading) {
        if (const std::optional<int> heightAboveAfter = heightAbove(id)) {
            QScrollBar *bar = m_scroll->verticalScrollBar();
            // Moves by what was added or removed above the row: with 100 above it before and 180
            // now, the bar goes 80 further. It has to happen before placeRows, which works out the
            // area in view from the bar's value.
            bar->setValue(bar->value() + *heightAboveAfter - heightAboveBefore);
            break;
        }
    }
    placeRows(true);
    // The leaving rows are already out of m_rows, so none of them can remain the tab stop. The
    // first row takes over, or none when the list is empty.
    makeTabStop(m_rows.contains(m_tabStop) ? m_tabStop.data() : m_rows.value(0));
    // The focus stays with the result, or moves to the one that took its place; hidden, the row would
    // hand it to the next control of the window.
    if (focusLeaves) {
        const auto same = std::find_if(m_rows.cbegin(), m_rows.cend(),
            [&focusedId](const MacSearchResultRow *row) { return row->result().id == focusedId; });
        const Qt::FocusReason reason = ringLeaves ? Qt::TabFocusReason : Qt::OtherFocusReason;
        if (same != m_rows.cend()) {
            focusRow(same - m_rows.cbegin(), reason);
        } else if (!m_rows.isEmpty()) {
            focusRow(std::min(focusedIndex, m_rows.size() - 1), reason);
        } else {
            m_header->input()->field()->setFocus(Qt::OtherFocusReason);
        }
    }
    for (MacSearchResultRow *row : leaving) {
        row->hide();
        // Deleted later from the event loop, so a row whose own event led here still exists when
        // that event returns.
        row->deleteLater();
    }
    updateResultsArea();
}

// Gives the placed rows that touch the viewport, including one cut by its top edge, each with the
// height above it. That height is a sum of heightForWidth, not the position on screen, so it can
// be compared with heightAbove.
QList<std::pair<QString, int>> MacSearchView::resultsInView() const
{
    const int top = m_scroll->verticalScrollBar()->value();
    const int bottom = top + m_scroll->viewport()->height();
    const int width = m_column->width();
    QList<std::pair<QString, int>> inView;
    int height = 0;
    for (qsizetype index = 0; index < m_placedRows; ++index) {
        const MacSearchResultRow *row = m_rows.at(index);
        const int rowTop = row->mapTo(m_scroll->widget(), QPoint(0, 0)).y();
        if (rowTop >= bottom) {
            break;
        }
        if (rowTop + row->height() > top) {
            inView.append({ row->result().id, height });
        }
        height += row->heightForWidth(width);
    }
    return inView;
}

// Adds up measured heights over all rows, also those not yet placed. So it gives the right answer
// before the column has been laid out, and nothing when the result is gone.
std::optional<int> MacSearchView::heightAbove(const QString &id) const
{
    const int width = m_column->width();
    int height = 0;
    for (const MacSearchResultRow *row : m_rows) {
        if (row->result().id == id) {
            return height;
        }
        height += row->heightForWidth(width);
    }
    return std::nullopt;
}

void MacSearchView::focusField()
{
    m_header->input()->field()->setFocus(Qt::OtherFocusReason);
}

// The index must be that of an existing row. A waiting row is hidden and can't take the focus, so
// rows up to and including it are placed first, however long that takes.
void MacSearchView::focusRow(qsizetype index, Qt::FocusReason reason)
{
    if (index >= m_placedRows) {
        placeRows(false, index + 1);
    }
    m_rows.at(index)->setFocus(reason);
}

// Tab stops at one row of the list and the arrow keys move within it, so a long list doesn't have
// to be tabbed through. The other rows still take the focus by click.
void MacSearchView::makeTabStop(MacSearchResultRow *row)
{
    m_tabStop = row;
    for (MacSearchResultRow *each : std::as_const(m_rows)) {
        each->setFocusPolicy(each == row ? Qt::StrongFocus : Qt::ClickFocus);
    }
    orderTabStops(*this, { m_header, m_column });
}

bool MacSearchView::eventFilter(QObject *watched, QEvent *event)
{
    auto *row = qobject_cast<MacSearchResultRow *>(watched);
    // However a row got the focus, by click, arrow or code, it becomes the stop that Tab returns
    // to.
    if (event->type() == QEvent::FocusIn && row != nullptr && row != m_tabStop) {
        makeTabStop(row);
    }
    if (event->type() != QEvent::KeyPress) {
        return QWidget::eventFilter(watched, event);
    }
    const auto *key = static_cast<QKeyEvent *>(event);
    const int step = key->key() == Qt::Key_Down ? 1 : key->key() == Qt::Key_Up ? -1 : 0;
    // Arrow keys carry the keypad modifier on macOS, so it is ignored here. With Shift or another
    // modifier the key is left to the widget.
    if (step == 0 || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        return QWidget::eventFilter(watched, event);
    }
    QLineEdit *field = m_header->input()->field();
    if (watched == field) {
        // Up has nowhere to go from the field, and Down needs a row, so in both cases the field
        // handles the key itself.
        if (step < 0 || m_rows.isEmpty()) {
            return QWidget::eventFilter(watched, event);
        }
        focusRow(0, Qt::TabFocusReason);
        return true;
    }
    const qsizetype index = m_rows.indexOf(row);
    if (index < 0) {
        return QWidget::eventFilter(watched, event);
    }
    if (index + step < 0) {
        // Back where the query is typed, the caret where it was, to go on typing.
        field->setFocus(Qt::OtherFocusReason);
    } else {
        // Down on the last row stays there, and the key is still consumed, so it doesn't scroll or
        // move the focus elsewhere.
        focusRow(std::min(index + step, m_rows.size() - 1), step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    }
    return true;
}

// Places waiting rows in list order, either until the viewport is filled or until the time slice
// is used up, but in both cases at least `atLeast` of them. What remains is scheduled at the end.
void MacSearchView::placeRows(bool inViewOnly, qsizetype atLeast)
{
    // Short enough that typing and scrolling go on between slices.
    constexpr qint64 sliceMilliseconds = 4;
    QElapsedTimer slice;
    slice.start();
    // Rows start at the top of the column; the area in view ends a viewport below the scrolled offset.
    const int width = m_column->width();
    const int inView = m_scroll->verticalScrollBar()->value() + m_scroll->viewport()->height();
    int top = 0;
    // Summed from the measured heights, as rows placed just before may not have their final
    // geometry until the column is laid out.
    for (qsizetype index = 0; index < m_placedRows; ++index) {
        top += m_rows.at(index)->heightForWidth(width);
    }
    // With a viewport of 600 at offset 0 and rows of 134, four rows reach 536 and a fifth 670, so
    // placing for the view stops after five.
    while (m_placedRows < m_rows.size()) {
        // Hidden, nothing is laid out or painted, so there is nothing to spare.
        if (m_placedRows >= atLeast && isVisible()
            && (inViewOnly ? top >= inView : slice.elapsed() >= sliceMilliseconds)) {
            break;
        }
        MacSearchResultRow *row = m_rows.at(m_placedRows++);
        const int height = row->heightForWidth(width);
        // Shown where the column will put it, so only that place is painted again, and before it joins
        // the column: a row shown inside it lays the whole column out again, so the column would be laid
        // out once per row instead of once for all of them.
        row->setGeometry(0, top, width, height);
        top += height;
        row->show();
        m_rowsLayout->addWidget(row);
    }
    if (m_placedRows == m_rows.size()) {
        m_placing.stop();
    } else if (inViewOnly) {
        // Behind the window's update request, which waits with the same low priority: the rows in view
        // are painted before the rest is laid out.
        m_placing.stop();
        QCoreApplication::postEvent(this, new QEvent(placeRestEvent()), Qt::LowEventPriority);
    } else {
        m_placing.start();
    }
}

// Rows may have been placed or replaced while the event waited, so the count is checked again
// before the timer starts.
void MacSearchView::customEvent(QEvent *event)
{
    if (event->type() == placeRestEvent() && m_placedRows < m_rows.size()) {
        m_placing.start();
    }
    QWidget::customEvent(event);
}

// At most one of spinner and message shows. A search that runs while rows are there shows neither,
// so old results stay readable, and the message waits until a search has been made.
void MacSearchView::updateResultsArea()
{
    const bool hasRows = !m_viewModel->processedSearchResults().isEmpty();
    const bool progress = m_viewModel->isSearching() && !hasRows;
    m_progress->setVisible(progress);
    m_spinner->setRunning(progress);
    m_noResults->setVisible(!progress && !hasRows && m_viewModel->hasSearched());
}

void MacSearchView::loadMoreAtEnd()
{
    const QScrollBar *bar = m_scroll->verticalScrollBar();
    // While rows wait for their place the column is shorter than the results, not at their end.
    if (m_placedRows < m_rows.size()) {
        return;
    }
    // Asks for the next page half a viewport before the end: with a maximum of 2000 and a page
    // step of 600, from 1700 on.
    if (m_viewModel->hasMoreResults() && bar->value() >= bar->maximum() - bar->pageStep() / 2) {
        m_viewModel->loadMoreResults();
    }
}

void MacSearchView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), SemanticColors::of(*this).windowBackground);
    if (showsProgress()) {
        // The spinner is painted here and not by the strip, so the strip's position is mapped into
        // this widget at each paint. The square of 16 is centred by taking 8 off the strip's
        // middle.
        const QPoint origin = m_progress->mapTo(this, QPoint(0, 0));
        const QRectF indicator(origin.x() + m_progress->width() / 2.0 - 8, origin.y() + progressTop, 16, 16);
        m_spinner->paint(painter, indicator, SemanticColors::of(*this).secondaryLabel);
    }
}

} // namespace kestrelune
