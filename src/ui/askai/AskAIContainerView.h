#pragma once

#include "askai/conversation/AskAITranscriptionViewModel.h"
#include "ui/Binding.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace kestrelune {

class AskAIView;
class AskAIViewModel;
class AudioPlaybackManager;
class NavigationCoordinator;

// Places the Ask AI chat around a screen's content: as a dock at the bottom, or as a side panel at
// the trailing edge that takes room of its own from `splitBreakpoint` on and floats over the content
// below it. Tells the content, through `content`, how much room to leave at its bottom and trailing
// edges. The two flags belong to the caller; the container writes them through the bindings, and the
// caller calls `refresh` after changing them itself. While another screen covers this one, the chat
// keeps its conversation for when the screen shows again. Main thread only.
class AskAIContainerView : public QWidget {
    Q_OBJECT

public:
    enum class Layout { bottomDock, wideSidePanel, overlaidSidePanel };

    struct Configuration {
        bool shouldShowAskAI = true;
        Binding<bool> isAskAIExpanded;
        Binding<bool> isAskAISidePanelMode;
        int splitBreakpoint = 1100;
        int splitAskAIWidth = 420;
        int expandedBottomInset = 480;
        int collapsedBottomInset = 84;
        std::optional<QString> recordingId;
        std::function<QString()> transcriptProvider;
        bool showsHistoryMenu = false;
        bool allowsNewThreadCreation = false;
        std::function<void()> onRecordAction;
        bool isRecordActionDisabled = false;
        bool isRecordActionActive = false;
        std::function<AskAITranscriptionViewModel::Dependencies()> spokenQuestions;
        QPointer<AudioPlaybackManager> audioPlaybackManager;
        // Called with the bottom and the trailing inset whenever they may have changed.
        std::function<void(int bottomInset, int trailingInset)> content;
        // Whether the dock, with the footer over it, leaves the content's smallest useful height (its
        // minimum size hint) in view at its top, while the chat's messages can scroll in less room.
        bool keepsContentInView = false;
    };

    // The bottom panel's largest width, and the room the side panel keeps from the edges.
    static constexpr int bottomPanelMaximumWidth = 540;
    static constexpr int sidePanelMargin = 12;

    // The content widget fills the container, beneath the chat.
    AskAIContainerView(AskAIViewModel &askAIViewModel, Configuration configuration, QWidget *content,
        NavigationCoordinator *navigationCoordinator = nullptr, QWidget *parent = nullptr);
    ~AskAIContainerView() override;

    [[nodiscard]] const Configuration &configuration() const { return m_configuration; }
    [[nodiscard]] AskAIView *askAIView() const { return m_askAIView; }
    [[nodiscard]] QWidget *content() const { return m_content; }

    [[nodiscard]] Layout currentLayout() const;
    [[nodiscard]] int bottomInset() const;
    [[nodiscard]] int trailingInset() const;

    // For the note detail: the note the chat is about.
    void setRecordingId(const std::optional<QString> &recordingId);
    void setRecordAction(std::function<void()> onRecordAction, bool isDisabled, bool isActive);
    // A bar floating over the foot of the content, one of the container's children (the main
    // window's player bar): centred in the width the chat leaves free, `spacing` above the dock or,
    // beside a side panel, above the bottom edge; beneath the chat where a side panel floats over the
    // content. While it shows, the content is told to leave its room free as well.
    void setFooter(QWidget *footer, int spacing);
    [[nodiscard]] QWidget *footer() const { return m_footer; }
    // Reads both flags again and lays the screen out after them.
    void refresh();

    // The chat's placement button: side panel and dock swap, and the chat ends up expanded.
    void switchPlacement();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    [[nodiscard]] bool expanded() const;
    [[nodiscard]] bool sidePanelMode() const;
    void collapseSidePanel();
    void layOutChildren();
    void layOutFooter();
    [[nodiscard]] QSize footerSize() const;
    [[nodiscard]] std::optional<int> dockHeightLimit() const;
    void followContentTaps();

    Configuration m_configuration;
    QPointer<QWidget> m_content;
    AskAIView *m_askAIView;
    QPointer<QWidget> m_footer;
    int m_footerSpacing = 0;
    bool m_watchesTaps = false;
    std::optional<std::pair<int, int>> m_lastInsets;
};

} // namespace kestrelune
