/*
 * Paints the panel's buttons by hand, along with the surface, path and dot-grid helpers they and
 * other widgets can use. Every paintEvent here fetches its colours anew through colorsOf, reads
 * hover and similar state at that moment, and draws the focus ring last, over everything else.
 * Setters therefore only store a value and ask for a repaint, and a size hint has to add up the
 * same symbol sizes and gaps that its paintEvent uses. RoundIconButton also carries two factors
 * that change over time, one for being enabled and one for coming and going, which are multiplied
 * when it is painted.
 */
#include "ui/meetings/MeetingPanelControls.h"

#include "ui/AssetColors.h"
#include "ui/DisplayFont.h"
#include "ui/SymbolImage.h"

#include <QEasingCurve>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace kestrelune::meetingpanel {
namespace {

constexpr double capsuleSymbolSize = 13;
constexpr int capsuleMinimumHeight = 36;
constexpr double capsuleSpacing = 8;

void paintSymbol(QPainter &painter, const QString &name, const QRectF &box, const QColor &color, qreal ratio)
{
    // The symbol is rendered at the box's size rounded to whole pixels and drawn unscaled at its
    // top left corner. The ratio is the widget's device pixel ratio, handed on for high-density
    // screens.
    const QSize size(qRound(box.width()), qRound(box.height()));
    const QPixmap symbol = renderSymbol(name, size, color, ratio);
    painter.drawPixmap(box.topLeft(), symbol);
}

} // namespace

SemanticColors colorsOf(const QWidget &widget)
{
    return SemanticColors::of(widget);
}

// Builds the outline clockwise from the top edge, one line and one quarter arc per corner.
QPainterPath unevenRoundedRect(
    const QRectF &rect, double topLeft, double topRight, double bottomRight, double bottomLeft)
{
    // A radius is capped at half the shorter side, so neighbouring corners cannot overlap: in a
    // rectangle of 100 by 30 a radius of 20 becomes 15.
    const double limit = std::min(rect.width(), rect.height()) / 2;
    topLeft = std::min(topLeft, limit);
    topRight = std::min(topRight, limit);
    bottomRight = std::min(bottomRight, limit);
    bottomLeft = std::min(bottomLeft, limit);
    QPainterPath path;
    path.moveTo(rect.left() + topLeft, rect.top());
    path.lineTo(rect.right() - topRight, rect.top());
    // The box holds the whole circle of the corner, hence twice the radius. Qt counts angles
    // counter-clockwise from three o'clock, so 90 with a sweep of -90 runs from the top of the
    // circle to its right side. A radius of 0 gives an empty box and a square corner.
    path.arcTo(QRectF(rect.right() - 2 * topRight, rect.top(), 2 * topRight, 2 * topRight), 90, -90);
    path.lineTo(rect.right(), rect.bottom() - bottomRight);
    path.arcTo(
        QRectF(rect.right() - 2 * bottomRight, rect.bottom() - 2 * bottomRight, 2 * bottomRight, 2 * bottomRight), 0,
        -90);
    path.lineTo(rect.left() + bottomLeft, rect.bottom());
    path.arcTo(QRectF(rect.left(), rect.bottom() - 2 * bottomLeft, 2 * bottomLeft, 2 * bottomLeft), 270, -90);
    path.lineTo(rect.left(), rect.top() + topLeft);
    path.arcTo(QRectF(rect.left(), rect.top(), 2 * topLeft, 2 * topLeft), 180, -90);
    path.closeSubpath();
    return path;
}

void paintSurface(QPainter &painter, const QRectF &rect, double cornerRadius, const SemanticColors &colors)
{
    // Half the shorter side is the most a corner can take, so a square with a large radius ends up
    // as a disc.
    const double radius = std::min(cornerRadius, std::min(rect.width(), rect.height()) / 2);
    QPainterPath shape;
    shape.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.fillPath(shape, colors.regularMaterial);
    // The light outline of the material; on a light surface, where it would vanish, a faint dark one
    // keeps the card apart from a background of its own colour, as there is no blur beneath.
    const bool light = colors.primary.lightness() < 128;
    // A primary colour under 128 on the lightness scale of 0 to 255 is dark text, which means a
    // light surface.
    painter.setPen(QPen(light ? withOpacity(colors.primary, 0.1) : withOpacity(Qt::white, 0.25), 1));
    painter.drawPath(shape);
}

// Two rows of three 3-pixel dots, 6 pixels from one to the next, take up 15 by 9 pixels from the
// origin. The painter keeps the changed pen and brush.
void paintDotGrid(QPainter &painter, QPointF origin, const QColor &color)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 3; ++column) {
            painter.drawEllipse(QRectF(origin.x() + column * 6.0, origin.y() + row * 6.0, 3, 3));
        }
    }
}

// The two colour functions are kept and asked at each paint with the current colours and enabled
// state, so the button follows a change of appearance by itself. The fill is asked only while
// m_surface is not set.
RoundIconButton::RoundIconButton(
    QString symbol, int diameter, int symbolSize, ColorRole symbolColor, ColorRole fill, QWidget *parent)
    : PlainButton(parent)
    , m_symbol(std::move(symbol))
    , m_diameter(diameter)
    , m_symbolSize(symbolSize)
    , m_symbolColor(std::move(symbolColor))
    , m_fill(std::move(fill))
    , m_opacityAnimation(new QVariantAnimation(this))
{
    setFixedSize(diameter, diameter);
    m_opacityAnimation->setDuration(100);
    m_opacityAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_opacityAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_opacity = value.toDouble();
        update();
    });
}

void RoundIconButton::setDisabledOpacity(double opacity)
{
    m_disabledOpacity = opacity;
    // Takes effect at once, without the fade that changeEvent gives a later change of the enabled
    // state.
    m_opacity = isEnabled() ? 1.0 : opacity;
    update();
}

// The anchor is in the button's own coordinates. Neither value has an effect on the painting until
// the presence falls below 1.
void RoundIconButton::setEntrance(qreal startScale, QPointF anchor)
{
    m_entranceScale = startScale;
    m_entranceAnchor = anchor;
    update();
}

// Presence 0 makes the button fully transparent but does not hide the widget, so it still gets
// mouse events; hiding it is left to the caller.
void RoundIconButton::setPresence(qreal presence)
{
    m_presence = std::clamp(presence, 0.0, 1.0);
    update();
}

void RoundIconButton::setSymbol(const QString &symbol)
{
    if (m_symbol == symbol) {
        return;
    }
    m_symbol = symbol;
    update();
}

void RoundIconButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange) {
        m_opacityAnimation->stop();
        // Starts at the opacity reached so far, so enabling and disabling in quick succession does
        // not make the button flicker.
        m_opacityAnimation->setStartValue(m_opacity);
        m_opacityAnimation->setEndValue(isEnabled() ? 1.0 : m_disabledOpacity);
        m_opacityAnimation->start();
    }
    if (event->type() == QEvent::PaletteChange) {
        update();
    }
    PlainButton::changeEvent(event);
}

void RoundIconButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const SemanticColors colors = colorsOf(*this);
    const bool enabled = isEnabled();
    painter.setOpacity(m_opacity * m_presence);
    if (m_presence < 1) {
        // With a start scale of 0.7, half presence gives 0.7 + 0.3 * 0.5 = 0.85. Moving the anchor
        // to the origin before scaling and back afterwards keeps that point in place while the
        // rest grows around it.
        const qreal scale = m_entranceScale + (1 - m_entranceScale) * m_presence;
        painter.translate(m_entranceAnchor);
        painter.scale(scale, scale);
        painter.translate(-m_entranceAnchor);
    }
    const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addEllipse(circle);
    // On a surface the material and a stronger outline replace the fill, and neither pressing nor
    // hovering tints the button.
    if (m_surface) {
        paintSurface(painter, circle, circle.height() / 2, colors);
        painter.setPen(QPen(withOpacity(colors.primary, 0.25), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape);
    } else {
        QColor fill = m_fill(colors, enabled);
        if (isDown()) {
            fill = withOpacity(fill, 0.8);
        }
        painter.fillPath(shape, fill);
    }
    if (underMouse() && enabled && !m_surface) {
        painter.fillPath(shape, withOpacity(colors.primary, 0.06));
    }
    const double side = m_symbolSize;
    const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
    paintSymbol(painter, m_symbol, box, m_symbolColor(colors, enabled), devicePixelRatioF());
    if (showsFocusRing()) {
        askai::drawFocusRing(painter, shape, colors);
    }
}

CapsuleLabelButton::CapsuleLabelButton(QString symbol, QString text,
    std::function<QColor(const SemanticColors &)> foreground, std::function<QColor(const SemanticColors &)> fill,
    QWidget *parent)
    : PlainButton(parent)
    , m_symbol(std::move(symbol))
    , m_foreground(std::move(foreground))
    , m_fill(std::move(fill))
{
    setText(text);
    setAccessibleName(text);
    setFont(systemFont(13, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumHeight(capsuleMinimumHeight);
}

QSize CapsuleLabelButton::sizeHint() const
{
    const QFontMetricsF metrics(font());
    // The 32 leaves 16 pixels at each end, as paintEvent centres symbol and text together: a text
    // 60 wide asks for 13 + 8 + 60 + 32 = 113.
    return { qRound(capsuleSymbolSize + capsuleSpacing + metrics.horizontalAdvance(text()) + 32),
        capsuleMinimumHeight };
}

void CapsuleLabelButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const SemanticColors colors = colorsOf(*this);
    const QPainterPath shape = askai::capsulePath(QRectF(rect()));
    painter.fillPath(shape, m_fill(colors));
    // A pressed button is normally under the pointer as well, so pressing is tested first and the
    // two tints do not add up.
    if (isDown()) {
        painter.fillPath(shape, withOpacity(colors.primary, 0.12));
    } else if (underMouse()) {
        painter.fillPath(shape, withOpacity(colors.primary, 0.06));
    }
    const QColor foreground = m_foreground(colors);
    const QFontMetricsF metrics(font());
    const double textWidth = metrics.horizontalAdvance(text());
    const double total = capsuleSymbolSize + capsuleSpacing + textWidth;
    const double left = (width() - total) / 2;
    paintSymbol(painter, m_symbol,
        QRectF(left, (height() - capsuleSymbolSize) / 2, capsuleSymbolSize, capsuleSymbolSize), foreground,
        devicePixelRatioF());
    painter.setPen(foreground);
    painter.setFont(font());
    // The extra pixel leaves room for rounding in the measured width, so the last letter is not
    // cut.
    painter.drawText(QRectF(left + capsuleSymbolSize + capsuleSpacing, 0, textWidth + 1, height()),
        Qt::AlignLeft | Qt::AlignVCenter, text());
    if (showsFocusRing()) {
        askai::drawFocusRing(painter, shape, colors);
    }
}

TabButton::TabButton(const QString &text, QWidget *parent)
    : PlainButton(parent)
{
    setText(text);
    setAccessibleName(text);
    setFont(systemFont(12, QFont::Medium));
}

void TabButton::setSelected(bool selected)
{
    if (m_selected == selected) {
        return;
    }
    m_selected = selected;
    update();
}

QSize TabButton::sizeHint() const
{
    const QFontMetricsF metrics(font());
    // Leaves 10 pixels at each side of the text and 6 above and below, which the selected tab's
    // pill fills.
    return { qRound(metrics.horizontalAdvance(text()) + 20), qRound(metrics.height() + 12) };
}

void TabButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const SemanticColors colors = colorsOf(*this);
    const QPainterPath shape = askai::capsulePath(QRectF(rect()));
    // A selected tab keeps its pill unchanged under the pointer; the hover tint is for the others.
    if (m_selected) {
        painter.fillPath(shape, assetcolors::grayPillBackground().color(appearanceOf(palette())));
    } else if (underMouse()) {
        painter.fillPath(shape, withOpacity(colors.primary, 0.05));
    }
    painter.setPen(withOpacity(colors.primary, m_selected ? 1.0 : 0.5));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
    if (showsFocusRing()) {
        askai::drawFocusRing(painter, shape, colors);
    }
}

CopyButton::CopyButton(QWidget *parent)
    : PlainButton(parent)
{
    setFont(systemFont(11, QFont::DemiBold));
    // Sets the first label and accessible name too, so the button is never without a text.
    setCopied(false);
}

void CopyButton::setCopied(bool copied)
{
    setText(copied ? tr("Copied") : tr("Copy"));
    // The accessible name follows the label, so assistive technology can also tell that the copy
    // was made.
    setAccessibleName(text());
    updateGeometry();
    update();
}

QSize CopyButton::sizeHint() const
{
    const QFontMetricsF metrics(font());
    // Measures the Copied label whichever one shows, so the button keeps its width when the mark
    // comes and goes. The 10 is the symbol and the 6 the gap after it; together they make the 16
    // at which paintEvent starts the text.
    return { qRound(10 + 6 + metrics.horizontalAdvance(tr("Copied")) + 2), qRound(metrics.height() + 2) };
}

void CopyButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const SemanticColors colors = colorsOf(*this);
    const QColor foreground = withOpacity(colors.primary, underMouse() ? 0.95 : 0.75);
    paintSymbol(painter, u"doc.on.doc"_s, QRectF(0, (height() - 10) / 2.0, 10, 10), foreground, devicePixelRatioF());
    painter.setPen(foreground);
    painter.setFont(font());
    painter.drawText(QRectF(16, 0, width() - 16, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    if (showsFocusRing()) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(-2, 0, 2, 0), 4, 4);
        askai::drawFocusRing(painter, shape, colors);
    }
}

} // namespace kestrelune::meetingpanel
