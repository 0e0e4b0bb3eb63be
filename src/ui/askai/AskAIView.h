#pragma once

#include "askai/conversation/AskAITranscriptionViewModel.h"
#include "ui/Binding.h"

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QKeyEvent;
class QLabel;
class QPainter;
class QVariantAnimation;

namespace kestrelune {

class AskAIActiveChipRow;
class AskAICollapsedDockView;
class AskAIComposerNativeTextView;
class AskAIMessageList;
class AskAIViewModel;
class AudioPlaybackManager;
class NavigationCoordinator;
class OverlayScrollerScrollView;
class PopoverPresentation;

// The Ask AI chat: collapsed, the "Ask anything" bar; expanded, a card with the thread's title (a
// drop-down of past threads for the notes-wide chat), the message list and the composer with its
// options, chips and one round button that sends or takes a spoken question. The host owns the
// expanded flag and tells the view, through `refresh`, when it changed from outside. Between the bar
// and the card the view moves: the card fades in and grows from 0.95 of its size at its bottom edge,
// the bar fades out, and back. Main thread only.
class AskAIView : public QWidget {
    Q_OBJECT

public:
    struct Configuration {
        // The note the chat is about; none for all notes.
        std::optional<QString> recordingId;
        bool isSidePanel = false;
        // Its text goes with every question.
        std::function<QString()> transcriptProvider;
        Binding<bool> isExpanded;
        std::function<void()> onWindowAction;
        std::function<void()> onRecordAction;
        bool isRecordActionDisabled = false;
        bool isRecordActionActive = false;
        bool shouldAutoCollapseOnFocusLoss = false;
        bool showsHistoryMenu = false;
        bool allowsNewThreadCreation = false;
        // What spoken questions record with; without it the microphone is not offered.
        std::function<AskAITranscriptionViewModel::Dependencies()> spokenQuestions;
        // Plays the audio of spoken questions and answers; without it their players are left out.
        QPointer<AudioPlaybackManager> audioPlaybackManager;
    };

    // The card's corner radius and the room around it that its shadow takes.
    static constexpr int panelCornerRadius = 22;
    static constexpr QMargins shadowMargins { 14, 8, 14, 18 };
    // The message area's largest height in the dock, and its smallest where the card is held lower:
    // a question and the start of its answer.
    static constexpr int dockMessageAreaHeight = 360;
    static constexpr int dockMessageAreaMinimumHeight = 120;
    static constexpr int actionButtonSide = 36;

    // The navigation coordinator, when given, makes a change of path configure the model again.
    AskAIView(AskAIViewModel &viewModel, Configuration configuration, NavigationCoordinator *navigationCoordinator,
        QWidget *parent = nullptr);
    ~AskAIView() override;

    [[nodiscard]] const Configuration &configuration() const { return m_configuration; }
    void setSidePanel(bool isSidePanel);
    void setIsExpanded(Binding<bool> isExpanded);
    void setRecordingId(const std::optional<QString> &recordingId);
    void setRecordAction(std::function<void()> onRecordAction, bool isDisabled, bool isActive);
    // Reads the expanded flag again and follows a change of it.
    void refresh();

    [[nodiscard]] bool isExpanded() const;
    [[nodiscard]] AskAIViewModel &viewModel() const { return m_viewModel; }
    [[nodiscard]] AskAITranscriptionViewModel &transcriptionViewModel() const { return *m_transcription; }

    [[nodiscard]] AskAICollapsedDockView *collapsedDock() const { return m_dock; }
    [[nodiscard]] QWidget *panel() const { return m_panel; }
    [[nodiscard]] QLabel *titleLabel() const { return m_titleLabel; }
    [[nodiscard]] QAbstractButton *historyButton() const { return m_historyButton; }
    [[nodiscard]] QAbstractButton *newChatButton() const { return m_newChatButton; }
    [[nodiscard]] QAbstractButton *windowButton() const { return m_windowButton; }
    [[nodiscard]] QAbstractButton *closeButton() const { return m_closeButton; }
    [[nodiscard]] QWidget *divider() const { return m_divider; }
    [[nodiscard]] QLabel *errorLabel() const { return m_errorLabel; }
    [[nodiscard]] QWidget *loadingArea() const { return m_loadingArea; }
    [[nodiscard]] AskAIMessageList *messageList() const { return m_messageList; }
    [[nodiscard]] AskAIComposerNativeTextView *composer() const { return m_composer; }
    [[nodiscard]] QAbstractButton *filtersButton() const { return m_filtersButton; }
    [[nodiscard]] AskAIActiveChipRow *chipRow() const { return m_chipRow; }
    [[nodiscard]] QAbstractButton *actionButton() const { return m_actionButton; }
    [[nodiscard]] bool isInputFocused() const { return m_isInputFocused; }
    // The move between the bar and the card: its value runs towards 1 as the card comes, towards 0
    // as the bar comes back. Everything but the picture is in its new state from the move's start.
    [[nodiscard]] QVariantAnimation *expansionAnimation() const { return m_expansion; }
    [[nodiscard]] bool showsFilterPopover() const { return m_showFilterPopover; }
    [[nodiscard]] bool showsHistoryPopover() const { return m_showHistoryPopover; }

    // Return in the composer.
    void submitFromKeyboard();
    // A click on the round button.
    void tapActionButton();
    // The close button.
    void close();

    // The height the view wants at the width: the bar's while collapsed, the card's in the dock.
    [[nodiscard]] int preferredHeight(int width) const;
    // The most height the card may take in the dock, when the screen needs room above it: its message
    // area gives up the rest, down to its smallest, and scrolls. None leaves the area its full height.
    void setDockHeightLimit(std::optional<int> limit);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The bar's buttons and the card's close button open and close on an ease-out curve; any other
    // change of the flag moves on a quick spring.
    enum class Motion { easeOut, spring };

    void buildPanel();
    [[nodiscard]] bool showsDockMessageArea() const;
    [[nodiscard]] int dockMessageAreaHeightFor(int width) const;
    void appear();
    void expand(bool startVoiceInput);
    void expandTyping(const QKeyEvent &key);
    void setExpanded(bool value, Motion motion);
    void followExpanded(Motion motion);
    void beginExpansion(bool expanded, Motion motion);
    void followPresence(double presence);
    void endExpansion();
    void keepCardOnTop();
    void paintCardFrame(QPainter &painter) const;
    // The card as the view draws it, in the view's coordinates, with its parts painted by the caller.
    [[nodiscard]] QPixmap cardPicture(const std::function<void(QPainter &)> &paintParts) const;
    void resetVoiceInput();
    void setInputFocused(bool focused);
    void requestInputFocus();
    void updateHeader();
    void updateBody();
    void updateComposer();
    void updateChoices();
    void followTranscript();
    void layOutChildren();
    [[nodiscard]] bool composerHasText() const;

    AskAIViewModel &m_viewModel;
    Configuration m_configuration;
    QPointer<NavigationCoordinator> m_navigationCoordinator;
    AskAITranscriptionViewModel *m_transcription;
    std::optional<int> m_dockHeightLimit;
    bool m_lastExpanded = false;
    bool m_lastSidePanel = false;
    bool m_hasAppeared = false;
    bool m_isInputFocused = false;
    bool m_showFilterPopover = false;
    bool m_showHistoryPopover = false;

    AskAICollapsedDockView *m_dock;
    QWidget *m_panel = nullptr;
    QLabel *m_titleLabel = nullptr;
    QAbstractButton *m_historyButton = nullptr;
    QAbstractButton *m_newChatButton = nullptr;
    QAbstractButton *m_windowButton = nullptr;
    QAbstractButton *m_closeButton = nullptr;
    QWidget *m_divider = nullptr;
    QLabel *m_errorLabel = nullptr;
    QWidget *m_loadingArea = nullptr;
    AskAIMessageList *m_messageList = nullptr;
    QWidget *m_composerBox = nullptr;
    AskAIComposerNativeTextView *m_composer = nullptr;
    QAbstractButton *m_filtersButton = nullptr;
    OverlayScrollerScrollView *m_chipScroller = nullptr;
    AskAIActiveChipRow *m_chipRow = nullptr;
    QWidget *m_chipSpacer = nullptr;
    QAbstractButton *m_actionButton = nullptr;
    PopoverPresentation *m_historyPopover = nullptr;
    PopoverPresentation *m_filterPopover = nullptr;
    QVariantAnimation *m_expansion = nullptr;
    // 0 with the bar shown, 1 with the card; between the two while they change places.
    double m_presence = 0;
    // The side that leaves, as a picture over the screen that takes no input.
    QPointer<QWidget> m_leaving;
};

} // namespace kestrelune
