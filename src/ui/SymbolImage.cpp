/*
 * Renders SVG icons from the application's resources into pixmaps, for menus and for a small
 * widget. The widget keeps just a name and a kind of tint and renders again on every paint, so a
 * new name, palette or pixel ratio needs no cache to be cleared.
 */
#include "ui/SymbolImage.h"

#include "ui/SemanticColors.h"

#include <QPainter>
#include <QSvgRenderer>

using namespace Qt::StringLiterals;

namespace kestrelune {

QPixmap renderSymbol(const QString &name, QSize size, const std::optional<QColor> &tint, qreal devicePixelRatio)
{
    // Sized in device pixels: 16 by 16 at a ratio of 2 is 32 by 32.
    QImage image(size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(u":/icons/%1.svg"_s.arg(name));
    if (renderer.isValid()) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(image.size())));
        if (tint) {
            // SourceIn keeps the icon's coverage and swaps its colours for the tint; a tint with
            // alpha 0.6 leaves solid parts at 0.6.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(image.rect(), *tint);
        }
    }
    // Set after painting, because the code above draws in raw pixels; with the ratio already set,
    // the painter would scale the drawing a second time.
    image.setDevicePixelRatio(devicePixelRatio);
    return QPixmap::fromImage(std::move(image));
}

QIcon menuIcon(const QString &name, const QColor &tint, qreal devicePixelRatio)
{
    return QIcon(renderSymbol(name, QSize(16, 16), tint, devicePixelRatio));
}

SymbolImage::SymbolImage(QString name, int size, Tint tint, QWidget *parent)
    : QWidget(parent)
    , m_name(std::move(name))
    , m_tint(tint)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
}

void SymbolImage::setName(const QString &name)
{
    if (m_name != name) {
        m_name = name;
        update();
    }
}

void SymbolImage::paintEvent(QPaintEvent *)
{
    // Stays empty for Tint::original, which keeps the icon's own colours.
    std::optional<QColor> color;
    const SemanticColors colors = SemanticColors::of(*this);
    if (m_tint == Tint::label) {
        color = colors.label;
    } else if (m_tint == Tint::secondaryLabel) {
        color = colors.secondaryLabel;
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, renderSymbol(m_name, size(), color, devicePixelRatioF()));
}

} // namespace kestrelune
