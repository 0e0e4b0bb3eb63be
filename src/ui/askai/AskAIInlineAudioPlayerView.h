#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>

class QAbstractButton;
class QLabel;

namespace kestrelune {

class AskAIInlineAudioPlayerViewModel;
class AudioPlaybackManager;

// The small player at the top of a spoken question's or answer's bubble: a round play/pause button
// (a spinner while the length is read), a fixed waveform whose played part fills in and which is
// dragged or clicked to seek, and the time. It takes its audio when it first shows and again when the
// address changes. Main thread only.
class AskAIInlineAudioPlayerView : public QWidget {
    Q_OBJECT

public:
    static constexpr int buttonSide = 28;
    static constexpr int waveformHeight = 20;
    static constexpr int spacing = 10;
    static constexpr int topPadding = 6;
    static constexpr int bottomPadding = 2;
    static constexpr int rowHeight = topPadding + buttonSide + bottomPadding;
    static constexpr double waveformInset = 2;
    static constexpr double barWidth = 2;
    static constexpr double barSpacing = 1.5;

    // The levels every row draws, whatever its audio: only the played part changes.
    static const QList<double> inlineWaveformSamples;

    AskAIInlineAudioPlayerView(
        QUrl url, bool shouldAutoPlay, AudioPlaybackManager *playbackManager, QWidget *parent = nullptr);
    ~AskAIInlineAudioPlayerView() override;

    [[nodiscard]] const QUrl &url() const { return m_url; }
    void setUrl(const QUrl &url);
    [[nodiscard]] AskAIInlineAudioPlayerViewModel &viewModel() const { return *m_viewModel; }
    [[nodiscard]] QAbstractButton *playButton() const { return m_button; }
    [[nodiscard]] QWidget *waveform() const { return m_waveform; }
    [[nodiscard]] QLabel *timeLabel() const { return m_timeLabel; }
    // The drag's fraction while seeking, else the played fraction.
    [[nodiscard]] double displayedProgress() const;

    // Whole seconds (halves away from zero) as minutes and two-digit seconds: 75:03, 0:00.
    [[nodiscard]] static QString formatPlaybackTime(double seconds);
    // "0:00" without a length; the whole length while unplayed and paused; else the played time.
    [[nodiscard]] static QString timeText(double duration, double progress, bool isPlaying);
    [[nodiscard]] static int waveformBarCount(double width);
    // Means of buckets for fewer bars, repeats for more.
    [[nodiscard]] static QList<double> resampleWaveform(const QList<double> &samples, int count);
    // The fraction of the waveform under a pointer at x, 0 to 1.
    [[nodiscard]] static double seekFraction(double x, double width);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void updateFromViewModel();
    void applyColors();

    QUrl m_url;
    bool m_shouldAutoPlay;
    bool m_hasLoaded = false;
    double m_dragProgress = 0;
    AskAIInlineAudioPlayerViewModel *m_viewModel;
    QAbstractButton *m_button;
    QWidget *m_waveform;
    QLabel *m_timeLabel;
};

} // namespace kestrelune
