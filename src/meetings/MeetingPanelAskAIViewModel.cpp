#include "meetings/MeetingPanelAskAIViewModel.h"

#include "askai/service/AIChatRecords.h"
#include "askai/service/AIChatServiceError.h"
#include "askai/service/AIChatServiceImpl.h"
#include "foundation/APIClient.h"
#include "foundation/MonotonicClock.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"

using namespace Qt::StringLiterals;

namespace kestrelune {

MeetingPanelAskAIViewModel::Dependencies MeetingPanelAskAIViewModel::Dependencies::fromContainer(
    ServiceContainer &container)
{
    return { container.resolve(servicekey::aiChatService), MonotonicClock::system() };
}

MeetingPanelAskAIViewModel::MeetingPanelAskAIViewModel(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
{
}

MeetingPanelAskAIViewModel::~MeetingPanelAskAIViewModel()
{
    if (m_streamingTask) {
        m_streamingTask->cancel();
    }
}

void MeetingPanelAskAIViewModel::setInputText(const QString &text)
{
    if (m_inputText == text) {
        return;
    }
    m_inputText = text;
    Q_EMIT inputTextChanged();
    updateCanSendMessage();
}

void MeetingPanelAskAIViewModel::updateRecordingId(const std::optional<QString> &recordingId)
{
    const std::optional<QString> trimmed = trimmedRecordingId(recordingId);
    if (trimmed == m_recordingId) {
        return;
    }
    ++m_generation;
    m_recordingId = trimmed;
    Q_EMIT recordingIdChanged();
    setErrorMessage(std::nullopt);
    // Stops this model's answer and its reading; the chat client's other askers keep theirs.
    if (m_streamingTask) {
        m_streamingTask->cancel();
        m_streamingTask.reset();
    }
    setSending(false);
    // The earlier recording's lookup no longer counts: it ends without touching this state.
    setResolvingThread(false);
    setResolvedThreadId(std::nullopt);
    m_resolvedRecordingId.reset();
    setEntries({});
    if (trimmed && !trimmed->isEmpty()) {
        startDetached(resolveThread(*trimmed, m_generation));
    }
    updateCanSendMessage();
}

QCoro::Task<void> MeetingPanelAskAIViewModel::resolveThread(QString recordingId, quint64 generation)
{
    if (m_resolvedRecordingId == recordingId && m_resolvedThreadId) {
        co_return;
    }
    setResolvingThread(true);
    const std::weak_ptr<int> alive = m_lifetime;
    const auto chatService = m_dependencies.aiChatService;
    std::optional<AIChatThreadResponse> thread;
    std::optional<QString> failure;
    try {
        thread = co_await chatService->createRecordingThread(recordingId);
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    if (alive.expired() || generation != m_generation) {
        co_return;
    }
    if (!thread) {
        setErrorMessage(failure);
        setResolvingThread(false);
        co_return;
    }
    setResolvedThreadId(QString::number(thread->id));
    m_resolvedRecordingId = recordingId;
    QList<QAEntry> entries;
    entries.reserve(thread->relatedMessages.size());
    for (const AIChatMessageResponse &message : thread->relatedMessages) {
        entries.append(QAEntry { QUuid::createUuid(), message.question, message.answer.value_or(QString()), false });
    }
    setEntries(std::move(entries));
    setResolvingThread(false);
}

void MeetingPanelAskAIViewModel::sendMessage(const QString &transcript)
{
    const QString question = m_inputText.trimmed();
    if (question.isEmpty() || !m_canSendMessage || !m_resolvedThreadId) {
        return;
    }
    setInputText(QString());
    setErrorMessage(std::nullopt);
    setSending(true);
    const qsizetype position = m_entries.size();
    QList<QAEntry> entries = m_entries;
    entries.append(QAEntry { QUuid::createUuid(), question, QString(), true });
    setEntries(std::move(entries));
    if (m_streamingTask) {
        m_streamingTask->cancel();
    }
    const QPointer<MeetingPanelAskAIViewModel> model(this);
    const QString threadId = *m_resolvedThreadId;
    m_streamingTask.emplace(
        [model, threadId, question, transcript, position](CancellationToken token) -> QCoro::Task<void> {
            if (!model) {
                co_return;
            }
            co_await model->streamAnswer(threadId, question, transcript, position, std::move(token));
        });
}

QCoro::Task<void> MeetingPanelAskAIViewModel::streamAnswer(
    QString threadId, QString question, QString transcript, qsizetype position, CancellationToken token)
{
    const std::weak_ptr<int> alive = m_lifetime;
    const quint64 generation = m_generation;
    // Whether this answer may still write: the model exists and its recording is still the current one.
    const auto current = [this, &alive, generation] { return !alive.expired() && generation == m_generation; };
    const auto chatService = m_dependencies.aiChatService;
    const auto clock = m_dependencies.clock;
    QString latest;
    try {
        if (threadId.isEmpty()) {
            throw AIChatServiceError::invalidThreadId();
        }
        RealtimeMessageRequest request;
        request.question = question;
        if (!transcript.isEmpty()) {
            request.transcript = transcript;
        }
        request.worldlyKnowledge = false;
        request.deepThink = false;
        request.timePeriod = u"all_time"_s;
        const QJsonObject body = encodeRealtimeMessageRequestBody(request);
        const QString path = u"/ai-chat-thread/v2/stream/"_s + pathSegment(threadId) + u"/realtime/message"_s;
        const std::unique_ptr<AIChatSSEStream> stream = chatService->streamRequest(path, body, token);
        std::chrono::milliseconds lastPublication = clock->now();
        while (true) {
            const std::optional<AIChatSSEChunk> chunk = co_await stream->next();
            if (!current()) {
                co_return;
            }
            token.throwIfCancelled();
            if (!chunk || chunk->kind() == AIChatSSEChunk::Kind::finished) {
                break;
            }
            if (chunk->kind() == AIChatSSEChunk::Kind::start) {
                setResolvedThreadId(QString::number(chunk->threadId()));
                continue;
            }
            const std::chrono::milliseconds now = clock->now();
            if (now - lastPublication >= streamingPublishInterval) {
                writeAnswer(position, chunk->text());
                lastPublication = now;
            }
            latest = chunk->text();
        }
    } catch (const CancelledError &) {
        if (current()) {
            finishAnswer(position, std::nullopt);
        }
        co_return;
    } catch (const std::exception &error) {
        if (!current()) {
            co_return;
        }
        const QString description = describeError(error);
        finishAnswer(position, description);
        setErrorMessage(description);
        co_return;
    }
    if (current()) {
        finishAnswer(position, latest);
    }
}

void MeetingPanelAskAIViewModel::finishAnswer(qsizetype position, const std::optional<QString> &finalText)
{
    if (position >= 0 && position < m_entries.size()) {
        QList<QAEntry> entries = m_entries;
        if (finalText) {
            entries[position].answer = *finalText;
        }
        entries[position].isStreaming = false;
        setEntries(std::move(entries));
    }
    setSending(false);
    m_streamingTask.reset();
}

void MeetingPanelAskAIViewModel::writeAnswer(qsizetype position, const QString &text)
{
    if (position < 0 || position >= m_entries.size() || m_entries.at(position).answer == text) {
        return;
    }
    QList<QAEntry> entries = m_entries;
    entries[position].answer = text;
    setEntries(std::move(entries));
}

void MeetingPanelAskAIViewModel::setResolvingThread(bool value)
{
    if (m_isResolvingThread == value) {
        return;
    }
    m_isResolvingThread = value;
    Q_EMIT isResolvingThreadChanged();
    updateCanSendMessage();
}

void MeetingPanelAskAIViewModel::setSending(bool value)
{
    if (m_isSending == value) {
        return;
    }
    m_isSending = value;
    Q_EMIT isSendingChanged();
    updateCanSendMessage();
}

void MeetingPanelAskAIViewModel::setResolvedThreadId(const std::optional<QString> &id)
{
    if (m_resolvedThreadId == id) {
        return;
    }
    m_resolvedThreadId = id;
    Q_EMIT resolvedThreadIdChanged();
    updateCanSendMessage();
}

void MeetingPanelAskAIViewModel::setErrorMessage(const std::optional<QString> &message)
{
    if (m_errorMessage == message) {
        return;
    }
    m_errorMessage = message;
    Q_EMIT errorMessageChanged();
}

void MeetingPanelAskAIViewModel::setEntries(QList<QAEntry> entries)
{
    if (m_entries == entries) {
        return;
    }
    m_entries = std::move(entries);
    Q_EMIT entriesChanged();
}

void MeetingPanelAskAIViewModel::updateCanSendMessage()
{
    const bool canSend = m_recordingId && !m_recordingId->isEmpty() && m_resolvedThreadId
        && !m_resolvedThreadId->isEmpty() && !m_isResolvingThread && !m_inputText.trimmed().isEmpty() && !m_isSending;
    if (m_canSendMessage == canSend) {
        return;
    }
    m_canSendMessage = canSend;
    Q_EMIT canSendMessageChanged();
}

} // namespace kestrelune
