/*
 * Shows a title beside one of two marks that share the same spot, chosen by m_isLoaded. applyState
 * sets everything that depends on the flag or the appearance outside painting, and paintEvent
 * picks the title's colour afresh. While not loaded, the title is drawn with the shimmer's brush,
 * and the shimmer itself requests the repaints that move it.
 */
#include "ui/SummaryStateRow.h"

#include "ui/DisplayFont.h"
#include "ui/FlowerShape.h"
#include "ui/SemanticColors.h"
#include "ui/Shimmer.h"
#include "ui/SymbolImage.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

constexpr int markFrame = 24;
constexpr int markSpacing = 8;
constexpr qreal titleSize = 16;

} // namespace

SummaryStateRow::SummaryStateRow(bool isLoaded, QString title, QWidget *parent)
    : QWidget(parent)
    , m_isLoaded(isLoaded)
    , m_title(std::move(title))
    , m_checkmark(new SymbolImage(u"checkmark"_s, 16, SymbolImage::Tint::label, this))
    , m_flower(new PulsatingSVGView(16, PulsatingSVGView::AnimationStyle::rotate, this))
    , m_shimmer(new Shimmer(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const QRect mark(0, 0, markFrame, markFrame);
    QRect inner(0, 0, 16, 16);
    // Centres the 16-pixel marks in the 24-pixel frame, leaving 4 pixels on each side.
    inner.moveCenter(mark.center());
    m_checkmark->setGeometry(inner);
    m_flower->setGeometry(inner);
    applyState();
}

void SummaryStateRow::setIsLoaded(bool isLoaded)
{
    if (m_isLoaded != isLoaded) {
        m_isLoaded = isLoaded;
        applyState();
    }
}

void SummaryStateRow::setTitle(const QString &title)
{
    if (m_title != title) {
        m_title = title;
        setAccessibleName(m_title);
        // The size hint depends on the title's width, so the layout has to ask for it again.
        updateGeometry();
        update();
    }
}

void SummaryStateRow::applyState()
{
    setAccessibleName(m_title);
    // Exactly one of the two marks is visible, since both follow the same flag.
    m_checkmark->setVisible(m_isLoaded);
    m_flower->setVisible(!m_isLoaded);
    // White on dark, black on light.
    m_flower->setColor(appearanceOf(palette()) == Appearance::dark ? QColor(Qt::white) : QColor(Qt::black));
    update();
}

QRectF SummaryStateRow::titleRect() const
{
    const qreal left = markFrame + markSpacing;
    // A row narrower than 32 pixels leaves the title a width of 0, not a negative one.
    return { left, 0, std::max<qreal>(0, width() - left), static_cast<qreal>(height()) };
}

QSize SummaryStateRow::sizeHint() const
{
    const QFontMetricsF metrics(systemFont(titleSize));
    // Rounded up, so that a row given its hinted width has room for the whole title: 100.3 of text
    // asks for 133.
    return { static_cast<int>(std::ceil(markFrame + markSpacing + metrics.horizontalAdvance(m_title))),
        std::max(markFrame, static_cast<int>(std::ceil(metrics.height()))) };
}

QSize SummaryStateRow::minimumSizeHint() const
{
    // The title may shrink away entirely and is elided on the way, but the mark and the full
    // height remain.
    return { markFrame + markSpacing, sizeHint().height() };
}

void SummaryStateRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QFont font = systemFont(titleSize);
    painter.setFont(font);
    const SemanticColors colors = SemanticColors::of(*this);
    const QRectF area = titleRect();
    const QString text = QFontMetricsF(font).elidedText(m_title, Qt::ElideRight, area.width());
    if (m_isLoaded) {
        painter.setPen(colors.label);
    } else {
        // The sweep is measured over the text as drawn, after eliding. Over the whole area, the
        // band would spend much of its time in the empty space behind a short title.
        const qreal textWidth = QFontMetricsF(font).horizontalAdvance(text);
        painter.setPen(QPen(m_shimmer->brush(colors.primary, QRectF(area.left(), 0, textWidth, height())), 1));
    }
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, text);
}

void SummaryStateRow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // The flower was given a fixed colour, so it has to be set again for the new appearance;
        // the title picks up its own when painted.
        applyState();
    }
}

} // namespace kestrelune
