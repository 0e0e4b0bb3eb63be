#pragma once

#include "foundation/Cancellation.h"
#include "ui/SemanticLabel.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QScrollArea;
class QVBoxLayout;
class QVariantAnimation;

namespace kestrelune {

class AskAIComposerNativeTextView;
class MeetingPanelAskAIViewModel;
class MonotonicClock;
struct QAEntry;

namespace meetingpanel {
class EntryBlock;
class RoundIconButton;
} // namespace meetingpanel

// The meeting panel's Ask AI tab: the questions and streamed answers of the recording in progress in
// a scrolling list that fades out at its edges, the last failure under it, and an input bar with a send
// button. Tells the model which recording is active and hands it the live transcript with every
// question. Keeps the newest exchange in view, offers a button back to the bottom when the user has
// scrolled away, and copies an answer on request. Main thread only.
class MeetingPanelAskAIView : public QWidget {
    Q_OBJECT

public:
    using TranscriptProvider = std::function<QString()>;

    static constexpr int nearBottomDistance = 80;
    static constexpr int edgeFadeHeight = 12;
    static constexpr std::chrono::milliseconds copiedMarkDuration { 3000 };
    static constexpr int scrollButtonTransitionMs = 200;
    static constexpr qreal scrollButtonStartScale = 0.7;
    static constexpr int scrollButtonBottomSpace = 16;
    static constexpr int scrollButtonSideSpace = 8;

    MeetingPanelAskAIView(MeetingPanelAskAIViewModel &viewModel, std::optional<QString> activeRecordingId,
        TranscriptProvider transcriptProvider, std::shared_ptr<MonotonicClock> clock, QWidget *parent = nullptr);
    ~MeetingPanelAskAIView() override;

    [[nodiscard]] const std::optional<QString> &activeRecordingId() const { return m_activeRecordingId; }
    // Hands a changed id to the model.
    void setActiveRecordingId(const std::optional<QString> &id);

    void submitQuestion();
    // Puts the entry's answer on the clipboard and marks it copied for a while.
    void copyAnswer(const QUuid &entryId);
    [[nodiscard]] const std::optional<QUuid> &copiedAssistantEntryId() const { return m_copiedAssistantEntryId; }
    [[nodiscard]] bool isNearBottom() const { return m_isNearBottom; }
    [[nodiscard]] bool showScrollButton() const { return m_showScrollButton; }

    [[nodiscard]] AskAIComposerNativeTextView *composer() const { return m_composer; }
    [[nodiscard]] QWidget *sendButton() const;
    [[nodiscard]] QScrollArea *scrollArea() const { return m_scrollArea; }
    [[nodiscard]] QLabel *errorLabel() const { return m_errorLabel; }
    [[nodiscard]] meetingpanel::RoundIconButton *scrollButton() const { return m_scrollButton; }
    // The scroll-to-bottom button's coming or going, for tests that step it.
    [[nodiscard]] QVariantAnimation *scrollButtonAnimation() const { return m_scrollButtonAnimation; }
    // The scroll down to the newest exchange, for tests that step it.
    [[nodiscard]] QVariantAnimation *scrollAnimation() const { return m_scrollAnimation; }
    // The copy button of the entry, when its answer shows one.
    [[nodiscard]] QWidget *copyButton(const QUuid &entryId) const;
    // The block of the entry, when it is shown.
    [[nodiscard]] QWidget *entryBlock(const QUuid &entryId) const;

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void syncEntries();
    void syncInput();
    void syncError();
    void updateNearBottom();
    void recordVisibleHeight();
    // The scroll position that puts the bottom marker at the bottom of the visible area, as laid out now.
    [[nodiscard]] int bottomOffset() const;
    // Animated; the view counts as near the bottom while it runs.
    void scrollToBottom(int durationMs);
    void setShowScrollButton(bool show);
    void layOutOverlays();

    QPointer<MeetingPanelAskAIViewModel> m_viewModel;
    std::optional<QString> m_activeRecordingId;
    TranscriptProvider m_transcriptProvider;
    std::shared_ptr<MonotonicClock> m_clock;
    std::optional<int> m_minContentHeight;
    bool m_isNearBottom = true;
    bool m_showScrollButton = false;
    // Set when the user scrolls up, cleared back near the bottom.
    bool m_userScrolledUp = false;
    // A scroll to the newest exchange has ended before its blocks were laid out: their layout still
    // moves the view down with the bottom.
    bool m_followsLayoutToBottom = false;
    std::optional<QUuid> m_copiedAssistantEntryId;
    std::optional<TaskHandle> m_copiedMarkTask;
    qsizetype m_shownEntryCount = 0;
    // Where the running scroll to the bottom started.
    int m_scrollStart = 0;

    QWidget *m_conversation;
    QScrollArea *m_scrollArea;
    QWidget *m_content;
    QVBoxLayout *m_contentLayout;
    QWidget *m_emptySpacer;
    QWidget *m_bottomMarker;
    QWidget *m_topFade;
    QWidget *m_bottomFade;
    meetingpanel::RoundIconButton *m_scrollButton;
    SemanticLabel *m_errorLabel;
    QWidget *m_inputBar;
    AskAIComposerNativeTextView *m_composer;
    meetingpanel::RoundIconButton *m_sendButton;
    QList<meetingpanel::EntryBlock *> m_blocks;
    QVariantAnimation *m_scrollAnimation;
    QVariantAnimation *m_scrollButtonAnimation;
};

} // namespace kestrelune
