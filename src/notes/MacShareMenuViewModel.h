#pragma once

#include "model/CreateRecordingResponse.h"
#include "model/Recording.h"
#include "platform/Error.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kestrelune {

class RecordingService;
class RecordingsRepository;

// The sharing state of one note and every sharing action on it: who may open it (invited people only,
// or everyone with the link), the invited people, and copying its link. It keeps the access mode the
// service last confirmed, the one the user wants and the one shown, and brings the service to the
// wanted one with at most one access change at a time; answers that arrive after the user moved on
// (another note, a newer change or copy) are dropped. The shown mode starts as the confirmed one, so
// copying the link of a private note never publishes it. Main thread only.
class MacShareMenuViewModel : public QObject {
    Q_OBJECT

public:
    enum class AccessMode { selectedUsers, everyone };

    class ShareActionError : public Error {
    public:
        enum class Kind { missingRecordingId, missingPublicSlug };
        explicit ShareActionError(Kind kind)
            : m_kind(kind)
        {
        }
        [[nodiscard]] Kind kind() const { return m_kind; }
        [[nodiscard]] QString errorDescription() const override;

    private:
        Kind m_kind;
    };

    // Absent services are those of the shared container's keys `recordingService` and
    // `recordingsRepository`, resolved when first needed.
    struct Services {
        std::shared_ptr<RecordingService> recordingService;
        std::shared_ptr<RecordingsRepository> recordingsRepository;
    };

    // `writeClipboard` replaces the clipboard's content with a plain text; `webAppURL` has no
    // trailing "/".
    MacShareMenuViewModel(
        QString webAppURL, std::function<void(const QString &)> writeClipboard, QObject *parent = nullptr);
    MacShareMenuViewModel(QString webAppURL, std::function<void(const QString &)> writeClipboard, Services services,
        QObject *parent = nullptr);
    ~MacShareMenuViewModel() override;

    [[nodiscard]] static QString rawValue(AccessMode mode);
    // Exactly the two raw values give a mode.
    [[nodiscard]] static std::optional<AccessMode> accessModeFromRawValue(const QString &text);

    [[nodiscard]] AccessMode currentAccessMode() const { return m_currentAccessMode; }
    [[nodiscard]] const std::optional<QString> &currentRecordingId() const { return m_currentRecordingId; }
    [[nodiscard]] const std::optional<QString> &publicSlug() const { return m_publicSlug; }
    [[nodiscard]] bool hasLoadedPublicShareState() const { return m_hasLoadedPublicShareState; }
    [[nodiscard]] bool isCopyingLink() const { return m_isCopyingLink; }
    [[nodiscard]] const QString &enteredEmails() const { return m_enteredEmails; }
    void setEnteredEmails(const QString &text);
    [[nodiscard]] const QList<SharedUser> &sharedUsers() const { return m_sharedUsers; }
    [[nodiscard]] bool isLoadingSharedUsers() const { return m_isLoadingSharedUsers; }
    [[nodiscard]] bool hasLoadedSharedUsers() const { return m_hasLoadedSharedUsers; }
    [[nodiscard]] bool isSubmittingShare() const { return m_isSubmittingShare; }
    [[nodiscard]] const std::optional<QString> &revokingEmail() const { return m_revokingEmail; }
    [[nodiscard]] const std::optional<QString> &shareErrorMessage() const { return m_shareErrorMessage; }
    void setShareErrorMessage(const std::optional<QString> &message);
    [[nodiscard]] bool isAccessChangePending() const { return m_pendingAccess != nullptr; }

    // Binds the model to the note (its service id, else its id, trimmed), applies its share state and,
    // for another note, when forced or before any state was loaded, fetches the invited people.
    QCoro::Task<void> load(Recording recording, bool forceRefresh);
    // Binds the model to the note and applies its share state without asking the service; a note
    // without an id leaves the model unbound with the message "Recording ID not available".
    QCoro::Task<void> loadPublicShareState(Recording recording);
    QCoro::Task<void> selectAccessMode(AccessMode mode);
    // Brings the service to the shown access mode, then copies that mode's link.
    QCoro::Task<bool> copyLink();
    // The note's own link, whatever the access mode; asks the service nothing.
    bool copyNoteLink();
    QCoro::Task<void> submitShare();
    QCoro::Task<void> revoke(SharedUser user);
    QCoro::Task<void> refreshSharedUsers();

    // The state is loaded, no access change is pending, the shown mode is the confirmed one and, for
    // everyone access, the public slug is not blank.
    [[nodiscard]] bool canCopyLink() const;
    [[nodiscard]] bool isEveryoneAccessEffective() const;
    // The addresses of a typed text: split at ",", ";" and line feeds, trimmed, empty pieces left out.
    [[nodiscard]] static QStringList parseEmails(const QString &text);

Q_SIGNALS:
    void shareErrorMessageChanged();
    // After any other published value changed.
    void stateChanged();
    // A registered access change has ended, current or not.
    void accessChangeSettled();

private:
    struct PendingAccess {
        QUuid tag;
        QString shareId;
        AccessMode requestedMode = AccessMode::selectedUsers;
        bool finished = false;
        std::exception_ptr error;
    };

    [[nodiscard]] static std::optional<QString> shareRecordingId(const Recording &recording);
    // A mode the user picked for the same note survives: only the confirmed state is taken over.
    void applyPublicShareState(const Recording &recording, bool keepUserSelection = false);
    void applyConfirmedState(const Recording &recording);
    void showAccessMode(AccessMode mode, const std::optional<QString> &publicSlug);
    void dropPerNoteRequests();
    void applyDesiredAccessMode(bool force);
    void completeAccessChange(const std::shared_ptr<PendingAccess> &pending, const std::optional<Recording> &updated);
    QCoro::Task<void> awaitPendingAccessChanges();
    QCoro::Task<void> ensurePublicAccess();
    QCoro::Task<void> ensurePrivateAccess();
    void finishCopyLinkRequest(const QUuid &tag);
    bool writeLink(const QString &link);
    [[nodiscard]] RecordingService &recordingService();
    [[nodiscard]] std::shared_ptr<RecordingsRepository> recordingsRepository();
    static QCoro::Task<void> runAccessChange(QPointer<MacShareMenuViewModel> self,
        std::shared_ptr<RecordingsRepository> repository, std::shared_ptr<PendingAccess> pending, QString status);

    QString m_webAppURL;
    std::function<void(const QString &)> m_writeClipboard;
    Services m_services;

    AccessMode m_currentAccessMode = AccessMode::selectedUsers;
    QString m_enteredEmails;
    QList<SharedUser> m_sharedUsers;
    bool m_isLoadingSharedUsers = false;
    bool m_hasLoadedSharedUsers = false;
    bool m_hasLoadedPublicShareState = false;
    bool m_isSubmittingShare = false;
    bool m_isCopyingLink = false;
    std::optional<QString> m_revokingEmail;
    std::optional<QString> m_publicSlug;
    std::optional<QString> m_shareErrorMessage;

    std::optional<QString> m_currentRecordingId;
    AccessMode m_desiredAccessMode = AccessMode::selectedUsers;
    AccessMode m_confirmedAccessMode = AccessMode::selectedUsers;
    std::optional<QString> m_confirmedPublicSlug;
    bool m_currentRecordingHasPublicSlugKey = false;
    bool m_hasUserSelectedAccessMode = false;
    std::shared_ptr<PendingAccess> m_pendingAccess;
    std::optional<QUuid> m_activeCopyLinkRequestId;
};

} // namespace kestrelune
