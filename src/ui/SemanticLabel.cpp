/*
 * A label that writes its role's colour into its own palette, and writes it again when the palette
 * changes. The colour is computed from the window role, while applyColor alters the window text
 * role alone, so a label's own change cannot flip the appearance it reads.
 */
#include "ui/SemanticLabel.h"

#include "ui/SemanticColors.h"

#include <QEvent>

namespace kestrelune {

// Plain format is set before anything is shown, so markup in the text appears literally.
SemanticLabel::SemanticLabel(const QString &text, Role role, QWidget *parent)
    : QLabel(text, parent)
    , m_role(role)
{
    setTextFormat(Qt::PlainText);
    applyColor();
}

void SemanticLabel::setOpacity(double opacity)
{
    // Replaces the earlier opacity; textColor starts from the role's full colour each time, so
    // repeated calls do not add up.
    m_opacity = opacity;
    applyColor();
}

QColor SemanticLabel::textColor() const
{
    const SemanticColors colors = SemanticColors::of(*this);
    switch (m_role) {
    case Role::label:
        return withOpacity(colors.label, m_opacity);
    case Role::secondaryLabel:
        return withOpacity(colors.secondaryLabel, m_opacity);
    case Role::red:
        return withOpacity(colors.red, m_opacity);
    }
    // Reached only if the role holds a value outside the enumerators; it then counts as a plain
    // label.
    return withOpacity(colors.label, m_opacity);
}

void SemanticLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        applyColor();
    }
}

void SemanticLabel::applyColor()
{
    // Setting the palette raises another palette change, which then finds the colour in place.
    const QColor color = textColor();
    // The active group can stand for all three, since the loop below writes the same colour to
    // each. Without this check the palette change raised by setPalette would call back here
    // without end.
    if (palette().color(QPalette::Active, QPalette::WindowText) == color) {
        return;
    }
    QPalette changed = palette();
    for (const auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        changed.setColor(group, QPalette::WindowText, color);
    }
    setPalette(changed);
}

SemanticLabel *SemanticLabel::plain(const QString &text, const QFont &font, Role role, QWidget *parent)
{
    auto *label = new SemanticLabel(text, role, parent);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace kestrelune
