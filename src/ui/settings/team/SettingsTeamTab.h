#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

class QDialog;

namespace kestrelune {

class RemoteImageLoader;
class SettingsExistingTeamView;
class SettingsInviteTeamMembersSheet;
class SettingsTeamInviteView;
class SettingsTeamNameSheet;
class SettingsTeamSetupView;
class SettingsTeamState;

// The team tab of the settings window: the invitation step for a user without a team, the
// existing-team view for one with a team, or the owner's setup page once opened; over it the
// team-name sheet of a creation and the invite-members sheet, each while the state asks for it. The
// page follows the state on every change and is replaced only when another page is due, so a field
// being typed in keeps its focus. Main thread only.
class SettingsTeamTab : public QWidget {
    Q_OBJECT

public:
    SettingsTeamTab(SettingsTeamState &state, std::shared_ptr<RemoteImageLoader> loader, QWidget *parent = nullptr);
    ~SettingsTeamTab() override;

    // The page shown now; the others are null.
    [[nodiscard]] SettingsTeamInviteView *inviteView() const;
    [[nodiscard]] SettingsExistingTeamView *existingTeamView() const;
    [[nodiscard]] SettingsTeamSetupView *setupView() const;
    // The sheets while they are presented.
    [[nodiscard]] SettingsTeamNameSheet *teamNameSheet() const;
    [[nodiscard]] SettingsInviteTeamMembersSheet *inviteMembersSheet() const;

protected:
    void hideEvent(QHideEvent *event) override;

private:
    enum class Page { none, invite, existing, setup };

    void refresh();
    void refreshOnce();
    void showPage(Page page);
    void presentSheets();
    QDialog *present(QWidget *content, std::function<void()> onDismiss);

    SettingsTeamState &m_state;
    std::shared_ptr<RemoteImageLoader> m_loader;
    Page m_page = Page::none;
    bool m_isRefreshing = false;
    bool m_needsRefresh = false;
    QWidget *m_content = nullptr;
    QPointer<QDialog> m_teamNameDialog;
    QPointer<SettingsTeamNameSheet> m_teamNameSheet;
    QPointer<QDialog> m_inviteMembersDialog;
    QPointer<SettingsInviteTeamMembersSheet> m_inviteMembersSheet;
};

} // namespace kestrelune
