#pragma once

#include "recordingsession/LiveTranscript.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <chrono>

#include <functional>

class QWidget;

namespace kestrelune {

class CallSensorViewModel;
class RecordingViewModel;

// Gets the main window out of the way while a recording runs and brings it back when the recording
// ends, centred on the screen under the pointer, whether or not a window was open. A recording that
// becomes active is linked to the detected meeting, whose end the detector then reports, and the
// meeting detection ignores the microphone going quiet until the recording ends. Main thread; the
// recording and the meeting detection outlive it.
class RecordingWindowStateCoordinator : public QObject {
    Q_OBJECT

public:
    // Shows the main window when there is none to restore.
    using WindowOpener = std::function<void()>;

    static constexpr std::chrono::milliseconds minimizeDelay { 300 };

    // Without meeting detection, only the window is looked after.
    RecordingWindowStateCoordinator(RecordingViewModel &recordingViewModel, WindowOpener openMainWindow,
        CallSensorViewModel *callSensorViewModel = nullptr, QObject *parent = nullptr);

    // The state present when it was made triggers nothing; every later change goes here.
    void handleRecordingStateChange(RecordingViewState state);
    // Not once the recording has ended by the time the delay is over.
    void minimizeMainWindowAfterDelay();
    void restoreMainWindow();
    // Keeps the window's size.
    static void centerWindowOnMouseScreen(QWidget &window);
    // Where a frame of `size` goes to be centred in `visible`; a frame larger than it keeps to its right
    // and top edges.
    [[nodiscard]] static QPoint centeredOrigin(const QRect &visible, const QSize &size);

    [[nodiscard]] bool isRecorderWindowVisible() const { return m_isRecorderWindowVisible; }

private:
    QPointer<RecordingViewModel> m_recordingViewModel;
    QPointer<CallSensorViewModel> m_callSensorViewModel;
    WindowOpener m_openMainWindow;
    bool m_isRecorderWindowVisible = false;
};

} // namespace kestrelune
