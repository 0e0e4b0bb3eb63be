#pragma once

#include <QWidget>

#include <functional>

namespace kestrelune {

// The seek track of note playback: the played part, the buffered part behind it and a round thumb on
// the played end. A press counts as the start of a drag, so a click without movement seeks to the
// clicked point. Reports fractions of the track in 0...1. Main thread.
class SharedAudioSeekBar : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> onSeekStart;
        std::function<void(double)> onSeekChanged;
        std::function<void(double)> onSeekEnded;
    };

    static constexpr int barHeight = 13;
    static constexpr int minimumBarWidth = 100;
    static constexpr double trackHeight = 6;
    static constexpr double thumbSize = 13;

    explicit SharedAudioSeekBar(Actions actions, QWidget *parent = nullptr);

    void setState(double progress, double bufferedProgress, bool isInteractive);
    [[nodiscard]] double progress() const { return m_progress; }
    [[nodiscard]] double bufferedProgress() const { return m_bufferedProgress; }
    [[nodiscard]] bool isInteractive() const { return m_isInteractive; }
    [[nodiscard]] bool hasStartedSeek() const { return m_hasStartedSeek; }

    // The widths the track's parts are drawn at and the thumb's left edge, for a width W.
    struct Layout {
        double played = 0;
        double buffered = 0;
        double thumbX = 0;
    };
    [[nodiscard]] static Layout layout(double width, double progress, double bufferedProgress);
    [[nodiscard]] static double fraction(double x, double width);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void change(double x);

    Actions m_actions;
    double m_progress = 0;
    double m_bufferedProgress = 0;
    bool m_isInteractive = false;
    bool m_hasStartedSeek = false;
};

} // namespace kestrelune
