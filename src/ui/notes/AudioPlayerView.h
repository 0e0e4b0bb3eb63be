#pragma once

#include <QPointer>
#include <QWidget>

namespace kestrelune {

class AudioPlaybackManager;
class SharedAudioPlayerControls;

// The main window's player bar: the control row of the note the shared player plays, on a card of
// the regular material. It shows itself only while the player has a note and asks for the bar, and
// hides itself otherwise; while the user drags the seek bar it shows the dragged position instead of
// the player's. Main thread.
class AudioPlayerView : public QWidget {
    Q_OBJECT

public:
    // The card's width and the room its shadow takes on every side.
    static constexpr int barWidth = 420;
    static constexpr int shadowMargin = 12;
    static constexpr int horizontalInset = 16;
    static constexpr int verticalInset = 8;

    explicit AudioPlayerView(AudioPlaybackManager &manager, QWidget *parent = nullptr);

    [[nodiscard]] bool hasContent() const;
    [[nodiscard]] bool isEditingSlider() const { return m_isEditingSlider; }
    [[nodiscard]] double sliderPosition() const { return m_sliderPosition; }
    [[nodiscard]] SharedAudioPlayerControls *controls() const { return m_controls; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void refresh();

    QPointer<AudioPlaybackManager> m_manager;
    SharedAudioPlayerControls *m_controls = nullptr;
    bool m_isEditingSlider = false;
    double m_sliderPosition = 0;
};

} // namespace kestrelune
