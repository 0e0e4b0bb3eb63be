/*
 * Keeps the state a chat screen shows in step with the chat repository, which holds the threads
 * and their entries. User actions mostly go out as calls to the repository; results come back
 * through its three observables, whose handlers queue their work on the event loop, and setters
 * emit a signal only on a real change. A recording is turned into a server thread by the chat
 * service, and the history list supplies the titles. Coroutines that wait on a service hold a weak
 * pointer to m_lifetime and stop when the model has gone.
 */
#include "askai/conversation/AskAIViewModel.h"

#include "askai/repository/AskAIChatRepository.h"
#include "askai/service/AIChatRecords.h"
#include "askai/service/AIChatServiceImpl.h"
#include "askai/service/AskAIHistoryService.h"
#include "foundation/Cancellation.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "platform/Error.h"

#include <QLoggingCategory>
#include <QMetaObject>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

Q_LOGGING_CATEGORY(askAIViewModelLog, "kestrelune.askai.viewmodel")

const QString noteChatTitle = u"Chat with this note."_s;
const QString newChatTitle = u"New chat"_s;

} // namespace

AskAIViewModel::Dependencies AskAIViewModel::Dependencies::resolve(ServiceContainer &container)
{
    return { container.resolve(servicekey::aiChatService), container.resolve(servicekey::askAIHistoryService),
        container.resolve(servicekey::askAIChatRepository) };
}

AskAIViewModel::AskAIViewModel(QObject *parent)
    : AskAIViewModel(Dependencies::resolve(ServiceContainer::shared()), parent)
{
}

AskAIViewModel::AskAIViewModel(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
    , m_selectedThreadTitle(noteChatTitle)
{
    subscribeToRepository();
}

AskAIViewModel::~AskAIViewModel() = default;

void AskAIViewModel::subscribeToRepository()
{
    AskAIChatRepository &repository = *m_dependencies.repository;
    // The entries and the loading flag follow the latest pair of states and active id, so several
    // changes within one turn of the loop make one update (a streamed answer changes many times).
    auto pendingStates = std::make_shared<bool>(false);
    // The flag is shared between the two subscriptions that call this, so a change of states and a
    // change of the active id in the same turn also make one update. The queued call is bound to
    // this model and is dropped if the model goes first.
    auto scheduleStates = [this, pendingStates] {
        if (*pendingStates) {
            return;
        }
        *pendingStates = true;
        QMetaObject::invokeMethod(
            this,
            [this, pendingStates] {
                *pendingStates = false;
                followThreadStates();
            },
            Qt::QueuedConnection);
    };
    m_threadStatesSubscription = repository.threadStates().subscribe(
        [scheduleStates](const QMap<QString, AskAIThreadState> &) { scheduleStates(); });
    // Unlike the states, each change of the id queues its own call and carries its value along, so
    // followActiveThread sees every id in order. The update of the entries is queued before it.
    m_activeThreadSubscription
        = repository.activeThreadId().subscribe([this, scheduleStates](const std::optional<QString> &id) {
              scheduleStates();
              QMetaObject::invokeMethod(
                  this, [this, id] { followActiveThread(id); }, Qt::QueuedConnection);
          });
    // The value of the toggle is ignored: either direction asks for a fresh list, hence the forced
    // load.
    m_refreshSubscription = repository.refreshToggle().subscribe([this](bool) {
        QMetaObject::invokeMethod(
            this, [this] { startDetached(loadHistory(true)); }, Qt::QueuedConnection);
    });
}

void AskAIViewModel::followThreadStates()
{
    AskAIChatRepository &repository = *m_dependencies.repository;
    const std::optional<QString> active = repository.activeThreadId().value();
    // A local copy, because the iterator found below points into it and is read until the end of
    // the method.
    const QMap<QString, AskAIThreadState> states = repository.threadStates().value();
    const auto state = states.constFind(active.value_or(QString()));
    const bool hasState = state != states.constEnd();
    setLoading(hasState && state->isLoading);
    if (!active || !hasState) {
        setEntries({});
        setSending(false);
        return;
    }
    setEntries(state->entries);
    // Sending is derived from the last entry and not set by sendMessage: it holds while the newest
    // message still streams and ends with it.
    setSending(!state->entries.isEmpty() && state->entries.last().isStreaming);
}

void AskAIViewModel::followActiveThread(const std::optional<QString> &activeThreadId)
{
    // An id that isn't a server's counts as unresolved. canSend then depends on whether new
    // threads are allowed, and the title falls back to a default.
    setResolvedThreadId(
        activeThreadId && isServerThreadId(*activeThreadId) ? activeThreadId : std::optional<QString>());
    refreshSelectedThreadTitle();
}

// Like the setters below, returns early on an equal value, so a slot that writes the same value
// back doesn't start a loop of signals.
void AskAIViewModel::setInputText(const QString &text)
{
    if (m_inputText == text) {
        return;
    }
    m_inputText = text;
    Q_EMIT inputTextChanged();
}

void AskAIViewModel::setSelectedFilter(AskAIFilter filter)
{
    if (m_selectedFilter == filter) {
        return;
    }
    m_selectedFilter = filter;
    Q_EMIT choicesChanged();
}

void AskAIViewModel::setWorldlyKnowledge(bool value)
{
    if (m_worldlyKnowledge == value) {
        return;
    }
    m_worldlyKnowledge = value;
    Q_EMIT choicesChanged();
}

void AskAIViewModel::setDeepThink(bool value)
{
    if (m_deepThink == value) {
        return;
    }
    m_deepThink = value;
    Q_EMIT choicesChanged();
}

void AskAIViewModel::setEntries(QList<AIChatMessage> entries)
{
    // Compares whole lists, so an update that touched only other threads doesn't make the view
    // redraw this one.
    if (m_entries == entries) {
        return;
    }
    m_entries = std::move(entries);
    Q_EMIT entriesChanged();
}

void AskAIViewModel::setSending(bool value)
{
    if (m_isSending == value) {
        return;
    }
    m_isSending = value;
    Q_EMIT isSendingChanged();
}

void AskAIViewModel::setLoading(bool value)
{
    if (m_isLoading == value) {
        return;
    }
    m_isLoading = value;
    Q_EMIT isLoadingChanged();
}

void AskAIViewModel::setResolvingThread(bool value)
{
    if (m_isResolvingThread == value) {
        return;
    }
    m_isResolvingThread = value;
    Q_EMIT isResolvingThreadChanged();
}

void AskAIViewModel::setResolvedThreadId(std::optional<QString> id)
{
    if (m_resolvedThreadId == id) {
        return;
    }
    m_resolvedThreadId = std::move(id);
    Q_EMIT resolvedThreadIdChanged();
}

void AskAIViewModel::setSelectedThreadTitle(const QString &title)
{
    if (m_selectedThreadTitle == title) {
        return;
    }
    m_selectedThreadTitle = title;
    Q_EMIT selectedThreadTitleChanged();
}

void AskAIViewModel::setErrorMessage(std::optional<QString> message)
{
    if (m_errorMessage == message) {
        return;
    }
    m_errorMessage = std::move(message);
    Q_EMIT errorMessageChanged();
}

// Decides what later calls may do: loadHistory returns at once without the history menu, and
// startNewChat, canSend and updateRecordingId look at the second flag. A thread that is already
// active is left as it is.
void AskAIViewModel::configure(bool isHistoryMenuEnabled, bool allowsNewThreadCreation)
{
    m_isHistoryMenuEnabled = isHistoryMenuEnabled;
    m_allowsNewThreadCreation = allowsNewThreadCreation;
    if (allowsNewThreadCreation && !m_dependencies.repository->activeThreadId().value()) {
        m_dependencies.repository->activateThread(std::nullopt);
    }
}

QCoro::Task<void> AskAIViewModel::loadHistory(bool force)
{
    // An unforced call loads only until a first load has succeeded; a forced one loads every time
    // the menu is enabled.
    if (!m_isHistoryMenuEnabled || !(force || !m_hasLoadedHistory)) {
        co_return;
    }
    if (m_isFetchingHistory) {
        // The list on its way may predate what asked for this load (a thread the service just
        // named): it is fetched once more when it arrives.
        m_isHistoryReloadPending = m_isHistoryReloadPending || force;
        co_return;
    }
    m_isFetchingHistory = true;
    const std::weak_ptr<int> alive = m_lifetime;
    const auto historyService = m_dependencies.askAIHistoryService;
    std::optional<QList<AskAIHistoryModel>> fetched;
    try {
        fetched = co_await historyService->fetchHistory();
    } catch (const std::exception &error) {
        // The menu keeps what it showed; the next load tries again.
        qCWarning(askAIViewModelLog) << "Failed to load the chat history:" << describeError(error);
    }
    // Nothing of the model may be touched before this check, as it can be destroyed during the
    // fetch. The catch above uses only the error for that reason.
    if (alive.expired()) {
        co_return;
    }
    if (fetched) {
        m_history = std::move(*fetched);
        // Set on success only, so after a failed first load an unforced call tries again.
        m_hasLoadedHistory = true;
        Q_EMIT historyChanged();
        refreshSelectedThreadTitle();
    }
    // Has to be cleared before the repeat below, or that call would only mark another reload as
    // pending and return. However many forced loads came during the fetch, they make one repeat.
    m_isFetchingHistory = false;
    if (std::exchange(m_isHistoryReloadPending, false)) {
        co_await loadHistory(true);
    }
}

void AskAIViewModel::startNewChat()
{
    // Keeps m_recordingId, so a later updateRecordingId with the same recording returns early and
    // leaves the new chat in place.
    if (!m_allowsNewThreadCreation) {
        return;
    }
    setErrorMessage(std::nullopt);
    setInputText(QString());
    m_resolvedRecordingId.reset();
    // Otherwise returnToScreen would bring back the thread that was left.
    m_threadOffScreen.reset();
    setResolvedThreadId(std::nullopt);
    setSelectedThreadTitle(newChatTitle);
    m_dependencies.repository->activateThread(std::nullopt);
}

void AskAIViewModel::selectThread(const AskAIHistoryModel &item)
{
    // History ids are numbers and thread ids strings, so 42 is compared as "42". A blank title
    // shows as "Chat 42" at first.
    const QString id = QString::number(item.id);
    if (m_resolvedThreadId == id) {
        return;
    }
    setSelectedThreadTitle(item.title.trimmed().isEmpty() ? u"Chat "_s + id : item.title);
    m_threadOffScreen.reset();
    setErrorMessage(std::nullopt);
    setInputText(QString());
    // m_resolvedThreadId isn't set here; followActiveThread sets it when the repository's active
    // id changes.
    startDetached(m_dependencies.repository->loadThread(id));
}

void AskAIViewModel::updateRecordingId(const std::optional<QString> &recordingId)
{
    const std::optional<QString> trimmed = trimmedRecordingId(recordingId);
    // The same recording given again, even with other blanks around it, keeps the chat, its error
    // and a streaming answer.
    if (trimmed == m_recordingId) {
        return;
    }
    m_recordingId = trimmed;
    Q_EMIT recordingIdChanged();
    setErrorMessage(std::nullopt);
    m_resolvedRecordingId.reset();
    m_threadOffScreen.reset();
    setResolvedThreadId(std::nullopt);
    setSelectedThreadTitle(noteChatTitle);

    AskAIChatRepository &repository = *m_dependencies.repository;
    repository.cancelStreaming();
    // Set here, as the entries are below, without waiting for the queued followThreadStates, so
    // the last recording's messages are gone before this call returns.
    setSending(false);
    repository.removeIdleThreads();
    setEntries({});

    if (trimmed && !trimmed->isEmpty()) {
        startDetached(loadHistoryThenResolve(*trimmed));
        return;
    }
    if (m_allowsNewThreadCreation) {
        repository.activateThread(std::nullopt);
    }
}

// Takes the id by value, because the coroutine runs on after the caller's string may have gone.
QCoro::Task<void> AskAIViewModel::loadHistoryThenResolve(QString recordingId)
{
    const std::weak_ptr<int> alive = m_lifetime;
    if (m_isHistoryMenuEnabled) {
        // Unforced, so a list loaded earlier is used again. A failed load is logged inside
        // loadHistory and doesn't keep the thread from being resolved.
        co_await loadHistory(false);
        if (alive.expired()) {
            co_return;
        }
    }
    co_await resolveRecordingThread(std::move(recordingId));
}

QCoro::Task<void> AskAIViewModel::resolveRecordingThread(QString recordingId)
{
    // Both have to hold: the recording was resolved before and its thread is still the current
    // one. After startNewChat neither does, so the service is asked again.
    if (m_resolvedRecordingId == recordingId && m_resolvedThreadId) {
        co_return;
    }
    // canSend refuses while this is set, so no question can leave before the recording's thread is
    // known. Each path on which the model is still alive clears it again.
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
    if (alive.expired()) {
        co_return;
    }
    if (!thread) {
        // m_resolvedRecordingId stays unset after a failure, so a later call for the recording
        // asks the service once more.
        setErrorMessage(failure);
        setResolvingThread(false);
        co_return;
    }
    m_resolvedRecordingId = recordingId;
    m_dependencies.repository->setMessages(QString::number(thread->id), thread->relatedMessages);
    if (m_isHistoryMenuEnabled) {
        // Forced, since the thread may have been created just now and be absent from a list loaded
        // before. Resolving stays set until this returns, which is at once when another fetch is
        // running.
        co_await loadHistory(true);
        if (alive.expired()) {
            co_return;
        }
    }
    setResolvingThread(false);
}

bool AskAIViewModel::canSend() const
{
    if (m_inputText.trimmed().isEmpty() || m_isSending || m_isResolvingThread) {
        return false;
    }
    // Where new threads aren't allowed, a question needs a thread the server knows already.
    return m_allowsNewThreadCreation || (m_resolvedThreadId && !m_resolvedThreadId->isEmpty());
}

void AskAIViewModel::sendMessage(const QString &transcript)
{
    // Taken before the input is cleared below. Clearing also stops a second send at once, before
    // the repository's update has set m_isSending.
    const QString question = m_inputText.trimmed();
    if (question.isEmpty() || !canSend()) {
        return;
    }
    setInputText(QString());
    setErrorMessage(std::nullopt);
    // The choices are read now, as the question leaves.
    startDetached(m_dependencies.repository->sendMessage(question,
        transcript.isEmpty() ? std::nullopt : std::optional<QString>(transcript), m_worldlyKnowledge, m_deepThink,
        askAIFilterRawValue(m_selectedFilter)));
}

void AskAIViewModel::refreshSelectedThreadTitle()
{
    // Without a resolved thread the title names what the next question would start: a new chat
    // where those are allowed, else the chat with the note.
    if (!m_resolvedThreadId) {
        setSelectedThreadTitle(m_allowsNewThreadCreation ? newChatTitle : noteChatTitle);
        return;
    }
    for (const AskAIHistoryModel &item : std::as_const(m_history)) {
        if (QString::number(item.id) != *m_resolvedThreadId) {
            continue;
        }
        // A thread 42 whose stored title is blank or "New_Chat" shows as "New chat".
        const bool usable = !item.title.trimmed().isEmpty() && !isPlaceholderTitle(item.title);
        setSelectedThreadTitle(usable ? item.title : newChatTitle);
        return;
    }
    // The thread isn't in the list yet. loadHistory calls this method again after each successful
    // fetch, and the real title appears then.
    setSelectedThreadTitle(newChatTitle);
}

void AskAIViewModel::leaveScreen()
{
    // Read straight from the repository, so a thread without a server id is remembered as well;
    // with none active, returnToScreen has nothing to do.
    m_threadOffScreen = m_dependencies.repository->activeThreadId().value();
}

void AskAIViewModel::returnToScreen()
{
    // Taken and cleared in one step, so a second return without a leaveScreen between them loads
    // nothing.
    const std::optional<QString> thread = std::exchange(m_threadOffScreen, std::nullopt);
    AskAIChatRepository &repository = *m_dependencies.repository;
    if (!thread || repository.activeThreadId().value() == thread) {
        return;
    }
    // The other surface may have dropped the thread's entries: a stored thread fetches them again.
    startDetached(repository.loadThread(*thread));
}

bool AskAIViewModel::isPlaceholderTitle(const QString &title)
{
    // Compares the whole title without regard to case or outer blanks: " New_Chat " is a
    // placeholder, "New chat about travel" is not.
    const QString normalised = title.trimmed().toLower();
    return normalised == u"new chat"_s || normalised == u"new_chat"_s;
}

} // namespace kestrelune
