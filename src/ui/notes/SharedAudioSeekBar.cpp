/*
 * Draws the seek track and turns mouse input into seek callbacks. A press or drag goes through
 * change, which announces the start once and then reports a fraction for each position; the
 * release reports the last one and ends the seek. The bar does not move its own thumb: what it
 * paints comes only from setState, so the owner has to feed the dragged position back.
 */
#include "ui/notes/SharedAudioSeekBar.h"

#include "ui/SemanticColors.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kestrelune {

namespace {

// std::clamp returns NaN unchanged, because every comparison with it is false, so NaN is turned
// into 0 first.
double unitClamped(double value)
{
    return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
}

} // namespace

SharedAudioSeekBar::SharedAudioSeekBar(Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
{
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Playback position"));
}

// Keeps the values as given, and the getters return them so; limiting happens in layout. A NaN
// never equals itself, so it gets past the early return and repaints each time.
void SharedAudioSeekBar::setState(double progress, double bufferedProgress, bool isInteractive)
{
    if (progress == m_progress && bufferedProgress == m_bufferedProgress && isInteractive == m_isInteractive) {
        return;
    }
    m_progress = progress;
    m_bufferedProgress = bufferedProgress;
    m_isInteractive = isInteractive;
    setCursor(isInteractive ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

// At width 200, progress 0.5 and buffered 0.25 give a played and a buffered width of 100 and a
// thumb at 93.5, centred on the played end. At progress 0 both widths are still 13, so the thumb
// has track beneath it, and the thumb stops at 0; at progress 1 it stops at 187, inside the bar.
SharedAudioSeekBar::Layout SharedAudioSeekBar::layout(double width, double progress, double bufferedProgress)
{
    const double played = unitClamped(progress);
    // The buffered part never ends before the played part.
    const double buffered = std::min(std::max(played, std::isnan(bufferedProgress) ? 0.0 : bufferedProgress), 1.0);
    return { std::max(thumbSize, width * played), std::max(thumbSize, width * buffered),
        std::max(0.0, std::min(width * played - thumbSize / 2, width - thumbSize)) };
}

// A drag can leave the widget while the button is held, so x may lie below 0 or beyond the width.
// At width 200, x = 150 gives 0.75 and x = -10 gives 0. A width of zero gives 0 instead of a
// division by zero.
double SharedAudioSeekBar::fraction(double x, double width)
{
    return width > 0 ? std::clamp(x / width, 0.0, 1.0) : 0.0;
}

QSize SharedAudioSeekBar::sizeHint() const
{
    return { 200, barHeight };
}

QSize SharedAudioSeekBar::minimumSizeHint() const
{
    return { minimumBarWidth, barHeight };
}

void SharedAudioSeekBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const SemanticColors colors = SemanticColors::of(*this);
    const double width = this->width();
    const Layout parts = layout(width, m_progress, m_bufferedProgress);
    const double top = (height() - trackHeight) / 2;
    const auto capsule = [&](double length, const QColor &color) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(0, top, length, trackHeight), trackHeight / 2, trackHeight / 2);
    };
    // The colours are translucent and laid over one another, so this order shapes the result:
    // whole track, buffered part, then played part. The capsules also leave the pen switched off,
    // which the shadow and thumb below rely on.
    capsule(width, withOpacity(colors.secondaryLabel, 0.18));
    capsule(parts.buffered, withOpacity(colors.secondaryLabel, 0.22));
    capsule(parts.played, withOpacity(colors.primary, 0.7));

    const QRectF thumb(parts.thumbX, (height() - thumbSize) / 2, thumbSize, thumbSize);
    // A soft shadow one point below: a few widening rings stand in for the blur.
    for (const double spread : { 1.5, 0.75, 0.0 }) {
        // Each of the three rings has a third of the 0.12 opacity, an alpha of 10; they add up
        // where they overlap and fade outwards.
        painter.setBrush(QColor(0, 0, 0, int(0.12 / 3 * 255)));
        painter.drawEllipse(thumb.translated(0, 1).adjusted(-spread, -spread, spread, spread));
    }
    painter.setBrush(withOpacity(Qt::white, 0.96));
    painter.drawEllipse(thumb);
}

// The flag stays set until the release clears it, so further moves skip onSeekStart. It is set
// before the callback, so hasStartedSeek is already true inside it.
void SharedAudioSeekBar::change(double x)
{
    if (!m_isInteractive) {
        return;
    }
    if (!m_hasStartedSeek) {
        m_hasStartedSeek = true;
        if (m_actions.onSeekStart) {
            m_actions.onSeekStart();
        }
    }
    if (m_actions.onSeekChanged) {
        m_actions.onSeekChanged(fraction(x, width()));
    }
}

void SharedAudioSeekBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    change(event->position().x());
}

void SharedAudioSeekBar::mouseMoveEvent(QMouseEvent *event)
{
    // Tests buttons and not button, because a move event reports no single button as its cause.
    if ((event->buttons() & Qt::LeftButton) == 0) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    change(event->position().x());
}

void SharedAudioSeekBar::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_isInteractive) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // Runs before the flag is cleared, so the owner still sees hasStartedSeek as true during this
    // callback.
    if (m_actions.onSeekEnded) {
        m_actions.onSeekEnded(fraction(event->position().x(), width()));
    }
    m_hasStartedSeek = false;
}

} // namespace kestrelune
