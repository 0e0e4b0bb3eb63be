#pragma once

#include "foundation/Cancellation.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <memory>
#include <optional>

namespace kestrelune {

class AIChatServiceImpl;
class MonotonicClock;
class ServiceContainer;

// One question asked during a meeting and its answer.
struct QAEntry {
    QUuid id = QUuid::createUuid();
    QString question;
    // Empty until text arrives; the failure's description when the answer failed.
    QString answer;
    bool isStreaming = false;

    bool operator==(const QAEntry &) const = default;
};

// The questions of the meeting panel's Ask AI tab: finds the chat thread the service keeps for the
// recording in progress, shows its earlier questions, and sends each new question with the live
// transcript to that thread, streaming the answer into the list. Streamed text reaches the list at
// most once per publish interval, tested as each event arrives. A lookup or an answer that belongs to
// a recording which is no longer the current one changes nothing. Main thread only.
class MeetingPanelAskAIViewModel : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        std::shared_ptr<AIChatServiceImpl> aiChatService;
        std::shared_ptr<MonotonicClock> clock;

        // The chat client under `aiChatService` and the system's clock.
        [[nodiscard]] static Dependencies fromContainer(ServiceContainer &container);
    };

    static constexpr std::chrono::milliseconds streamingPublishInterval { 200 };

    explicit MeetingPanelAskAIViewModel(Dependencies dependencies, QObject *parent = nullptr);
    ~MeetingPanelAskAIViewModel() override;

    [[nodiscard]] const QList<QAEntry> &entries() const { return m_entries; }
    [[nodiscard]] const QString &inputText() const { return m_inputText; }
    void setInputText(const QString &text);
    [[nodiscard]] bool isResolvingThread() const { return m_isResolvingThread; }
    [[nodiscard]] bool isSending() const { return m_isSending; }
    [[nodiscard]] const std::optional<QString> &resolvedThreadId() const { return m_resolvedThreadId; }
    [[nodiscard]] const std::optional<QString> &recordingId() const { return m_recordingId; }
    [[nodiscard]] const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    [[nodiscard]] bool canSendMessage() const { return m_canSendMessage; }

    // Switches to the recording (trimmed): an unchanged id does nothing; another one empties the
    // conversation, stops a streaming answer and looks up the recording's thread unless it is blank.
    void updateRecordingId(const std::optional<QString> &recordingId);
    // Sends the typed question with the transcript (left out of the request when empty); nothing
    // when no question can be sent now.
    void sendMessage(const QString &transcript);

Q_SIGNALS:
    void entriesChanged();
    void inputTextChanged();
    void isResolvingThreadChanged();
    void isSendingChanged();
    void resolvedThreadIdChanged();
    void recordingIdChanged();
    void errorMessageChanged();
    void canSendMessageChanged();

private:
    QCoro::Task<void> resolveThread(QString recordingId, quint64 generation);
    QCoro::Task<void> streamAnswer(
        QString threadId, QString question, QString transcript, qsizetype position, CancellationToken token);
    // Ends the answer at the position: the text held back written, streaming over, sending over.
    void finishAnswer(qsizetype position, const std::optional<QString> &finalText);
    void writeAnswer(qsizetype position, const QString &text);
    void setResolvingThread(bool value);
    void setSending(bool value);
    void setResolvedThreadId(const std::optional<QString> &id);
    void setErrorMessage(const std::optional<QString> &message);
    void setEntries(QList<QAEntry> entries);
    void updateCanSendMessage();

    Dependencies m_dependencies;
    QList<QAEntry> m_entries;
    QString m_inputText;
    bool m_isResolvingThread = false;
    bool m_isSending = false;
    std::optional<QString> m_resolvedThreadId;
    std::optional<QString> m_recordingId;
    std::optional<QString> m_errorMessage;
    bool m_canSendMessage = false;
    std::optional<TaskHandle> m_streamingTask;
    std::optional<QString> m_resolvedRecordingId;
    // Counts recording changes: work started for an earlier recording compares it and stops.
    quint64 m_generation = 0;
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

} // namespace kestrelune
