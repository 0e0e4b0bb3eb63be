/*
 * Turns a list of levels into bar heights and draws such heights as a centred row. The heights
 * leave through barHeights() and come back in through paint(), which draws the list it is given
 * and does not look at the samples. Nothing is cached, so both work from the fields as they stand
 * at the call.
 */
#include "ui/dictation/DictationRuntimeWaveformView.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kestrelune {
namespace {

// Below this a level is noise and the bar stays silent.
constexpr double silenceLevel = 0.03;
constexpr double barCornerRadius = 1.5;

double clampedLevel(double sample)
{
    // A gate, not an offset: 0.03 gives 0, while 0.04 passes through as 0.04.
    if (sample >= 1) {
        return 1;
    }
    if (sample <= silenceLevel) {
        return 0;
    }
    return sample;
}

} // namespace

QList<double> DictationRuntimeWaveformView::barHeights() const
{
    QList<double> heights;
    heights.reserve(std::max(barCount, 0));
    const double count = barCount;
    const double centre = (count - 1) * 0.5;
    const double spread = count / 3;
    for (int index = 0; index < barCount; ++index) {
        if (isFinalizing || samples.isEmpty()) {
            heights.append(minBarHeight);
            continue;
        }
        // With fewer samples than bars, the bars past the end count as silent and keep the minimum
        // height.
        const double level = index < samples.size() ? clampedLevel(samples[index]) : 0.0;
        const double distance = double(index) - centre;
        // With 12 bars the centre is 5.5 and the spread 4. At level 1, bar 5 gets a bell of about
        // 0.99 and a taper of 0.95, so a height near 17.2; bar 0 gets 0.39 and 0.5, so about 6.6.
        const double bell = std::exp(-(distance * distance) / (2 * spread * spread));
        const double taper = 1 - 0.5 * std::abs(distance) / std::max(1.0, centre);
        heights.append(minBarHeight + (maxBarHeight - minBarHeight) * level * (0.3 + 0.7 * bell) * taper);
    }
    return heights;
}

double DictationRuntimeWaveformView::width() const
{
    if (barCount <= 0) {
        return 0;
    }
    return barCount * barWidth + (barCount - 1) * barSpacing;
}

void DictationRuntimeWaveformView::paint(
    QPainter &painter, const QRectF &bounds, const QList<double> &heights, const QColor &barColor) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(barColor);
    const double left = bounds.center().x() - width() / 2;
    const double middle = bounds.center().y();
    for (int index = 0; index < barCount && index < heights.size(); ++index) {
        const double height = heights[index];
        const QRectF bar(left + index * (barWidth + barSpacing), middle - height / 2, barWidth, height);
        // The radius may not exceed half of either side: a bar 2 wide gets 1, not 1.5.
        const double radius = std::min({ barCornerRadius, barWidth / 2, height / 2 });
        painter.drawRoundedRect(bar, radius, radius);
    }
    painter.restore();
}

} // namespace kestrelune
