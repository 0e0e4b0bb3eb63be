#pragma once

#include <QWidget>

#include <chrono>

class QSequentialAnimationGroup;
class QTimer;
class QVariantAnimation;

namespace kestrelune {

// Stands in for an answer that has been asked for and has not started to arrive: a dot at the row's
// leading edge that grows in half a second after it is shown and then pulses.
class AskAITypingIndicatorView : public QWidget {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds appearDelay { 500 };
    static constexpr std::chrono::milliseconds appearDuration { 350 };
    static constexpr std::chrono::milliseconds pulseDuration { 750 };
    static constexpr int dotDiameter = 16;

    explicit AskAITypingIndicatorView(bool appeared = false, bool pulsing = true, QWidget *parent = nullptr);

    [[nodiscard]] bool appeared() const { return m_appeared; }
    [[nodiscard]] bool pulsing() const { return m_pulsing; }
    // The dot's scale about its centre and its opacity as drawn now.
    [[nodiscard]] double dotScale() const;
    [[nodiscard]] double dotOpacity() const;

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void appear();

    bool m_appeared;
    bool m_pulsing;
    // How far the appearance and the pulse have gone, each from 0 to 1.
    double m_appearProgress;
    double m_pulseProgress;
    QTimer *m_appearTimer;
    QTimer *m_pulseTimer;
    QVariantAnimation *m_appearAnimation;
    QSequentialAnimationGroup *m_pulseAnimation;
};

// What the message list reports up to the screen: the bottom edge of its bottom anchor in the scroll
// view's coordinates. With several writers the last one wins; with none it is 0.
struct AskAIBottomFrameKey {
    static constexpr double defaultValue = 0;
    static void reduce(double &value, double nextValue) { value = nextValue; }
};

} // namespace kestrelune
