#pragma once

#include "model/AskAIHistoryModel.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QVariantAnimation;

namespace kestrelune {

class AskAIInlineAudioPlayerView;
class AskAITypingIndicatorView;
class AudioPlaybackManager;
class MacMarkdownTextView;

// The address of a message's audio: none for absent or blank text; text beginning "http://" or
// "https://" as a web address, allowed only under the application's address rule; any other text as
// a file path, allowed only inside the application's own folders.
[[nodiscard]] std::optional<QUrl> askAIAudioAddress(const std::optional<QString> &text);

// An answer cut into pieces of at least `minimumChunkLength` characters at blank lines outside code
// fences, in order; blank lines between pieces are left out. Text that only grows at its end keeps
// every piece but the last, so a streamed answer renders only its last piece again.
[[nodiscard]] QStringList askAIAnswerChunks(const QString &text);

// One question with its answer: the question in a tinted bubble on the trailing side, the answer as
// plain rendered text below it, or the typing indicator while the answer is awaited. A spoken
// question or answer has an inline player at its top, played through the given player; without one
// no audio is offered. A row renders its markdown again only when that text changed.
class AskAIMessageRow : public QWidget {
    Q_OBJECT

public:
    // The widest an inline player grows.
    static constexpr int audioPlayerMaximumWidth = 320;

    explicit AskAIMessageRow(
        const AIChatMessage &message, AudioPlaybackManager *playbackManager = nullptr, QWidget *parent = nullptr);

    [[nodiscard]] const AIChatMessage &message() const { return m_message; }
    void setMessage(const AIChatMessage &message);
    // Rows below the last one have none.
    void setMinimumRowHeight(int height);

    [[nodiscard]] bool showsTypingIndicator() const;
    [[nodiscard]] MacMarkdownTextView *questionView() const { return m_questionView; }
    // The answer's pieces in order; the last one is the one still growing.
    [[nodiscard]] const QList<MacMarkdownTextView *> &answerViews() const { return m_answerViews; }
    [[nodiscard]] MacMarkdownTextView *answerView() const { return m_answerViews.last(); }
    [[nodiscard]] AskAIInlineAudioPlayerView *questionAudioPlayer() const { return m_questionPlayer; }
    [[nodiscard]] AskAIInlineAudioPlayerView *answerAudioPlayer() const { return m_answerPlayer; }
    [[nodiscard]] QRect questionBubbleRect() const;

    [[nodiscard]] int rowHeight(int width) const;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override { return rowHeight(width); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Frames {
        QRect questionBubble;
        QRect question;
        QRect questionPlayer;
        QRect typingIndicator;
        QRect answerPlayer;
        QList<QRect> answers;
        int height = 0;
    };
    [[nodiscard]] Frames framesAt(int width) const;
    void layOutChildren();
    void showAnswer();
    void showAudioPlayers();

    AIChatMessage m_message;
    QPointer<AudioPlaybackManager> m_playbackManager;
    AskAIInlineAudioPlayerView *m_questionPlayer = nullptr;
    AskAIInlineAudioPlayerView *m_answerPlayer = nullptr;
    MacMarkdownTextView *m_questionView;
    QList<MacMarkdownTextView *> m_answerViews;
    AskAITypingIndicatorView *m_typingIndicator;
    int m_minimumRowHeight = 0;
};

// The scrolling list of the Ask AI chat: one row per exchange in order, the last row as tall as the
// list's area, so that at the end the newest question stands at the top, below the exchanges before it
// that fit in half the list, with room below for its answer. A new exchange scrolls to the end, unless
// the user had scrolled away from it; then a round button offers the way back. A streamed answer
// changes only its own row.
class AskAIMessageList : public QScrollArea {
    Q_OBJECT

public:
    // How far from the end the list still counts as at the end.
    static constexpr int nearBottomDistance = 80;
    static constexpr int horizontalPadding = 14;
    static constexpr int topPadding = 8;
    static constexpr int scrollButtonSide = 30;

    explicit AskAIMessageList(QWidget *parent = nullptr);
    ~AskAIMessageList() override;

    // The player of spoken questions and answers; without one, rows offer no audio. Set before the
    // entries.
    void setAudioPlaybackManager(AudioPlaybackManager *playbackManager);
    void setEntries(const QList<AIChatMessage> &entries);
    [[nodiscard]] const QList<AskAIMessageRow *> &rows() const { return m_orderedRows; }

    [[nodiscard]] bool isNearBottom() const { return m_isNearBottom; }
    [[nodiscard]] bool showsScrollButton() const { return m_showScrollButton; }
    [[nodiscard]] QAbstractButton *scrollButton() const { return m_scrollButton; }
    // The bottom of the end anchor below the top of the visible area.
    [[nodiscard]] int bottomAnchorMaxY() const;
    // Scrolls so the end anchor meets the bottom of the visible area.
    void scrollToEnd(bool animated);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void layOutRows();
    void reportBottomAnchor();
    void setScrollButtonShown(bool shown);
    void placeScrollButton();

    QWidget *m_content;
    QPointer<AudioPlaybackManager> m_playbackManager;
    QHash<QUuid, AskAIMessageRow *> m_rows;
    QList<AskAIMessageRow *> m_orderedRows;
    bool m_isNearBottom = true;
    bool m_showScrollButton = false;
    int m_contentHeight = 0;
    QAbstractButton *m_scrollButton;
    QVariantAnimation *m_scrollAnimation;
};

} // namespace kestrelune
