#pragma once

#include "foundation/Cancellation.h"
#include "model/Team.h"
#include "model/User.h"

#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kestrelune {

class AuthViewModel;
class MonotonicClock;
class SettingsRepositoryProtocol;

// What the settings window's team tab keeps and does: creating a team (addresses, name, logo),
// inviting more members, renaming the team and changing its logo, and the member search. It outlives
// the tab's views, which are rebuilt from it on every `changed`, so typed addresses and names survive
// a switch to another tab. The team shown is always the one inside the current user; every change of
// the team is put there. Main thread only.
class SettingsTeamState : public QObject {
    Q_OBJECT

public:
    // Asks the person for an image file with the dialog's title; nothing when they cancel.
    using ImageFileChooser = std::function<std::optional<QString>(QWidget *parent, const QString &title)>;
    // An image file as JPEG data; throws with the user-facing reason.
    using JPEGConverter = std::function<QCoro::Task<QByteArray>(QString imagePath)>;

    struct Dependencies {
        // The user the settings window was opened with.
        User user;
        QPointer<AuthViewModel> authViewModel;
        std::shared_ptr<SettingsRepositoryProtocol> settingsRepository;
        // The system's clock, open dialog and image conversion when left empty.
        std::shared_ptr<MonotonicClock> clock;
        ImageFileChooser chooseImageFile;
        JPEGConverter jpegData;
        // The web app's address, under which the team settings page lies.
        QString webAppURL;
        // Opens an address in the default browser.
        std::function<void(const QUrl &)> openURL;
    };

    // The pause after the last keystroke in the setup view's name before the team is renamed.
    static constexpr std::chrono::milliseconds teamNameSaveDelay { 600 };

    explicit SettingsTeamState(Dependencies dependencies, QObject *parent = nullptr);
    // A rename still waiting for its pause is sent now.
    ~SettingsTeamState() override;

    // The sign-in state's current user, else the user the window was opened with.
    [[nodiscard]] User currentUser() const;
    [[nodiscard]] std::optional<Team> currentTeam() const { return currentUser().team; }
    // The signed-in user owns the team.
    [[nodiscard]] bool isOwner(const Team &team) const { return currentUser().id == team.userId; }

    [[nodiscard]] const QStringList &teamInviteEmails() const { return m_teamInviteEmails; }
    void setTeamInviteEmails(const QStringList &emails);
    [[nodiscard]] const QString &teamInviteText() const { return m_teamInviteText; }
    void setTeamInviteText(const QString &text);
    [[nodiscard]] const QString &teamNameText() const { return m_teamNameText; }
    void setTeamNameText(const QString &text);
    [[nodiscard]] const QString &teamSearchText() const { return m_teamSearchText; }
    void setTeamSearchText(const QString &text);
    [[nodiscard]] bool showTeamNameSheet() const { return m_showTeamNameSheet; }
    [[nodiscard]] bool isCreatingTeam() const { return m_isCreatingTeam; }
    [[nodiscard]] const QString &teamErrorMessage() const { return m_teamErrorMessage; }
    [[nodiscard]] bool isShowingTeamSetup() const { return m_isShowingTeamSetup; }
    [[nodiscard]] const QString &teamSetupNameText() const { return m_teamSetupNameText; }
    // Every change schedules a rename.
    void setTeamSetupNameText(const QString &text);
    [[nodiscard]] bool hasWaitingTeamNameSave() const { return m_hasWaitingTeamNameSave; }
    [[nodiscard]] bool isSavingTeamName() const { return m_isSavingTeamName; }
    [[nodiscard]] bool isUploadingTeamLogo() const { return m_isUploadingTeamLogo; }
    [[nodiscard]] const std::optional<QByteArray> &pendingTeamLogoData() const { return m_pendingTeamLogoData; }
    [[nodiscard]] const std::optional<QImage> &pendingTeamLogoImage() const { return m_pendingTeamLogoImage; }
    [[nodiscard]] bool showInviteTeamMembersSheet() const { return m_showInviteTeamMembersSheet; }
    [[nodiscard]] const QStringList &additionalInviteEmails() const { return m_additionalInviteEmails; }
    void setAdditionalInviteEmails(const QStringList &emails);
    [[nodiscard]] const QString &additionalInviteText() const { return m_additionalInviteText; }
    void setAdditionalInviteText(const QString &text);
    [[nodiscard]] bool isSendingTeamInvites() const { return m_isSendingTeamInvites; }

    // Members and search.
    [[nodiscard]] QList<TeamMember> displayedTeamMembers(const Team &team) const;
    [[nodiscard]] QList<TeamMember> filteredTeamMembers(const Team &team) const;
    [[nodiscard]] QList<TeamInvite> filteredPendingInvites(const Team &team) const;

    // The setup view.
    void prepareTeamSetupName(const Team &team);
    void openTeamSetup(const Team &team);
    void setIsShowingTeamSetup(bool showing);
    // The frame's "Back": the existing-team view again, without an error line or an edited name.
    void closeTeamSetup();
    [[nodiscard]] bool hasPendingTeamNameChange() const;
    void scheduleTeamNameSave();
    void cancelTeamNameSave();
    // The setup view goes away: a rename still waiting for its pause is sent at once, so the last
    // keystrokes are not lost.
    void flushPendingTeamNameSave();
    void saveTeamName();
    void chooseTeamLogo(QWidget *parent);
    void uploadTeamLogo(const QString &imagePath);

    // The invite-members sheet.
    void openInviteTeamMembersSheet();
    void closeInviteTeamMembersSheet();
    void commitAdditionalInviteText();
    [[nodiscard]] QStringList normalizedAdditionalInviteEmails() const;
    void sendTeamInvites();

    // Team creation.
    void commitTeamInviteText();
    [[nodiscard]] QStringList normalizedTeamInviteEmails() const;
    void continueTeamCreation();
    void chooseNewTeamLogo(QWidget *parent);
    void setNewTeamLogo(const QString &imagePath);
    void cancelTeamCreation();
    void submitTeamCreation();

    // The service's answer whether an address may be invited; its failure passes through unchanged.
    [[nodiscard]] QCoro::Task<TeamCanInviteResponse> canInviteEmail(const QString &email) const;
    // The same check as a callable that needs nothing of the state, for the address inputs.
    [[nodiscard]] std::function<QCoro::Task<TeamCanInviteResponse>(const QString &)> canInviteCheck() const;

    // The web app's team settings page.
    [[nodiscard]] std::optional<QUrl> manageTeamURL() const;
    void openManageTeamPage() const;

Q_SIGNALS:
    // Anything shown changed.
    void changed();
    void isShowingTeamSetupChanged();
    // A creation, send, rename or upload has ended, either way.
    void teamCreationEnded();
    void teamInvitesEnded();
    void teamNameSaveEnded();
    void teamLogoUploadEnded();

private:
    struct Shared;

    static QCoro::Task<void> runTeamCreation(QPointer<SettingsTeamState> state, std::shared_ptr<Shared> shared,
        QString name, QStringList emails, User creator, std::optional<QByteArray> logo);
    static QCoro::Task<void> runTeamInvites(
        QPointer<SettingsTeamState> state, std::shared_ptr<Shared> shared, QStringList emails);
    static QCoro::Task<void> waitThenSaveTeamName(
        QPointer<SettingsTeamState> state, std::shared_ptr<MonotonicClock> clock, CancellationToken token);
    static QCoro::Task<void> runTeamRename(
        QPointer<SettingsTeamState> state, std::shared_ptr<Shared> shared, Team captured, QString name);
    static QCoro::Task<void> runTeamLogoUpload(
        QPointer<SettingsTeamState> state, std::shared_ptr<Shared> shared, Team captured, QString imagePath);
    static QCoro::Task<void> loadNewTeamLogo(QPointer<SettingsTeamState> state, JPEGConverter jpegData, QString path);
    static void putTeamIntoCurrentUser(const Shared &shared, const User &base, const Team &team);

    void applyTeamInviteResult(const std::optional<Team> &team);
    void applyRenamedTeam(const Team &team, const QString &sentName);
    void setTeamErrorMessage(const QString &message);
    void notify();

    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<MonotonicClock> m_clock;
    ImageFileChooser m_chooseImageFile;

    QStringList m_teamInviteEmails;
    QString m_teamInviteText;
    QString m_teamNameText;
    QString m_teamSearchText;
    bool m_showTeamNameSheet = false;
    bool m_isCreatingTeam = false;
    QString m_teamErrorMessage;
    bool m_isShowingTeamSetup = false;
    QString m_teamSetupNameText;
    TaskHandle m_teamNameSaveTask;
    bool m_hasWaitingTeamNameSave = false;
    bool m_isSavingTeamName = false;
    bool m_isUploadingTeamLogo = false;
    std::optional<QByteArray> m_pendingTeamLogoData;
    std::optional<QImage> m_pendingTeamLogoImage;
    bool m_showInviteTeamMembersSheet = false;
    QStringList m_additionalInviteEmails;
    QString m_additionalInviteText;
    bool m_isSendingTeamInvites = false;
};

} // namespace kestrelune
