#pragma once

#include "foundation/EventStream.h"
#include "model/Recording.h"
#include "recordings/ActiveRecordingSession.h"
#include "ui/SemanticColors.h"

#include <QObject>
#include <QPointer>
#include <QRect>

#include <memory>
#include <optional>

class QPainter;

namespace kestrelune {

class ActiveRecordingSessionStore;
class AudioPlaybackManager;
class RecordingViewModel;
class Spinner;

// The rounded control at the foot of a notes-list row: the note's duration beside a play or pause
// symbol; a click plays or pauses the note in the shared player. While the note is being recorded it
// shows the running time and takes no clicks; while its in-flight recording has no merged audio it
// shows that recording's duration and stays disabled. Painted by its row. Main thread.
class DurationPill : public QObject {
    Q_OBJECT

public:
    struct Services {
        std::shared_ptr<ActiveRecordingSessionStore> activeRecordingSessionStore;
        QPointer<AudioPlaybackManager> audioManager;
        QPointer<RecordingViewModel> recordingViewModel;
    };

    static constexpr int height = 22;
    static constexpr int symbolSize = 12;
    static constexpr int spacing = 8;
    static constexpr int horizontalPadding = 12;

    DurationPill(Recording recording, Services services, QObject *parent = nullptr);

    void setRecording(const Recording &recording);
    [[nodiscard]] const Recording &recording() const { return m_recording; }

    [[nodiscard]] std::optional<qint64> liveSessionDurationMs() const { return m_liveSessionDurationMs; }
    [[nodiscard]] std::optional<bool> mergedAudioAvailable() const { return m_mergedAudioAvailable; }
    [[nodiscard]] bool isLiveRecording() const;
    [[nodiscard]] bool isCurrentlyPlaying() const;
    [[nodiscard]] bool isLoadingCurrent() const;
    [[nodiscard]] qint64 displayDurationMs() const;
    [[nodiscard]] QString text() const;
    // "pause.fill" or "play.fill"; none while the spinner shows.
    [[nodiscard]] std::optional<QString> symbol() const;
    [[nodiscard]] bool isEnabled() const;

    [[nodiscard]] int width() const;
    void paint(QPainter &painter, const QRect &rect, Appearance appearance, const Spinner &spinner) const;
    void handleTap();

Q_SIGNALS:
    // What the pill shows changed; its width too, perhaps.
    void changed();

private:
    void follow();

    Recording m_recording;
    Services m_services;
    std::optional<qint64> m_liveSessionDurationMs;
    std::optional<bool> m_mergedAudioAvailable;
    std::optional<ActiveRecordingSession> m_lastSession;
    bool m_hasLastSession = false;
    Subscription m_sessions;
    Subscription m_recordingDuration;
};

} // namespace kestrelune
