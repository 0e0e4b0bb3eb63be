#pragma once

#include "askai/conversation/AskAIFilter.h"
#include "foundation/EventStream.h"
#include "model/AskAIHistoryModel.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace kestrelune {

class AIChatServiceImpl;
class AskAIChatRepository;
class AskAIHistoryService;
class ServiceContainer;

// The state behind an Ask AI surface: the question being typed, the chosen range and modes, the
// history of threads, the open thread's title, and the entries of the repository's active thread,
// which it mirrors. Questions go through the repository, which streams each answer into its entry;
// the thread of a note comes from the chat client. Follows the repository one main-loop turn late,
// as each of its values is delivered queued. Main thread only.
class AskAIViewModel : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        std::shared_ptr<AIChatServiceImpl> aiChatService;
        std::shared_ptr<AskAIHistoryService> askAIHistoryService;
        std::shared_ptr<AskAIChatRepository> repository;

        // The keys `aiChatService`, `askAIHistoryService` and `askAIChatRepository`.
        [[nodiscard]] static Dependencies resolve(ServiceContainer &container);
    };

    // Without dependencies, those of the shared container.
    explicit AskAIViewModel(QObject *parent = nullptr);
    explicit AskAIViewModel(Dependencies dependencies, QObject *parent = nullptr);
    ~AskAIViewModel() override;

    [[nodiscard]] const QList<AIChatMessage> &entries() const { return m_entries; }
    [[nodiscard]] const QString &inputText() const { return m_inputText; }
    void setInputText(const QString &text);
    [[nodiscard]] const QList<AskAIHistoryModel> &history() const { return m_history; }
    [[nodiscard]] const QString &selectedThreadTitle() const { return m_selectedThreadTitle; }
    [[nodiscard]] AskAIFilter selectedFilter() const { return m_selectedFilter; }
    void setSelectedFilter(AskAIFilter filter);
    [[nodiscard]] bool worldlyKnowledge() const { return m_worldlyKnowledge; }
    void setWorldlyKnowledge(bool value);
    [[nodiscard]] bool deepThink() const { return m_deepThink; }
    void setDeepThink(bool value);
    [[nodiscard]] bool isLoading() const { return m_isLoading; }
    [[nodiscard]] bool isResolvingThread() const { return m_isResolvingThread; }
    [[nodiscard]] bool isSending() const { return m_isSending; }
    [[nodiscard]] const std::optional<QString> &resolvedThreadId() const { return m_resolvedThreadId; }
    [[nodiscard]] const std::optional<QString> &recordingId() const { return m_recordingId; }
    [[nodiscard]] const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    [[nodiscard]] bool isHistoryMenuEnabled() const { return m_isHistoryMenuEnabled; }
    [[nodiscard]] bool allowsNewThreadCreation() const { return m_allowsNewThreadCreation; }
    [[nodiscard]] AskAIChatRepository &repository() const { return *m_dependencies.repository; }

    // Takes the surface's two settings; with new threads allowed and no active thread, opens a new
    // temporary one.
    void configure(bool isHistoryMenuEnabled, bool allowsNewThreadCreation);
    // Fetches the thread list when the menu is on, none is being fetched, and either it is forced or
    // no fetch has succeeded yet. A failed fetch keeps the list as it was.
    QCoro::Task<void> loadHistory(bool force);
    // A new general chat; a stream still running in the previous thread goes on.
    void startNewChat();
    // Opens a thread from the history; nothing when it is already the resolved one.
    void selectThread(const AskAIHistoryModel &item);
    // Switches to the chat of the note (trimmed), or to a general chat for none or blank text. The
    // running answer is stopped and the idle threads dropped.
    void updateRecordingId(const std::optional<QString> &recordingId);
    [[nodiscard]] bool canSend() const;
    // Sends the composed question with the transcript (empty for none); nothing when it cannot.
    void sendMessage(const QString &transcript);
    void refreshSelectedThreadTitle();

    // The surface leaves the screen. Another surface may make its own thread active meanwhile (a
    // note's chat resolving the note's thread), so the thread shown here is kept for the return.
    void leaveScreen();
    // The surface is back on screen: the thread it left with is made active again when another one
    // took its place meanwhile, unless this model has chosen a thread of its own since (a new chat, a
    // thread from the history, another note).
    void returnToScreen();

    // Trimmed and lowercased, "new chat" or "new_chat".
    [[nodiscard]] static bool isPlaceholderTitle(const QString &title);

Q_SIGNALS:
    // Each announced after its value changed.
    void entriesChanged();
    void inputTextChanged();
    void historyChanged();
    void selectedThreadTitleChanged();
    void choicesChanged();
    void isLoadingChanged();
    void isResolvingThreadChanged();
    void isSendingChanged();
    void resolvedThreadIdChanged();
    void recordingIdChanged();
    void errorMessageChanged();

private:
    void subscribeToRepository();
    void followThreadStates();
    void followActiveThread(const std::optional<QString> &activeThreadId);
    QCoro::Task<void> resolveRecordingThread(QString recordingId);
    QCoro::Task<void> loadHistoryThenResolve(QString recordingId);
    void setEntries(QList<AIChatMessage> entries);
    void setSending(bool value);
    void setLoading(bool value);
    void setResolvingThread(bool value);
    void setResolvedThreadId(std::optional<QString> id);
    void setSelectedThreadTitle(const QString &title);
    void setErrorMessage(std::optional<QString> message);

    Dependencies m_dependencies;
    QList<AIChatMessage> m_entries;
    QString m_inputText;
    QList<AskAIHistoryModel> m_history;
    QString m_selectedThreadTitle;
    AskAIFilter m_selectedFilter = AskAIFilter::allNotes;
    bool m_worldlyKnowledge = false;
    bool m_deepThink = false;
    bool m_isLoading = false;
    bool m_isResolvingThread = false;
    bool m_isSending = false;
    std::optional<QString> m_resolvedThreadId;
    std::optional<QString> m_recordingId;
    std::optional<QString> m_errorMessage;
    bool m_isHistoryMenuEnabled = false;
    bool m_allowsNewThreadCreation = false;
    std::optional<QString> m_resolvedRecordingId;
    bool m_hasLoadedHistory = false;
    bool m_isFetchingHistory = false;
    bool m_isHistoryReloadPending = false;
    // The active thread when the surface left the screen, until it returns or chooses another.
    std::optional<QString> m_threadOffScreen;
    Subscription m_threadStatesSubscription;
    Subscription m_activeThreadSubscription;
    Subscription m_refreshSubscription;
    // Started work that finds the model gone touches nothing.
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

} // namespace kestrelune
