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
#include <unordered_map>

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
// that text, so neither a failed save nor a quit loses it; an edit the database refuses is held in
// memory instead, for as long as the process runs, and said to be so. After a failed save a note's kept
// edits are sent again on their own, after a pause of that note's own that doubles from five seconds up
// to two minutes, and every note's at once when asked (a retry from the screen, the keyring readable
// again, connectivity changing, the launch). A note the service answers is not there (404) or not the
// user's (403) ends the kept edits of the refused save, is told as gone and leaves the lists. Saves of
// one note's title, transcript and notes, and of its summary, go one at a time, so a newer text is never
// overtaken by an older one. Only the signed-in user's edits are sent; a sign-out stops sending.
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
        // Sent again after a failure, which may be hours after the note was listed here: the tags, and the
        // title unless one is given, are those the service holds when it is sent.
        bool isResend = false;
    };

    static constexpr std::chrono::milliseconds firstRetryDelay { 5000 };
    static constexpr std::chrono::milliseconds longestRetryDelay { 120000 };

    explicit PendingNoteEdits(Dependencies dependencies, QObject *parent = nullptr);
    ~PendingNoteEdits() override;

    // Keeps the edit's text as the field's newest, for the signed-in user.
    void keep(const PendingNoteEdit &edit);
    // The field has nothing left to send: its text is back to the saved one, or may not be sent.
    void forget(const QString &noteId, Field field);
    // The kept edits of a note, those held in memory included; only these when the stored ones cannot be
    // read (logged).
    [[nodiscard]] QCoro::Task<QList<PendingNoteEdit>> keptEdits(QString noteId);
    // The note has edits that could not be stored on this computer: they last only while the process runs.
    [[nodiscard]] bool holdsUnstoredEdits(const QString &noteId) const;
    // The service answered a save of the note that it is not there or not the user's.
    [[nodiscard]] bool isGoneFromService(const QString &noteId) const { return m_goneNotes.contains(noteId); }
    // The texts of the note the service refused as gone, to be shown for copying; they are never sent again.
    [[nodiscard]] QList<PendingNoteEdit> refusedEdits(const QString &noteId) const;

    // The saves of the note screen and of the retries. On success each field's text is no longer kept
    // when it is the text sent, and `accepted` tells so; any failure but a cancellation is logged and
    // brings a retry of the kept edits; the failure is thrown on either way.
    [[nodiscard]] QCoro::Task<Recording> saveRecordingFields(QString noteId, RecordingFields fields);
    [[nodiscard]] QCoro::Task<void> saveSummary(SummaryUpdate update, CancellationToken token = {});

    // Sends the signed-in user's kept edits now; a note whose edits are on their way sends once more after.
    void sendKeptEdits();
    // A retry of some note is waiting for its pause to end.
    [[nodiscard]] bool isRetryScheduled() const;
    // The pause before the note's next retry that a failure of it schedules.
    [[nodiscard]] std::chrono::milliseconds nextRetryDelay(const QString &noteId) const;

    // A field's text that the service has taken; delivered on the main thread.
    [[nodiscard]] EventStream<PendingNoteEdit> &accepted() { return m_accepted; }

Q_SIGNALS:
    // A save of one group of a note ended; another one waiting for the group may start.
    void groupReleased();
    // `holdsUnstoredEdits` or `isGoneFromService` of the note may have changed.
    void noteStateChanged(const QString &noteId);

private:
    class GroupTurn;

    // An edit the database refused, with the user it was made for.
    struct HeldEdit {
        PendingNoteEdit edit;
        std::optional<qint64> userId;
    };

    // The retries of one note after failures.
    struct NoteRetry {
        TaskHandle timer;
        std::chrono::milliseconds delay = firstRetryDelay;
    };

    QCoro::Task<void> store(QString key);
    [[nodiscard]] QCoro::Task<GroupTurn> takeTurn(QString group);
    [[nodiscard]] QCoro::Task<Recording> sendRecordingFields(QString noteId, RecordingFields fields);
    [[nodiscard]] QCoro::Task<void> sendSummary(SummaryUpdate update, CancellationToken token);
    void acceptText(const QString &noteId, Field field, const QString &text, std::optional<qint64> creationId);
    // `sent`: the texts of the failed save.
    void reportFailure(const QString &noteId, const QString &group, const std::exception_ptr &failure,
        const QList<PendingNoteEdit> &sent);
    void endGoneEdits(const QString &noteId, const QString &group, const std::exception_ptr &failure,
        const QList<PendingNoteEdit> &sent);
    void scheduleRetry(const QString &noteId);
    void cancelRetries();
    QCoro::Task<void> sendRound();
    // Sends the note's kept edits now, or once more after those on their way.
    void sendNote(const QString &noteId);
    QCoro::Task<void> sendNoteRound(QString noteId);
    // The stored edits with the held ones of the signed-in user put in (of one note, or of every note).
    [[nodiscard]] QList<PendingNoteEdit> withHeldEdits(
        QList<PendingNoteEdit> stored, const std::optional<QString> &noteId) const;
    void dropHeldEdit(const QString &key, const std::optional<QString> &onlyText = std::nullopt);
    // The lists show a kept title or transcript in place of the service's; absent: the service's again.
    void showInLists(const QString &noteId, Field field, const std::optional<QString> &text);
    [[nodiscard]] std::optional<QString> listedText(const QString &noteId, Field field) const;
    // Sends what is kept for one group of a note, read again now that the group's turn has come.
    QCoro::Task<void> resendGroup(QString noteId, bool summary);
    [[nodiscard]] bool isStillSignedIn(qint64 userId, quint64 generation) const;

    Dependencies m_dependencies;
    EventStream<PendingNoteEdit> m_accepted;
    QSet<QString> m_busyGroups;
    // By note id; a note leaves once a round of it ends clean.
    std::unordered_map<QString, NoteRetry> m_retries;
    // The newest text of each field still to be written, and the fields being written.
    QHash<QString, PendingNoteEdit> m_unstored;
    // The newest text of each field kept while the signed-in user is, written or not, until it is
    // forgotten or taken: newer than any save of the field on its way.
    QHash<QString, PendingNoteEdit> m_newestKept;
    QSet<QString> m_storing;
    // Moves on at every keep and forget of a field: a refused write is held only while nothing newer came.
    QHash<QString, quint64> m_fieldChanges;
    // The fields whose newest text the database refused.
    QHash<QString, HeldEdit> m_held;
    bool m_isStoreRefused = false;
    QSet<QString> m_sendingNotes;
    QSet<QString> m_notesToSendAgain;
    QSet<QString> m_goneNotes;
    // By field: the newest text of each field of a gone note when the service refused it, until the user
    // changes the field or signs out.
    QHash<QString, PendingNoteEdit> m_refused;
    // Moves on at every sign-out: a round begun for the signed-out user stops.
    quint64 m_accountGeneration = 0;
    Subscription m_signedOut;
};

} // namespace kestrelune
