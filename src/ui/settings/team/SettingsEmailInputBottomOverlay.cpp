/*
 * Lays out and paints a small panel with a heading above one suggestion row. The row holds the
 * suggestion and the click action; the panel passes both on to it and derives its heading from
 * what the row then holds. The background is built as a path by hand, since its corners are not
 * all alike.
 */
#include "ui/settings/team/SettingsEmailInputBottomOverlay.h"

#include "ui/SemanticColors.h"
#include "ui/SemanticLabel.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kestrelune {

SettingsEmailInputBottomOverlay::SettingsEmailInputBottomOverlay(QWidget *parent)
    : QWidget(parent)
    , m_heading(new SemanticLabel(QString(), SemanticLabel::Role::secondaryLabel, this))
    , m_row(new SettingsEmailSuggestionOverlay(this))
{
    setFixedHeight(panelHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont headingFont = font();
    headingFont.setPixelSize(11);
    headingFont.setWeight(QFont::Normal);
    m_heading->setFont(headingFont);

    auto *layout = new QVBoxLayout(this);
    // The heading and the row share what the 56 points leave inside the padding; the top 4 lie under
    // the field.
    layout->setContentsMargins(8, tuckedUnder + 7, 8, 7);
    // Of the panel's 60, the margins of 11 and 7 leave 42; the row's fixed 24 and this gap of 5
    // leave 13 for the heading.
    layout->setSpacing(5);
    layout->addWidget(m_heading);
    layout->addWidget(m_row);
    m_heading->setText(heading());
}

void SettingsEmailInputBottomOverlay::setSuggestion(const SettingsEmailSuggestion &suggestion)
{
    m_row->setSuggestion(suggestion);
    // Must follow the row's update, because heading() reads the suggestion back from the row.
    m_heading->setText(heading());
}

void SettingsEmailInputBottomOverlay::setOnSelect(SettingsEmailSuggestionOverlay::SelectAction action)
{
    m_row->setOnSelect(std::move(action));
}

QString SettingsEmailInputBottomOverlay::heading() const
{
    return m_row->suggestion().isValidEmail ? tr("Select a person") : tr("Keep typing Email");
}

void SettingsEmailInputBottomOverlay::paintEvent(QPaintEvent *)
{
    const SemanticColors colors = SemanticColors::of(*this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-unit inset keeps the outer half of the 1-wide outline inside the widget.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    constexpr qreal radius = 8;
    QPainterPath shape;
    shape.moveTo(bounds.topLeft());
    shape.lineTo(bounds.topRight());
    shape.lineTo(bounds.right(), bounds.bottom() - radius);
    // Qt counts angles anticlockwise from three o'clock, so a sweep of -90 from 0 leads from the
    // right side down to the bottom. The second arc continues from -90 to the left side, and
    // closing the path draws that side.
    shape.arcTo(bounds.right() - 2 * radius, bounds.bottom() - 2 * radius, 2 * radius, 2 * radius, 0, -90);
    shape.lineTo(bounds.left() + radius, bounds.bottom());
    shape.arcTo(bounds.left(), bounds.bottom() - 2 * radius, 2 * radius, 2 * radius, -90, -90);
    shape.closeSubpath();
    painter.fillPath(shape, colors.windowBackground);
    painter.setPen(QPen(withOpacity(colors.primary, 0.1), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

} // namespace kestrelune
