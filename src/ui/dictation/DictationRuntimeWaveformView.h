#pragma once

#include <QColor>
#include <QList>
#include <QRectF>

class QPainter;

namespace kestrelune {

// The level meter of the dictation overlay: a row of rounded bars, tallest in the middle, whose
// heights follow the levels the dictation manager publishes. A value: the content view makes one
// from the manager's state for every paint.
struct DictationRuntimeWaveformView {
    // One level per bar, nominally 0...1.
    QList<double> samples;
    // Freezes the meter: every bar silent and grey.
    bool isFinalizing = false;
    int barCount = 12;
    double barWidth = 2;
    double barSpacing = 3;
    double minBarHeight = 2;
    // Also the height of the whole meter.
    double maxBarHeight = 18;

    // One height per bar: the level shaped by a bell over the row and tapered toward its ends.
    [[nodiscard]] QList<double> barHeights() const;
    // The row's natural width: the bars and the gaps between them.
    [[nodiscard]] double width() const;
    // Draws the bars at these heights, centred in the bounds; white, or grey while finalizing.
    void paint(QPainter &painter, const QRectF &bounds, const QList<double> &heights, const QColor &barColor) const;
};

} // namespace kestrelune
