/*
 * Paints the people of a team as one widget. New content is turned into a flat list of headers and
 * rows, each with a fixed top and height, and that list gives both the widget's height and what a
 * repaint has to draw. The entries refer to invitations and members by index, so the list must be
 * rebuilt whenever either of them is replaced. Portraits are asked from the loader while painting,
 * and its signal for a loaded image triggers another paint.
 */
#include "ui/settings/team/SettingsTeamMembersTable.h"

#include "ui/DisplayFont.h"
#include "ui/MacCachedRemoteImage.h"
#include "ui/RemoteImageLoader.h"
#include "ui/SemanticColors.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kestrelune {

SettingsTeamMembersTable::SettingsTeamMembersTable(std::shared_ptr<RemoteImageLoader> loader, QWidget *parent)
    : QWidget(parent)
    , m_loader(std::move(loader))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(u"Members"_s);
    if (m_loader) {
        // The signal is not matched to a row; the repaint simply asks the loader again for the
        // portraits of the rows it draws.
        connect(m_loader.get(), &RemoteImageLoader::imageLoaded, this, qOverload<>(&QWidget::update));
    }
    // Without entries the height comes to 48 + 16 = 64, which differs from the initial 48, so this
    // first call always fixes the widget's height.
    layoutItems();
}

void SettingsTeamMembersTable::setContent(
    const Team &team, const User &currentUser, QList<TeamMember> members, QList<TeamInvite> pendingInvites)
{
    m_team = team;
    m_currentUser = currentUser;
    m_members = std::move(members);
    m_pendingInvites = std::move(pendingInvites);
    // Runs after both lists are stored, because the items index into them. The update that follows
    // is needed as well: lists of the same length leave the height alone but can hold other
    // people.
    layoutItems();
    update();
}

QString SettingsTeamMembersTable::roleOf(const TeamMember &member, const Team &team)
{
    return member.id == team.userId ? u"Owner"_s : u"Member"_s;
}

bool SettingsTeamMembersTable::isSignedInUser(const TeamMember &member, const User &currentUser)
{
    return member.id == currentUser.id;
}

// Stacks the items from the top down. With one invitation and two members, the tops are 48 for the
// invited header, 98 for the invitation, 148 for the members header, and 198 and 248 for the
// members. The last row ends at 284 and the bottom padding makes the height 300.
void SettingsTeamMembersTable::layoutItems()
{
    m_items.clear();
    int top = headerHeight;
    bool first = true;
    const auto add = [&](ItemKind kind, int index, int height) {
        // The gap goes before an item rather than after it, so the first one touches the column
        // header and the last is followed by the bottom padding alone.
        if (!first) {
            top += spacing;
        }
        first = false;
        m_items.append(Item { kind, index, top, height });
        top += height;
    };
    if (!m_pendingInvites.isEmpty()) {
        add(ItemKind::invitedHeader, 0, groupHeaderHeight);
        for (int index = 0; index < m_pendingInvites.size(); ++index) {
            add(ItemKind::invite, index, rowHeight);
        }
    }
    if (!m_members.isEmpty()) {
        add(ItemKind::membersHeader, 0, groupHeaderHeight);
        for (int index = 0; index < m_members.size(); ++index) {
            add(ItemKind::member, index, rowHeight);
        }
    }
    const int previous = m_contentHeight;
    m_contentHeight = top + bottomPadding;
    // Setting a fixed height makes the surrounding layout run again, so a search that leaves the
    // number of rows unchanged avoids that.
    if (m_contentHeight != previous) {
        setFixedHeight(m_contentHeight);
        updateGeometry();
    }
}

int SettingsTeamMembersTable::contentHeight() const
{
    return m_contentHeight;
}

QSize SettingsTeamMembersTable::sizeHint() const
{
    return { 480, m_contentHeight };
}

// The width plays no part because long names and addresses are elided, never wrapped.
int SettingsTeamMembersTable::heightForWidth(int) const
{
    return m_contentHeight;
}

// Draws the portrait if the loader has it and otherwise an initial on a grey disc. The second way
// leaves its font and pen set on the painter, so the caller has to set its own before drawing
// more.
void SettingsTeamMembersTable::paintAvatar(QPainter &painter, const QRect &area, const QString &name,
    const QString &email, const std::optional<QString> &photoUrl)
{
    QPainterPath circle;
    circle.addEllipse(QRectF(area));
    if (const std::optional<QUrl> url = MacUserAvatar::photoURL(photoUrl); url && m_loader) {
        if (const std::optional<QImage> image = m_loader->image(*url, url->toString())) {
            painter.save();
            // This replaces the clip to the table's outline that paintEvent had set; the restore
            // below brings it back.
            painter.setClipPath(circle);
            // The picture is scaled in device pixels until its shorter side fills the circle, then
            // its middle is cut out. For a side of 32 at a pixel ratio of 1, a 100 by 50 picture
            // becomes 64 by 32 and the cut starts at x = 16.
            const QImage scaled = image->scaled(
                area.size() * devicePixelRatioF(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            const QRectF source((scaled.width() - area.width() * devicePixelRatioF()) / 2,
                (scaled.height() - area.height() * devicePixelRatioF()) / 2, area.width() * devicePixelRatioF(),
                area.height() * devicePixelRatioF());
            painter.drawImage(QRectF(area), scaled, source);
            painter.restore();
            return;
        }
    }
    const SemanticColors colors = SemanticColors::of(*this);
    painter.fillPath(circle, withOpacity(QColor(128, 128, 128), 0.2));
    painter.setFont(systemFont(MacUserAvatar::initialFontSize(area.width()), QFont::DemiBold));
    painter.setPen(colors.secondaryLabel);
    painter.drawText(area, Qt::AlignCenter, MacUserAvatar::avatarInitial(name, email));
}

void SettingsTeamMembersTable::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const SemanticColors colors = SemanticColors::of(*this);
    const int inset = 24;
    // The role column is anchored to the right edge. At a width of 480 it starts at 480 - 24 - 120
    // = 336, and the names get what lies left of it.
    const int roleLeft = width() - inset - roleColumnWidth;
    const QFont regular = systemFont(13);
    const QFont medium = systemFont(13, QFont::Medium);
    const QFontMetrics mediumMetrics(medium);

    QPainterPath outline;
    // Half a pixel inwards puts the line, 1 wide, on pixel centres, so it is drawn sharp and stays
    // inside the widget.
    outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    painter.save();
    painter.setClipPath(outline);

    painter.setFont(regular);
    painter.setPen(colors.label);
    painter.drawText(QRect(inset, 0, roleLeft - inset, headerHeight), Qt::AlignLeft | Qt::AlignVCenter, u"Name"_s);
    painter.drawText(QRect(roleLeft, 0, roleColumnWidth, headerHeight), Qt::AlignLeft | Qt::AlignVCenter, u"Role"_s);

    // Only the rows inside the repainted area are drawn: the list may hold thousands.
    const QRect dirty = event->rect();
    // The binary search relies on layoutItems having appended the items from top to bottom without
    // overlap. It skips those that end above the area: for a top of 140, items ending at 84 and
    // 134 are passed over and the one at 148 is first. The loop then stops at the first item that
    // starts below the area.
    const auto firstVisible = std::lower_bound(m_items.cbegin(), m_items.cend(), dirty.top(),
        [](const Item &item, int y) { return item.top + item.height < y; });
    for (auto it = firstVisible; it != m_items.cend() && it->top <= dirty.bottom(); ++it) {
        const QRect row(0, it->top, width(), it->height);
        switch (it->kind) {
        case ItemKind::invitedHeader:
        case ItemKind::membersHeader: {
            painter.fillRect(row, withOpacity(colors.label, 0.05));
            const bool invited = it->kind == ItemKind::invitedHeader;
            const QString title = invited ? u"Invited"_s : u"Members"_s;
            const qsizetype count = invited ? m_pendingInvites.size() : m_members.size();
            painter.setFont(medium);
            painter.setPen(colors.label);
            const int titleWidth = mediumMetrics.horizontalAdvance(title);
            painter.drawText(
                QRect(inset, row.top(), titleWidth + 1, row.height()), Qt::AlignLeft | Qt::AlignVCenter, title);
            painter.setFont(systemFont(12, QFont::Medium));
            painter.setPen(colors.secondaryLabel);
            painter.drawText(QRect(inset + titleWidth + 6, row.top(), 80, row.height()),
                Qt::AlignLeft | Qt::AlignVCenter, QString::number(count));
            break;
        }
        case ItemKind::invite:
        case ItemKind::member: {
            const bool isInvite = it->kind == ItemKind::invite;
            QString name;
            QString email;
            std::optional<QString> photoUrl;
            QString role;
            bool isYou = false;
            if (isInvite) {
                const TeamInvite &invite = m_pendingInvites.at(it->index);
                email = invite.email;
                // An invitation supplies only an address, so the name is derived from it and the
                // portrait is always an initial.
                name = displayNameFromEmail(invite.email);
                role = u"Invited"_s;
                paintAvatar(painter, QRect(inset, row.top() + (row.height() - avatarSide) / 2, avatarSide, avatarSide),
                    invite.email, invite.email, std::nullopt);
            } else {
                const TeamMember &member = m_members.at(it->index);
                email = member.email;
                name = member.displayName();
                photoUrl = member.photoUrl;
                role = roleOf(member, m_team);
                isYou = isSignedInUser(member, m_currentUser);
                paintAvatar(painter, QRect(inset, row.top() + (row.height() - avatarSide) / 2, avatarSide, avatarSide),
                    name, email, photoUrl);
            }
            const int textLeft = inset + avatarSide + 12;
            // At a width of 480 the text starts at 68 and gets 336 - 12 - 68 = 256. The floor of 0
            // covers a widget too narrow for both columns.
            const int textWidth = std::max(0, roleLeft - 12 - textLeft);
            const int lineHeight = mediumMetrics.height();
            // Two lines and the 2 between them are centred as a block. A line height of 16 makes
            // 34, which leaves 1 above in a row of 36.
            const int textTop = row.top() + (row.height() - (2 * lineHeight + 2)) / 2;
            painter.setFont(medium);
            painter.setPen(colors.label);
            // A gap of 6, the word and 12 of inner padding are taken off before the name is
            // elided, so a long name cannot push the badge into the role column. The sum has to
            // match the badge drawn below.
            const int badgeRoom
                = isYou ? 6 + QFontMetrics(systemFont(11, QFont::Medium)).horizontalAdvance(u"You"_s) + 12 : 0;
            const QString shownName
                = mediumMetrics.elidedText(name, Qt::ElideRight, std::max(0, textWidth - badgeRoom));
            painter.drawText(
                QRect(textLeft, textTop, textWidth, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, shownName);
            if (isYou) {
                const QFont badgeFont = systemFont(11, QFont::Medium);
                const int badgeWidth = QFontMetrics(badgeFont).horizontalAdvance(u"You"_s) + 12;
                // The position follows the elided name, not the full one, so the badge sits right
                // behind the text on screen.
                const QRectF badge(textLeft + mediumMetrics.horizontalAdvance(shownName) + 6,
                    textTop + (lineHeight - 18) / 2.0, badgeWidth, 18);
                painter.setPen(Qt::NoPen);
                painter.setBrush(withOpacity(colors.primary, 0.06));
                painter.drawRoundedRect(badge, 6, 6);
                painter.setFont(badgeFont);
                painter.setPen(colors.secondaryLabel);
                painter.drawText(badge, Qt::AlignCenter, u"You"_s);
            }
            painter.setFont(regular);
            painter.setPen(colors.secondaryLabel);
            painter.drawText(QRect(textLeft, textTop + lineHeight + 2, textWidth, lineHeight),
                Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(regular).elidedText(email, Qt::ElideRight, textWidth));
            painter.setFont(medium);
            painter.drawText(
                QRect(roleLeft, row.top(), roleColumnWidth, row.height()), Qt::AlignLeft | Qt::AlignVCenter, role);
            break;
        }
        }
    }
    // The outline is stroked without the clip, which would cut away the outer half of the line,
    // and after the rows, so the header bands reaching the edges do not cover it.
    painter.restore();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withOpacity(colors.primary, 0.08), 1));
    painter.drawPath(outline);
}

} // namespace kestrelune
