/*
 * Wraps a frameless QLineEdit in a widget whose frame depends on three flags: disabled, background
 * shown and focused. The text and title live in the editor. The frame colours are worked out
 * afresh in each paint, so changing a flag needs just a repaint. The editor's text colour sits in
 * its palette instead, and applyColors has to write it again when the enabled state or the palette
 * changes.
 */
#include "ui/AuthTextField.h"

#include "ui/FieldFrame.h"
#include "ui/SemanticColors.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>

namespace kestrelune {

AuthTextField::AuthTextField(const QString &title, QWidget *parent)
    : QWidget(parent)
    , m_editor(new QLineEdit(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 13, 16, 13);
    layout->setSpacing(0);
    layout->addWidget(m_editor);

    m_editor->setFrame(false);
    m_editor->setPlaceholderText(title);
    m_editor->setFont(fieldFont(font()));
    m_editor->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    // On macOS the system focus ring would otherwise appear inside the frame painted here.
    m_editor->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_editor->setFixedHeight(QFontMetrics(m_editor->font()).height() + 2);
    setFocusProxy(m_editor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    // QLineEdit emits textEdited for the user's edits but not for setText, so a text set by the
    // caller does not come back as an edit.
    connect(m_editor, &QLineEdit::textEdited, this, &AuthTextField::textEdited);
    connect(m_editor, &QLineEdit::returnPressed, this, [this] {
        if (m_onSubmit) {
            m_onSubmit();
        }
    });
    applyColors();
}

QString AuthTextField::title() const
{
    return m_editor->placeholderText();
}

QString AuthTextField::text() const
{
    return m_editor->text();
}

void AuthTextField::setText(const QString &text)
{
    if (m_editor->text() != text) {
        m_editor->setText(text);
    }
}

void AuthTextField::setIsDisabled(bool disabled)
{
    if (m_isDisabled != disabled) {
        m_isDisabled = disabled;
        m_editor->setEnabled(!disabled);
        // Disabling the editor sends no EnabledChange to this widget, so the colours are refreshed
        // by hand.
        applyColors();
        update();
    }
}

void AuthTextField::setShowsBackground(bool shows)
{
    if (m_showsBackground != shows) {
        m_showsBackground = shows;
        update();
    }
}

// The flag does not follow the editor's own focus, so the caller has to report both gaining and
// losing it.
void AuthTextField::setIsFocused(bool focused)
{
    if (m_isFocused != focused) {
        m_isFocused = focused;
        update();
    }
}

void AuthTextField::setOnSubmit(SubmitAction action)
{
    m_onSubmit = std::move(action);
}

QColor AuthTextField::textColor() const
{
    const SemanticColors colors = SemanticColors::of(*this);
    // An enclosing disabled widget disables the field as well, so both count.
    return m_isDisabled || !isEnabled() ? colors.placeholderText : colors.label;
}

std::optional<QColor> AuthTextField::fillColor() const
{
    // Tested first: without a background a disabled field gets no fill either.
    if (!m_showsBackground) {
        return std::nullopt;
    }
    const SemanticColors colors = SemanticColors::of(*this);
    return m_isDisabled || !isEnabled() ? withOpacity(colors.primary, 0.025) : colors.windowBackground;
}

QColor AuthTextField::borderColor() const
{
    const SemanticColors colors = SemanticColors::of(*this);
    // Focus wins over the disabled state, so a field with both flags has a blue border.
    if (m_isFocused) {
        return colors.blue;
    }
    return withOpacity(colors.primary, m_isDisabled || !isEnabled() ? 0.12 : 0.08);
}

void AuthTextField::keyPressEvent(QKeyEvent *event)
{
    // The editor has run the submit action and passed the key on; a dialog around the field would take it
    // as its own Return and press its default button, which may be the alert the action just opened.
    if (m_onSubmit && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AuthTextField::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintFieldFrame(painter, rect(), fillColor(), borderColor());
}

void AuthTextField::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // EnabledChange arrives when an enclosing widget is disabled or enabled, which m_isDisabled
    // does not show but textColor() takes into account.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange) {
        applyColors();
        update();
    }
}

void AuthTextField::applyColors()
{
    const SemanticColors colors = SemanticColors::of(*this);
    QPalette palette = m_editor->palette();
    for (const auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        palette.setColor(group, QPalette::Base, Qt::transparent);
        // textColor() has already decided on the disabled look, so all three groups get the same
        // colour and the palette's own disabled grey does not come through.
        palette.setColor(group, QPalette::Text, textColor());
        palette.setColor(group, QPalette::PlaceholderText, colors.placeholderText);
    }
    m_editor->setPalette(palette);
}

} // namespace kestrelune
