/*
 * Keeps the text of a markdown editor in normalised form while it is edited. A formatting key
 * becomes a Command, which goes through the view's handler to Coordinator::handleCommand; a typed
 * newline is handled in shouldChangeText, and other edits are normalised afterwards in
 * textDidChange. These paths end in applyNormalizedText, which shows the text and writes it back
 * to the binding. In the other direction updateNSView brings a changed binding into the view and
 * skips text that is already shown. MarkownEditView ties the view, the coordinator and the binding
 * together.
 */
#include "ui/MarkownEditView.h"

#include "ui/MarkdownEditorFormatter.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QTextBlock>

using namespace Qt::StringLiterals;

namespace kestrelune {

namespace markdownFormatter = MarkdownEditorFormatter;

namespace {

// The text view leaves 8 above and below the text and nothing beside it.
constexpr double editorTextInsetHeight = 8;

// X keycodes of the "1" and "8" keys of the digit row: with Shift held the key reports the shifted
// character ("!" and "*" on a US layout, others elsewhere), so the physical key decides.
constexpr quint32 x11DigitOneKeycode = 10;
constexpr quint32 x11DigitEightKeycode = 17;

bool isDigitKey(const QKeyEvent &event, int digit, int usShifted, quint32 x11Keycode)
{
    if (event.key() == digit || event.key() == usShifted) {
        return true;
    }
    // Scan codes are numbered differently on other platforms, so the X keycode is compared under
    // xcb alone.
    return QGuiApplication::platformName() == u"xcb"_s && event.nativeScanCode() == x11Keycode;
}

// The bullet or heading marker of the line that holds the position.
std::optional<TextRange> markerOnLine(const QString &text, int position)
{
    if (const auto bullet = markdownFormatter::bulletLineInfo(text, position)) {
        return bullet->markerRange;
    }
    const TextLine line = lineAt(text, position);
    for (const TextRange &heading :
        markdownFormatter::headingMarkerRanges(text.sliced(line.start, line.contentLength))) {
        // The heading's range counts from the start of the sliced line, so the line's start is
        // added: a marker at 0 in a line starting at 20 is returned at 20. The first range found
        // is enough.
        return TextRange { line.start + heading.location, heading.length };
    }
    return std::nullopt;
}

// For text that comes in through the binding; edits made in the view go to normalize directly.
QString normalizedForEditor(const QString &text)
{
    return markdownFormatter::normalize(lineEndingsToLF(text));
}

} // namespace

MarkownNSTextView::MarkownNSTextView(QWidget *parent)
    : EditorTextView(parent)
{
    setPlaceholderFont(markdownFormatter::bodyFont());
    // Tab leaves the editor by default; movesBulletByTab takes it first when the caret is on a
    // bullet line.
    setTabChangesFocus(true);
}

// Clamps the range to the text, then moves both ends out of markers: the start to after one, the
// end to before one. With a marker at 10 to 12, a selection from 5 to 11 becomes 5 to 10. A caret
// at 11 gets start 12 and end 10, and the last line turns that into an empty selection at 12.
TextRange MarkownNSTextView::adjustedSelection(TextRange range) const
{
    const QString &current = text();
    const auto length = static_cast<int>(current.size());
    int start = std::min(length, std::max(0, range.location));
    int end = std::min(length, std::max(start, range.location + range.length));
    if (const auto marker = markerOnLine(current, start);
        marker && marker->location <= start && start <= marker->end()) {
        start = marker->end();
    }
    if (const auto marker = markerOnLine(current, end); marker && marker->location < end && end <= marker->end()) {
        end = marker->location;
    }
    return { start, std::max(start, end) - start };
}

bool MarkownNSTextView::isHiddenPosition(int position) const
{
    if (isHiddenByAttributes(position)) {
        return true;
    }
    const auto bullet = markdownFormatter::bulletLineInfo(text(), position);
    // Half-open: the position right after the marker is the first visible one, although
    // adjustedSelection counts it as touching the marker.
    return bullet && bullet->markerRange.location <= position && position < bullet->markerRange.end();
}

void MarkownNSTextView::toggleBoldface()
{
    send(Command::toggleBold);
}

bool MarkownNSTextView::event(QEvent *event)
{
    // The formatting keys win over application shortcuts on the same keys while the editor has focus.
    if (event->type() == QEvent::ShortcutOverride && commandForKey(*static_cast<QKeyEvent *>(event))) {
        // An accepted override makes Qt deliver the key as an ordinary key press, which then
        // reaches keyPressEvent and runs the command.
        event->accept();
        return true;
    }
    // Ahead of the base, which moves the focus on for Tab.
    if (event->type() == QEvent::KeyPress && movesBulletByTab(*static_cast<QKeyEvent *>(event))) {
        return true;
    }
    return EditorTextView::event(event);
}

// True means the key is used up. When the command leaves text and selection as they were, the
// result is false and event passes the key to the base class.
bool MarkownNSTextView::movesBulletByTab(const QKeyEvent &event)
{
    const auto modifiers = event.modifiers() & ~Qt::KeypadModifier;
    const bool tab = event.key() == Qt::Key_Tab && modifiers == Qt::NoModifier;
    // Shift+Tab can arrive as Key_Backtab or as Key_Tab with Shift held, so both are accepted.
    const bool backtab
        = (event.key() == Qt::Key_Backtab || event.key() == Qt::Key_Tab) && modifiers == Qt::ShiftModifier;
    if (!(tab || backtab) || !markdownFormatter::bulletLineInfo(text(), selectedRange().location)) {
        return false;
    }
    // Taken before send, which returns nothing: comparing with these is how a command without
    // effect is noticed.
    const QString textBefore = text();
    const TextRange selectionBefore = selectedRange();
    send(backtab ? Command::outdentBullet : Command::indentBullet);
    return text() != textBefore || selectedRange() != selectionBefore;
}

void MarkownNSTextView::keyPressEvent(QKeyEvent *event)
{
    if (const auto command = commandForKey(*event)) {
        // A command key ends here, so the base class does not also handle it as typing.
        send(*command);
        return;
    }
    EditorTextView::keyPressEvent(event);
}

StyledLine MarkownNSTextView::styledLineFor(QStringView content) const
{
    // The appearance is asked for on each call and not kept, so formats made after a change get
    // the new colours.
    return markdownFormatter::styledLine(content, appearance());
}

QTextCharFormat MarkownNSTextView::baseCharFormat() const
{
    return markdownFormatter::defaultTypingAttributes(appearance());
}

QTextBlockFormat MarkownNSTextView::baseBlockFormat() const
{
    return markdownFormatter::baseParagraph();
}

std::optional<QTextCharFormat> MarkownNSTextView::typingAttributesFor(TextRange selection) const
{
    return markdownFormatter::typingAttributes(text(), selection, appearance());
}

// With the caret anywhere from the start to the end of a bullet marker, removes the whole marker
// in one step and puts the caret where it began. With a marker at 10 of length 2 and the caret at
// 12, two characters go and the caret lands at 10. False means nothing was done here.
bool MarkownNSTextView::deleteBackward()
{
    const int caret = selectedRange().location;
    const auto bullet = markdownFormatter::bulletLineInfo(text(), caret);
    if (!bullet || caret < bullet->markerRange.location || caret > bullet->markerRange.end()) {
        return false;
    }
    QString plain = text();
    plain.remove(bullet->markerRange.location, bullet->markerRange.length);
    const int lineStart = bullet->markerRange.location;
    replaceTextWithUndo(markdownFormatter::normalize(plain, { lineStart }), { lineStart, 0 });
    return true;
}

std::optional<int> MarkownNSTextView::bulletCharacterPosition(const QTextBlock &block) const
{
    const auto marker = markdownFormatter::bulletMarkerRange(block.text());
    if (!marker) {
        return std::nullopt;
    }
    // The marker's range counts from the start of the block, so the block's position is added: 40
    // and 2 give 42.
    return block.position() + marker->location;
}

// Asked for the shortcut override and again for the key press, so both agree on which keys are
// commands. Modifiers must match exactly, apart from the keypad flag: Ctrl+Alt+B is no command.
std::optional<MarkownNSTextView::Command> MarkownNSTextView::commandForKey(const QKeyEvent &event)
{
    const auto modifiers = event.modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::ControlModifier && event.key() == Qt::Key_B) {
        return Command::toggleBold;
    }
    if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier)) {
        if (isDigitKey(event, Qt::Key_1, Qt::Key_Exclam, x11DigitOneKeycode)) {
            return Command::toggleHeading;
        }
        if (isDigitKey(event, Qt::Key_8, Qt::Key_Asterisk, x11DigitEightKeycode)) {
            return Command::toggleBullet;
        }
    }
    return std::nullopt;
}

void MarkownNSTextView::send(Command command)
{
    // Before makeNSView has set a handler, commands do nothing.
    if (m_commandHandler) {
        m_commandHandler(command);
    }
}

// True lets the edit go ahead; false means it has been dealt with here. Text other than a lone
// newline passes, as does a newline outside a bullet line.
bool MarkownEditorRepresentable::Coordinator::shouldChangeText(
    EditorTextView &view, TextRange range, const QString &replacement)
{
    if (replacement != u"\n"_s) {
        return true;
    }
    const QString current = view.text();
    const auto bullet = markdownFormatter::bulletLineInfo(current, range.location);
    if (!bullet) {
        return true;
    }
    QString changed = current;
    int caret = 0;
    if (!bullet->contentText.trimmed().isEmpty()) {
        // The new line gets a bullet of the same depth: at depth 1 the insertion is a newline, two
        // spaces and "- ", so the caret moves five characters on.
        const QString inserted = u"\n"_s + QString(qsizetype { 2 } * bullet->depth, u' ') + u"- "_s;
        changed.replace(range.location, range.length, inserted);
        caret = range.location + static_cast<int>(inserted.size());
    } else {
        // Return on an empty bullet removes its marker instead of adding a line, which ends the
        // list there.
        changed.remove(bullet->markerRange.location, bullet->markerRange.length);
        caret = bullet->markerRange.location;
    }
    const QString normalized = markdownFormatter::normalize(changed);
    // The caret was worked out for the changed text, and normalising may move characters, so it is
    // mapped before use.
    const TextRange selection = markdownFormatter::mapSelection(changed, normalized, { caret, 0 });
    if (normalized != current || selection != view.selectedRange()) {
        // The undo step holds the old text and selection, so it has to be registered before the
        // new text goes in.
        view.registerUndo({ current, view.selectedRange() });
        applyNormalizedText(normalized, view, selection, true);
    }
    return false;
}

void MarkownEditorRepresentable::Coordinator::textDidChange(EditorTextView &view)
{
    // The flag marks text the coordinator is putting in itself. Without this test such a change
    // would be normalised and applied again from inside its own application.
    if (isApplyingText) {
        return;
    }
    const QString current = view.text();
    const QString normalized = markdownFormatter::normalize(current);
    applyNormalizedText(
        normalized, view, markdownFormatter::mapSelection(current, normalized, view.selectedRange()), true);
}

void MarkownEditorRepresentable::Coordinator::handleCommand(MarkownNSTextView::Command command, MarkownNSTextView &view)
{
    using Command = MarkownNSTextView::Command;
    const QString current = view.text();
    const TextRange selection = view.selectedRange();
    markdownFormatter::TextAndSelection result;
    switch (command) {
    case Command::toggleBold:
        result = markdownFormatter::toggleBold(current, selection);
        break;
    case Command::toggleHeading:
        result = markdownFormatter::toggleHeading(current, selection);
        break;
    case Command::toggleBullet:
        result = markdownFormatter::toggleBullet(current, selection);
        break;
    case Command::indentBullet:
        result = markdownFormatter::indentBullet(current, selection);
        break;
    case Command::outdentBullet:
        result = markdownFormatter::outdentBullet(current, selection);
        break;
    }
    const QString normalized = markdownFormatter::normalize(result.text);
    const TextRange mapped = markdownFormatter::mapSelection(result.text, normalized, result.selection);
    // No undo step and no write for a command without effect; movesBulletByTab relies on this to
    // see that nothing moved.
    if (normalized == current && mapped == selection) {
        return;
    }
    view.registerUndo({ current, selection });
    applyNormalizedText(normalized, view, mapped, true);
}

// writeBack is true for edits made in the view and false for text that came from the binding,
// which needs no copy of itself sent back.
void MarkownEditorRepresentable::Coordinator::applyNormalizedText(
    const QString &text, EditorTextView &view, TextRange selection, bool writeBack)
{
    applying(text, parent.text, writeBack, [&] { view.applyText(text, selection); });
}

std::unique_ptr<MarkownEditorRepresentable::Coordinator> MarkownEditorRepresentable::makeCoordinator() const
{
    return std::make_unique<Coordinator>(*this);
}

MarkownNSTextView *MarkownEditorRepresentable::makeNSView(Coordinator &coordinator, QWidget *parent) const
{
    auto *view = new MarkownNSTextView(parent);
    view->setPlaceholder(placeholder);
    view->setAccessibleName(placeholder);
    view->setDelegate(&coordinator);
    view->setReadOnly(false);
    view->setTextInteractionFlags(Qt::TextEditorInteraction);
    view->setTextContainerInset({ 0, editorTextInsetHeight });
    // The handler keeps a reference to the coordinator and a pointer to the view, so the
    // coordinator must stay alive as long as the view can send commands.
    view->setCommandHandler(
        [&coordinator, view](MarkownNSTextView::Command command) { coordinator.handleCommand(command, *view); });
    coordinator.applyNormalizedText(normalizedForEditor(text.get()), *view, { 0, 0 }, false);
    return view;
}

void MarkownEditorRepresentable::updateNSView(MarkownNSTextView &view, Coordinator &coordinator) const
{
    // Replaced ahead of the early returns, so later write-backs use the newest binding even when
    // the text has not changed.
    coordinator.parent = *this;
    view.setPlaceholder(placeholder);
    view.setAccessibleName(placeholder);
    // The echo of the editor's own write is the text it shows, which normalising leaves as it is.
    const QString bound = text.get();
    if (bound == coordinator.lastAppliedText) {
        return;
    }
    const QString normalized = normalizedForEditor(bound);
    // Bound text can differ from what is shown and still normalise to it; applying it again would
    // reset the view for nothing.
    if (normalized == coordinator.lastAppliedText) {
        return;
    }
    coordinator.applyNormalizedText(normalized, view, view.selectedRange(), false);
}

std::optional<QSize> MarkownEditorRepresentable::sizeThatFits(
    std::optional<int> proposedWidth, const MarkownNSTextView &view)
{
    return view.sizeThatFits(proposedWidth);
}

MarkownEditView::MarkownEditView(QString text, QString placeholder, QWidget *parent)
    : EditorHostView(std::move(text), QSizePolicy::Preferred, parent)
    , m_placeholder(std::move(placeholder))
{
    const MarkownEditorRepresentable wrapper = representable();
    auto coordinator = wrapper.makeCoordinator();
    // The raw pointer is taken before host receives ownership below; moving the unique_ptr leaves
    // the object in place, so the pointer stays good.
    m_coordinator = coordinator.get();
    m_textView = wrapper.makeNSView(*m_coordinator, this);
    host(std::move(coordinator), m_textView, m_textView);
}

void MarkownEditView::setPlaceholder(const QString &placeholder)
{
    // Stored first, because updateTextView builds a new wrapper from this member.
    m_placeholder = placeholder;
    updateTextView();
}

int MarkownEditView::fittingHeight(int width) const
{
    const auto size = MarkownEditorRepresentable::sizeThatFits(width, *m_textView);
    return size ? size->height() : 0;
}

MarkownEditorRepresentable MarkownEditView::representable()
{
    return MarkownEditorRepresentable {
        .text = textBinding(),
        .placeholder = m_placeholder,
    };
}

// Needs the view and coordinator that the constructor sets up, so it must not run before they are
// assigned.
void MarkownEditView::updateTextView()
{
    representable().updateNSView(*m_textView, *m_coordinator);
}

} // namespace kestrelune
