/*
 * Draws a capsule with a centred row of lead and title, on top of the state kept by CapsuleButton:
 * loading, opacity and highlight. The lead is a child widget, or a spinner painted by the button
 * while loading. Size hints, child placement and painting all measure the row through leadingSize,
 * so they stay in step. A state change or a resize passes through placeLeading, which brings the
 * child in line with the button.
 */
#include "ui/SignInButton.h"

#include "ui/SemanticColors.h"
#include "ui/Spinner.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>

namespace kestrelune {
namespace {

constexpr int titleHorizontalPadding = 18;
constexpr int titleVerticalPadding = 12;
constexpr int leadSpacing = 8;
constexpr int leadSpinnerSide = 14;

} // namespace

SignInButton::SignInButton(const QString &title, std::function<void()> action, QWidget *leading, QWidget *parent)
    : CapsuleButton(title, std::move(action), std::chrono::milliseconds(240), 0.08, parent)
    , m_leading(leading)
{
    QFont titleFont = font();
    titleFont.setPixelSize(13);
    titleFont.setWeight(QFont::DemiBold);
    setFont(titleFont);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (m_leading) {
        m_leading->setParent(this);
        // Clicks and hovering over the icon reach the button beneath it.
        m_leading->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The leading view is a child widget, which the button's own painter opacity cannot reach.
        m_leadingOpacity = new QGraphicsOpacityEffect(m_leading);
        m_leadingOpacity->setOpacity(1.0);
        // Stays off while the button is fully opaque, so the child is then drawn directly;
        // placeLeading turns it on below 1.
        m_leadingOpacity->setEnabled(false);
        m_leading->setGraphicsEffect(m_leadingOpacity);
    }
    stateChanged();
}

QSize SignInButton::leadingSize() const
{
    if (isLoading() || !m_leading) {
        // A spinner takes room even on a button made without a leading view; with neither, the
        // size is 0 by 0 and the gap goes too.
        return { isLoading() ? leadSpinnerSide : 0, isLoading() ? leadSpinnerSide : 0 };
    }
    // The limits matter for a view without a size hint: a SymbolImage fixed at 16 reports an
    // invalid hint, which its minimum raises to 16 by 16.
    return m_leading->sizeHint().expandedTo(m_leading->minimumSize()).boundedTo(m_leading->maximumSize());
}

QSize SignInButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    const QSize lead = leadingSize();
    const int gap = lead.isEmpty() ? 0 : leadSpacing;
    // A 16 by 16 lead and a title 90 wide and 16 high give 36 + 16 + 8 + 90 = 150 by 24 + 16 = 40.
    return { 2 * titleHorizontalPadding + lead.width() + gap + metrics.horizontalAdvance(text()),
        2 * titleVerticalPadding + std::max(metrics.height(), lead.height()) };
}

QSize SignInButton::minimumSizeHint() const
{
    return sizeHint();
}

QRect SignInButton::leadingRect() const
{
    const QSize lead = leadingSize();
    const int gap = lead.isEmpty() ? 0 : leadSpacing;
    const int rowWidth = lead.width() + gap + QFontMetrics(font()).horizontalAdvance(text());
    // For that row of 114 in a button 300 wide, left is 93. A row wider than the button gives a
    // negative left and overhangs both sides.
    const int left = (width() - rowWidth) / 2;
    return { left, (height() - lead.height()) / 2, lead.width(), lead.height() };
}

QRect SignInButton::titleRect() const
{
    const QRect lead = leadingRect();
    const int gap = lead.isEmpty() ? 0 : leadSpacing;
    const QFontMetrics metrics(font());
    // QRect's right() is the last column inside, hence the + 1: a lead at 93, 16 wide, ends at
    // 108, and the title starts at 117. An empty lead puts the title at the row's left edge.
    return { lead.right() + 1 + gap, (height() - metrics.height()) / 2, metrics.horizontalAdvance(text()),
        metrics.height() };
}

void SignInButton::placeLeading()
{
    if (!m_leading) {
        return;
    }
    m_leading->setVisible(!isLoading());
    m_leading->setGeometry(leadingRect());
    m_leadingOpacity->setOpacity(opacity());
    m_leadingOpacity->setEnabled(opacity() < 1.0);
}

void SignInButton::stateChanged()
{
    placeLeading();
}

void SignInButton::resizeEvent(QResizeEvent *event)
{
    CapsuleButton::resizeEvent(event);
    placeLeading();
}

void SignInButton::paintEvent(QPaintEvent *)
{
    const SemanticColors colors = SemanticColors::of(*this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity());

    // Half a pixel inwards, the one-pixel border falls on whole pixels and is not cut off at the
    // widget's edge.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = bounds.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, radius, radius);
    painter.fillPath(capsule, colors.windowBackground);
    if (highlight() > 0) {
        painter.fillPath(capsule, withOpacity(colors.primary, 0.035 * highlight()));
    }
    // The border strengthens with the highlight, from 0.08 at 0 to 0.16 at 1.
    painter.setPen(QPen(withOpacity(colors.primary, 0.08 + 0.08 * highlight()), 1));
    painter.drawPath(capsule);

    if (isLoading()) {
        spinner().paint(painter, leadingRect(), colors.secondaryLabel);
    }
    painter.setPen(colors.label);
    painter.setFont(font());
    painter.drawText(titleRect(), Qt::AlignCenter, text());
}

} // namespace kestrelune
