/*
 * Edits plain text in a text edit whose document mirrors m_text, with each line styled by
 * styledLineFor. A user's change is first just noted by documentContentsChange; when the outermost
 * event ends, flushPendingEdit records the undo state, takes the document's text into m_text and
 * calls didChangeText, which hands over to the delegate or restyles directly. Writes from code go
 * through applyText, which raises m_isApplying so that the document's signals are not taken for
 * edits. Selections go through setSelectedRange, where a subclass can adjust them. Undo and redo
 * exchange whole texts with their selections and apply them the same way.
 */
#include "ui/EditorTextView.h"

#include "ui/OverlayScrollerScrollView.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// The dot of a bullet: 5 across, centred 5 left of a point 6 left of the text's head indent and 2
// below the middle of its line; a selection band 10 wide stands behind it.
constexpr double bulletDotDiameter = 5;
constexpr double dotGap = 6;
constexpr double dotOffsetX = 5;
constexpr double dotOffsetY = 2;
constexpr double selectionBandWidth = 10;

constexpr double placeholderFontSize = 15;

TextRange clampedInto(TextRange range, int length)
{
    // Both ends are cut to the text: in a text of 10, location 8 with length 5 becomes 8 with
    // length 2, and location -2 with length 5 becomes 0 with length 3.
    const int start = std::min(length, std::max(0, range.location));
    const int end = std::min(length, std::max(start, range.location + range.length));
    return { start, end - start };
}

// The height a line takes in its paragraph: a proportional line height scales it, a line distance
// adds to it.
double lineFragmentHeight(const QTextLine &line, const QTextBlockFormat &format)
{
    if (format.lineHeightType() == QTextBlockFormat::ProportionalHeight) {
        return line.height() * format.lineHeight() / 100.0;
    }
    if (format.lineHeightType() == QTextBlockFormat::LineDistanceHeight) {
        return line.height() + format.lineHeight();
    }
    return line.height();
}

} // namespace

EditorTextView::EditorTextView(QWidget *parent)
    : QTextEdit(parent)
{
    m_placeholderFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    m_placeholderFont.setPixelSize(static_cast<int>(placeholderFontSize));
    m_placeholderFont.setWeight(QFont::Normal);

    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    OverlayScrollerScrollView::configureScrollBars(*this, Qt::Vertical, false);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setAcceptRichText(false);
    setTabChangesFocus(false);
    // The view keeps its own history of whole texts, so that every undo restyles like an edit.
    document()->setUndoRedoEnabled(false);
    // With no margin of the document's own, the inset set on the root frame is the whole distance
    // between text and edge.
    document()->setDocumentMargin(0);

    connect(document(), &QTextDocument::contentsChange, this, &EditorTextView::documentContentsChange);
    connect(this, &QTextEdit::cursorPositionChanged, this, &EditorTextView::cursorMoved);
    connect(this, &QTextEdit::selectionChanged, this, &EditorTextView::cursorMoved);
    updateSelectionColors();
}

TextRange EditorTextView::selectedRange() const
{
    const QTextCursor cursor = textCursor();
    return { cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart() };
}

void EditorTextView::setSelectedRange(TextRange range)
{
    const auto length = static_cast<int>(m_text.size());
    // Clamped before the adjustment so that it works on positions inside the text, and again after
    // it because its answer may lie outside. A forced full selection skips the adjustment and
    // takes the range as asked.
    const TextRange wanted = m_isForcingFullSelection
        ? clampedInto(range, length)
        : clampedInto(adjustedSelection(clampedInto(range, length)), length);
    QTextCursor cursor = textCursor();
    // The caret stays at the end it was on, so that extending with Shift and an arrow key goes on
    // from there: with the anchor at 8 and the position at 3, the new selection is again built
    // from its end to its start.
    const bool backwards = cursor.position() < cursor.anchor();
    if (backwards) {
        cursor.setPosition(wanted.end());
        cursor.setPosition(wanted.location, QTextCursor::KeepAnchor);
    } else {
        cursor.setPosition(wanted.location);
        cursor.setPosition(wanted.end(), QTextCursor::KeepAnchor);
    }
    // Setting the cursor emits the signals that lead to cursorMoved, which would call back into
    // this method; the flag makes it ignore them.
    m_isAdjusting = true;
    setTextCursor(cursor);
    m_isAdjusting = false;
    if (!cursor.hasSelection()) {
        // This has to follow setTextCursor: the format for the next typed character belongs to the
        // cursor and is lost when the cursor moves.
        if (const auto typing = typingAttributesFor(wanted)) {
            setCurrentCharFormat(*typing);
        }
    }
    viewport()->update();
}

void EditorTextView::selectAllText()
{
    m_isForcingFullSelection = true;
    setSelectedRange({ 0, static_cast<int>(m_text.size()) });
    m_isForcingFullSelection = false;
}

void EditorTextView::setPlaceholder(const QString &placeholder)
{
    if (m_placeholder == placeholder) {
        return;
    }
    m_placeholder = placeholder;
    viewport()->update();
}

void EditorTextView::setPlaceholderFont(const QFont &font)
{
    m_placeholderFont = font;
    viewport()->update();
}

void EditorTextView::setEditable(bool editable)
{
    // Changing the interaction flags lays the text out again: a long text pays that on every call.
    if (isReadOnly() == !editable) {
        return;
    }
    setReadOnly(!editable);
    // setReadOnly installs interaction flags of its own, so these come after it. The keyboard flag
    // lets a view that can't be edited still be selected from with the keys.
    setTextInteractionFlags(
        editable ? Qt::TextEditorInteraction : Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void EditorTextView::setTextContainerInset(QSizeF inset)
{
    if (inset == m_inset) {
        return;
    }
    m_inset = inset;
    QTextFrameFormat format = document()->rootFrame()->frameFormat();
    format.setLeftMargin(inset.width());
    format.setRightMargin(inset.width());
    format.setTopMargin(inset.height());
    format.setBottomMargin(inset.height());
    // The document reports the new margins as a change of its whole content, which is no edit.
    const bool wasApplying = std::exchange(m_isApplying, true);
    document()->rootFrame()->setFrameFormat(format);
    m_isApplying = wasApplying;
    Q_EMIT contentSizeChanged();
}

void EditorTextView::applyText(const QString &text, TextRange selection)
{
    QTextDocument *doc = document();
    // Stays raised until the selection is set below, so neither the document's changes nor the
    // cursor's moves made here count as the user's.
    m_isApplying = true;
    if (appearance() != m_styledAppearance) {
        // Colours depend on the appearance, so a change of it makes the whole text dirty: with 0
        // and 0 both limits below become 0 and no line is kept unchecked.
        m_dirty = std::pair { 0, 0 };
    }
    // The document holds the old text; what it shares with the new one at both ends, outside the part
    // edits touched since the last application, keeps its lines and their styling.
    const QString &old = m_text;
    const auto oldSize = static_cast<int>(old.size());
    const auto newSize = static_cast<int>(text.size());
    // m_dirty holds the distance of the touched part from the start and from the end. With an old
    // size of 10 and the pair 4 and 3, the comparison from the front stops by 4 and the one from
    // the back by 7. Without a pair the characters alone decide.
    const int dirtyFrom = m_dirty ? m_dirty->first : oldSize;
    const int dirtyTo = m_dirty ? oldSize - m_dirty->second : 0;
    int common = 0;
    const int prefixLimit = std::min({ oldSize, newSize, dirtyFrom });
    while (common < prefixLimit && old[common] == text[common]) {
        ++common;
    }
    int commonEnd = 0;
    // The suffix may not run into the prefix. From "aa" to "aaa" the prefix takes 2, which leaves
    // a limit of 0; without it the same characters would be counted from both ends.
    const int suffixLimit = std::min(oldSize - std::max(common, dirtyTo), newSize - common);
    while (commonEnd < suffixLimit && old[oldSize - 1 - commonEnd] == text[newSize - 1 - commonEnd]) {
        ++commonEnd;
    }
    const QStringView view(text);
    // Whole lines before the first difference and after the last one.
    const auto prefixLines = static_cast<int>(view.first(common).count(u'\n'));
    const auto suffixLines = static_cast<int>(view.last(commonEnd).count(u'\n'));
    const int oldCount = doc->blockCount();
    const auto newCount = static_cast<int>(view.count(u'\n')) + 1;
    const int firstLine = prefixLines;
    const int oldLast = oldCount - suffixLines;
    const int newLast = newCount - suffixLines;

    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    const qsizetype newStart = firstLine == 0 ? 0 : [&] {
        qsizetype position = -1;
        for (int line = 0; line < firstLine; ++line) {
            position = text.indexOf(u'\n', position + 1);
        }
        return position + 1;
    }();
    qsizetype newEnd = newStart;
    for (int line = firstLine; line < newLast; ++line) {
        const qsizetype lineEnd = text.indexOf(u'\n', newEnd);
        newEnd = (lineEnd < 0 ? text.size() : lineEnd) + (line + 1 < newLast ? 1 : 0);
    }
    const QStringView middle = view.sliced(newStart, newEnd - newStart);
    const QTextBlock first = doc->findBlockByNumber(firstLine);
    const QTextBlock last = doc->findBlockByNumber(oldLast - 1);
    const int oldStart = first.position();
    // A block's length counts its separator, which is left out here to match the middle.
    const int oldEnd = last.position() + last.length() - 1;
    // After typing, or for a restyle, the document already holds this text and just the formats
    // may need work; leaving the characters alone spares those blocks a rewrite. The comparison
    // reads the old text through a reference to m_text, so m_text must not be assigned before this
    // point.
    if (oldLast - firstLine != newLast - firstLine || QStringView(old).sliced(oldStart, oldEnd - oldStart) != middle) {
        cursor.setPosition(oldStart);
        cursor.setPosition(oldEnd, QTextCursor::KeepAnchor);
        cursor.insertText(middle.toString(), baseCharFormat());
    }
    // Looked up again because the insertion may have split or joined blocks since the first
    // lookup.
    QTextBlock block = doc->findBlockByNumber(firstLine);
    for (int line = firstLine; line < newLast && block.isValid(); ++line, block = block.next()) {
        const StyledLine styled = styledLineFor(view.sliced(block.position(), block.length() - 1));
        if (!hasStyle(block, styled)) {
            applyStyle(cursor, block, styled);
        }
    }
    cursor.endEditBlock();
    // The new text has to be in place before setSelectedRange, which clamps to the length of
    // m_text; against the old, shorter text a caret after added characters would be cut back.
    m_text = text;
    m_dirty.reset();
    m_styledAppearance = appearance();
    setSelectedRange(selection);
    m_isApplying = false;
    viewport()->update();
    Q_EMIT contentSizeChanged();
}

bool EditorTextView::hasStyle(const QTextBlock &block, const StyledLine &styled) const
{
    if (block.blockFormat() != styled.paragraph || block.charFormat() != baseCharFormat()) {
        return false;
    }
    // The block's fragments, adjacent ones of one format taken together, are the styled runs.
    qsizetype run = 0;
    int covered = 0;
    for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
        const QTextFragment part = fragment.fragment();
        // A fragment left over after the last run means the block has more formatted text than the
        // style asks for.
        if (run >= styled.runs.size()) {
            return false;
        }
        const QTextLayout::FormatRange &range = styled.runs[run];
        if (part.charFormat() != range.format || part.position() - block.position() < range.start) {
            return false;
        }
        covered = part.position() - block.position() + part.length();
        if (covered > range.start + range.length) {
            return false;
        }
        // A run is done when the fragments reach its exact end: a run of 5 may come as fragments
        // of 2 and 3, covering 2 and then 5. An empty line has no fragments and no runs, so it
        // matches by its block formats alone.
        if (covered == range.start + range.length) {
            ++run;
        }
    }
    return run == styled.runs.size();
}

void EditorTextView::applyStyle(QTextCursor &cursor, const QTextBlock &block, const StyledLine &styled) const
{
    // Setting the position without keeping the anchor drops the selection left by the previous
    // block's last run; otherwise the block formats would spread to that block too.
    cursor.setPosition(block.position());
    cursor.setBlockFormat(styled.paragraph);
    cursor.setBlockCharFormat(baseCharFormat());
    for (const QTextLayout::FormatRange &run : styled.runs) {
        cursor.setPosition(block.position() + run.start);
        cursor.setPosition(block.position() + run.start + run.length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(run.format);
    }
}

void EditorTextView::registerUndo(UndoState state)
{
    m_undoStack.append(std::move(state));
    // A new edit starts from the current text, so states that were undone can no longer follow it.
    // Ending the typing run makes the next typed character a step of its own unless
    // flushPendingEdit sets the run again.
    m_redoStack.clear();
    m_typingRunEnd.reset();
}

void EditorTextView::undoEdit()
{
    if (m_undoStack.isEmpty()) {
        return;
    }
    const UndoState state = m_undoStack.takeLast();
    // The current state is saved before restore replaces it, and put on the other stack directly,
    // since registerUndo would clear the redo steps.
    m_redoStack.append({ m_text, selectedRange() });
    restore(state);
}

void EditorTextView::redoEdit()
{
    if (m_redoStack.isEmpty()) {
        return;
    }
    const UndoState state = m_redoStack.takeLast();
    m_undoStack.append({ m_text, selectedRange() });
    restore(state);
}

void EditorTextView::restore(const UndoState &state)
{
    // Typing after an undo or redo then opens a new step instead of joining a run whose text may
    // be gone.
    m_typingRunEnd.reset();
    applyText(state.text, state.selection);
    didChangeText();
}

void EditorTextView::replaceTextWithUndo(const QString &text, TextRange selection)
{
    // A call that changes neither text nor selection leaves no empty step in the history and keeps
    // the redo steps.
    if (text == m_text && selection == selectedRange()) {
        return;
    }
    registerUndo({ m_text, selectedRange() });
    applyText(text, selection);
    didChangeText();
}

std::optional<QSize> EditorTextView::sizeThatFits(std::optional<int> proposedWidth) const
{
    int width = 0;
    // The proposal comes first, then the view's own width, then the parent's. With none of them
    // above 0 there is nothing to measure against, and the caller gets no size.
    if (proposedWidth && *proposedWidth > 0) {
        width = *proposedWidth;
    } else if (this->width() > 0) {
        width = this->width();
    } else if (parentWidget() && parentWidget()->width() > 0) {
        width = parentWidget()->width();
    }
    if (width <= 0) {
        return std::nullopt;
    }
    // Measured on the shown document, which then goes back to its own width: a layout asks about
    // widths the view may never take. The text takes the width less what a shown scroll bar takes,
    // so the width the view has costs no second layout of a long text.
    const int scrollBarWidth = viewport()->width() > 0 ? std::max(0, this->width() - viewport()->width()) : 0;
    // A view 300 wide with a viewport of 285 gives 15 to the scroll bar, so a proposal of 200 is
    // measured with the text at 185. The result still reports the full 200.
    const int textWidth = std::max(1, width - scrollBarWidth);
    QTextDocument *doc = document();
    const qreal shownWidth = doc->textWidth();
    if (shownWidth != textWidth) {
        doc->setTextWidth(textWidth);
    }
    const auto height = static_cast<int>(std::ceil(doc->size().height()));
    if (shownWidth != textWidth) {
        doc->setTextWidth(shownWidth);
    }
    return QSize(width, height);
}

bool EditorTextView::isHiddenPosition(int position) const
{
    return isHiddenByAttributes(position);
}

StyledLine EditorTextView::styledLineFor(QStringView content) const
{
    StyledLine line;
    line.paragraph = baseBlockFormat();
    // An empty line gets no run, which is what hasStyle expects of a block without fragments.
    if (!content.isEmpty()) {
        line.runs.append({ 0, static_cast<int>(content.size()), baseCharFormat() });
    }
    return line;
}

QTextCharFormat EditorTextView::baseCharFormat() const
{
    QTextCharFormat format;
    // The text uses the placeholder's font, with its properties all stored in the format, so
    // hasStyle compares complete formats.
    format.setFont(m_placeholderFont, QTextCharFormat::FontPropertiesAll);
    format.setForeground(SemanticColors::forAppearance(appearance()).label);
    return format;
}

QTextBlockFormat EditorTextView::baseBlockFormat() const
{
    return {};
}

std::optional<QTextCharFormat> EditorTextView::typingAttributesFor(TextRange) const
{
    return std::nullopt;
}

std::optional<int> EditorTextView::bulletCharacterPosition(const QTextBlock &) const
{
    return std::nullopt;
}

QColor EditorTextView::bulletDotColor() const
{
    return SemanticColors::forAppearance(appearance()).label;
}

void EditorTextView::didChangeText()
{
    // With a delegate the restyling is left to it; without one the view applies its own text
    // again, which gives edited lines their styles.
    if (m_delegate) {
        m_delegate->textDidChange(*this);
    } else {
        applyText(m_text, selectedRange());
    }
    viewport()->update();
}

bool EditorTextView::isHiddenByAttributes(int position) const
{
    // A line break has no format of its own: the cursor would report the next line's first one.
    if (position < 0 || position >= m_text.size() || m_text[position] == u'\n') {
        return false;
    }
    QTextCursor cursor(document());
    // A cursor reports the format of the character before it, so the character at the position is
    // read from one place further on.
    cursor.setPosition(position + 1);
    const QTextCharFormat format = cursor.charFormat();
    if (!format.hasProperty(QTextFormat::ForegroundBrush)) {
        return false;
    }
    const bool tinyPoints
        = format.hasProperty(QTextFormat::FontPointSize) && format.doubleProperty(QTextFormat::FontPointSize) < 1;
    const bool tinyPixels
        = format.hasProperty(QTextFormat::FontPixelSize) && format.intProperty(QTextFormat::FontPixelSize) < 1;
    // Both conditions must hold: fully transparent text of ordinary size still takes up room and
    // does not count as hidden. The size is checked in points and in pixels because a font may be
    // given in either.
    return format.foreground().color().alpha() == 0 && (tinyPoints || tinyPixels);
}

void EditorTextView::moveRightOverHiddenText()
{
    const auto length = static_cast<int>(m_text.size());
    int position = selectedRange().location;
    // Skips the hidden stretch, then one visible character. With "a**b**", the asterisks hidden
    // and the caret at 1, the loop reaches 3 and the step over "b" ends at 4.
    while (position < length && isHiddenPosition(position)) {
        ++position;
    }
    if (position < length) {
        // Moving by grapheme keeps the caret out of surrogate pairs and combined characters, which
        // take several code units.
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, m_text);
        graphemes.setPosition(position);
        const qsizetype next = graphemes.toNextBoundary();
        position = next < 0 ? length : static_cast<int>(next);
    }
    setSelectedRange({ std::min(position, length), 0 });
}

void EditorTextView::moveLeftOverHiddenText()
{
    int position = selectedRange().location;
    while (position > 0 && isHiddenPosition(position - 1)) {
        --position;
    }
    if (position > 0) {
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, m_text);
        graphemes.setPosition(position);
        const qsizetype previous = graphemes.toPreviousBoundary();
        position = previous < 0 ? 0 : static_cast<int>(previous);
    }
    // Hidden text before the crossed character is skipped as well. In "a**b**" with the asterisks
    // hidden, the caret goes from 6 to 4, over "b" to 3, and on to 1, in front of the markup.
    while (position > 0 && isHiddenPosition(position - 1)) {
        --position;
    }
    setSelectedRange({ std::max(0, position), 0 });
}

Appearance EditorTextView::appearance() const
{
    return appearanceOf(palette());
}

void EditorTextView::restyle()
{
    // Marks the whole text as touched, so each line's style is checked even though the characters
    // are the same; needed when the formats changed and not the text.
    m_dirty = std::pair { 0, 0 };
    applyText(m_text, selectedRange());
}

bool EditorTextView::event(QEvent *event)
{
    // Events can nest, so just the outermost one records the selection. With an edit still pending
    // the earlier record is kept, because the undo state needs the selection from before that
    // edit.
    if (++m_eventDepth == 1 && !m_pendingEdit) {
        m_selectionBeforeEdit = selectedRange();
    }
    const bool handled = QTextEdit::event(event);
    // Waiting for the outermost event to end lets the text edit finish its own handling before the
    // text is restyled or the selection moved under it.
    if (--m_eventDepth == 0) {
        finishEvent();
    }
    return handled;
}

bool EditorTextView::viewportEvent(QEvent *event)
{
    // Mouse, drop and paint events of a scroll area arrive here rather than in event; sharing one
    // depth counter makes the two entry points a single nesting.
    if (++m_eventDepth == 1 && !m_pendingEdit) {
        m_selectionBeforeEdit = selectedRange();
    }
    const bool handled = QTextEdit::viewportEvent(event);
    if (--m_eventDepth == 0) {
        finishEvent();
    }
    return handled;
}

void EditorTextView::keyPressEvent(QKeyEvent *event)
{
    // Where Tab moves the focus on, it types no tab either when there is no other control to go to.
    if (tabChangesFocus() && (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)) {
        event->ignore();
        return;
    }
    // A read-only view selects and copies; the keys that edit reach neither the history nor the
    // delegate.
    if (isReadOnly()) {
        if (event->matches(QKeySequence::SelectAll)) {
            selectAllText();
            return;
        }
        QTextEdit::keyPressEvent(event);
        return;
    }
    if (event->matches(QKeySequence::Undo)) {
        undoEdit();
        return;
    }
    if (event->matches(QKeySequence::Redo)) {
        redoEdit();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAllText();
        return;
    }
    const TextRange selection = selectedRange();
    // The special caret moves apply to a bare caret next to hidden text; with a selection, or
    // beside visible text, the keys go on to the text edit.
    if (selection.length == 0) {
        if (event->matches(QKeySequence::MoveToNextChar) && selection.location < m_text.size()
            && isHiddenPosition(selection.location)) {
            moveRightOverHiddenText();
            return;
        }
        if (event->matches(QKeySequence::MoveToPreviousChar) && selection.location > 0
            && isHiddenPosition(selection.location - 1)) {
            moveLeftOverHiddenText();
            return;
        }
        // Shift and the keypad flag are masked out, so Shift+Backspace also reaches
        // deleteBackward, while combinations with Control, Alt or Meta stay with the text edit. A
        // false result lets the ordinary deletion run.
        const auto modifiers = event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
        if (event->key() == Qt::Key_Backspace && modifiers == Qt::NoModifier && deleteBackward()) {
            return;
        }
    }
    // Return and Shift+Return both break the line with "\n", as the text keeps its line breaks.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0) {
        insertUserText(u"\n"_s);
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void EditorTextView::paintEvent(QPaintEvent *event)
{
    // The text is painted first and the dots and placeholder over it. The painter opens on the
    // viewport because a scroll area's paint event belongs to that widget.
    QTextEdit::paintEvent(event);
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    drawBulletDots(painter, event->rect());
    drawPlaceholder(painter);
}

void EditorTextView::changeEvent(QEvent *event)
{
    QTextEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // May set a palette and so bring a nested change event, which restyles the text first; the
        // check below then finds the appearance up to date and does not do it twice.
        updateSelectionColors();
        if (appearance() != m_styledAppearance && !m_isApplying) {
            applyText(m_text, selectedRange());
        }
    } else if (event->type() == QEvent::ActivationChange) {
        // The band behind a selected bullet takes its colour from focus and window activity, so it
        // is repainted when either changes.
        viewport()->update();
    }
}

void EditorTextView::focusInEvent(QFocusEvent *event)
{
    QTextEdit::focusInEvent(event);
    viewport()->update();
}

void EditorTextView::focusOutEvent(QFocusEvent *event)
{
    QTextEdit::focusOutEvent(event);
    viewport()->update();
}

void EditorTextView::contextMenuEvent(QContextMenuEvent *event)
{
    const std::unique_ptr<QMenu> menu(createStandardContextMenu(event->pos()));
    if (!menu) {
        return;
    }
    // The text edit's own undo, redo and select-all would bypass the view's history and selection.
    for (QAction *action : menu->actions()) {
        const QString name = action->objectName();
        if (name == u"edit-undo"_s || name == u"edit-redo"_s || name == u"select-all"_s) {
            disconnect(action, &QAction::triggered, nullptr, nullptr);
        }
        if (name == u"edit-undo"_s) {
            // The standard menu sets its state from the document's history, which is switched off,
            // so it is set again from the view's own stacks.
            action->setEnabled(canUndo());
            connect(action, &QAction::triggered, this, &EditorTextView::undoEdit);
        } else if (name == u"edit-redo"_s) {
            action->setEnabled(canRedo());
            connect(action, &QAction::triggered, this, &EditorTextView::redoEdit);
        } else if (name == u"select-all"_s) {
            action->setEnabled(!m_text.isEmpty());
            connect(action, &QAction::triggered, this, &EditorTextView::selectAllText);
        }
    }
    menu->exec(event->globalPos());
}

QMimeData *EditorTextView::createMimeDataFromSelection() const
{
    // Until a pending edit is flushed the document may be longer than m_text, so the range is cut
    // to what m_text holds.
    const TextRange selection = clampedInto(selectedRange(), static_cast<int>(m_text.size()));
    if (selection.length == 0) {
        return QTextEdit::createMimeDataFromSelection();
    }
    // The source with all its markup, as plain text only.
    auto *data = new QMimeData;
    data->setText(m_text.mid(selection.location, selection.length));
    return data;
}

bool EditorTextView::canInsertFromMimeData(const QMimeData *source) const
{
    return source->hasText();
}

void EditorTextView::insertFromMimeData(const QMimeData *source)
{
    if (!source->hasText()) {
        return;
    }
    // Pasted "a\r\nb" goes in as "a\nb". An empty text is dropped, which leaves the current
    // selection as it is.
    const QString text = lineEndingsToLF(source->text());
    if (!text.isEmpty()) {
        insertUserText(text);
    }
}

void EditorTextView::insertUserText(const QString &text)
{
    // The delegate is asked before anything changes, with the range about to be replaced; a
    // refusal leaves the document and the history untouched.
    if (m_delegate && !m_delegate->shouldChangeText(*this, selectedRange(), text)) {
        return;
    }
    insertPlainText(text);
}

void EditorTextView::documentContentsChange(int position, int removed, int added)
{
    if (m_isApplying || (removed == 0 && added == 0)) {
        return;
    }
    const int endDistance = document()->characterCount() - (position + added);
    if (m_dirty) {
        // Both numbers are distances from an end, so they stay usable while edits between them
        // change the length. The smaller of each pair widens the touched part to cover both edits.
        m_dirty = std::pair { std::min(m_dirty->first, position), std::min(m_dirty->second, endDistance) };
    } else {
        m_dirty = std::pair { position, endDistance };
    }
    ++m_changeCount;
    m_lastChange = { position, removed };
    m_lastChangeAdded = added;
    m_pendingEdit = true;
    if (m_eventDepth == 0) {
        // Outside an event no finishEvent will follow, so the flush is queued. Several changes
        // made before it runs are then taken as one edit.
        QMetaObject::invokeMethod(this, &EditorTextView::flushPendingEdit, Qt::QueuedConnection);
    }
}

void EditorTextView::cursorMoved()
{
    if (m_isApplying || m_isAdjusting) {
        return;
    }
    m_selectionMoved = true;
    // During an event, or with an edit pending, the move is just remembered: the end of the event
    // or the flush deals with it.
    if (m_eventDepth == 0 && !m_pendingEdit) {
        adjustMovedSelection();
    }
}

void EditorTextView::finishEvent()
{
    if (m_pendingEdit) {
        flushPendingEdit();
    } else if (m_selectionMoved) {
        adjustMovedSelection();
    }
}

void EditorTextView::adjustMovedSelection()
{
    m_selectionMoved = false;
    const TextRange selection = selectedRange();
    // A typing run lasts while the bare caret stays where the last typed character left it; moving
    // away or selecting makes the next character a new undo step.
    if (m_typingRunEnd && (selection.length != 0 || selection.location != *m_typingRunEnd)) {
        m_typingRunEnd.reset();
    }
    setSelectedRange(selection);
}

void EditorTextView::flushPendingEdit()
{
    // A queued call can arrive after an event has already flushed the edit, and then finds nothing
    // to do.
    if (!m_pendingEdit) {
        return;
    }
    m_pendingEdit = false;
    m_selectionMoved = false;
    const QString after = documentText();
    // Typing means a single change that adds one code unit, other than a line break, at a bare
    // caret. After "ab", typing "c" at 2 opens a step and sets the run's end to 3; "d" at 3
    // continues it, so one undo returns to "ab". A character of two code units gets its own step.
    const bool typing = m_changeCount == 1 && m_lastChange.length == 0 && m_lastChangeAdded == 1
        && m_selectionBeforeEdit.length == 0 && m_selectionBeforeEdit.location == m_lastChange.location
        && m_lastChange.location < after.size() && after[m_lastChange.location] != u'\n';
    const bool continuesRun = typing && m_typingRunEnd == m_lastChange.location && canUndo();
    if (!continuesRun) {
        // m_text still holds the text from before the edit here, so this has to come before the
        // assignment below.
        registerUndo({ m_text, m_selectionBeforeEdit });
    }
    m_changeCount = 0;
    m_text = after;
    didChangeText();
    if (typing) {
        // Read after didChangeText, since applying the text may move the caret, and the next
        // character is expected where it ended up.
        m_typingRunEnd = selectedRange().location;
    }
}

void EditorTextView::updateSelectionColors()
{
    const SemanticColors colors = SemanticColors::forAppearance(appearance());
    QPalette adjusted = palette();
    adjusted.setColor(QPalette::Active, QPalette::Highlight, colors.selectedTextBackground);
    adjusted.setColor(QPalette::Inactive, QPalette::Highlight, colors.unemphasizedSelectedTextBackground);
    // Selected text keeps its own colours, so hidden markup stays hidden inside a selection.
    for (const auto group : { QPalette::Active, QPalette::Inactive }) {
        adjusted.setBrush(group, QPalette::HighlightedText, QBrush(Qt::NoBrush));
    }
    // Setting the palette leads back here through changeEvent, and the comparison stops the
    // repetition. The resolve mask counts too: a colour that merely equals an inherited one is
    // still set explicitly, so that a later change in the parent does not replace it.
    if (adjusted != palette() || adjusted.resolveMask() != palette().resolveMask()) {
        setPalette(adjusted);
    }
}

void EditorTextView::drawBulletDots(QPainter &painter, const QRect &area)
{
    if (m_text.isEmpty()) {
        return;
    }
    QAbstractTextDocumentLayout *layout = document()->documentLayout();
    if (!layout) {
        return;
    }
    const QPointF offset = contentOffset();
    const TextRange selection = selectedRange();
    const SemanticColors colors = SemanticColors::forAppearance(appearance());
    const bool emphasized = hasFocus() && isActiveWindow();
    const QColor band = palette().color(emphasized ? QPalette::Active : QPalette::Inactive, QPalette::Highlight);
    painter.setPen(Qt::NoPen);
    // The first block reaching into the area, found by halving: a long text has many blocks above it.
    int low = 0;
    int high = document()->blockCount() - 1;
    // Works because the blocks lie in order from top to bottom. With blocks 20 high from 0,
    // scrolled by 1000 and an area starting at 0, block 49 ends exactly at 0 and is the first one
    // kept.
    while (low < high) {
        const int middle = (low + high) / 2;
        if (layout->blockBoundingRect(document()->findBlockByNumber(middle)).translated(offset).bottom() < area.top()) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    for (QTextBlock block = document()->findBlockByNumber(low); block.isValid(); block = block.next()) {
        const QRectF bounds = layout->blockBoundingRect(block).translated(offset);
        if (bounds.top() > area.bottom()) {
            break;
        }
        const auto bullet = bulletCharacterPosition(block);
        if (!bullet || !block.layout()) {
            continue;
        }
        // The bullet is a position in the document, while a block's layout counts from the block's
        // start.
        const QTextLine line = block.layout()->lineForTextPosition(*bullet - block.position());
        if (!line.isValid()) {
            continue;
        }
        const QPointF origin = block.layout()->position() + offset;
        // Spacing between lines stands below the line, outside what the dot and its band cover.
        const double spacing = block.blockFormat().doubleProperty(trailingLineSpacingProperty);
        const double height = lineFragmentHeight(line, block.blockFormat()) - spacing;
        const QRectF rect(origin.x() + line.x(), origin.y() + line.y(), line.width(), height);
        const double anchorX = origin.x() + block.blockFormat().leftMargin() - dotGap;
        // The middle of the line as if its extra height stood above the glyphs, where the dot's offset
        // expects it; the text layout puts that height below them.
        const double anchorY = rect.top() + line.height() - height / 2;
        const bool selected = selection.length > 0 && selection.location < *bullet + 1 && *bullet < selection.end();
        if (selected) {
            painter.fillRect(QRectF(anchorX - selectionBandWidth, rect.top(), selectionBandWidth, rect.height()), band);
        }
        painter.setBrush(selected ? colors.selectedText : bulletDotColor());
        // With a left margin of 20 the anchor is at 14 and the dot spans 6.5 to 11.5, centred in
        // the band from 4 to 14.
        painter.drawEllipse(QRectF(anchorX - dotOffsetX - bulletDotDiameter / 2,
            anchorY - bulletDotDiameter / 2 + dotOffsetY, bulletDotDiameter, bulletDotDiameter));
    }
}

void EditorTextView::drawPlaceholder(QPainter &painter)
{
    if (!m_text.isEmpty() || m_placeholder.isEmpty()) {
        return;
    }
    const QRectF bounds = viewport()->rect();
    // The same inset is the document's frame margin, so the placeholder starts where the first
    // typed character will stand.
    const QRectF area(m_inset.width(), m_inset.height(), bounds.width() - 2 * m_inset.width(),
        bounds.height() - 2 * m_inset.height());
    painter.setFont(m_placeholderFont);
    painter.setPen(SemanticColors::forAppearance(appearance()).secondaryLabel);
    painter.drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextDontClip, m_placeholder);
}

QString EditorTextView::documentText() const
{
    // The raw text keeps characters such as no-break spaces that the plain text would replace.
    // Separators are exchanged one for one, so an index into the result is also a document
    // position.
    QString text = document()->toRawText();
    for (QChar &character : text) {
        if (character == QChar::ParagraphSeparator || character == QChar::LineSeparator) {
            character = u'\n';
        }
    }
    return text;
}

QPointF EditorTextView::contentOffset() const
{
    // Negative because scrolling down by 40 moves the content up by 40 in the viewport.
    return { -static_cast<double>(horizontalScrollBar()->value()), -static_cast<double>(verticalScrollBar()->value()) };
}

} // namespace kestrelune
