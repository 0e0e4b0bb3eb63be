/*
 * Wraps a frameless QLineEdit in a widget that paints the frame and keeps the caller's accessory
 * at the trailing end. Text, title and secure mode live in the line edit and are read back from
 * it. Typing leaves through textEdited, and Return runs the submit action before the key arrives
 * in keyPressEvent. A resize places the accessory again, and a palette change recolours the editor
 * and repaints the frame.
 */
#include "ui/AuthSecureField.h"

#include "ui/FieldFrame.h"
#include "ui/SemanticColors.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>

namespace kestrelune {

AuthSecureField::AuthSecureField(const QString &title, QWidget *trailing, QWidget *parent)
    : QWidget(parent)
    , m_editor(new QLineEdit(this))
    , m_trailing(trailing)
{
    auto *layout = new QHBoxLayout(this);
    // The extra 40 on the trailing side is the accessory's room.
    layout->setContentsMargins(16, 13, 56, 13);
    layout->setSpacing(0);
    layout->addWidget(m_editor);

    m_editor->setFrame(false);
    m_editor->setPlaceholderText(title);
    m_editor->setEchoMode(QLineEdit::Password);
    m_editor->setFont(fieldFont(font()));
    m_editor->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhSensitiveData);
    // Read after setFont, whose metrics it needs. A font height of 17 gives an editor of 19, and
    // with the margins of 13 a field of 45.
    m_editor->setFixedHeight(QFontMetrics(m_editor->font()).height() + 2);
    setFocusProxy(m_editor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (m_trailing) {
        // setParent hides a widget, so the accessory has to be shown again afterwards.
        m_trailing->setParent(this);
        m_trailing->show();
    }

    connect(m_editor, &QLineEdit::textEdited, this, &AuthSecureField::textEdited);
    connect(m_editor, &QLineEdit::returnPressed, this, [this] {
        if (m_onSubmit) {
            m_onSubmit();
        }
    });
    applyColors();
}

QString AuthSecureField::title() const
{
    return m_editor->placeholderText();
}

QString AuthSecureField::text() const
{
    return m_editor->text();
}

void AuthSecureField::setText(const QString &text)
{
    // QLineEdit::setText moves the cursor to the end and drops the undo history, so a caller that
    // echoes textEdited back must not reach it with the same text.
    if (m_editor->text() != text) {
        m_editor->setText(text);
    }
}

bool AuthSecureField::isSecure() const
{
    return m_editor->echoMode() == QLineEdit::Password;
}

void AuthSecureField::setIsSecure(bool secure)
{
    m_editor->setEchoMode(secure ? QLineEdit::Password : QLineEdit::Normal);
}

void AuthSecureField::setIsDisabled(bool disabled)
{
    if (m_isDisabled != disabled) {
        m_isDisabled = disabled;
        // Disabling this widget instead would disable its children too, the accessory among them.
        m_editor->setEnabled(!disabled);
    }
}

void AuthSecureField::setShowsBackground(bool shows)
{
    if (m_showsBackground != shows) {
        m_showsBackground = shows;
        update();
    }
}

void AuthSecureField::setOnSubmit(SubmitAction action)
{
    m_onSubmit = std::move(action);
}

void AuthSecureField::keyPressEvent(QKeyEvent *event)
{
    // The editor has run the submit action and passed the key on; a dialog around the field would take it
    // as its own Return and press its default button, which may be the alert the action just opened.
    if (m_onSubmit && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AuthSecureField::paintEvent(QPaintEvent *)
{
    const SemanticColors colors = SemanticColors::of(*this);
    QPainter painter(this);
    paintFieldFrame(painter, rect(), m_showsBackground ? std::optional(colors.windowBackground) : std::nullopt,
        withOpacity(colors.primary, 0.08));
}

void AuthSecureField::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeTrailing();
}

void AuthSecureField::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // applyColors writes to the editor's palette, not this widget's, so it does not set off
    // another change here.
    if (event->type() == QEvent::PaletteChange) {
        applyColors();
        update();
    }
}

void AuthSecureField::placeTrailing()
{
    if (!m_trailing) {
        return;
    }
    const QSize size
        = m_trailing->sizeHint().expandedTo(m_trailing->minimumSize()).boundedTo(m_trailing->maximumSize());
    // In a left-to-right field 300 wide, an accessory 24 wide lands at 262, clear of the editor,
    // which ends at 244.
    const int x = layoutDirection() == Qt::RightToLeft ? 14 : width() - 14 - size.width();
    m_trailing->setGeometry(x, (height() - size.height()) / 2, size.width(), size.height());
}

void AuthSecureField::applyColors()
{
    const SemanticColors colors = SemanticColors::of(*this);
    QPalette palette = m_editor->palette();
    for (const auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        // With a transparent base the fill painted by this widget shows through the editor.
        palette.setColor(group, QPalette::Base, Qt::transparent);
        // One text colour whether or not the field takes input.
        palette.setColor(group, QPalette::Text, colors.label);
        palette.setColor(group, QPalette::PlaceholderText, colors.placeholderText);
    }
    m_editor->setPalette(palette);
}

} // namespace kestrelune
