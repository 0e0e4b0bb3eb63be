#pragma once

#include <QWidget>

#include <memory>

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace kestrelune {

class RemoteImageLoader;
class SettingsEmailTokenInput;
class SettingsScreenTextField;
class SettingsTeamCapsuleButton;
class SettingsTeamErrorLabel;
class SettingsTeamIcon;
class SettingsTeamMembersTable;
class SettingsTeamState;
class Spinner;

// The pages and sheets of the team tab. None keeps data of its own: each reads the team state on
// `refresh` (which the tab calls on every change) and hands every edit and click back to it, so a
// page can be rebuilt at any time without losing what was typed.

// For a user with a team: the owner's "Team setup" row, then the member search, the owner's "Invite
// teammate" and the members table.
class SettingsExistingTeamView : public QWidget {
    Q_OBJECT

public:
    SettingsExistingTeamView(
        SettingsTeamState &state, std::shared_ptr<RemoteImageLoader> loader, QWidget *parent = nullptr);

    void refresh();

    // "1 member", "0 members", "2 members".
    [[nodiscard]] static QString memberCountText(qsizetype count);

    // Absent for a member who is not the owner.
    [[nodiscard]] QAbstractButton *setupRow() const;
    [[nodiscard]] QAbstractButton *inviteButton() const;
    [[nodiscard]] QAbstractButton *manageButton() const;
    [[nodiscard]] QLabel *memberCountLabel() const { return m_countLabel; }
    [[nodiscard]] QLineEdit *searchField() const { return m_searchField; }
    [[nodiscard]] SettingsTeamMembersTable *table() const { return m_table; }

private:
    SettingsTeamState &m_state;
    QWidget *m_setupSection;
    QAbstractButton *m_setupRow;
    SettingsTeamIcon *m_setupIcon;
    QLabel *m_teamNameLabel;
    QLabel *m_countLabel;
    QLineEdit *m_searchField;
    QAbstractButton *m_inviteButton;
    QAbstractButton *m_manageButton;
    SettingsTeamMembersTable *m_table;
};

// The owner's page for the team's logo and name; the name is saved by itself while typed.
class SettingsTeamSetupView : public QWidget {
    Q_OBJECT

public:
    SettingsTeamSetupView(
        SettingsTeamState &state, std::shared_ptr<RemoteImageLoader> loader, QWidget *parent = nullptr);

    void refresh();

    [[nodiscard]] QAbstractButton *logoButton() const { return m_logoButton; }
    [[nodiscard]] SettingsScreenTextField *nameField() const { return m_nameField; }
    [[nodiscard]] bool showsNameSpinner() const;
    [[nodiscard]] SettingsTeamErrorLabel *errorLabel() const { return m_error; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyDividerColor();

    SettingsTeamState &m_state;
    QAbstractButton *m_logoButton;
    QWidget *m_divider;
    SettingsTeamIcon *m_icon;
    QWidget *m_nameSpinner;
    SettingsScreenTextField *m_nameField;
    SettingsTeamErrorLabel *m_error;
};

// For a user without a team: a banner, the invitation text, the address chips and "Invite teammates".
class SettingsTeamInviteView : public QWidget {
    Q_OBJECT

public:
    explicit SettingsTeamInviteView(SettingsTeamState &state, QWidget *parent = nullptr);

    void refresh();

    [[nodiscard]] SettingsEmailTokenInput *emailInput() const { return m_input; }
    [[nodiscard]] SettingsTeamCapsuleButton *continueButton() const { return m_continue; }
    [[nodiscard]] SettingsTeamErrorLabel *errorLabel() const { return m_error; }

private:
    SettingsTeamState &m_state;
    SettingsEmailTokenInput *m_input;
    SettingsTeamErrorLabel *m_error;
    SettingsTeamCapsuleButton *m_continue;
};

// The second step of creating a team: its name, an optional logo and "Create team & invite".
class SettingsTeamNameSheet : public QWidget {
    Q_OBJECT

public:
    static constexpr int logoControlSize = 44;

    explicit SettingsTeamNameSheet(SettingsTeamState &state, QWidget *parent = nullptr);

    void refresh();

    [[nodiscard]] QAbstractButton *logoButton() const { return m_logoButton; }
    [[nodiscard]] QLineEdit *nameEditor() const;
    [[nodiscard]] QAbstractButton *cancelButton() const;
    [[nodiscard]] SettingsTeamCapsuleButton *createButton() const { return m_create; }
    [[nodiscard]] SettingsTeamErrorLabel *errorLabel() const { return m_error; }

private:
    SettingsTeamState &m_state;
    QAbstractButton *m_logoButton;
    QWidget *m_nameField;
    SettingsTeamErrorLabel *m_error;
    SettingsTeamCapsuleButton *m_cancel;
    SettingsTeamCapsuleButton *m_create;
};

// The owner's sheet to invite more teammates by e-mail.
class SettingsInviteTeamMembersSheet : public QWidget {
    Q_OBJECT

public:
    explicit SettingsInviteTeamMembersSheet(SettingsTeamState &state, QWidget *parent = nullptr);

    void refresh();

    [[nodiscard]] SettingsEmailTokenInput *emailInput() const { return m_input; }
    [[nodiscard]] QAbstractButton *closeButton() const { return m_close; }
    [[nodiscard]] SettingsTeamCapsuleButton *cancelButton() const { return m_cancel; }
    [[nodiscard]] SettingsTeamCapsuleButton *sendButton() const { return m_send; }
    [[nodiscard]] SettingsTeamErrorLabel *errorLabel() const { return m_error; }

private:
    SettingsTeamState &m_state;
    SettingsEmailTokenInput *m_input;
    QAbstractButton *m_close;
    SettingsTeamErrorLabel *m_error;
    SettingsTeamCapsuleButton *m_cancel;
    SettingsTeamCapsuleButton *m_send;
};

} // namespace kestrelune
