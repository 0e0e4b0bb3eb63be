/*
 * Draws a row of bars that ripple with a stream of amplitudes. Each sample goes through
 * updateLevels(), which computes a target height for each bar, and setBarLevels(), which starts a
 * short animation from the heights now drawn to those targets. paintEvent() only blends the two
 * lists by m_progress. setUp() has to run whenever the effective bar count changes, since the
 * envelopes and phase offsets are stored per bar.
 */
#include "ui/meetings/CompactWaveformView.h"

#include "ui/AssetColors.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace kestrelune {
namespace {

constexpr double compactBarRadius = 3;
constexpr double envelopeSlope = 0.45;
constexpr double envelopeFloor = 0.35;
constexpr double primaryOffsetStep = 0.9;
constexpr double secondaryOffsetStep = 1.7;
constexpr double secondaryOffsetBase = 1.2;
constexpr double phaseStep = 0.45;
constexpr double secondaryPhaseFactor = -0.7;
constexpr double primaryMix = 0.65;
constexpr double secondaryMix = 0.35;
// An exponent below 1 lifts quiet input: amplitude 0.1 becomes 0.38, and the gain makes it about
// 0.82. From roughly 0.16 upwards the level is already full.
constexpr double curveExponent = 0.42;
constexpr double curveGain = 2.15;
constexpr double silenceThreshold = 0.06;
constexpr double heightGain = 10;
constexpr int levelAnimationMs = 120;

} // namespace

CompactWaveformView::CompactWaveformView(
    Publisher<double> &amplitudes, RecordingViewState recordingState, int barCount, double spacing, QWidget *parent)
    : QWidget(parent)
    , m_recordingState(recordingState)
    , m_barCount(barCount)
    , m_spacing(spacing)
    , m_animation(new QVariantAnimation(this))
{
    setFixedSize(frameSize);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_animation->setDuration(levelAnimationMs);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_progress = value.toDouble();
        update();
    });
    // Envelopes, offsets and levels are in place before the subscription can deliver an amplitude.
    setUp();
    m_subscription = amplitudes.subscribe([this](const double &amplitude) {
        // Kept even while nothing records, so setRecordingState() and setUp() can use the latest
        // amplitude without waiting for a sample.
        m_currentWaveformAmplitude = amplitude;
        updateLevels(m_recordingState == RecordingViewState::recording, amplitude);
    });
}

QList<double> CompactWaveformView::barEnvelopes(int barCount)
{
    const int count = std::max(barCount, 1);
    // Five bars have their centre at 2 and get 0.55, 0.775, 1, 0.775, 0.55. One or two bars use
    // 0.5 as centre and 1 as divisor, which gives 0.775 for each and avoids dividing by zero.
    const double centre = barCount <= 2 ? 0.5 : double(barCount - 1) / 2.0;
    const double divisor = std::max(centre, 1.0);
    QList<double> envelopes;
    envelopes.reserve(count);
    for (int index = 0; index < count; ++index) {
        envelopes.append(std::max(1.0 - envelopeSlope * std::abs(index - centre) / divisor, envelopeFloor));
    }
    return envelopes;
}

void CompactWaveformView::setRecordingState(RecordingViewState state)
{
    if (m_recordingState == state) {
        return;
    }
    m_recordingState = state;
    if (state == RecordingViewState::recording) {
        updateLevels(true, m_currentWaveformAmplitude);
    } else {
        // Also sets the phase back to 0, so the ripple starts afresh when recording resumes.
        reset();
    }
    update();
}

void CompactWaveformView::setBarCount(int barCount)
{
    // Effective counts are compared: going from 0 to 1 still means one bar, and nothing is
    // rebuilt.
    const bool countChanged = std::max(barCount, 1) != effectiveCount();
    m_barCount = barCount;
    if (countChanged) {
        setUp();
    }
}

void CompactWaveformView::setUp()
{
    const int count = effectiveCount();
    m_barEnvelopes = barEnvelopes(m_barCount);
    m_primaryPhaseOffsets.clear();
    m_secondaryPhaseOffsets.clear();
    for (int index = 0; index < count; ++index) {
        // The offsets shift each bar along the waves, so neighbours do not rise and fall together.
        m_primaryPhaseOffsets.append(primaryOffsetStep * index);
        m_secondaryPhaseOffsets.append(secondaryOffsetStep * index + secondaryOffsetBase);
    }
    reset();
    updateLevels(m_recordingState == RecordingViewState::recording, m_currentWaveformAmplitude);
}

void CompactWaveformView::reset()
{
    setBarLevels(QList<double>(effectiveCount(), restHeight));
    m_phase = 0;
}

void CompactWaveformView::updateLevels(bool recording, double amplitude)
{
    const int count = effectiveCount();
    const QList<double> rest(count, restHeight);
    if (!recording) {
        // Compared first, so samples while nothing records cause no redraw.
        if (m_barLevels != rest) {
            setBarLevels(rest);
        }
        return;
    }
    // NaN is replaced first because std::clamp would let it through, and it would then spread into
    // the heights.
    const double clamped = std::clamp(std::isnan(amplitude) ? 0.0 : amplitude, 0.0, 1.0);
    const double boosted = curveGain * std::pow(clamped, curveExponent);
    if (boosted < silenceThreshold) {
        setBarLevels(rest);
        return;
    }
    const double level = std::min(boosted, 1.0);
    // Advances per audible sample, not by time: the ripple follows the rate of the samples, and
    // silence leaves the phase where it is.
    m_phase += phaseStep;
    QList<double> levels;
    levels.reserve(count);
    for (int index = 0; index < count; ++index) {
        const double envelope = index < m_barEnvelopes.size() ? m_barEnvelopes.at(index) : envelopeFloor;
        const double primary = index < m_primaryPhaseOffsets.size() ? m_primaryPhaseOffsets.at(index) : 0;
        const double secondary = index < m_secondaryPhaseOffsets.size() ? m_secondaryPhaseOffsets.at(index) : 0;
        const double firstWave = (std::sin(primary + m_phase) + 1) * 0.5;
        // The negative factor runs this wave against the first and more slowly, so the pattern
        // does not simply slide along the row.
        const double secondWave = (std::sin(secondary + secondaryPhaseFactor * m_phase) + 1) * 0.5;
        // The mix weights add up to 1 and each wave lies in 0...1, so a bar stays between 2 and
        // 12. With five bars at full level and phase 0.45, bar 0 has waves of 0.72 and 0.89, a mix
        // of 0.78 and a height of about 6.3.
        const double height
            = restHeight + heightGain * envelope * level * (primaryMix * firstWave + secondaryMix * secondWave);
        levels.append(std::max(height, restHeight));
    }
    setBarLevels(std::move(levels));
}

void CompactWaveformView::setBarLevels(QList<double> levels)
{
    // The animation starts from what is drawn at this moment.
    QList<double> drawn;
    for (qsizetype index = 0; index < levels.size(); ++index) {
        const double from = index < m_drawnFrom.size() ? m_drawnFrom.at(index) : restHeight;
        const double to = index < m_barLevels.size() ? m_barLevels.at(index) : restHeight;
        // Must be worked out before the targets and the progress are overwritten. A bar halfway
        // from 2 to 10 stands at 6, and a new target of 4 then moves it down from 6 without a
        // jump.
        drawn.append(from + (to - from) * m_progress);
    }
    m_drawnFrom = std::move(drawn);
    m_barLevels = std::move(levels);
    // Goes with the new start list: the old progress would show the bars partly moved already.
    m_progress = 0;
    m_animation->stop();
    m_animation->start();
    update();
}

void CompactWaveformView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_recordingState == RecordingViewState::paused) {
        painter.setOpacity(0.45);
    }
    const int count = effectiveCount();
    // Five bars with a spacing of 2 take 15.5, so in the 28 wide frame the first one starts at
    // 6.25.
    const double total = count * barWidth + (count - 1) * m_spacing;
    double x = (width() - total) / 2.0;
    const QColor green = assetcolors::accentGreen().color(appearanceOf(palette()), 0.85);
    for (int index = 0; index < count; ++index) {
        const double to = index < m_barLevels.size() ? m_barLevels.at(index) : restHeight;
        const double from = index < m_drawnFrom.size() ? m_drawnFrom.at(index) : to;
        const double barHeight = std::min(from + (to - from) * m_progress, double(height()));
        QPainterPath bar;
        const QRectF rect(x, (height() - barHeight) / 2.0, barWidth, barHeight);
        // Each radius is held to half its side; at a width of 1.5 the horizontal one is 0.75,
        // which rounds the bar ends fully.
        bar.addRoundedRect(rect, std::min(compactBarRadius, barWidth / 2), std::min(compactBarRadius, barHeight / 2));
        painter.fillPath(bar, green);
        x += barWidth + m_spacing;
    }
}

} // namespace kestrelune
