/*
 * Animates a small level icon in two halves. The analyzer is a timer loop that alternates between
 * random bars scaled by the audio level and resting bars, and sends each pattern out through
 * barsChanged. The icon turns the magnitudes into heights and glides from the heights now drawn to
 * the new ones with a single animation running from 0 to 1. Showing the icon creates the analyzer
 * and hiding it stops it, so the loop follows the icon's visibility.
 */
#include "ui/askai/AskAIRecordingWaveformIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QTimer>
#include <QVariantAnimation>

#include <limits>

namespace kestrelune {

namespace {

// Uniform over the closed range: both ends can be drawn.
float uniformFactor()
{
    const double unit = static_cast<double>(QRandomGenerator::global()->generate())
        / static_cast<double>(std::numeric_limits<quint32>::max());
    return AskAIIconSpectrumAnalyzer::magnitudeRangeLower
        + static_cast<float>(unit)
        * (AskAIIconSpectrumAnalyzer::magnitudeRangeUpper - AskAIIconSpectrumAnalyzer::magnitudeRangeLower);
}

} // namespace

AskAIIconSpectrumAnalyzer::AskAIIconSpectrumAnalyzer(
    int numberOfBars, QObject *parent, std::function<float()> randomFactor)
    : QObject(parent)
    , m_numberOfBars(std::max(1, numberOfBars))
    , m_randomFactor(randomFactor ? std::move(randomFactor) : uniformFactor)
{
    m_bars = restingBars();
    // The first pattern is drawn here with the default level 0.5, but its signal is queued, so a
    // caller that connects right after construction still receives it.
    animateBars();
}

void AskAIIconSpectrumAnalyzer::animateBars()
{
    if (m_isPaused) {
        return;
    }
    // At level 0.5 the scale is 0.9, so factors from 0.3 to 1.0 give magnitudes from 0.27 to 0.9.
    const auto scale = static_cast<float>(m_audioLevel * 1.8);
    QList<AskAIIconSpectrumBar> bars;
    bars.reserve(m_numberOfBars);
    for (int index = 0; index < m_numberOfBars; ++index) {
        bars.append({ index, m_randomFactor() * scale });
    }
    // Published from the event loop, like every change of the bars, never inside the step.
    QMetaObject::invokeMethod(
        this, [this, bars] { publish(bars, animationDuration, QEasingCurve::InQuad); }, Qt::QueuedConnection);
    QTimer::singleShot(animationDuration, this, &AskAIIconSpectrumAnalyzer::resetBars);
}

void AskAIIconSpectrumAnalyzer::resetBars()
{
    if (m_isPaused) {
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, bars = restingBars()] { publish(bars, zeroAnimationDuration, QEasingCurve::OutQuad); },
        Qt::QueuedConnection);
    // The next rise comes after 80 ms although the fall is given 160, so it cuts the fall short,
    // on the OutQuad curve about three quarters of the way down: near 7.9 for a fall from 13.5 to
    // 6.
    QTimer::singleShot(animationDuration, this, &AskAIIconSpectrumAnalyzer::animateBars);
}

void AskAIIconSpectrumAnalyzer::stop()
{
    // Set before publishing, because the signal is emitted directly and the icon reads the flag
    // while handling it. A timer still pending finds it set and returns without scheduling another
    // step, which ends the loop.
    m_isPaused = true;
    publish(restingBars(), stopAnimationDuration, QEasingCurve::OutQuad);
}

QList<AskAIIconSpectrumBar> AskAIIconSpectrumAnalyzer::restingBars() const
{
    QList<AskAIIconSpectrumBar> bars;
    bars.reserve(m_numberOfBars);
    for (int index = 0; index < m_numberOfBars; ++index) {
        bars.append({ index, 0 });
    }
    return bars;
}

void AskAIIconSpectrumAnalyzer::publish(
    QList<AskAIIconSpectrumBar> bars, std::chrono::milliseconds duration, QEasingCurve curve)
{
    m_bars = std::move(bars);
    Q_EMIT barsChanged(m_bars, duration, curve);
}

AskAIRecordingWaveformIcon::AskAIRecordingWaveformIcon(double audioLevel, QWidget *parent)
    : QWidget(parent)
    , m_audioLevel(audioLevel)
    , m_animation(new QVariantAnimation(this))
{
    setFixedSize(16, 16);
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(tr("Recording level"));
    for (int index = 0; index < barCount; ++index) {
        m_shownHeights.append(minimumBarHeight);
    }
    m_fromHeights = m_shownHeights;
    m_toHeights = m_shownHeights;
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        const double progress = value.toDouble();
        for (qsizetype index = 0; index < m_shownHeights.size(); ++index) {
            m_shownHeights[index]
                = m_fromHeights.at(index) + (m_toHeights.at(index) - m_fromHeights.at(index)) * progress;
        }
        update();
    });
}

void AskAIRecordingWaveformIcon::setAudioLevel(double audioLevel)
{
    if (m_audioLevel != audioLevel) {
        m_audioLevel = audioLevel;
        if (m_analyzer != nullptr) {
            m_analyzer->setAudioLevel(audioLevel);
        }
    }
}

double AskAIRecordingWaveformIcon::barHeight(float magnitude)
{
    // A magnitude of 0.27 gives 4.05 and is raised to 6, 0.9 gives 13.5, and 1.8 gives 27 and is
    // cut to 15.
    return std::clamp(static_cast<double>(magnitude) * maximumBarHeight, minimumBarHeight, maximumBarHeight);
}

void AskAIRecordingWaveformIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(foregroundRole()));
    const auto count = static_cast<double>(m_shownHeights.size());
    // Three bars and two gaps take 3 × 3 + 2 × 2.5 = 14, so in the 16 wide icon the bars start at
    // 1, 6.5 and 12.
    const double total = count * barWidth + (count - 1) * barSpacing;
    double x = (width() - total) / 2;
    for (const double height : m_shownHeights) {
        const QRectF bar(x, (this->height() - height) / 2, barWidth, height);
        painter.drawRoundedRect(bar, barWidth / 2, barWidth / 2);
        x += barWidth + barSpacing;
    }
}

// A stopped analyzer never moves again, so the icon shown anew takes a new one.
void AskAIRecordingWaveformIcon::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Deleting the old analyzer also drops its connection, its timers and its queued calls, so no
    // late pattern from an earlier showing reaches the new one.
    delete m_analyzer;
    m_analyzer = new AskAIIconSpectrumAnalyzer(barCount, this);
    connect(m_analyzer, &AskAIIconSpectrumAnalyzer::barsChanged, this, &AskAIRecordingWaveformIcon::animateTo);
    m_analyzer->setAudioLevel(m_audioLevel);
}

void AskAIRecordingWaveformIcon::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (m_analyzer != nullptr) {
        m_analyzer->stop();
    }
}

// A new move starts from where the bars stand, even in the middle of the previous one. Hidden, the
// bars go there at once: nobody would see them move.
void AskAIRecordingWaveformIcon::animateTo(
    const QList<AskAIIconSpectrumBar> &bars, std::chrono::milliseconds duration, QEasingCurve curve)
{
    m_animation->stop();
    m_fromHeights = m_shownHeights;
    m_toHeights.clear();
    for (const AskAIIconSpectrumBar &bar : bars) {
        m_toHeights.append(barHeight(bar.magnitude));
    }
    // The analyzer's stop calls this synchronously from hideEvent, so the bars already stand at
    // rest height when hiding is done, and the next showing starts from there.
    if (m_analyzer->isPaused() || !isVisible()) {
        m_shownHeights = m_toHeights;
        update();
        return;
    }
    m_animation->setDuration(static_cast<int>(duration.count()));
    m_animation->setEasingCurve(curve);
    m_animation->start();
}

} // namespace kestrelune
