#pragma once

#include "foundation/Cancellation.h"
#include "foundation/EventStream.h"
#include "model/Recording.h"
#include "recordings/RecordingsDBRepository.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace kestrelune {

class APIClientProtocol;
class AccountEventBus;
class AppLogger;
class ConnectivityMonitor;
class MonotonicClock;
class RecordingsRepository;
class UserSessionManaging;

// The saves of edited notes, and the edits the service has not taken yet. Every edit is kept in the
// local database as soon as it is made, newest text per field, until the service has taken exactly
// that text, so neither a failed save nor a quit loses it. After a failed save the kept edits are sent
// again on their own, after a pause that doubles from five seconds up to two minutes, and at once when
// asked (a retry from the screen, the keyring readable again, connectivity changing, the launch). Saves
// of one note's title, transcript and notes, and of its summary, go one at a time, so a newer text is
// never overtaken by an older one. Only the signed-in user's edits are sent; a sign-out stops sending.
// Failures are logged without the text. Main thread only; one per process.
class PendingNoteEdits : public QObject {
    Q_OBJECT

public:
    using Field = PendingNoteEdit::Field;

    struct Dependencies {
        // Sends title, transcript and notes, and refreshes the note after a summary save.
        std::shared_ptr<RecordingsRepository> recordingsRepository;
        std::shared_ptr<RecordingsDBRepository> dbRepository;
        // Sends the summary.
        std::shared_ptr<APIClientProtocol> apiClient;
        std::shared_ptr<UserSessionManaging> userSessionManager;
        // Optional: a sign-out ends the sending of the signed-out user's edits.
        std::shared_ptr<AccountEventBus> events;
        // Optional: a change of connectivity sends the kept edits at once.
        std::shared_ptr<ConnectivityMonitor> connectivityMonitor;
        std::shared_ptr<AppLogger> appLogger;
        std::shared_ptr<MonotonicClock> clock;
    };

    // Title, transcript and notes of one note, saved as one update; absent fields are not sent.
    struct RecordingFields {
        std::optional<QString> title;
        std::optional<QString> transcript;
        std::optional<QString> note;

        [[nodiscard]] bool isEmpty() const { return !title && !transcript && !note; }
        bool operator==(const RecordingFields &) const = default;
    };

    // One summary save: the text of the note's "team-summary" creation, with the note's tags and title.
    struct SummaryUpdate {
        qint64 creationId = 0;
        QString noteId;
        QString content;
        QStringList tags;
        // Absent: the service keeps the note's title.
        std::optional<QString> title;
    };

    static constexpr std::chrono::milliseconds firstRetryDelay { 5000 };
    static constexpr std::chrono::milliseconds longestRetryDelay { 120000 };

    explicit PendingNoteEdits(Dependencies dependencies, QObject *parent = nullptr);
    ~PendingNoteEdits() override;

    // Keeps the edit's text as the field's newest, for the signed-in user.
    void keep(const PendingNoteEdit &edit);
    // The field has nothing left to send: its text is back to the saved one, or may not be sent.
    void forget(const QString &noteId, Field field);
    // The kept edits of a note; none when they cannot be read (logged).
    [[nodiscard]] QCoro::Task<QList<PendingNoteEdit>> keptEdits(QString noteId);

    // The saves of the note screen and of the retries. On success each field's text is no longer kept
    // when it is the text sent, and `accepted` tells so; any failure but a cancellation is logged and
    // brings a retry of the kept edits; the failure is thrown on either way.
    [[nodiscard]] QCoro::Task<Recording> saveRecordingFields(QString noteId, RecordingFields fields);
    [[nodiscard]] QCoro::Task<void> saveSummary(SummaryUpdate update, CancellationToken token = {});

    // Sends the signed-in user's kept edits now; a round already sending runs once more after it.
    void sendKeptEdits();
    // A retry is waiting for its pause to end.
    [[nodiscard]] bool isRetryScheduled() const { return !m_retry.isFinished() && !m_retry.isCancelled(); }
    // The pause before the next retry that a failure schedules.
    [[nodiscard]] std::chrono::milliseconds nextRetryDelay() const { return m_retryDelay; }

    // A field's text that the service has taken; delivered on the main thread.
    [[nodiscard]] EventStream<PendingNoteEdit> &accepted() { return m_accepted; }

Q_SIGNALS:
    // A save of one group of a note ended; another one waiting for the group may start.
    void groupReleased();

private:
    class GroupTurn;

    QCoro::Task<void> store(QString key);
    [[nodiscard]] QCoro::Task<GroupTurn> takeTurn(QString group);
    [[nodiscard]] QCoro::Task<Recording> sendRecordingFields(QString noteId, RecordingFields fields);
    [[nodiscard]] QCoro::Task<void> sendSummary(SummaryUpdate update, CancellationToken token);
    void acceptText(const QString &noteId, Field field, const QString &text, std::optional<qint64> creationId);
    void reportFailure(const QString &noteId, const QString &group, const std::exception_ptr &failure);
    void scheduleRetry();
    QCoro::Task<void> sendRound();
    // Sends what is kept for one group of a note, read again now that the group's turn has come.
    QCoro::Task<void> resendGroup(QString noteId, bool summary);
    [[nodiscard]] QCoro::Task<std::optional<SummaryUpdate>> keptSummaryUpdate(const QList<PendingNoteEdit> &kept);
    [[nodiscard]] bool isStillSignedIn(qint64 userId, quint64 generation) const;

    Dependencies m_dependencies;
    EventStream<PendingNoteEdit> m_accepted;
    QSet<QString> m_busyGroups;
    TaskHandle m_retry;
    std::chrono::milliseconds m_retryDelay = firstRetryDelay;
    // The newest text of each field still to be written, and the fields being written.
    QHash<QString, PendingNoteEdit> m_unstored;
    QSet<QString> m_storing;
    bool m_isStoreRefused = false;
    bool m_isSending = false;
    bool m_sendsAgain = false;
    // Moves on at every sign-out: a round begun for the signed-out user stops.
    quint64 m_accountGeneration = 0;
    Subscription m_signedOut;
};

} // namespace kestrelune
