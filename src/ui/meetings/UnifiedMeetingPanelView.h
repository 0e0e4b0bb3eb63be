#pragma once

#include "ui/meetings/UnifiedMeetingPanelContentView.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

class QPropertyAnimation;
class QVariantAnimation;

namespace kestrelune {

class AuthViewModel;
class CallSensorViewModel;
class MeetingPanelAskAIViewModel;
class MonotonicClock;
class RecordingViewModel;

// The meeting panel's window: borderless, above other applications' windows and on every workspace.
// Shown without taking the keyboard focus, it still takes it when the user clicks into one of its
// fields. Only the cards it shows take the pointer; the rest of its area lets clicks through.
class FocusableMeetingPanel : public QWidget {
    Q_OBJECT

public:
    explicit FocusableMeetingPanel(QWidget *parent = nullptr);

    [[nodiscard]] UnifiedMeetingPanelContentView *contentView() const { return m_contentView; }
    // Replaces the content (none removes it).
    void setContentView(UnifiedMeetingPanelContentView *contentView);
    // Shown without being activated, in front of other applications' windows.
    void orderFrontRegardless();
    // Whether a compositor shows the window's transparency and opacity; without one a transparent
    // pixel shows black and the window is either fully there or not at all.
    [[nodiscard]] bool desktopShowsThrough() const { return m_compositing; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void updateShape();

    UnifiedMeetingPanelContentView *m_contentView = nullptr;
    // Without a compositor the X server shows a transparent pixel as a dark one.
    bool m_compositing;
};

// The controller of the one meeting panel: made while a user is signed in, it starts meeting
// detection, makes the panel, shows it at the top right of the screen when a call is detected or a
// recording runs, fades it out when neither holds, and stops a recording when the recorded call
// ends. A show cancels a fade-out still running. Where no compositor shows the panel's transparency,
// it goes at once instead of fading. Main thread only.
class UnifiedMeetingPanelView : public QObject {
    Q_OBJECT

public:
    static constexpr int panelWidth = 364;
    static constexpr int panelHeight = 700;
    static constexpr int screenMargin = 20;
    static constexpr int fadeInMs = 180;
    static constexpr int fadeOutMs = 120;
    static constexpr int moveMs = 200;

    struct Dependencies {
        AuthViewModel *authViewModel = nullptr;
        CallSensorViewModel *callSensorViewModel = nullptr;
        RecordingViewModel *recordingViewModel = nullptr;
        std::unique_ptr<MeetingPanelAskAIViewModel> askAIViewModel;
        std::shared_ptr<MonotonicClock> clock;
    };

    // Comes on screen at once: starts, then shows or hides the panel for the current state.
    explicit UnifiedMeetingPanelView(Dependencies dependencies, QObject *parent = nullptr);
    // Leaves the screen: stops.
    ~UnifiedMeetingPanelView() override;

    void start();
    void stop();
    [[nodiscard]] bool isStarted() const { return m_isStarted; }
    [[nodiscard]] UnifiedPanelMode currentMode() const;
    void updateVisibility();
    void showPanel();
    void hidePanel();
    // Places the panel's top-right corner 20 from the top and right edges of the work area of the
    // screen it shows on, or, while it is not shown, of the screen under the pointer.
    void positionPanel(QWidget &panel, int width, int height);
    // The action run when the detector reports that the recorded call ended.
    void handleCallEnded();

    [[nodiscard]] FocusableMeetingPanel *panel() const { return m_panel; }
    [[nodiscard]] MeetingPanelAskAIViewModel &askAIViewModel() const { return *m_askAIViewModel; }
    // The running fade, for tests that step it.
    [[nodiscard]] QVariantAnimation *fadeAnimation() const { return m_fade; }

private:
    FocusableMeetingPanel &makePanel();
    void fadeTo(double opacity, int durationMs, bool hideAtEnd);

    QPointer<AuthViewModel> m_authViewModel;
    QPointer<CallSensorViewModel> m_callSensorViewModel;
    QPointer<RecordingViewModel> m_recordingViewModel;
    std::unique_ptr<MeetingPanelAskAIViewModel> m_askAIViewModel;
    std::shared_ptr<MonotonicClock> m_clock;
    QPointer<FocusableMeetingPanel> m_panel;
    bool m_isStarted = false;
    QVariantAnimation *m_fade;
    QPointer<QPropertyAnimation> m_move;
    bool m_hideAtFadeEnd = false;
};

} // namespace kestrelune
