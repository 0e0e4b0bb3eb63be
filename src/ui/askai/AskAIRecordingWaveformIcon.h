#pragma once

#include <QEasingCurve>
#include <QList>
#include <QObject>
#include <QWidget>

#include <chrono>
#include <functional>

class QVariantAnimation;

namespace kestrelune {

// One bar of the level icon; its magnitude is 0 at rest and is not capped.
struct AskAIIconSpectrumBar {
    int id = 0;
    float magnitude = 0;

    bool operator==(const AskAIIconSpectrumBar &) const = default;
};

// The bar model of the level icon: from creation until `stop`, a new random pattern scaled by the
// level rises every 0.16 s and falls back, each step scheduling the next 0.08 s later. Main thread
// only; a step scheduled for an analyzer that is gone does nothing.
class AskAIIconSpectrumAnalyzer : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds animationDuration { 80 };
    static constexpr std::chrono::milliseconds zeroAnimationDuration { 160 };
    static constexpr std::chrono::milliseconds stopAnimationDuration { 200 };
    static constexpr float magnitudeRangeLower = 0.3F;
    static constexpr float magnitudeRangeUpper = 1.0F;

    // Fewer than one bar makes one. The random factor is drawn from the closed range 0.3 to 1.0; a
    // test may give its own source.
    explicit AskAIIconSpectrumAnalyzer(
        int numberOfBars, QObject *parent = nullptr, std::function<float()> randomFactor = {});

    [[nodiscard]] const QList<AskAIIconSpectrumBar> &bars() const { return m_bars; }
    [[nodiscard]] int numberOfBars() const { return m_numberOfBars; }
    [[nodiscard]] bool isPaused() const { return m_isPaused; }
    [[nodiscard]] double audioLevel() const { return m_audioLevel; }
    // Reaches the bars at the next rise.
    void setAudioLevel(double audioLevel) { m_audioLevel = audioLevel; }

    void animateBars();
    void resetBars();
    // Ends the loop for good and lets the bars fall at once.
    void stop();

Q_SIGNALS:
    // The bars changed, to be shown moving there over the duration along the curve.
    void barsChanged(
        const QList<kestrelune::AskAIIconSpectrumBar> &bars, std::chrono::milliseconds duration, QEasingCurve curve);

private:
    [[nodiscard]] QList<AskAIIconSpectrumBar> restingBars() const;
    void publish(QList<AskAIIconSpectrumBar> bars, std::chrono::milliseconds duration, QEasingCurve curve);

    QList<AskAIIconSpectrumBar> m_bars;
    int m_numberOfBars;
    bool m_isPaused = false;
    double m_audioLevel = 0.5;
    std::function<float()> m_randomFactor;
};

// Three small bars that jump with the microphone level while a spoken question is recorded, in the
// foreground colour of the icon's palette. 16 × 16. Each showing makes a new analyzer, whose loop runs
// until the icon is hidden (minimizing its window hides it too): a hidden icon runs no timer.
class AskAIRecordingWaveformIcon : public QWidget {
    Q_OBJECT

public:
    static constexpr int barCount = 3;
    static constexpr double barWidth = 3;
    static constexpr double barSpacing = 2.5;
    static constexpr double maximumBarHeight = 15;
    static constexpr double minimumBarHeight = 6;

    explicit AskAIRecordingWaveformIcon(double audioLevel = 0, QWidget *parent = nullptr);

    [[nodiscard]] double audioLevel() const { return m_audioLevel; }
    void setAudioLevel(double audioLevel);
    // The analyzer of the latest showing; none before the first.
    [[nodiscard]] AskAIIconSpectrumAnalyzer *analyzer() const { return m_analyzer; }
    // The height a bar of the magnitude stands at: magnitude × 15, between 6 and 15.
    [[nodiscard]] static double barHeight(float magnitude);
    // The heights drawn now, moving towards those of the bars.
    [[nodiscard]] const QList<double> &shownHeights() const { return m_shownHeights; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void animateTo(const QList<AskAIIconSpectrumBar> &bars, std::chrono::milliseconds duration, QEasingCurve curve);

    double m_audioLevel;
    AskAIIconSpectrumAnalyzer *m_analyzer = nullptr;
    QVariantAnimation *m_animation;
    QList<double> m_fromHeights;
    QList<double> m_toHeights;
    QList<double> m_shownHeights;
};

} // namespace kestrelune
