/*
 * Edits bullet notes in a text view that keeps the markers in its text but styles them
 * transparent. BulletNotesInputView turns its options into a BulletNotesEditorRepresentable, which
 * creates and updates the text view and is kept in the coordinator. Edits go through the
 * coordinator, which normalises the text, maps the selection onto it and puts both in through
 * applyText. Changes from outside arrive in updateNSView, which compares them with the last
 * applied text so that the editor's own writes are not applied again. fittingFor supplies the
 * height and decides on the scroll bar.
 */
#include "ui/BulletNotesInputView.h"

#include "ui/BulletNotesFormatter.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace kestrelune {

namespace bulletFormatter = BulletNotesFormatter;

namespace {

// The placeholder's dot stands in the dot column of the items: 5 across, its left edge 2.5 in.
constexpr double placeholderDotX = 2.5;
constexpr double placeholderDotDiameter = 5;
// The dots sit this far below the middle of their line.
constexpr double dotDrop = 2;

// The height the editor needs for the width, and whether its content fits in it.
struct Fitting {
    QSize size;
    bool needsScroller = false;
};

// Holds the content height between the limits, with one line as the least and the maximum winning
// over the rest. With limits of 60 and 120, a content of 30 gives 60 without a scroller, and one
// of 200 gives 120 with it.
std::optional<Fitting> fittingFor(
    std::optional<int> proposedWidth, const BulletNotesNSTextView &view, const BulletNotesEditorRepresentable &wrapper)
{
    const auto content = view.sizeThatFits(proposedWidth);
    if (!content) {
        return std::nullopt;
    }
    const double line = std::ceil(wrapper.fontSize * bulletFormatter::lineHeightMultiple);
    const double contentHeight = std::max(static_cast<double>(content->height()), line);
    const double largest = wrapper.maxHeight.value_or(std::numeric_limits<double>::max());
    const double height = std::min(largest, std::max({ wrapper.minHeight, line, contentHeight }));
    // The half pixel absorbs rounding: with a maximum of 99.6 and a content of 100 the size rounds
    // up to 100, and no scroller is needed.
    return Fitting {
        .size = QSize(content->width(), static_cast<int>(std::ceil(height))),
        .needsScroller = contentHeight > height + 0.5,
    };
}

QString normalizedForEditor(const QString &text, const QString &bullet)
{
    // normalize splits at "\n" alone, so other line endings have to be converted first or a "\r"
    // would stay in an item's text.
    return bulletFormatter::normalize(lineEndingsToLF(text), bullet);
}

// Gives the text view the keyboard focus; the window it stands in takes it once shown.
void focusTextView(BulletNotesNSTextView *view)
{
    if (view->window()) {
        view->setFocus(Qt::OtherFocusReason);
    }
}

} // namespace

BulletNotesNSTextView::BulletNotesNSTextView(QWidget *parent)
    : EditorTextView(parent)
    , m_placeholderColor(semanticColor(u"secondaryLabelColor"_s, &SemanticColors::secondaryLabel))
    , m_foregroundColor(semanticColor(u"labelColor"_s, &SemanticColors::label))
{
    setPlaceholderFont(bulletFormatter::font(m_fontSize));
    // A list field: Tab and Shift+Tab move on to the next control and never leave a tab in an item.
    setTabChangesFocus(true);
}

void BulletNotesNSTextView::setBullet(const QString &bullet)
{
    // updateNSView calls the setters on each update, so an unchanged value must return here or the
    // text would be restyled every time.
    if (m_bullet == bullet) {
        return;
    }
    m_bullet = bullet;
    restyle();
}

void BulletNotesNSTextView::setFontSize(double fontSize)
{
    if (m_fontSize == fontSize) {
        return;
    }
    m_fontSize = fontSize;
    setPlaceholderFont(bulletFormatter::font(fontSize));
    restyle();
}

void BulletNotesNSTextView::setPlaceholderColor(const ColorResource &color)
{
    if (m_placeholderColor == color) {
        return;
    }
    m_placeholderColor = color;
    // The placeholder is painted and is not part of the document, so a repaint is enough where the
    // text colour needs a restyle.
    viewport()->update();
}

void BulletNotesNSTextView::setForegroundColor(const ColorResource &color)
{
    if (m_foregroundColor == color) {
        return;
    }
    m_foregroundColor = color;
    restyle();
}

void BulletNotesNSTextView::setLineSpacing(double lineSpacing)
{
    if (m_lineSpacing == lineSpacing) {
        return;
    }
    m_lineSpacing = lineSpacing;
    restyle();
}

// Moves a start that touches a marker to the marker's end, and an end inside or just behind one to
// the marker's start. In "- a\n- b" the selection from 0 to 5 becomes 2 to 4, and a caret at 4 or
// 5 moves to 6.
TextRange BulletNotesNSTextView::selectionOutsideMarkers(TextRange range) const
{
    const auto length = static_cast<int>(text().size());
    int start = std::clamp(range.location, 0, length);
    int end = std::min(length, std::max(start, range.location + range.length));
    for (const TextRange &marker : bulletFormatter::markerRanges(text(), m_bullet)) {
        if (marker.location < end && end <= marker.end()) {
            end = marker.location;
        }
        if (marker.location <= start && start <= marker.end()) {
            start = marker.end();
        }
    }
    // For a caret in a marker the start has moved past the end, and the maximum turns that into an
    // empty selection instead of a negative length.
    return { start, std::max(start, end) - start };
}

QTextCharFormat BulletNotesNSTextView::textCharFormat() const
{
    // The colour is resolved for the appearance at the time of the call, so formats made earlier
    // keep their old colour until the text is styled again.
    return bulletFormatter::textAttributes(m_foregroundColor.color(appearance()), m_fontSize, m_lineSpacing).character;
}

QTextBlockFormat BulletNotesNSTextView::textBlockFormat() const
{
    return bulletFormatter::textAttributes(m_foregroundColor.color(appearance()), m_fontSize, m_lineSpacing).paragraph;
}

TextRange BulletNotesNSTextView::adjustedSelection(TextRange range) const
{
    return selectionOutsideMarkers(range);
}

bool BulletNotesNSTextView::isHiddenPosition(int position) const
{
    if (position < 0 || position >= text().size()) {
        return false;
    }
    const auto info = bulletFormatter::lineInfo(text(), position, m_bullet);
    // The end is excluded: in "- a" positions 0 and 1 are hidden, while 2, where the text starts,
    // is not.
    return info && info->markerRange.location <= position && position < info->markerRange.end();
}

// Splits the line into a run for the marker and one for the text. The marker is styled out of
// sight but stays in the content, so positions in the view and in the text agree. Beside text it
// shrinks to almost no width, which lets the text start at the head indent.
StyledLine BulletNotesNSTextView::styledLineFor(QStringView content) const
{
    const TextAttributes attributes
        = bulletFormatter::textAttributes(m_foregroundColor.color(appearance()), m_fontSize, m_lineSpacing);
    StyledLine styled;
    styled.paragraph = attributes.paragraph;
    const auto length = static_cast<int>(content.size());
    const int marker = std::min(bulletFormatter::markerLength(content, m_bullet).value_or(0), length);
    if (marker > 0) {
        QTextCharFormat hidden = attributes.character;
        hidden.setForeground(QColor(Qt::transparent));
        if (content.sliced(marker).trimmed().isEmpty()) {
            // A blank item's marker keeps its width, so the caret after it stands at the head indent.
            const QFontMetricsF metrics(bulletFormatter::font(m_fontSize));
            const double width = std::ceil(metrics.horizontalAdvance(content.first(marker).toString()));
            // The indent counts from the left margin of 16. A marker 10 wide gives -10, so it
            // spans 6 to 16 and the caret stands at 16. One wider than 16 starts at the left edge.
            styled.paragraph.setTextIndent(
                std::max(0.0, bulletFormatter::headIndent - width) - bulletFormatter::headIndent);
        } else {
            QFont tiny = bulletFormatter::font(m_fontSize);
            tiny.setPointSizeF(bulletFormatter::markerFontPointSize);
            hidden.setFont(tiny, QTextCharFormat::FontPropertiesAll);
            hidden.setFontLetterSpacingType(QFont::AbsoluteSpacing);
            hidden.setFontLetterSpacing(bulletFormatter::markerKern);
        }
        styled.runs.append({ 0, marker, hidden });
    }
    // A line without a marker is styled here as one plain run, and an empty line gets no run.
    if (length > marker) {
        styled.runs.append({ marker, length - marker, attributes.character });
    }
    return styled;
}

QTextCharFormat BulletNotesNSTextView::baseCharFormat() const
{
    return textCharFormat();
}

QTextBlockFormat BulletNotesNSTextView::baseBlockFormat() const
{
    return textBlockFormat();
}

std::optional<QTextCharFormat> BulletNotesNSTextView::typingAttributesFor(TextRange) const
{
    // Typed text takes the format of the character before it in Qt, which behind a marker would be
    // the transparent one.
    return textCharFormat();
}

bool BulletNotesNSTextView::deleteBackward()
{
    // The handler from makeNSView ignores the command's value and decides itself whether to join
    // items, remove a line or decline. Without a handler the answer is false.
    return m_commandHandler && m_commandHandler(Command::removeEmptyBulletLine);
}

std::optional<int> BulletNotesNSTextView::bulletCharacterPosition(const QTextBlock &block) const
{
    // The test looks at the very start of the block, so a marker behind leading blanks gives no
    // position.
    if (!bulletFormatter::markerLength(block.text(), m_bullet)) {
        return std::nullopt;
    }
    return block.position();
}

QColor BulletNotesNSTextView::bulletDotColor() const
{
    return m_foregroundColor.color(appearance());
}

void BulletNotesNSTextView::drawPlaceholder(QPainter &painter)
{
    if (!text().isEmpty() || placeholder().isEmpty()) {
        return;
    }
    const QFont font = bulletFormatter::font(m_fontSize);
    const QColor color = m_placeholderColor.color(appearance());
    const QPointF origin = QPointF(textContainerInset().width(), textContainerInset().height()) + contentOffset();
    // The empty first line as the text would take it: the glyphs at its top, the extra height of the
    // line below them, the dot as for an item.
    double top = origin.y();
    // Stands in for the line's height until the first block has been laid out.
    double glyphs = QFontMetricsF(font).height();
    const QTextBlock first = document()->firstBlock();
    if (first.layout() && first.layout()->lineCount() > 0) {
        const QTextLine line = first.layout()->lineAt(0);
        top = first.layout()->position().y() + line.y() + contentOffset().y();
        glyphs = line.height();
    }
    const double lineHeight = glyphs * bulletFormatter::lineHeightMultiple;
    // With glyphs 20 high the line counts as 23.6, its middle lies 8.2 below the top, and the dot
    // is centred at 10.2.
    const double middle = top + glyphs - lineHeight / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(origin.x() + placeholderDotX, middle + dotDrop - placeholderDotDiameter / 2,
        placeholderDotDiameter, placeholderDotDiameter));

    const QRectF bounds = viewport()->rect();
    const double left = origin.x() + bulletFormatter::headIndent;
    // The width leaves the same inset on the right as on the left: in a viewport 300 wide with the
    // origin at 4, the area runs from 20 to 296.
    const QRectF area(left, top, bounds.width() - origin.x() - left, std::max(lineHeight, bounds.height() - top));
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextDontClip, placeholder());
}

void BulletNotesEditorRepresentable::Coordinator::applyText(
    const QString &text, BulletNotesNSTextView &view, int location, int length, bool writeBinding)
{
    applying(text, parent.text, writeBinding, [&] {
        // The selection goes in with the text, so the scrolling that follows aims at the new
        // caret.
        view.applyText(text, { location, length });
        view.ensureCursorVisible();
    });
}

// Finds a position's new place by rewriting the text before it and taking the length of the
// result. With "-" as the bullet, the caret at 3 in "a\nb" has "- a\n- b" before it and moves to
// 7. The result is clamped because the normalised text may be shorter, even empty.
TextRange BulletNotesEditorRepresentable::Coordinator::mapSelection(
    const QString &raw, const QString &normalized, int location, int length) const
{
    const auto rawLength = static_cast<int>(raw.size());
    const int start = std::clamp(location, 0, rawLength);
    const int end = std::min(rawLength, std::max(start, location + length));
    // Measured on the prefixes with every line kept: a prefix of blank items still ends where its
    // lines end, not at the start of the text.
    const auto mappedStart = static_cast<int>(bulletFormatter::rewrittenLines(raw.first(start), parent.bullet).size());
    const auto mappedEnd = start == end
        ? mappedStart
        : static_cast<int>(bulletFormatter::rewrittenLines(raw.first(end), parent.bullet).size());
    const auto normalizedLength = static_cast<int>(normalized.size());
    const int newStart = std::clamp(mappedStart, 0, normalizedLength);
    const int newEnd = std::min(normalizedLength, newStart + std::max(mappedEnd - mappedStart, 0));
    return { newStart, newEnd - newStart };
}

// Returns true when the key is dealt with here, even if nothing changed, and false when the caller
// should go on with its own deletion.
bool BulletNotesEditorRepresentable::Coordinator::handleDeleteBackward(BulletNotesNSTextView &view)
{
    const TextRange selection = view.selectedRange();
    if (selection.length > 0) {
        return false;
    }
    const QString current = view.text();
    const int caret = selection.location;
    const QString &bullet = parent.bullet;
    const auto info = bulletFormatter::lineInfo(current, caret, bullet);
    // The first item has none before it to join, and an ordinary Backspace would cut into its
    // marker, so the key is swallowed.
    if (info && info->lineRange.location == 0 && caret == info->contentRange.location) {
        return true;
    }
    bulletFormatter::TextAndCaret result = bulletFormatter::mergingWithPreviousLine(current, caret, bullet);
    // Equal text means the join did not apply. An empty item with the caret right behind its
    // marker is normally joined already; removing the line covers cases such as a caret further
    // into an item of blanks.
    if (result.text == current) {
        result = bulletFormatter::removingEmptyLine(current, caret, bullet);
        if (result.text == current) {
            return false;
        }
    }
    const QString normalized = bulletFormatter::normalize(result.text, bullet);
    const TextRange mapped = mapSelection(result.text, normalized, result.caret, 0);
    // Registered before the new text goes in, with the text and selection as they were before the
    // key.
    view.registerUndo({ current, selection });
    applyText(normalized, view, mapped.location, mapped.length, true);
    return true;
}

bool BulletNotesEditorRepresentable::Coordinator::shouldChangeText(
    EditorTextView &view, TextRange range, const QString &replacement)
{
    // Deletions go ahead in the view, and textDidChange normalises what is left.
    if (replacement.isEmpty()) {
        return true;
    }
    const QString current = view.text();
    const QString prefix = bulletFormatter::markerPrefix(parent.bullet);
    QString raw;
    int caret = 0;
    if (replacement == u"\n"_s) {
        // A new item in an empty text would hold no content and normalise back to nothing, so the
        // key is dropped.
        if (current.isEmpty()) {
            return false;
        }
        raw = current;
        raw.replace(range.location, range.length, u"\n"_s + prefix);
        // Return at the end of "- a" gives "- a\n- " and puts the caret at 3 + 1 + 2, behind the
        // new marker.
        caret = range.location + 1 + static_cast<int>(prefix.size());
    } else if (!current.isEmpty()) {
        return true;
    } else {
        // The first input gets its marker together with the character: "h" becomes "- h" with the
        // caret at 3.
        raw = prefix + replacement;
        caret = static_cast<int>(raw.size());
    }
    const QString normalized = bulletFormatter::normalize(raw, parent.bullet);
    const TextRange mapped = mapSelection(raw, normalized, caret, 0);
    // A blank typed into the empty editor normalises to the empty text again and must not leave an
    // undo step.
    if (normalized != current) {
        view.registerUndo({ current, view.selectedRange() });
    }
    // The cast holds because makeNSView installs the coordinator as the delegate of a
    // BulletNotesNSTextView.
    applyText(normalized, static_cast<BulletNotesNSTextView &>(view), mapped.location, mapped.length, true);
    return false;
}

void BulletNotesEditorRepresentable::Coordinator::textDidChange(EditorTextView &view)
{
    // The applyText call below changes the view as well; without this check its notification would
    // lead back here.
    if (isApplyingText) {
        return;
    }
    const QString raw = view.text();
    const QString normalized = bulletFormatter::normalize(raw, parent.bullet);
    const TextRange selection = view.selectedRange();
    // Pasting "b\nc" behind "- a" leaves "- ab\nc" with the caret at 6; the text becomes "- ab\n-
    // c" and the caret moves to 8.
    const TextRange mapped = mapSelection(raw, normalized, selection.location, selection.length);
    applyText(normalized, static_cast<BulletNotesNSTextView &>(view), mapped.location, mapped.length, true);
}

std::unique_ptr<BulletNotesEditorRepresentable::Coordinator> BulletNotesEditorRepresentable::makeCoordinator() const
{
    return std::make_unique<Coordinator>(*this);
}

BulletNotesNSTextView *BulletNotesEditorRepresentable::makeNSView(Coordinator &coordinator, QWidget *parent) const
{
    auto *view = new BulletNotesNSTextView(parent);
    view->setPlaceholder(placeholder);
    view->setAccessibleName(placeholder);
    view->setBullet(bullet);
    view->setFontSize(fontSize);
    view->setPlaceholderColor(placeholderColor);
    view->setForegroundColor(foregroundColor);
    view->setLineSpacing(lineSpacing);
    view->setDelegate(&coordinator);
    view->setEditable(isEditable);
    view->setTextContainerInset({ 0, verticalInset });
    // The handler keeps a reference to the coordinator, which therefore has to stay alive as long
    // as the view can receive keys.
    view->setCommandHandler(
        [&coordinator, view](BulletNotesNSTextView::Command) { return coordinator.handleDeleteBackward(*view); });
    const QString bound = text.get();
    const QString normalized = normalizedForEditor(bound, bullet);
    // The caret starts at the end. The binding is written only if normalising changed the text, so
    // notes already in form cause no write.
    coordinator.applyText(normalized, *view, static_cast<int>(normalized.size()), 0, normalized != bound);
    if (autoFocus && isEditable) {
        // Waits for the event loop, by which time the caller can have placed the view. The view is
        // also the timer's context, so the call is dropped if it is destroyed first.
        QTimer::singleShot(0, view, [view] { focusTextView(view); });
    }
    return view;
}

void BulletNotesEditorRepresentable::updateNSView(BulletNotesNSTextView &view, Coordinator &coordinator) const
{
    // Replaced before anything else, because the coordinator takes the bullet and the binding from
    // its parent when text is applied.
    coordinator.parent = *this;
    view.setPlaceholder(placeholder);
    view.setAccessibleName(placeholder);
    view.setBullet(bullet);
    view.setFontSize(fontSize);
    view.setPlaceholderColor(placeholderColor);
    view.setForegroundColor(foregroundColor);
    view.setLineSpacing(lineSpacing);
    view.setEditable(isEditable);
    view.setTextContainerInset({ 0, verticalInset });
    // The echo of the editor's own write is the text it shows, which normalising leaves as it is.
    const QString bound = text.get();
    if (bound == coordinator.lastAppliedText) {
        return;
    }
    const QString normalized = normalizedForEditor(bound, bullet);
    // A bound text may differ and still mean the same items: "a" normalises to the "- a" already
    // shown, so the text and caret stay untouched.
    if (normalized == coordinator.lastAppliedText) {
        return;
    }
    const TextRange selection = view.selectedRange();
    // The selection keeps its offsets here, unlike after an edit, where mapSelection moves them.
    coordinator.applyText(normalized, view, selection.location, selection.length, normalized != bound);
}

std::optional<QSize> BulletNotesEditorRepresentable::sizeThatFits(
    std::optional<int> proposedWidth, BulletNotesNSTextView &view) const
{
    const auto fitting = fittingFor(proposedWidth, view, *this);
    if (!fitting) {
        return std::nullopt;
    }
    // This is the one effect that sets the call apart from measuredSize, so it should be made with
    // the width the view really has.
    view.setVerticalScrollBarPolicy(fitting->needsScroller ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    return fitting->size;
}

std::optional<QSize> BulletNotesEditorRepresentable::measuredSize(
    std::optional<int> proposedWidth, const BulletNotesNSTextView &view) const
{
    // Leaves the scroll bar alone, so a layout can ask for heights at trial widths without
    // changing the view.
    const auto fitting = fittingFor(proposedWidth, view, *this);
    return fitting ? std::optional(fitting->size) : std::nullopt;
}

bool BulletNotesInputView::Options::operator==(const Options &other) const
{
    return placeholder == other.placeholder && isEditable == other.isEditable && bullet == other.bullet
        && fontSize == other.fontSize && minHeight == other.minHeight && maxHeight == other.maxHeight
        && autoFocus == other.autoFocus && verticalInset == other.verticalInset && lineSpacing == other.lineSpacing;
}

BulletNotesInputView::BulletNotesInputView(const QString &text, QWidget *parent)
    : BulletNotesInputView(text, Options {}, parent)
{
}

BulletNotesInputView::BulletNotesInputView(QString text, Options options, QWidget *parent)
    : EditorHostView(std::move(text), QSizePolicy::Preferred, parent)
    , m_options(std::move(options))
{
    const BulletNotesEditorRepresentable wrapper = representable();
    auto coordinator = wrapper.makeCoordinator();
    // The plain pointer stays good after host() takes the unique_ptr, since moving the owner does
    // not move the object.
    m_coordinator = coordinator.get();
    m_textView = wrapper.makeNSView(*m_coordinator, this);
    host(std::move(coordinator), m_textView, m_textView);
    applySizeLimits();
}

void BulletNotesInputView::setOptions(const Options &options)
{
    // Stored first, because the limits and the new wrapper are read from it. The size comes last,
    // as it is measured with the wrapper that updateTextView leaves in the coordinator.
    m_options = options;
    applySizeLimits();
    updateTextView();
    textContentSizeChanged();
}

QSize BulletNotesInputView::minimumSizeHint() const
{
    // A width of 0 lets a layout narrow the editor freely, while the height follows the current
    // width, taken as at least 1.
    return { 0, heightForWidth(std::max(1, width())) };
}

int BulletNotesInputView::fittingHeight(int width) const
{
    const auto size = m_coordinator->parent.measuredSize(width, *m_textView);
    return size ? size->height() : 0;
}

void BulletNotesInputView::hostResized()
{
    // Called for its effect on the scroll bar; the size itself is not needed.
    m_coordinator->parent.sizeThatFits(width(), *m_textView);
}

BulletNotesEditorRepresentable BulletNotesInputView::representable()
{
    // Passes the binding and not the text, so the wrapper reads the current text at the time it is
    // used.
    return BulletNotesEditorRepresentable {
        .text = textBinding(),
        .placeholder = m_options.placeholder,
        .isEditable = m_options.isEditable,
        .foregroundColor = m_options.foregroundColor,
        .bullet = m_options.bullet,
        .fontSize = m_options.fontSize,
        .placeholderColor = m_options.placeholderColor,
        .minHeight = m_options.minHeight,
        .maxHeight = m_options.maxHeight,
        .autoFocus = m_options.autoFocus,
        .verticalInset = m_options.verticalInset,
        .lineSpacing = m_options.lineSpacing,
    };
}

void BulletNotesInputView::updateTextView()
{
    // Normalising the first text writes the binding while the text view is still being made.
    if (m_textView) {
        representable().updateNSView(*m_textView, *m_coordinator);
    }
}

void BulletNotesInputView::applySizeLimits()
{
    setMinimumHeight(static_cast<int>(std::ceil(m_options.minHeight)));
    // Rounded up like the fitted height, so a maximum of 99.6 allows the 100 that fittingFor
    // returns. Without a maximum, Qt's own largest size also lifts a limit set earlier.
    setMaximumHeight(m_options.maxHeight ? static_cast<int>(std::ceil(*m_options.maxHeight)) : QWIDGETSIZE_MAX);
}

void BulletNotesInputView::textContentSizeChanged()
{
    updateGeometry();
    // An editor already at its maximum height may keep its size when the text grows, so the scroll
    // bar is settled here without waiting for a resize.
    if (width() > 0) {
        m_coordinator->parent.sizeThatFits(width(), *m_textView);
    }
}

} // namespace kestrelune
