#include "ui/PlainTextEditView.h"

#include "ui/AssetColors.h"

#include <QFontDatabase>

using namespace Qt::StringLiterals;

namespace kestrelune {

namespace {

constexpr int bodyPixelSize = 15;
constexpr double lineHeightMultiple = 1.18;
// The text view leaves 8 above and below the text and nothing beside it.
constexpr double textContainerInsetHeight = 8;

} // namespace

PlainNSTextView::PlainNSTextView(QWidget *parent)
    : EditorTextView(parent)
    , m_foregroundColor(labelColor())
{
    // A field in a screen's column: Tab and Shift+Tab move on to the next control and type no tab.
    setTabChangesFocus(true);
}

void PlainNSTextView::setForegroundColor(const ColorResource &color)
{
    if (m_foregroundColor == color) {
        return;
    }
    m_foregroundColor = color;
    restyle();
}

TextAttributes PlainNSTextView::textAttributes(const QColor &foregroundColor)
{
    TextAttributes attributes;
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(bodyPixelSize);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    attributes.character.setFont(font, QTextCharFormat::FontPropertiesAll);
    attributes.character.setForeground(foregroundColor);
    attributes.paragraph.setAlignment(Qt::AlignLeft);
    attributes.paragraph.setLineHeight(lineHeightMultiple * 100, QTextBlockFormat::ProportionalHeight);
    attributes.paragraph.setTopMargin(0);
    attributes.paragraph.setBottomMargin(0);
    return attributes;
}

QTextCharFormat PlainNSTextView::baseCharFormat() const
{
    return textAttributes(m_foregroundColor.color(appearance())).character;
}

QTextBlockFormat PlainNSTextView::baseBlockFormat() const
{
    return textAttributes(m_foregroundColor.color(appearance())).paragraph;
}

std::optional<QTextCharFormat> PlainNSTextView::typingAttributesFor(TextRange) const
{
    return baseCharFormat();
}

void PlainTextEditorRepresentable::Coordinator::applyText(
    const QString &text, PlainNSTextView &view, int location, int length, bool writeBinding)
{
    applying(text, parent.text, writeBinding, [&] { view.applyText(lineEndingsToLF(text), { location, length }); });
}

void PlainTextEditorRepresentable::Coordinator::textDidChange(EditorTextView &view)
{
    if (isApplyingText) {
        return;
    }
    const TextRange selection = view.selectedRange();
    applyText(view.text(), static_cast<PlainNSTextView &>(view), selection.location, selection.length, true);
}

std::unique_ptr<PlainTextEditorRepresentable::Coordinator> PlainTextEditorRepresentable::makeCoordinator() const
{
    return std::make_unique<Coordinator>(*this);
}

PlainNSTextView *PlainTextEditorRepresentable::makeNSView(Coordinator &coordinator, QWidget *parent) const
{
    auto *view = new PlainNSTextView(parent);
    view->setPlaceholder(placeholder);
    view->setAccessibleName(placeholder);
    view->setForegroundColor(foregroundColor);
    view->setDelegate(&coordinator);
    view->setEditable(isEditable);
    view->setTextContainerInset({ 0, textContainerInsetHeight });
    coordinator.applyText(text.get(), *view, 0, 0, false);
    return view;
}

void PlainTextEditorRepresentable::updateNSView(PlainNSTextView &view, Coordinator &coordinator) const
{
    coordinator.parent = *this;
    view.setPlaceholder(placeholder);
    view.setAccessibleName(placeholder);
    view.setEditable(isEditable);
    view.setForegroundColor(foregroundColor);
    const QString bound = text.get();
    if (bound == coordinator.lastAppliedText) {
        return;
    }
    const TextRange selection = view.selectedRange();
    coordinator.applyText(bound, view, selection.location, selection.length, false);
}

std::optional<QSize> PlainTextEditorRepresentable::sizeThatFits(
    std::optional<int> proposedWidth, const PlainNSTextView &view)
{
    return view.sizeThatFits(proposedWidth);
}

PlainTextEditView::PlainTextEditView(QString text, QString placeholder, QWidget *parent)
    : EditorHostView(std::move(text), QSizePolicy::Preferred, parent)
    , m_placeholder(std::move(placeholder))
    , m_foregroundColor(labelColor())
{
    const PlainTextEditorRepresentable wrapper = representable();
    auto coordinator = wrapper.makeCoordinator();
    m_coordinator = coordinator.get();
    m_textView = wrapper.makeNSView(*m_coordinator, this);
    host(std::move(coordinator), m_textView, m_textView);
}

void PlainTextEditView::setPlaceholder(const QString &placeholder)
{
    m_placeholder = placeholder;
    updateTextView();
}

void PlainTextEditView::setEditable(bool isEditable)
{
    m_isEditable = isEditable;
    updateTextView();
}

void PlainTextEditView::setForegroundColor(const ColorResource &color)
{
    m_foregroundColor = color;
    updateTextView();
}

int PlainTextEditView::fittingHeight(int width) const
{
    const auto size = PlainTextEditorRepresentable::sizeThatFits(width, *m_textView);
    return size ? size->height() : 0;
}

PlainTextEditorRepresentable PlainTextEditView::representable()
{
    return PlainTextEditorRepresentable {
        .text = textBinding(),
        .placeholder = m_placeholder,
        .isEditable = m_isEditable,
        .foregroundColor = m_foregroundColor,
    };
}

void PlainTextEditView::updateTextView()
{
    representable().updateNSView(*m_textView, *m_coordinator);
}

} // namespace kestrelune
