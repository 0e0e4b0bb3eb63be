/*
 * Paints a toast card and measures it, with the same layout code serving both jobs. cardHeight
 * lays the texts out to find how tall the card must be, and paintCard lays them out again with the
 * same fonts, width and gaps before drawing, so a change to one side must be made to the other.
 * The widget passes its stored payload to the static paintCard, shifted inward by the shadow
 * margin. TopToastView adds no painting of its own and takes its size from the card inside it.
 */
#include "ui/ToastCardView.h"

#include "ui/AssetColors.h"
#include "ui/DisplayFont.h"
#include "ui/GlassContainerWrapper.h"
#include "ui/SymbolImage.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

constexpr qreal cardPadding = 14;
constexpr qreal badgeSpacing = 10;
constexpr qreal lineSpacing = 4;
// The badge: an 8-pixel bold check mark with 3 pixels around it, moved down one pixel to sit on the
// title's first line.
constexpr qreal badgeGlyph = 8;
constexpr qreal badgePadding = 3;
constexpr qreal badgeTop = 1;
constexpr qreal badgeDiameter = badgeGlyph + 2 * badgePadding;
// The badge is 8 + 2 * 3 = 14 wide, so the text starts at 14 + 14 + 10 = 38 and has 240 - 38 - 14
// = 188 pixels to wrap in.
constexpr qreal textLeft = cardPadding + badgeDiameter + badgeSpacing;
constexpr qreal textWidth = ToastCardView::cardWidth - textLeft - cardPadding;

QFont toastTitleFont()
{
    return systemFont(12, QFont::Medium);
}

QFont subtitleFont()
{
    return systemFont(11, QFont::Normal);
}

// Lays the text out in the column's width; wraps like ordinary text.
qreal layOut(QTextLayout &layout)
{
    // A word wider than the column is broken inside the word, so a long unbroken string cannot run
    // past the card's edge.
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    // The line's height is read after its width is set, because the width decides what falls on
    // the line. Each line starts where the previous ones end, and the running sum becomes the
    // result.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(textWidth);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

// Adds up the same pieces that paintCard stacks: title, gap and subtitle. Without a subtitle the
// gap is left out too.
qreal textHeight(const ToastPayload &payload)
{
    QTextLayout title(payload.title, toastTitleFont());
    qreal height = layOut(title);
    if (payload.subtitle) {
        QTextLayout subtitle(*payload.subtitle, subtitleFont());
        height += lineSpacing + layOut(subtitle);
    }
    return height;
}

// A painter with no device counts as an unscaled one.
qreal deviceRatio(const QPainter &painter)
{
    return painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
}

QString glyphName(const ToastPayload &payload)
{
    return payload.icon == ToastPayload::Icon::xmark ? u"xmark"_s : u"checkmark"_s;
}

// The colour follows the payload's style while the glyph follows its icon, so the two agree only
// as long as whoever fills the payload sets both.
QColor badgeColor(const ToastPayload &payload, Appearance appearance, double opacity = 1.0)
{
    return payload.style == ToastPayload::Style::failure
        ? withOpacity(SemanticColors::forAppearance(appearance).red, opacity)
        : assetcolors::accentGreen().color(appearance, opacity);
}

void paintGlyph(QPainter &painter, const QString &name, const QRectF &box, const QColor &color)
{
    // Fractional boxes are rounded up so the symbol is not rendered too small: the glow's
    // 11.5-pixel box asks for 12 by 12.
    const QSize pixels(static_cast<int>(std::ceil(box.width())), static_cast<int>(std::ceil(box.height())));
    painter.drawPixmap(box.topLeft(), renderSymbol(name, pixels, color, deviceRatio(painter)));
}

void paintBadge(
    QPainter &painter, const QRectF &circle, qreal glyph, const QColor &fill, const QColor &mark, const QString &name)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(circle);
    QRectF glyphRect(0, 0, glyph, glyph);
    glyphRect.moveCenter(circle.center());
    paintGlyph(painter, name, glyphRect, mark);
}

// The soft light of the badge's colour behind it: a larger badge, enlarged by 1.15, slightly blurred
// and faint.
void paintGlow(QPainter &painter, QPointF cardTopLeft, const ToastPayload &payload, Appearance appearance)
{
    constexpr qreal glyph = 10;
    constexpr qreal diameter = glyph + 2 * 5;
    constexpr qreal blur = 0.9;
    // 20 * 1.15 = 23, so the circle has a radius of 11.5, centred 24 right of and 20 below the
    // card's corner.
    const qreal scaled = diameter * 1.15;
    QRectF circle(0, 0, scaled, scaled);
    circle.moveCenter(cardTopLeft + QPointF(14 + diameter / 2, 10 + diameter / 2));
    painter.save();
    // 0.36 of the glow, of which the surface lets about a third through.
    painter.setOpacity(0.36 * 0.35);
    const QColor green = badgeColor(payload, appearance, 0.95);
    // A gradient stands in for the blur: full colour out to radius 11.5 - 0.9 = 10.6, then a fade
    // to nothing at 12.4. The first stop is therefore at 10.6 / 12.4, about 0.85.
    QRadialGradient soft(circle.center(), scaled / 2 + blur);
    soft.setColorAt(0, green);
    soft.setColorAt((scaled / 2 - blur) / (scaled / 2 + blur), green);
    soft.setColorAt(1, withOpacity(green, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(soft);
    // The ellipse grows by the blur to reach the gradient's outer radius; at its plain size it
    // would cut the fade off halfway.
    painter.drawEllipse(circle.adjusted(-blur, -blur, blur, blur));
    QRectF glyphRect(0, 0, glyph * 1.15, glyph * 1.15);
    glyphRect.moveCenter(circle.center());
    paintGlyph(painter, glyphName(payload), glyphRect, withOpacity(Qt::white, 0.8));
    painter.restore();
}

} // namespace

ToastCardView::ToastCardView(ToastPayload payload, QWidget *parent)
    : QWidget(parent)
    , m_payload(std::move(payload))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    // The qualified call states which sizeHint runs, since an override in a subclass is not
    // reachable during construction. It reads m_payload, which the initialiser list has already
    // filled. The payload has no setter, so the size stays right for the widget's life.
    setFixedSize(ToastCardView::sizeHint());
    setAccessibleName(m_payload.subtitle ? m_payload.title + u"\n"_s + *m_payload.subtitle : m_payload.title);
}

int ToastCardView::cardHeight(const ToastPayload &payload)
{
    // A short title must not squeeze the badge, so the content is at least 1 + 14 = 15 high and
    // the card at least 15 + 28 = 43. The result is rounded up so that fractional line heights do
    // not clip the last line.
    const qreal content = std::max(badgeTop + badgeDiameter, textHeight(payload));
    return static_cast<int>(std::ceil(2 * cardPadding + content));
}

QSize ToastCardView::sizeHint() const
{
    return { cardWidth + 2 * shadowMargin, cardHeight(m_payload) + 2 * shadowMargin };
}

void ToastCardView::paintCard(QPainter &painter, QPointF topLeft, const ToastPayload &payload, Appearance appearance)
{
    const SemanticColors colors = SemanticColors::forAppearance(appearance);
    const QRectF card(topLeft, QSizeF(cardWidth, cardHeight(payload)));
    painter.save();
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);

    // The glow lies behind the surface and shows through it as through frosted glass. Without a
    // blurred backdrop the surface is opaque, so content beneath (an older card's text) never shows
    // through sharply, and the glow is laid over it at the strength that glass would let through.
    paintRegularMaterial(painter, card, cornerRadius, appearance);
    // This inner save and restore confines the rounded clip to the glow, leaving the badge and
    // texts unclipped.
    painter.save();
    QPainterPath shape;
    shape.addRoundedRect(card, cornerRadius, cornerRadius);
    painter.setClipPath(shape);
    paintGlow(painter, topLeft, payload, appearance);
    painter.restore();

    const QRectF badge(topLeft + QPointF(cardPadding, cardPadding + badgeTop), QSizeF(badgeDiameter, badgeDiameter));
    paintBadge(painter, badge, badgeGlyph, badgeColor(payload, appearance), Qt::white, glyphName(payload));

    QTextLayout title(payload.title, toastTitleFont());
    // The returned title height is kept because the subtitle starts below it, however many lines
    // the title wrapped to.
    qreal y = layOut(title);
    painter.setPen(colors.label);
    title.draw(&painter, topLeft + QPointF(textLeft, cardPadding));
    if (payload.subtitle) {
        QTextLayout subtitle(*payload.subtitle, subtitleFont());
        layOut(subtitle);
        painter.setPen(colors.secondaryLabel);
        subtitle.draw(&painter, topLeft + QPointF(textLeft, cardPadding + y + lineSpacing));
    }
    painter.restore();
}

void ToastCardView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The appearance is read from the palette at every paint, so the card follows a palette change
    // without storing anything.
    paintCard(painter, QPointF(shadowMargin, shadowMargin), m_payload, appearanceOf(palette()));
}

TopToastView::TopToastView(ToastPayload payload, QWidget *parent)
    : QWidget(parent)
    , m_card(new ToastCardView(std::move(payload), this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_card);
    // The payload has been moved into the card by now, so the size comes from the card, whose
    // constructor fixed it with the shadow's room included.
    setFixedSize(m_card->size());
}

} // namespace kestrelune
