/*
 * Builds the text field for Ask AI questions and keeps its text, focus flag and height in step
 * with the owner. Each setter of the hosting view stores its value, then packs all inputs into a
 * fresh representable whose updateNSView pushes them into the text view. Edits travel the other
 * way: the coordinator, as the text view's delegate, re-applies the text in uniform style and
 * writes the text binding. Focus reports take a similar path, but one event loop turn later.
 * Height comes from measuring the text at a width and clamping it to the style's line limits.
 */
#include "ui/askai/AskAIComposerNativeTextView.h"

#include "ui/AssetColors.h"
#include "ui/OverlayScrollerScrollView.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>

#include <cmath>

using namespace Qt::StringLiterals;

namespace kestrelune {

namespace {

// Null when the scroll view holds some other widget or none, so callers that take a foreign scroll
// view check the result.
AskAIComposerNSTextView *documentView(const OverlayScrollerScrollView &scrollView)
{
    return qobject_cast<AskAIComposerNSTextView *>(scrollView.widget());
}

// The focus report reaches the owner on the next turn of the event loop, never inside the focus
// change or the update that caused it.
void deferred(QObject *context, std::function<void()> work)
{
    // The context object ties the work to a lifetime: if it is destroyed before the timer fires,
    // the work is dropped.
    QTimer::singleShot(0, context, std::move(work));
}

} // namespace

const AskAIComposerStyle &AskAIComposerStyle::defaultStyle()
{
    static const AskAIComposerStyle style;
    return style;
}

QFont AskAIComposerStyle::font() const
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Qt takes whole pixels only, so a size of 15.6 becomes 16.
    font.setPixelSize(static_cast<int>(std::lround(fontSize)));
    font.setWeight(fontWeight);
    font.setItalic(false);
    return font;
}

// The font's ascent, descent and leading as the text layout rounds them for a line, so that the
// limits agree with the height the laid-out text reports.
double AskAIComposerStyle::lineHeight() const
{
    QTextLayout layout(u"X"_s, font());
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLeadingIncluded(true);
    layout.endLayout();
    return line.height() * lineHeightMultiple;
}

int AskAIComposerStyle::minimumHeight() const
{
    // Rounds up once, after multiplying, so fractions of a line are not lost or added per line.
    // With no inset and a line height of 22.42, one line gives 23 and six lines give 135, not 6 *
    // 23 = 138.
    return static_cast<int>(std::ceil(2 * topInset + minVisibleLines * lineHeight()));
}

int AskAIComposerStyle::maximumHeight() const
{
    return static_cast<int>(std::ceil(2 * topInset + maxVisibleLines * lineHeight()));
}

AskAIComposerNSTextView::AskAIComposerNSTextView(QWidget *parent)
    : EditorTextView(parent)
    , m_foregroundColor(labelColor())
{
    // setStyle returns early for a style equal to the initial one, so the placeholder would never
    // get its font if it were not set here.
    setPlaceholderFont(m_style.font());
    // A question is one line of thought: Tab and Shift+Tab move on to the controls around the field, as
    // in the note editors, and never type a tab into it.
    setTabChangesFocus(true);
}

void AskAIComposerNSTextView::setStyle(const AskAIComposerStyle &style)
{
    // updateNSView and applyText pass the style on every call; without this check each of them
    // would restyle the whole text.
    if (m_style == style) {
        return;
    }
    // Stored before restyle(), because baseCharFormat and baseBlockFormat build their formats from
    // m_style.
    m_style = style;
    setPlaceholderFont(style.font());
    setTextContainerInset({ style.horizontalInset, style.topInset });
    restyle();
}

void AskAIComposerNSTextView::setForegroundColor(const ColorResource &color)
{
    if (m_foregroundColor == color) {
        return;
    }
    m_foregroundColor = color;
    restyle();
}

TextAttributes AskAIComposerNSTextView::composerTextAttributes(
    const QColor &foregroundColor, const AskAIComposerStyle &style)
{
    TextAttributes attributes;
    attributes.character.setFont(style.font(), QTextCharFormat::FontPropertiesAll);
    attributes.character.setForeground(foregroundColor);
    attributes.paragraph.setAlignment(Qt::AlignLeft);
    // Proportional height is a percentage, so a multiple of 1.18 is passed as 118.
    attributes.paragraph.setLineHeight(style.lineHeightMultiple * 100, QTextBlockFormat::ProportionalHeight);
    attributes.paragraph.setTopMargin(0);
    attributes.paragraph.setBottomMargin(0);
    return attributes;
}

bool AskAIComposerNSTextView::hasHeightForWidth() const
{
    return true;
}

int AskAIComposerNSTextView::heightForWidth(int width) const
{
    const auto size = sizeThatFits(width);
    return size ? size->height() : 0;
}

// The colour is resolved for the current appearance on each call, so no resolved colour is kept
// that could go stale when the appearance changes.
QTextCharFormat AskAIComposerNSTextView::baseCharFormat() const
{
    return composerTextAttributes(m_foregroundColor.color(appearance()), m_style).character;
}

QTextBlockFormat AskAIComposerNSTextView::baseBlockFormat() const
{
    return composerTextAttributes(m_foregroundColor.color(appearance()), m_style).paragraph;
}

// The selection is ignored: typed text takes the base format wherever the caret stands, instead of
// inheriting from its neighbours.
std::optional<QTextCharFormat> AskAIComposerNSTextView::typingAttributesFor(TextRange) const
{
    return baseCharFormat();
}

void AskAIComposerNSTextView::didChangeText()
{
    EditorTextView::didChangeText();
    viewport()->update();
}

void AskAIComposerNSTextView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        EditorTextView::keyPressEvent(event);
        return;
    }
    // Only Shift decides: with it the line breaks through the normal editing path, whatever other
    // modifier is held; without it Alt, Ctrl or Super with Return still submit.
    if (event->modifiers().testFlag(Qt::ShiftModifier)) {
        // A keypad Enter or Ctrl+Shift+Return reaches the base class as the same plain
        // Shift+Return, so it handles one form only.
        QKeyEvent lineBreak(QEvent::KeyPress, Qt::Key_Return, Qt::ShiftModifier, u"\n"_s);
        EditorTextView::keyPressEvent(&lineBreak);
        return;
    }
    // Accepted even without a handler, so the key neither breaks the line nor travels on to a
    // parent widget.
    event->accept();
    if (onSubmit) {
        onSubmit();
    }
}

void AskAIComposerNSTextView::focusInEvent(QFocusEvent *event)
{
    EditorTextView::focusInEvent(event);
    if (onFocusChange) {
        onFocusChange(hasFocus());
    }
    viewport()->update();
}

void AskAIComposerNSTextView::focusOutEvent(QFocusEvent *event)
{
    EditorTextView::focusOutEvent(event);
    if (onFocusChange) {
        onFocusChange(false);
    }
    viewport()->update();
}

void AskAIComposerNSTextView::mousePressEvent(QMouseEvent *event)
{
    // Reports focus on every press, even when the view already has it; the handler set in
    // makeNSView drops a report that matches the flag.
    if (onFocusChange) {
        onFocusChange(true);
    }
    EditorTextView::mousePressEvent(event);
}

void AskAIComposerNSTextView::showEvent(QShowEvent *event)
{
    EditorTextView::showEvent(event);
    if (!shouldBecomeFirstResponder || didRequestInitialFocus) {
        return;
    }
    // Set before the work is queued, so hiding and showing the view again does not ask for the
    // focus a second time.
    didRequestInitialFocus = true;
    deferred(this, [view = QPointer(this)] {
        // The owner may have cleared the flag between the show and this turn, so it is checked
        // again.
        if (!view || !view->shouldBecomeFirstResponder) {
            return;
        }
        view->setFocus(Qt::OtherFocusReason);
        if (view->onFocusChange) {
            view->onFocusChange(true);
        }
    });
}

void AskAIComposerNativeTextEditorRepresentable::Coordinator::applyText(
    const QString &text, AskAIComposerNSTextView &view, int location, int length, bool writeBinding)
{
    applying(text, parent.text, writeBinding, [&] {
        const auto size = static_cast<int>(text.size());
        // Clamps the start first, then the end against it. For 10 characters, location 8 with
        // length 5 selects 8 to 10, and location 15 becomes an empty selection at 10.
        const int start = std::clamp(location, 0, size);
        const int end = std::max(start, std::min(size, start + length));
        // Colour and style go in before the text, so that the base formats are current when it is
        // written.
        view.setForegroundColor(parent.foregroundColor);
        view.setStyle(parent.style);
        view.applyText(lineEndingsToLF(text), { start, end - start });
        view.viewport()->update();
    });
}

void AskAIComposerNativeTextEditorRepresentable::Coordinator::textDidChange(EditorTextView &view)
{
    // applyText changes the view's text itself; without this guard that change would come back
    // here and be applied again.
    if (isApplyingText) {
        return;
    }
    // Re-applying the whole text drops any styling that came with it and keeps the caret.
    const TextRange selection = view.selectedRange();
    // The cast holds because makeNSView makes the coordinator the delegate of this type of view.
    // The binding is written here, as the edit began in the view; the other callers pass false
    // because their text came from the binding.
    applyText(view.text(), static_cast<AskAIComposerNSTextView &>(view), selection.location, selection.length, true);
}

std::unique_ptr<AskAIComposerNativeTextEditorRepresentable::Coordinator>
AskAIComposerNativeTextEditorRepresentable::makeCoordinator() const
{
    return std::make_unique<Coordinator>(*this);
}

OverlayScrollerScrollView *AskAIComposerNativeTextEditorRepresentable::makeNSView(
    Coordinator &coordinator, QWidget *parent) const
{
    auto *textView = new AskAIComposerNSTextView;
    textView->setPlaceholder(placeholder);
    textView->setAccessibleName(placeholder);
    textView->setStyle(style);
    textView->setDelegate(&coordinator);
    textView->onSubmit = onSubmit;
    // Holds the coordinator by reference, so the coordinator must outlive the text view.
    // updateNSView need not replace this handler, since it looks up the focus binding through
    // coordinator.parent when it runs.
    textView->onFocusChange = [&coordinator, textView](bool focused) {
        deferred(textView, [&coordinator, focused] {
            if (coordinator.parent.isFocused.get() != focused) {
                coordinator.parent.isFocused.set(focused);
            }
        });
    };
    textView->shouldBecomeFirstResponder = isFocused.get();
    textView->setEditable(isEditable);
    textView->setForegroundColor(foregroundColor);
    const QString bound = text.get();
    coordinator.applyText(bound, *textView, static_cast<int>(bound.size()), 0, false);
    auto *scrollView = new OverlayScrollerScrollView(Qt::Vertical, false, textView, parent);
    // The text view takes the keyboard; the scroll view round it is no Tab stop of its own, where
    // Shift+Tab would stop on nothing one can see.
    scrollView->setFocusPolicy(Qt::NoFocus);
    return scrollView;
}

void AskAIComposerNativeTextEditorRepresentable::updateNSView(
    OverlayScrollerScrollView &scrollView, Coordinator &coordinator) const
{
    // Comes first, since applyText takes colour and style from the parent and the deferred focus
    // work reads its binding.
    coordinator.parent = *this;
    AskAIComposerNSTextView *textView = documentView(scrollView);
    if (textView != nullptr) {
        textView->setPlaceholder(placeholder);
        textView->setAccessibleName(placeholder);
        textView->setStyle(style);
        textView->onSubmit = onSubmit;
        textView->shouldBecomeFirstResponder = isFocused.get();
        textView->setEditable(isEditable);
        textView->setForegroundColor(foregroundColor);
        const QString bound = text.get();
        // applyText puts the caret at the end, so applying unchanged text on every update would
        // make the caret jump while the user types.
        if (bound != coordinator.lastAppliedText) {
            coordinator.applyText(bound, *textView, static_cast<int>(bound.size()), 0, false);
        }
    }
    // The flag is read when the work runs, so a request withdrawn in the meantime takes no focus.
    // A view not yet visible is skipped here; showEvent makes the request on its first show.
    deferred(&scrollView, [&coordinator, scrollView = QPointer(&scrollView)] {
        AskAIComposerNSTextView *view = scrollView ? documentView(*scrollView) : nullptr;
        if (view != nullptr && view->isVisible() && coordinator.parent.isFocused.get() && !view->hasFocus()) {
            view->setFocus(Qt::OtherFocusReason);
        }
    });
}

std::optional<QSize> AskAIComposerNativeTextEditorRepresentable::sizeThatFits(
    std::optional<int> proposedWidth, OverlayScrollerScrollView &scrollView)
{
    AskAIComposerNSTextView *textView = documentView(scrollView);
    if (textView == nullptr) {
        return std::nullopt;
    }
    int width = 0;
    if (proposedWidth && *proposedWidth > 0) {
        width = *proposedWidth;
    } else if (scrollView.width() > 0) {
        width = scrollView.width();
    } else if (scrollView.parentWidget() != nullptr && scrollView.parentWidget()->width() > 0) {
        width = scrollView.parentWidget()->width();
    }
    if (width <= 0) {
        return std::nullopt;
    }
    const auto content = textView->sizeThatFits(width);
    if (!content) {
        return std::nullopt;
    }
    const AskAIComposerStyle &style = textView->style();
    const int contentHeight = content->height();
    // With limits of 23 and 135, content of 19 gives 23, 60 stays 60 and 200 gives 135 with the
    // scroller shown. The maximum is applied last and wins if a style's limits cross.
    const int height = std::min(style.maximumHeight(), std::max(contentHeight, style.minimumHeight()));
    scrollView.setShowsIndicators(contentHeight > height + 0.5);
    return QSize(width, height);
}

AskAIComposerNativeTextView::AskAIComposerNativeTextView(QWidget *parent)
    : EditorHostView({}, QSizePolicy::Fixed, parent)
    , m_foregroundColor(labelColor())
    , m_style(AskAIComposerStyle::defaultStyle())
{
    const AskAIComposerNativeTextEditorRepresentable wrapper = representable();
    auto coordinator = wrapper.makeCoordinator();
    // The plain pointer is taken before ownership moves into host(). The coordinator must exist
    // before makeNSView, which installs it as the delegate.
    m_coordinator = coordinator.get();
    m_scrollView = wrapper.makeNSView(*m_coordinator, this);
    m_textView = documentView(*m_scrollView);
    host(std::move(coordinator), m_scrollView, m_textView);
}

void AskAIComposerNativeTextView::setPlaceholder(const QString &placeholder)
{
    m_placeholder = placeholder;
    updateTextView();
}

void AskAIComposerNativeTextView::setForegroundColor(const ColorResource &color)
{
    m_foregroundColor = color;
    updateTextView();
}

void AskAIComposerNativeTextView::setEditable(bool isEditable)
{
    m_isEditable = isEditable;
    updateTextView();
}

void AskAIComposerNativeTextView::setFocused(bool isFocused)
{
    // Does not emit focusedChanged; that signal comes only from the binding's setter, when the
    // text view reports a change.
    m_isFocused = isFocused;
    updateTextView();
}

void AskAIComposerNativeTextView::setStyle(const AskAIComposerStyle &style)
{
    m_style = style;
    // The new style has to reach the text view before the layout is asked again, because
    // sizeThatFits reads the limits from the text view's style.
    updateTextView();
    updateGeometry();
    layOutText();
}

void AskAIComposerNativeTextView::setOnSubmit(std::function<void()> onSubmit)
{
    m_onSubmit = std::move(onSubmit);
    updateTextView();
}

int AskAIComposerNativeTextView::idealWidth() const
{
    return 320;
}

QSize AskAIComposerNativeTextView::minimumSizeHint() const
{
    return { 0, m_style.minimumHeight() };
}

int AskAIComposerNativeTextView::fittingHeight(int width) const
{
    // Measuring also switches the scroller on or off for this width, so the call is not a pure
    // query.
    const auto size = AskAIComposerNativeTextEditorRepresentable::sizeThatFits(width, *m_scrollView);
    return size ? size->height() : m_style.minimumHeight();
}

void AskAIComposerNativeTextView::textContentSizeChanged()
{
    updateGeometry();
    // At the maximum height more text leaves the field's own size unchanged, so no resize would
    // follow to make the text view taller.
    layOutText();
}

void AskAIComposerNativeTextView::hostResized()
{
    layOutText();
}

AskAIComposerNativeTextEditorRepresentable AskAIComposerNativeTextView::representable()
{
    // The bindings capture this view, so no copy of the representable, such as the one the
    // coordinator holds, may be used after the view is gone.
    return AskAIComposerNativeTextEditorRepresentable {
        .text = textBinding(),
        .placeholder = m_placeholder,
        .foregroundColor = m_foregroundColor,
        .isEditable = m_isEditable,
        .isFocused = Binding<bool> {
            .get = [this] { return m_isFocused; },
            .set =
                [this](const bool &isFocused) {
                    // Stored before the signal, so that a slot calling isFocused() sees the new
                    // value.
                    m_isFocused = isFocused;
                    Q_EMIT focusedChanged(isFocused);
                },
        },
        .style = m_style,
        .onSubmit = m_onSubmit,
    };
}

void AskAIComposerNativeTextView::updateTextView()
{
    representable().updateNSView(*m_scrollView, *m_coordinator);
}

// The text view is as tall as its text, at least as the scroll view; the scroll view shows the part
// around the caret.
void AskAIComposerNativeTextView::layOutText()
{
    if (width() <= 0) {
        return;
    }
    const auto size = AskAIComposerNativeTextEditorRepresentable::sizeThatFits(width(), *m_scrollView);
    if (size && size->height() != height()) {
        updateGeometry();
    }
    // Read after sizeThatFits, which may have changed whether the scroller is shown.
    const int viewportWidth = m_scrollView->viewport()->width();
    const auto content = m_textView->sizeThatFits(viewportWidth);
    // Filling the viewport lets a click below a short text still land on the text view: content of
    // 45 in a viewport of 60 gives 60.
    const int contentHeight = std::max(m_scrollView->viewport()->height(), content ? content->height() : 0);
    m_textView->resize(viewportWidth, contentHeight);
    // Taken after the resize, since a new width can wrap the text differently and move the caret.
    const QRect caret = m_textView->cursorRect();
    // Without the focus the scroll position is left alone, so text set from outside does not
    // scroll the field to the caret.
    if (m_textView->hasFocus()) {
        m_scrollView->ensureVisible(caret.center().x(), caret.center().y(), 0, caret.height());
    }
}

} // namespace kestrelune
