#pragma once

#include "askai/service/AIChatRecords.h"
#include "foundation/Cancellation.h"
#include "foundation/Publisher.h"
#include "model/AskAIHistoryModel.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

namespace kestrelune {

class AIChatServiceImpl;

// The conversation state of one chat thread.
struct AskAIThreadState {
    // Oldest first.
    QList<AIChatMessage> entries;
    // True while the thread's messages are being fetched.
    bool isLoading = false;

    bool operator==(const AskAIThreadState &) const = default;
};

// Keeps the Ask AI conversations: each thread's entries and loading flag, the active thread, and a
// toggle flipped whenever the service's list of threads may have changed. Asks questions through
// the chat client and folds the streamed answer into the asking entry; moves a temporary thread
// (UUID key) to the service's id once the service names it. Every assignment of a published value
// notifies, also when the value stays the same. Main thread only.
class AskAIChatRepository {
public:
    explicit AskAIChatRepository(std::shared_ptr<AIChatServiceImpl> chatService);
    ~AskAIChatRepository();
    AskAIChatRepository(const AskAIChatRepository &) = delete;
    AskAIChatRepository &operator=(const AskAIChatRepository &) = delete;

    [[nodiscard]] Publisher<QMap<QString, AskAIThreadState>> &threadStates() { return m_threadStates; }
    [[nodiscard]] Publisher<std::optional<QString>> &activeThreadId() { return m_activeThreadId; }
    [[nodiscard]] Publisher<bool> &refreshToggle() { return m_refreshToggle; }

    // Makes the thread active (a new temporary one for no id or an empty id) and gives it a state.
    void activateThread(const std::optional<QString> &threadId);
    // Activates the thread and, for a stored thread with no entries that is not loading yet, fetches
    // its messages. A failed fetch leaves the thread as it was, not loading.
    QCoro::Task<void> loadThread(QString threadId);
    // Activates the thread and makes the messages its entries.
    void setMessages(const QString &threadId, const QList<AIChatMessageResponse> &messages);
    // Asks the question in the active thread and follows its answer until the stream is over. Never
    // throws: a failure becomes the entry's answer "Error: " and the failure's text.
    QCoro::Task<void> sendMessage(
        QString question, std::optional<QString> transcript, bool webSearch, bool deepThink, QString timePeriod);
    // Appends the entry to the thread (the entry before it stops streaming); gives its position.
    qsizetype appendEntry(AIChatMessage entry, const QString &threadId);
    // Stops the latest answer stream this repository asked for (the chat client's other askers keep
    // theirs); the active thread's last entry stops streaming.
    void cancelStreaming();
    // Drops every thread none of whose entries is streaming, the active one included.
    void removeIdleThreads();
    void finishLoading(const QString &threadId);

private:
    // Applies the change to the entry at the position of the thread's state, when both still exist.
    void updateEntry(const QString &threadId, qsizetype position, const std::function<void(AIChatMessage &)> &change);
    void flipRefreshToggle();
    [[nodiscard]] QString activatedThreadId(const std::optional<QString> &threadId);

    std::shared_ptr<AIChatServiceImpl> m_chatService;
    Publisher<QMap<QString, AskAIThreadState>> m_threadStates;
    Publisher<std::optional<QString>> m_activeThreadId;
    Publisher<bool> m_refreshToggle { false };
    // Stops the reading of the latest answer asked here, while it streams.
    std::optional<CancellationToken> m_latestStream;
    // Coroutines that outlive the repository see it expire and touch nothing.
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

} // namespace kestrelune
