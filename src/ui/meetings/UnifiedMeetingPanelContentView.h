#pragma once

#include "model/User.h"
#include "recordingsession/LiveTranscript.h"
#include "ui/MotionCurves.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>

class QVariantAnimation;

namespace kestrelune {

class BulletNotesInputView;
class CallSensorViewModel;
class CompactWaveformView;
class MeetingPanelAskAIView;
class MeetingPanelAskAIViewModel;
class MonotonicClock;
class RecordingViewModel;

namespace meetingpanel {
class Card;
class CapsuleLabelButton;
class RoundIconButton;
class TabButton;
} // namespace meetingpanel

// What the meeting panel shows.
enum class UnifiedPanelMode { hidden, meetingDetected, recording };

// The mode for a recording state and the detection flag: recordings win, a stopping one shows nothing.
[[nodiscard]] UnifiedPanelMode meetingPanelMode(RecordingViewState recordingState, bool showCallDetection);

// The tabs of the expanded recording card.
enum class RecordingTabs { notes, askAI };

// The meeting panel's content: nothing, the card offering to record a detected call, or the recording
// card (expanded with controls, a Notes tab and an Ask AI tab; or compact, a small pill with the level
// meter). The cards hug the panel's top-right corner and move the window when dragged by their
// background. The recording card collapses to the pill when the panel loses the focus or its close
// button is pressed, and expands when the pill is clicked. Between bodies the card eases or springs from
// its size to the next one's while one body fades into the other; the body coming in takes the input
// at once. Main thread only.
class UnifiedMeetingPanelContentView : public QWidget {
    Q_OBJECT

public:
    static constexpr int panelHeight = 700;
    static constexpr int cardLeadingInset = 6;
    static constexpr int cardCornerRadius = 36;
    static constexpr int askAITabHeight = 320;
    // A change of mode eases out over this long; collapsing and expanding spring.
    static constexpr int modeTransitionMs = 350;
    static constexpr Spring compactSpring { 0.15, 0.85 };

    UnifiedMeetingPanelContentView(CallSensorViewModel &callSensorViewModel, std::optional<User> currentUser,
        RecordingViewModel &recordingViewModel, MeetingPanelAskAIViewModel &askAIViewModel,
        std::shared_ptr<MonotonicClock> clock, QWidget *parent = nullptr);
    ~UnifiedMeetingPanelContentView() override;

    [[nodiscard]] UnifiedPanelMode mode() const;
    [[nodiscard]] bool showCompact() const { return m_showCompact; }
    void setShowCompact(bool compact);
    [[nodiscard]] RecordingTabs selectedTab() const { return m_selectedTab; }
    void setSelectedTab(RecordingTabs tab);

    // The area the cards and the close button take, in the content's coordinates: the rest of the
    // window lets the pointer through.
    [[nodiscard]] QRegion shapeRegion() const;

    // For the panel's tests and screenshots.
    [[nodiscard]] QWidget *card() const;
    [[nodiscard]] QWidget *recordButton() const;
    [[nodiscard]] QWidget *cancelButton() const;
    [[nodiscard]] QWidget *pauseResumeButton() const;
    [[nodiscard]] QWidget *stopButton() const;
    [[nodiscard]] QWidget *microphoneLostRow() const { return m_microphoneLostRow; }
    [[nodiscard]] QWidget *closeButton() const;
    [[nodiscard]] QWidget *compactPill() const;
    [[nodiscard]] QWidget *notesTabButton() const;
    [[nodiscard]] QWidget *askAITabButton() const;
    [[nodiscard]] BulletNotesInputView *notesEditor() const { return m_notesEditor; }
    [[nodiscard]] MeetingPanelAskAIView *askAIView() const { return m_askAIView; }
    [[nodiscard]] CompactWaveformView *expandedWaveform() const { return m_expandedWaveform; }
    [[nodiscard]] CompactWaveformView *compactWaveform() const { return m_compactWaveform; }
    // The card's move from one body to another, for tests that step it; stopped at rest.
    [[nodiscard]] QVariantAnimation *cardAnimation() const { return m_cardAnimation; }

Q_SIGNALS:
    // The cards' shape changed: the window's input area follows it.
    void shapeChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildMeetingDetectedCard();
    void buildExpandedCard();
    void buildCompactCard();
    void refresh();
    void layOutCard();
    void placeCard();
    void syncRecordingState();
    void syncTabs();
    void updateCloseButton();
    void startRecordingForCall();

    QPointer<CallSensorViewModel> m_callSensorViewModel;
    std::optional<User> m_currentUser;
    QPointer<RecordingViewModel> m_recordingViewModel;
    QPointer<MeetingPanelAskAIViewModel> m_askAIViewModel;
    std::shared_ptr<MonotonicClock> m_clock;
    bool m_showCompact = false;
    RecordingTabs m_selectedTab = RecordingTabs::notes;
    bool m_recordingHovered = false;
    bool m_closeHovered = false;
    bool m_compactHovered = false;
    enum class CardBody { none, meetingDetected, expanded, compact };
    // How much of a body the card shows, 0 to 1, and for a body on its way out, the picture of it
    // that the card draws as it fades.
    struct BodyPresence {
        qreal from = 0;
        qreal now = 0;
        QPixmap picture;
    };
    [[nodiscard]] QWidget *bodyWidget(CardBody body) const;
    [[nodiscard]] BodyPresence &presenceOf(CardBody body);
    // The size the card takes around the body.
    [[nodiscard]] QSize bodySize(CardBody body) const;
    void beginCardTransition(CardBody leaving, CardBody coming);
    void settleCard();

    // The card body on screen and the mode it shows.
    CardBody m_shownBody = CardBody::none;
    UnifiedPanelMode m_shownMode = UnifiedPanelMode::hidden;
    std::array<BodyPresence, 3> m_presences;
    QVariantAnimation *m_cardAnimation;
    // Where the card's size stands between the size it had when the change began (0) and the body's (1).
    qreal m_cardProgress = 1;
    QSize m_cardStartSize;

    meetingpanel::Card *m_card;
    QWidget *m_meetingDetectedBody = nullptr;
    QWidget *m_callAppLabel = nullptr;
    meetingpanel::CapsuleLabelButton *m_cancelButton = nullptr;
    meetingpanel::CapsuleLabelButton *m_recordButton = nullptr;
    QWidget *m_expandedBody = nullptr;
    meetingpanel::TabButton *m_notesTab = nullptr;
    meetingpanel::TabButton *m_askAITab = nullptr;
    CompactWaveformView *m_expandedWaveform = nullptr;
    meetingpanel::RoundIconButton *m_pauseResumeButton = nullptr;
    meetingpanel::RoundIconButton *m_stopButton = nullptr;
    // Shown while the recording goes on without the microphone.
    QWidget *m_microphoneLostRow = nullptr;
    QWidget *m_notesPane = nullptr;
    BulletNotesInputView *m_notesEditor = nullptr;
    MeetingPanelAskAIView *m_askAIView = nullptr;
    QWidget *m_compactBody = nullptr;
    QWidget *m_compactPill = nullptr;
    QWidget *m_dragHandle = nullptr;
    CompactWaveformView *m_compactWaveform = nullptr;
    meetingpanel::RoundIconButton *m_closeButton;
};

} // namespace kestrelune
