#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;

namespace kestrelune {

class SharedAudioSeekBar;
class Spinner;

// A button drawn without chrome: one of the application's symbols, or a short text, in the label
// colour; a faint round fill under the pointer or while pressed, a ring while it has the keyboard
// focus, and dimmed when disabled. Can show a small turning indicator in place of its symbol.
class PlaybackSymbolButton : public QAbstractButton {
    Q_OBJECT

public:
    enum class Tint { label, secondaryLabel };

    PlaybackSymbolButton(QSize area, int symbolSize, QWidget *parent = nullptr);

    void setSymbol(const QString &name, double offsetX = 0);
    [[nodiscard]] const QString &symbol() const { return m_symbol; }
    // Shown instead of a symbol, leading-aligned.
    void setLabel(const QString &text, const QFont &font);
    void setTint(Tint tint);
    void setLoading(bool loading);
    [[nodiscard]] bool isLoading() const { return m_isLoading; }

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QSize m_area;
    int m_symbolSize;
    QString m_symbol;
    double m_offsetX = 0;
    QString m_label;
    Tint m_tint = Tint::label;
    bool m_isLoading = false;
    // The ring shows for focus that came from the keyboard, not for a click or the window opening.
    bool m_showsFocus = false;
    Spinner *m_spinner;
};

// The control row of note playback: rate, skip back 15 s, play / pause, skip forward 30 s, the
// elapsed time, the seek bar, the total time and close. It keeps no state of its own: the owner sets
// what it shows and receives its eight actions. Main thread.
class SharedAudioPlayerControls : public QWidget {
    Q_OBJECT

public:
    struct State {
        QString playbackRateLabel = QStringLiteral("1x");
        bool isLoading = false;
        bool isPlaying = false;
        double displayedPosition = 0;
        double displayedDuration = 0;
        double displayedBufferedPosition = 0;

        bool operator==(const State &) const = default;
    };

    struct Actions {
        std::function<void()> onCyclePlaybackRate;
        std::function<void()> onSkipBackward;
        std::function<void()> onPlayPause;
        std::function<void()> onSkipForward;
        std::function<void()> onClose;
        std::function<void()> onSeekStart;
        std::function<void(double)> onSeekChanged;
        std::function<void(double)> onSeekEnded;
    };

    // What the seek bar is given for a state.
    struct SeekInputs {
        double progress = 0;
        double bufferedProgress = 0;
        bool isInteractive = false;
    };

    explicit SharedAudioPlayerControls(Actions actions, QWidget *parent = nullptr);

    void setState(const State &state);
    [[nodiscard]] const State &state() const { return m_state; }

    [[nodiscard]] static SeekInputs seekInputs(const State &state);
    // "hh:mm:ss" when `hourForm`, else the duration formatter's "mm:ss".
    [[nodiscard]] static QString timeText(double seconds, bool hourForm);

    [[nodiscard]] PlaybackSymbolButton *rateButton() const { return m_rate; }
    [[nodiscard]] PlaybackSymbolButton *skipBackwardButton() const { return m_skipBackward; }
    [[nodiscard]] PlaybackSymbolButton *playPauseButton() const { return m_playPause; }
    [[nodiscard]] PlaybackSymbolButton *skipForwardButton() const { return m_skipForward; }
    [[nodiscard]] PlaybackSymbolButton *closeButton() const { return m_close; }
    [[nodiscard]] SharedAudioSeekBar *seekBar() const { return m_seekBar; }
    [[nodiscard]] QLabel *elapsedLabel() const { return m_elapsed; }
    [[nodiscard]] QLabel *totalLabel() const { return m_total; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void apply();
    static void call(const std::function<void()> &action);

    Actions m_actions;
    State m_state;
    PlaybackSymbolButton *m_rate;
    PlaybackSymbolButton *m_skipBackward;
    PlaybackSymbolButton *m_playPause;
    PlaybackSymbolButton *m_skipForward;
    QLabel *m_elapsed;
    SharedAudioSeekBar *m_seekBar;
    QLabel *m_total;
    PlaybackSymbolButton *m_close;
};

} // namespace kestrelune
