#pragma once

#include <QEasingCurve>

#include <chrono>

namespace kestrelune {

// The ease-out curve of the screens' motion: quick at first, slow to settle.
[[nodiscard]] QEasingCurve easeOutCurve();

// The ease-in-out curve of the screens' motion: slow at both ends.
[[nodiscard]] QEasingCurve easeInOutCurve();

// A spring as the screens describe one: `response` is the period of its undamped oscillation in
// seconds, `dampingFraction` the share of critical damping it has (above 0 and below 1: it overshoots
// a little and settles).
struct Spring {
    double response;
    double dampingFraction;
};

// How long the spring, let go at rest away from its target, takes to come and stay within a thousandth
// of its travel from the target.
[[nodiscard]] std::chrono::milliseconds settlingDuration(Spring spring);

// Where the spring stands after `progress` of its settling duration: its step response, scaled so that
// it ends exactly at 1.
[[nodiscard]] qreal springProgress(Spring spring, qreal progress);

// The spring's motion as an easing curve, for an animation that lasts its settling duration.
template <Spring spring> QEasingCurve springCurve()
{
    static_assert(spring.response > 0 && spring.dampingFraction > 0 && spring.dampingFraction < 1);
    QEasingCurve curve;
    curve.setCustomType([](qreal progress) { return springProgress(spring, progress); });
    return curve;
}

} // namespace kestrelune
