#pragma once

#include "model/Team.h"
#include "model/User.h"

#include <QWidget>

#include <memory>

namespace kestrelune {

class RemoteImageLoader;

// The people of a team under a "Name" / "Role" header, inside a thin rounded outline: the pending
// invitations under "Invited", then the members under "Members", each group with its count and shown
// only when it has entries. A member reads "Owner" when its id is the team's owner id, else "Member",
// and carries "You" when its id is the signed-in user's. The lists come already narrowed and ordered.
//
// One painted widget rather than a widget per row, so a search over thousands of members only
// recounts its height and repaints what is visible. Portraits come from the shared image store.
class SettingsTeamMembersTable : public QWidget {
    Q_OBJECT

public:
    static constexpr int headerHeight = 48;
    static constexpr int groupHeaderHeight = 36;
    static constexpr int rowHeight = 36;
    static constexpr int spacing = 14;
    static constexpr int bottomPadding = 16;
    static constexpr int roleColumnWidth = 120;
    static constexpr int avatarSide = 32;

    explicit SettingsTeamMembersTable(std::shared_ptr<RemoteImageLoader> loader, QWidget *parent = nullptr);

    void setContent(
        const Team &team, const User &currentUser, QList<TeamMember> members, QList<TeamInvite> pendingInvites);

    [[nodiscard]] const QList<TeamMember> &members() const { return m_members; }
    [[nodiscard]] const QList<TeamInvite> &pendingInvites() const { return m_pendingInvites; }
    // "Owner" or "Member".
    [[nodiscard]] static QString roleOf(const TeamMember &member, const Team &team);
    [[nodiscard]] static bool isSignedInUser(const TeamMember &member, const User &currentUser);
    // The whole height for the current lists.
    [[nodiscard]] int contentHeight() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    enum class ItemKind { invitedHeader, invite, membersHeader, member };
    struct Item {
        ItemKind kind;
        int index;
        int top;
        int height;
    };

    void layoutItems();
    void paintAvatar(QPainter &painter, const QRect &area, const QString &name, const QString &email,
        const std::optional<QString> &photoUrl);

    std::shared_ptr<RemoteImageLoader> m_loader;
    Team m_team;
    User m_currentUser;
    QList<TeamMember> m_members;
    QList<TeamInvite> m_pendingInvites;
    QList<Item> m_items;
    int m_contentHeight = headerHeight;
};

} // namespace kestrelune
