/*
 * Gives animations their easing: two fixed cubic Béziers and the motion of an underdamped spring.
 * springProgress maps progress onto the time that settlingDuration works out from the same spring,
 * so an animation has to last that long to move at the spring's own speed.
 */
#include "ui/MotionCurves.h"

#include <QPointF>

#include <cmath>
#include <numbers>

namespace kestrelune {
namespace {

constexpr double settledWithin = 0.001;

double angularFrequency(Spring spring)
{
    return 2 * std::numbers::pi / spring.response;
}

double dampedFrequency(Spring spring)
{
    return angularFrequency(spring) * std::sqrt(1 - spring.dampingFraction * spring.dampingFraction);
}

// The distance travelled towards the target after `seconds`, the whole travel being 1.
double stepResponse(Spring spring, double seconds)
{
    const double decay = spring.dampingFraction * angularFrequency(spring);
    const double damped = dampedFrequency(spring);
    return 1 - std::exp(-decay * seconds) * (std::cos(damped * seconds) + decay / damped * std::sin(damped * seconds));
}

} // namespace

QEasingCurve easeOutCurve()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

QEasingCurve easeInOutCurve()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

std::chrono::milliseconds settlingDuration(Spring spring)
{
    // The oscillation stays inside its decaying envelope, exp(-decay t) / sqrt(1 - damping²).
    const double decay = spring.dampingFraction * angularFrequency(spring);
    // A damping fraction of 1 would make the damped frequency 0 and divide by zero. With response
    // 0.5 and damping 0.8 the scale is 1 / 0.6, so ln(1667) / 10.05 gives 0.7379 s, rounded up to
    // 738 ms.
    const double envelopeScale = angularFrequency(spring) / dampedFrequency(spring);
    const double seconds = std::log(envelopeScale / settledWithin) / decay;
    return std::chrono::milliseconds(static_cast<qint64>(std::ceil(seconds * 1000)));
}

qreal springProgress(Spring spring, qreal progress)
{
    if (progress <= 0) {
        return 0;
    }
    if (progress >= 1) {
        return 1;
    }
    const double duration = std::chrono::duration<double>(settlingDuration(spring)).count();
    // The response at the end is merely within a thousandth of 1; dividing by it avoids a jump
    // there.
    return stepResponse(spring, progress * duration) / stepResponse(spring, duration);
}

} // namespace kestrelune
