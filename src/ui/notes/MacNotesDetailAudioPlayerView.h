#pragma once

#include "foundation/EventStream.h"
#include "model/Recording.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QStackedLayout;

namespace kestrelune {

class ActiveRecordingSessionStore;
class AudioPlaybackManager;
class PlaybackSymbolButton;
class SharedAudioPlayerControls;

// The player of the note detail: a play button while another note (or none) is the player's, the
// full control row while this note is. It follows the note's in-flight recording, so a recording
// that has no merged audio yet cannot be started. Main thread.
class MacNotesDetailAudioPlayerView : public QWidget {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds switchAnimation { 200 };

    MacNotesDetailAudioPlayerView(Recording recording, AudioPlaybackManager &audioManager,
        std::shared_ptr<ActiveRecordingSessionStore> activeRecordingSessionStore, QWidget *parent = nullptr);
    ~MacNotesDetailAudioPlayerView() override;

    [[nodiscard]] const Recording &recording() const { return m_recording; }
    // A note that received its service id keeps its view; the dragged position follows the new key.
    void setRecording(const Recording &recording);

    [[nodiscard]] bool isCurrentRecording() const;
    [[nodiscard]] double displayedPosition() const;
    [[nodiscard]] double displayedDuration() const;
    [[nodiscard]] std::optional<bool> mergedAudioAvailable() const { return m_mergedAudioAvailable; }
    [[nodiscard]] bool isEditingSlider() const { return m_isEditingSlider; }
    [[nodiscard]] double sliderPosition() const { return m_sliderPosition; }
    void togglePlayback();

    [[nodiscard]] PlaybackSymbolButton *playButton() const { return m_playButton; }
    [[nodiscard]] SharedAudioPlayerControls *controls() const { return m_controls; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    [[nodiscard]] QString key() const;
    void refresh();
    void startPlayback();

    Recording m_recording;
    QPointer<AudioPlaybackManager> m_audioManager;
    std::shared_ptr<ActiveRecordingSessionStore> m_activeRecordingSessionStore;
    bool m_isEditingSlider = false;
    double m_sliderPosition = 0;
    std::optional<bool> m_mergedAudioAvailable;
    Subscription m_sessions;
    QStackedLayout *m_pages;
    QWidget *m_playPage;
    PlaybackSymbolButton *m_playButton;
    QWidget *m_controlsPage;
    SharedAudioPlayerControls *m_controls;
    std::optional<bool> m_shownCurrent;
};

} // namespace kestrelune
