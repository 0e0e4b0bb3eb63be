#pragma once

#include "ui/shell/StopAndQuitOverlay.h"

#include <QCoroTask>
#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <functional>

namespace kestrelune {

class RecordingViewModel;

// Quitting completely while a recording runs: the user is asked first, then the recording is stopped
// and its upload awaited under an overlay, and only then does the application end. A stop that does
// not get the recording to the service ends nothing by itself: the user chooses between keeping the
// application and quitting with the recording left for recovery. Main thread; the recording and the
// window outlive it.
class StopAndQuitFlow : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        // Shows the window in front before the question.
        std::function<void()> bringApplicationForward;
        // Marks the quit as a quit-completely request and asks the application to end.
        std::function<void()> terminate;
    };

    StopAndQuitFlow(
        RecordingViewModel &recordingViewModel, QWidget &window, Dependencies dependencies, QObject *parent = nullptr);
    ~StopAndQuitFlow() override;
    StopAndQuitFlow(const StopAndQuitFlow &) = delete;
    StopAndQuitFlow &operator=(const StopAndQuitFlow &) = delete;

    // Ends the application at once when nothing is recording; otherwise asks.
    void quitCompletely();
    // The answer "Stop and Quit".
    QCoro::Task<void> stopAndQuit();

    [[nodiscard]] bool isShowingStopAndQuitAlert() const { return m_stopAndQuitAlert != nullptr; }
    [[nodiscard]] bool isProcessingStopAndQuit() const { return m_isProcessingStopAndQuit; }
    [[nodiscard]] bool isShowingQuitFailureAlert() const { return m_quitFailureAlert != nullptr; }
    // The open question, while one is.
    [[nodiscard]] QMessageBox *stopAndQuitAlert() const { return m_stopAndQuitAlert; }
    [[nodiscard]] QMessageBox *quitFailureAlert() const { return m_quitFailureAlert; }
    [[nodiscard]] StopAndQuitOverlay *overlay() const { return m_overlay; }

Q_SIGNALS:
    void stateChanged();

private:
    void showStopAndQuitAlert();
    void showQuitFailureAlert();
    void setProcessingStopAndQuit(bool processing);

    QPointer<RecordingViewModel> m_recordingViewModel;
    QPointer<QWidget> m_window;
    Dependencies m_dependencies;
    QPointer<StopAndQuitOverlay> m_overlay;
    QPointer<QMessageBox> m_stopAndQuitAlert;
    QPointer<QMessageBox> m_quitFailureAlert;
    bool m_isProcessingStopAndQuit = false;
};

} // namespace kestrelune
