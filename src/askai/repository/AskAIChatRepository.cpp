/*
 * Holds the state of the chat threads in a map from thread id to entries and a loading mark, names
 * the active thread, and streams answers into their entries. A change is made on a copy of the
 * map, which is then sent whole to the subscribers. A new thread lives under a made-up id until
 * the first stream reports the service's id, and its state then moves to that key. An entry is
 * addressed by thread id and position, so an answer finds its place whichever thread is active.
 * The coroutines check m_lifetime after a wait before they touch any member.
 */
#include "askai/repository/AskAIChatRepository.h"

#include "askai/service/AIChatServiceError.h"
#include "askai/service/AIChatServiceImpl.h"
#include "foundation/APIClient.h"

#include <QLoggingCategory>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

Q_LOGGING_CATEGORY(askAILog, "kestrelune.askai")

AIChatMessage entryFromStoredMessage(const AIChatMessageResponse &message)
{
    return AIChatMessage(
        message.question, message.id, std::nullopt, message.answer, message.questionUrl, message.answerUrl, false);
}

QList<AIChatMessage> entriesFromStoredMessages(const QList<AIChatMessageResponse> &messages)
{
    QList<AIChatMessage> entries;
    entries.reserve(messages.size());
    for (const AIChatMessageResponse &message : messages) {
        entries.append(entryFromStoredMessage(message));
    }
    return entries;
}

} // namespace

AskAIChatRepository::AskAIChatRepository(std::shared_ptr<AIChatServiceImpl> chatService)
    : m_chatService(std::move(chatService))
{
}

AskAIChatRepository::~AskAIChatRepository() = default;

// An empty id counts as none and gets a fresh UUID. The id in use is returned, since the caller
// cannot know a generated one.
QString AskAIChatRepository::activatedThreadId(const std::optional<QString> &threadId)
{
    QString id = threadId && !threadId->isEmpty() ? *threadId : QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_activeThreadId.send(id);
    // A thread already known keeps its entries; only a new id gets an empty state.
    if (!m_threadStates.value().contains(id)) {
        auto states = m_threadStates.value();
        states.insert(id, AskAIThreadState {});
        m_threadStates.send(std::move(states));
    }
    return id;
}

void AskAIChatRepository::activateThread(const std::optional<QString> &threadId)
{
    (void)activatedThreadId(threadId);
}

// The id is taken by value, so the coroutine owns it across the wait, when a caller's string could
// be gone.
QCoro::Task<void> AskAIChatRepository::loadThread(QString threadId)
{
    const QString key = activatedThreadId(threadId);
    // A thread the service does not know has nothing to fetch; it is only made active.
    if (!isServerThreadId(threadId)) {
        co_return;
    }
    auto states = m_threadStates.value();
    AskAIThreadState state = states.value(key);
    // Entries already there or a fetch under way make another request needless, so opening a
    // thread twice fetches it once.
    if (!state.entries.isEmpty() || state.isLoading) {
        co_return;
    }
    // Sent before the wait, so that a second call during the fetch sees the mark and returns.
    state.isLoading = true;
    states.insert(key, state);
    m_threadStates.send(std::move(states));

    // Both locals live in the coroutine and outlast the repository: one tells whether it still
    // exists, the other keeps the service alive for the request.
    const std::weak_ptr<int> alive = m_lifetime;
    const auto chatService = m_chatService;
    std::optional<AIChatThreadResponse> thread;
    try {
        thread = co_await chatService->fetchThread(threadId);
    } catch (const Error &error) {
        // The thread simply stays empty; the history still lists it for another try.
        qCWarning(askAILog) << "Failed to load a chat thread:" << error.errorDescription();
    }
    if (alive.expired()) {
        co_return;
    }
    if (thread) {
        // The map is read again because other threads may have changed during the wait; sending
        // the copy from before would undo that.
        auto loaded = m_threadStates.value();
        const bool isLoading = loaded.value(key).isLoading;
        loaded.insert(key, AskAIThreadState { entriesFromStoredMessages(thread->relatedMessages), isLoading });
        m_threadStates.send(std::move(loaded));
    }
    // Reached after a failed fetch too, otherwise the mark would stay and block another try.
    finishLoading(key);
}

void AskAIChatRepository::finishLoading(const QString &threadId)
{
    auto states = m_threadStates.value();
    AskAIThreadState state = states.value(threadId);
    state.isLoading = false;
    states.insert(threadId, state);
    m_threadStates.send(std::move(states));
}

// Makes the thread active and replaces its entries whole. The loading mark is carried over, as a
// fetch may still be running and clears it itself.
void AskAIChatRepository::setMessages(const QString &threadId, const QList<AIChatMessageResponse> &messages)
{
    activateThread(threadId);
    auto states = m_threadStates.value();
    const bool isLoading = states.value(threadId).isLoading;
    states.insert(threadId, AskAIThreadState { entriesFromStoredMessages(messages), isLoading });
    m_threadStates.send(std::move(states));
}

// Returns the position of the new entry, which the caller keeps for updateEntry(); with two
// entries present it is 2.
qsizetype AskAIChatRepository::appendEntry(AIChatMessage entry, const QString &threadId)
{
    auto states = m_threadStates.value();
    AskAIThreadState state = states.value(threadId);
    // A new question ends the streaming mark of the entry before it.
    if (!state.entries.isEmpty()) {
        state.entries.last().isStreaming = false;
    }
    const qsizetype position = state.entries.size();
    state.entries.append(std::move(entry));
    states.insert(threadId, state);
    m_threadStates.send(std::move(states));
    return position;
}

void AskAIChatRepository::updateEntry(
    const QString &threadId, qsizetype position, const std::function<void(AIChatMessage &)> &change)
{
    auto states = m_threadStates.value();
    const auto found = states.find(threadId);
    // The thread may have been dropped while its answer was still arriving; the update is then
    // ignored and nothing is sent.
    if (found == states.end() || position < 0 || position >= found->entries.size()) {
        return;
    }
    // Changes the local copy only; subscribers see it with the send below.
    change(found->entries[position]);
    m_threadStates.send(std::move(states));
}

// The value itself means nothing: each call sends the opposite one, so it counts as a change even
// for a subscriber that compares values.
void AskAIChatRepository::flipRefreshToggle()
{
    m_refreshToggle.send(!m_refreshToggle.value());
}

// Appends the question at once as a streaming entry, then fills in its answer as chunks arrive.
// Blank questions, or no active thread, do nothing.
QCoro::Task<void> AskAIChatRepository::sendMessage(
    QString question, std::optional<QString> transcript, bool webSearch, bool deepThink, QString timePeriod)
{
    const QString trimmed = question.trimmed();
    const std::optional<QString> active = m_activeThreadId.value();
    if (trimmed.isEmpty() || !active) {
        co_return;
    }
    // Refers to the local copy of the active id, so it stays valid and still names this question's
    // thread after the user opens another.
    const QString &threadKey = *active;
    // The key under which the entry is found now; it differs from threadKey once the service has
    // named the thread.
    QString currentKey = threadKey;
    AIChatMessage entry(trimmed);
    entry.isStreaming = true;
    const qsizetype position = appendEntry(std::move(entry), threadKey);
    const bool isTemporary = !isServerThreadId(threadKey);

    const std::weak_ptr<int> alive = m_lifetime;
    const auto chatService = m_chatService;
    const CancellationToken streamCancellation;
    // The newest question's token replaces the previous one without cancelling it, so an earlier
    // stream runs on and cancelStreaming() reaches only the latest.
    m_latestStream = streamCancellation;
    std::optional<QString> failure;
    try {
        QString path;
        QJsonObject body;
        // A temporary thread is created by its first question, while a known one gets the question
        // as a further message.
        if (isTemporary) {
            path = u"/ai-chat-thread/v2/stream"_s;
            body = encodeCreateRealtimeThreadRequestBody(
                CreateRealtimeThreadRequest { trimmed, webSearch, deepThink, timePeriod });
        } else {
            if (threadKey.isEmpty()) {
                throw AIChatServiceError::invalidThreadId();
            }
            path = u"/ai-chat-thread/v2/stream/"_s + pathSegment(threadKey) + u"/message"_s;
            body = encodeRealtimeMessageRequestBody(
                RealtimeMessageRequest { trimmed, std::move(transcript), webSearch, deepThink, timePeriod });
        }
        const std::unique_ptr<AIChatSSEStream> stream = chatService->streamRequest(path, body, streamCancellation);
        while (true) {
            const std::optional<AIChatSSEChunk> chunk = co_await stream->next();
            // Checked after each wait, before any member is used, as the repository may have been
            // destroyed meanwhile.
            if (alive.expired()) {
                co_return;
            }
            if (!chunk) {
                break;
            }
            switch (chunk->kind()) {
            case AIChatSSEChunk::Kind::start: {
                if (!isTemporary) {
                    break;
                }
                const QString serviceId = QString::number(chunk->threadId());
                auto states = m_threadStates.value();
                if (states.contains(threadKey)) {
                    // The whole state moves from the made-up id to the service's, say "42", with
                    // its order unchanged, so the entry's position stays right. This precedes the
                    // switch of the active id, which thus never names the new key before its state
                    // exists.
                    states.insert(serviceId, states.take(threadKey));
                    m_threadStates.send(std::move(states));
                }
                // Only when the user is still in this thread; one opened meanwhile stays active.
                if (m_activeThreadId.value() == threadKey) {
                    m_activeThreadId.send(serviceId);
                }
                flipRefreshToggle();
                // Without this, later chunks would look under the old key and be ignored.
                currentKey = serviceId;
                break;
            }
            case AIChatSSEChunk::Kind::content:
                updateEntry(currentKey, position, [&chunk](AIChatMessage &message) {
                    // The text is assigned, not appended, so each content chunk replaces what the
                    // one before it showed.
                    message.answer = chunk->text();
                    message.isStreaming = true;
                });
                break;
            case AIChatSSEChunk::Kind::finished:
                updateEntry(currentKey, position, [](AIChatMessage &message) { message.isStreaming = false; });
                flipRefreshToggle();
                break;
            }
        }
    } catch (const std::exception &error) {
        // Shown to the user in place of the answer.
        failure = describeError(error);
    }
    // An error can also end a wait during which the repository went away, so the failure is only
    // held in a local until this check.
    if (alive.expired()) {
        co_return;
    }
    // A later question may have stored its own token, which must stay for cancelStreaming().
    if (m_latestStream == streamCancellation) {
        m_latestStream.reset();
    }
    // Runs however the stream ended, even without a finished chunk, so the entry does not stay
    // marked as streaming. A failure such as "Offline" replaces any partial answer with "Error:
    // Offline"; otherwise the answer is kept.
    updateEntry(currentKey, position, [&failure](AIChatMessage &message) {
        if (failure) {
            message.answer = u"Error: "_s + *failure;
        }
        message.isStreaming = false;
    });
}

// Cancels the latest stream, whichever thread it belongs to, and clears the mark on the active
// thread's last entry at once, without waiting for the stream to end.
void AskAIChatRepository::cancelStreaming()
{
    if (m_latestStream) {
        m_latestStream->cancel();
        m_latestStream.reset();
    }
    const std::optional<QString> active = m_activeThreadId.value();
    if (!active) {
        return;
    }
    auto states = m_threadStates.value();
    AskAIThreadState state = states.value(*active);
    if (!state.entries.isEmpty()) {
        state.entries.last().isStreaming = false;
    }
    states.insert(*active, state);
    m_threadStates.send(std::move(states));
}

void AskAIChatRepository::removeIdleThreads()
{
    // The loop walks this snapshot while the sent value changes, so its iterators stay valid.
    const auto states = m_threadStates.value();
    for (auto state = states.cbegin(); state != states.cend(); ++state) {
        // A thread without entries has nothing streaming and is dropped too; one with an answer on
        // its way stays, so that its chunks still find their entry.
        const bool streaming = std::any_of(state->entries.cbegin(), state->entries.cend(),
            [](const AIChatMessage &entry) { return entry.isStreaming; });
        if (!streaming) {
            // Read anew for each removal, so the ones before it are kept.
            auto remaining = m_threadStates.value();
            remaining.remove(state.key());
            m_threadStates.send(std::move(remaining));
        }
    }
}

} // namespace kestrelune
