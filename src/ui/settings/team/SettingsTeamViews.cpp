/*
 * Draws and wires the team tab's three pages and two sheets: the invitation page, the existing
 * team, its setup page, the team-name sheet and the invite-members sheet. The views keep no data
 * of their own. Input handlers write into the shared SettingsTeamState, and refresh copies the
 * state back into the widgets, so a keystroke comes back to the field it was typed in and must not
 * disturb it there. Each constructor builds its widgets empty and ends with refresh, which
 * therefore needs the widgets it fills to exist by then. The small painted controls at the top
 * serve only these views.
 */
#include "ui/settings/team/SettingsTeamViews.h"

#include "settings/account/SettingsNameRules.h"
#include "ui/AuthTextField.h"
#include "ui/DisplayFont.h"
#include "ui/SemanticColors.h"
#include "ui/SemanticLabel.h"
#include "ui/Spinner.h"
#include "ui/SymbolImage.h"
#include "ui/settings/SettingsComponents.h"
#include "ui/settings/team/SettingsEmailTokenInput.h"
#include "ui/settings/team/SettingsTeamControls.h"
#include "ui/settings/team/SettingsTeamMembersTable.h"
#include "ui/settings/team/SettingsTeamState.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

const QString examplePlaceholder = u"ada@company.com, grace@company.com"_s;

SemanticLabel *makeLabel(const QString &text, double size, QFont::Weight weight, SemanticLabel::Role role,
    QWidget *parent, bool wraps = false)
{
    auto *label = new SemanticLabel(text, role, parent);
    label->setFont(systemFont(size, weight));
    // QLabel would otherwise guess the format, and a team name containing markup such as "<b>"
    // would be rendered instead of shown as typed.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wraps);
    return label;
}

// A small turning indicator of the label colour.
class SpinnerView final : public QWidget {
public:
    explicit SpinnerView(int side, QWidget *parent)
        : QWidget(parent)
        , m_spinner(new Spinner(this))
    {
        setFixedSize(side, side);
        // The indicator can lie on top of a button, so mouse events pass through to whatever is
        // beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAccessibleName(u"In progress"_s);
        // Each step of the spinner asks for a repaint. QWidget::update has several overloads, so
        // the one without arguments must be picked by hand.
        connect(m_spinner, &Spinner::turned, this, qOverload<>(&QWidget::update));
    }

    void setRunning(bool running)
    {
        m_spinner->setRunning(running);
        // A stopped indicator is hidden, not just still, so it takes no room in a layout. The
        // setup view's showsNameSpinner reads this same flag.
        setVisible(running);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        m_spinner->paint(painter, QRectF(rect()).adjusted(1, 1, -1, -1), SemanticColors::of(*this).secondaryLabel);
    }

private:
    Spinner *m_spinner;
};

// "Team setup": the team's icon, name and member count and a chevron, on the faint card; the whole
// padded row takes clicks.
class TeamSetupRow final : public QAbstractButton {
public:
    explicit TeamSetupRow(QWidget *parent)
        : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        trackKeyboardFocus(this);
        // QAbstractButton has no size hint for its content, so the fixed height comes from the
        // layout that SettingsExistingTeamView installs on the row. Without that layout the row
        // would have no useful height.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAccessibleName(u"Team setup"_s);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const SemanticColors colors = SemanticColors::of(*this);
        QPainterPath card;
        card.addRoundedRect(QRectF(rect()), 16, 16);
        painter.fillPath(card, withOpacity(colors.label, isDown() ? 0.08 : 0.05));
        if (showsFocusRing(*this)) {
            painter.setPen(QPen(withOpacity(colors.blue, 0.7), 2));
            // A pen 2 wide is centred on its path, so the ring is inset by 1 to stay inside the
            // widget, and its radius drops from 16 to 15 to run parallel to the card's edge.
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 15, 15);
        }
        // The chevron is painted, not laid out. In a row 400 wide it starts at 400 - 16 - 13 = 371
        // and ends 16 short of the right edge; the row's layout has to keep that strip free.
        const QRect chevron(width() - 16 - 13, (height() - 13) / 2, 13, 13);
        painter.setOpacity(0.65);
        painter.drawPixmap(
            chevron, renderSymbol(u"chevron.right"_s, chevron.size(), colors.secondaryLabel, devicePixelRatioF()));
    }
};

// The capsule search field of the members: a magnifying glass and a borderless line, 196 wide.
class SearchCapsule final : public QWidget {
public:
    explicit SearchCapsule(QWidget *parent)
        : QWidget(parent)
        , m_field(new QLineEdit(this))
    {
        setFixedWidth(196);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 8, 12, 8);
        row->setSpacing(8);
        row->addWidget(new SymbolImage(u"magnifyingglass"_s, 13, SymbolImage::Tint::label, this));
        m_field->setFrame(false);
        m_field->setPlaceholderText(u"Search"_s);
        m_field->setFont(systemFont(13, QFont::Medium));
        m_field->setAccessibleName(u"Search"_s);
        // The capsule is the visible frame of the field, so the native macOS focus ring around the
        // inner line edit is switched off.
        m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
        // A line edit fills itself with the Base colour, which would show as a box inside the
        // capsule; a transparent Base lets the capsule's background through.
        QPalette clear = m_field->palette();
        clear.setColor(QPalette::Base, Qt::transparent);
        m_field->setPalette(clear);
        row->addWidget(m_field, 1);
    }

    [[nodiscard]] QLineEdit *field() const { return m_field; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half a unit of inset puts the middle of the 1-wide pen between pixel edges, so the
        // outline stays sharp and is not cut off at the border. The radius of half the height
        // below makes the ends full semicircles.
        const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(withOpacity(SemanticColors::of(*this).primary, 0.08), 1));
        painter.drawRoundedRect(shape, shape.height() / 2, shape.height() / 2);
    }

private:
    QLineEdit *m_field;
};

// A quiet text link in the accent colour.
class LinkButton final : public QAbstractButton {
public:
    LinkButton(const QString &title, QWidget *parent)
        : QAbstractButton(parent)
    {
        setText(title);
        setAccessibleName(title);
        setAccessibleDescription(u"Opens in your browser"_s);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        trackKeyboardFocus(this);
        setFont(systemFont(13));
        // The fixed policy keeps the link at its size hint, so spare width in the toolbar goes to
        // the stretch and the area that takes clicks does not grow past the text.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // The hint adds 2 on each side of the text and 8 above and below it. That leaves room for the
    // focus ring, drawn 1 inside the edge, and makes the line of text easier to hit.
    [[nodiscard]] QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return { metrics.horizontalAdvance(text()) + 4, metrics.height() + 16 };
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const SemanticColors colors = SemanticColors::of(*this);
        painter.setFont(font());
        painter.setPen(isDown() ? withOpacity(colors.blue, 0.7) : colors.blue);
        painter.drawText(rect(), Qt::AlignCenter, text());
        if (showsFocusRing(*this)) {
            painter.setPen(QPen(withOpacity(colors.blue, 0.7), 2));
            painter.drawRect(rect().adjusted(1, 1, -1, -1));
        }
    }
};

// The logo control: a rounded square of the primary colour at 5 %, showing the chosen picture
// (cropped to fill) or the add-photo symbol, under a thin outline.
class NewTeamLogoButton final : public QAbstractButton {
public:
    NewTeamLogoButton(int side, QWidget *parent)
        : QAbstractButton(parent)
    {
        setFixedSize(side, side);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        trackKeyboardFocus(this);
    }

    // An empty optional takes the picture away again and brings back the add-photo symbol. The
    // tooltip and accessible name change along with it, since the button has no text that could
    // tell the two cases apart.
    void setImage(const std::optional<QImage> &image)
    {
        m_image = image;
        const QString help = image ? u"Change team logo"_s : u"Add team logo"_s;
        setToolTip(help);
        setAccessibleName(help);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const SemanticColors colors = SemanticColors::of(*this);
        QPainterPath square;
        square.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        painter.fillPath(square, withOpacity(colors.primary, 0.05));
        // A null image counts as no picture, so the symbol is drawn instead of an empty square.
        if (m_image && !m_image->isNull()) {
            // The clip must be lifted before the outline is drawn, because the outline runs along
            // the clip's own edge and would lose its outer half.
            painter.save();
            painter.setClipPath(square);
            // Scaling is done in device pixels so the picture stays sharp on dense screens, and by
            // expanding so it covers the square. For a button of 40 at ratio 2 the target is 80 x
            // 80: a 400 x 200 picture becomes 160 x 80, the source rectangle starts at (160 - 80)
            // / 2 = 40, and the middle 80 columns are shown.
            const QImage scaled = m_image->scaled(
                size() * devicePixelRatioF(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            const QRectF source((scaled.width() - width() * devicePixelRatioF()) / 2,
                (scaled.height() - height() * devicePixelRatioF()) / 2, width() * devicePixelRatioF(),
                height() * devicePixelRatioF());
            painter.drawImage(QRectF(rect()), scaled, source);
            painter.restore();
        } else {
            const QRect glyph((width() - 18) / 2, (height() - 18) / 2, 18, 18);
            painter.drawPixmap(
                glyph, renderSymbol(u"photo.badge.plus"_s, glyph.size(), colors.secondaryLabel, devicePixelRatioF()));
        }
        // Keyboard focus is shown by strengthening the outline from 8 % to 50 %, not by a separate
        // blue ring as in the other controls here.
        painter.setPen(QPen(withOpacity(colors.primary, showsFocusRing(*this) ? 0.5 : 0.08), 1));
        painter.drawPath(square);
    }

private:
    std::optional<QImage> m_image;
};

// The existing team's logo control: the team icon, dimmed under a turning indicator while a new logo
// uploads.
class TeamLogoButton final : public QAbstractButton {
public:
    TeamLogoButton(SettingsTeamIcon *icon, QWidget *parent)
        : QAbstractButton(parent)
        , m_icon(icon)
        , m_spinner(new SpinnerView(16, this))
    {
        setFixedSize(SettingsTeamIcon::side, SettingsTeamIcon::side);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        trackKeyboardFocus(this);
        // The button takes over the icon as its child, so the caller may create it without a
        // parent. The icon fills the button exactly, both being SettingsTeamIcon::side wide and
        // high.
        m_icon->setParent(this);
        m_icon->move(0, 0);
        m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
        m_spinner->setRunning(false);
    }

    void setUploading(bool uploading)
    {
        setEnabled(!uploading);
        // The effect itself records whether the icon is dimmed. Every refresh of the setup view
        // comes through here, so the effect is created only on the first call of an upload and not
        // again on later ones.
        auto *effect = m_icon->graphicsEffect();
        if (uploading && effect == nullptr) {
            auto *dim = new QGraphicsOpacityEffect(m_icon);
            dim->setOpacity(0.45);
            m_icon->setGraphicsEffect(dim);
        } else if (!uploading && effect != nullptr) {
            // Setting no effect makes QWidget delete the installed one, so the pointer read above
            // is dead after this line.
            m_icon->setGraphicsEffect(nullptr);
        }
        m_spinner->setRunning(uploading);
        // The icon became a child after the indicator, so it lies above it until the indicator is
        // raised.
        m_spinner->raise();
    }

    [[nodiscard]] bool isUploading() const { return m_spinner->isVisible(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (showsFocusRing(*this)) {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(withOpacity(SemanticColors::of(*this).blue, 0.7), 2));
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
        }
    }

private:
    SettingsTeamIcon *m_icon;
    SpinnerView *m_spinner;
};

// The team banner: a soft band of the accent colour with a few overlapping circles standing for
// teammates.
class TeamBanner final : public QWidget {
public:
    explicit TeamBanner(QWidget *parent)
        : QWidget(parent)
    {
        setFixedHeight(112);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const SemanticColors colors = SemanticColors::of(*this);
        QPainterPath band;
        band.addRoundedRect(QRectF(rect()), 8, 8);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, withOpacity(colors.blue, 0.22));
        gradient.setColorAt(1, withOpacity(QColor(0xa8, 0x6c, 0xf0), 0.22));
        painter.fillPath(band, gradient);
        // Everything painted after the band is clipped to it, so on a narrow tab the circles end
        // at the band's rounded edge.
        painter.setClipPath(band);
        const QList<QColor> tints { QColor(0x4c, 0x7a, 0xd0), QColor(0x8a, 0x5c, 0xd6), QColor(0x3a, 0xa6, 0x8f),
            QColor(0xe0, 0x8a, 0x3c) };
        const qreal side = 44;
        // Each circle starts 0.7 of a side after the one before, so neighbours overlap by 0.3.
        // Four circles of 44 take 44 + 3 * 30.8 = 136.4, and in a band 400 wide the first one
        // starts at (400 - 136.4) / 2 = 131.8.
        const qreal total = side + static_cast<qreal>(tints.size() - 1) * side * 0.7;
        qreal left = (width() - total) / 2;
        const qreal top = (height() - side) / 2;
        for (const QColor &tint : tints) {
            // The border in the window's background colour cuts each circle visibly out of the one
            // it overlaps.
            painter.setPen(QPen(colors.windowBackground, 3));
            painter.setBrush(tint);
            painter.drawEllipse(QRectF(left, top, side, side));
            painter.setPen(Qt::NoPen);
            painter.setBrush(withOpacity(Qt::white, 0.85));
            painter.drawEllipse(QRectF(left + side * 0.34, top + side * 0.2, side * 0.32, side * 0.32));
            // Qt counts pie angles in sixteenths of a degree, so 180 * 16 is a half turn. Starting
            // at 0 it covers the upper half, which forms the shoulders below the head drawn just
            // before.
            painter.drawPie(QRectF(left + side * 0.2, top + side * 0.56, side * 0.6, side * 0.6), 0, 180 * 16);
            left += side * 0.7;
        }
    }
};

// Writes only a real difference. A keystroke goes to the state and returns here through refresh,
// and calling setText with the same words would still move the cursor to the end and drop the undo
// history.
void keepText(QLineEdit *field, const QString &text)
{
    if (field->text() != text) {
        field->setText(text);
    }
}

// The same rule for the address input, with its finished addresses and the text still being typed
// compared separately. An echo of the input's own signal changes nothing, while addresses cleared
// or altered by the state do reach it.
void keepEmails(SettingsEmailTokenInput *input, const QStringList &emails, const QString &text)
{
    if (input->emails() != emails) {
        input->setEmails(emails);
    }
    if (input->text() != text) {
        input->setText(text);
    }
}

} // namespace

SettingsExistingTeamView::SettingsExistingTeamView(
    SettingsTeamState &state, std::shared_ptr<RemoteImageLoader> loader, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(32);

    m_setupRow = new TeamSetupRow(this);
    auto *setupLayout = new QHBoxLayout(m_setupRow);
    // The right margin reserves the painted chevron: 16 to the edge, 13 for the symbol and 8 of
    // gap, 37 in all. It has to change together with the chevron's position in TeamSetupRow.
    setupLayout->setContentsMargins(12, 12, 16 + 13 + 8, 12);
    setupLayout->setSpacing(14);
    m_setupIcon = new SettingsTeamIcon(loader, Team {}, m_setupRow);
    setupLayout->addWidget(m_setupIcon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_teamNameLabel = makeLabel({}, 13, QFont::Medium, SemanticLabel::Role::label, m_setupRow);
    m_countLabel = makeLabel({}, 12, QFont::Normal, SemanticLabel::Role::secondaryLabel, m_setupRow);
    // The labels cover much of the row, so they let mouse events through and the button beneath
    // sees the click and its pressed state.
    m_teamNameLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_countLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(m_teamNameLabel);
    texts->addWidget(m_countLabel);
    setupLayout->addLayout(texts, 1);
    connect(m_setupRow, &QAbstractButton::clicked, this, [this] {
        // The team is read at the time of the click and not captured when the view is built, so
        // setup opens with the latest name and logo.
        if (const std::optional<Team> team = m_state.currentTeam()) {
            m_state.openTeamSetup(*team);
        }
    });
    m_setupSection = new SettingsScreenSection(u"Team setup"_s, m_setupRow, this);
    column->addWidget(m_setupSection);

    auto *members = new QWidget(this);
    auto *membersColumn = new QVBoxLayout(members);
    membersColumn->setContentsMargins(0, 0, 0, 0);
    membersColumn->setSpacing(24);
    auto *toolbar = new QHBoxLayout;
    toolbar->setSpacing(14);
    auto *search = new SearchCapsule(members);
    m_searchField = search->field();
    // textEdited fires only for what the person types. When refresh writes the state's text into
    // the field, nothing is sent back to the state.
    connect(
        m_searchField, &QLineEdit::textEdited, this, [this](const QString &text) { m_state.setTeamSearchText(text); });
    toolbar->addWidget(search);
    toolbar->addStretch(1);
    m_manageButton = new LinkButton(u"Manage team"_s, members);
    connect(m_manageButton, &QAbstractButton::clicked, this, [this] { m_state.openManageTeamPage(); });
    toolbar->addWidget(m_manageButton);
    m_inviteButton
        = new SettingsTeamCapsuleButton(u"Invite teammate"_s, SettingsTeamCapsuleButton::Style::accent, members);
    connect(m_inviteButton, &QAbstractButton::clicked, this, [this] { m_state.openInviteTeamMembersSheet(); });
    toolbar->addWidget(m_inviteButton);
    membersColumn->addLayout(toolbar);
    m_table = new SettingsTeamMembersTable(std::move(loader), members);
    membersColumn->addWidget(m_table);
    column->addWidget(new SettingsScreenSection(u"Members"_s, members, this));
    refresh();
}

// Only exactly one is singular: 0 gives "0 members", 1 gives "1 member", 2 gives "2 members".
QString SettingsExistingTeamView::memberCountText(qsizetype count)
{
    return QString::number(count) + (count == 1 ? u" member"_s : u" members"_s);
}

// Null while the section is withheld from someone who does not own the team. isHidden looks at the
// flag set by refresh, so the answer is right even before the window is on screen, when isVisible
// would still be false.
QAbstractButton *SettingsExistingTeamView::setupRow() const
{
    return m_setupSection->isHidden() ? nullptr : m_setupRow;
}

QAbstractButton *SettingsExistingTeamView::inviteButton() const
{
    return m_inviteButton->isHidden() ? nullptr : m_inviteButton;
}

// Null for a member who is not the owner, and also for an owner when the state has no address for
// the team page.
QAbstractButton *SettingsExistingTeamView::manageButton() const
{
    return m_manageButton->isHidden() ? nullptr : m_manageButton;
}

void SettingsExistingTeamView::refresh()
{
    const std::optional<Team> team = m_state.currentTeam();
    // With no team there is nothing to fill in, and the widgets keep what they last showed; the
    // tab replaces this page with the invitation page in that case.
    if (!team) {
        return;
    }
    const bool owner = m_state.isOwner(*team);
    m_setupSection->setVisible(owner);
    m_inviteButton->setVisible(owner);
    m_manageButton->setVisible(owner && m_state.manageTeamURL().has_value());
    m_setupIcon->setTeam(*team);
    m_teamNameLabel->setText(team->name);
    // The count uses the displayed members and not the filtered ones, so typing in the search
    // field shortens the table but leaves the number alone.
    m_countLabel->setText(memberCountText(m_state.displayedTeamMembers(*team).size()));
    // Reads as "Name, 3 members" for assistive tools, built from the count label so that the
    // spoken and the visible number cannot differ.
    m_setupRow->setAccessibleDescription(team->name + u", "_s + m_countLabel->text());
    keepText(m_searchField, m_state.teamSearchText());
    m_table->setContent(
        *team, m_state.currentUser(), m_state.filteredTeamMembers(*team), m_state.filteredPendingInvites(*team));
}

SettingsTeamSetupView::SettingsTeamSetupView(
    SettingsTeamState &state, std::shared_ptr<RemoteImageLoader> loader, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
{
    auto *content = new QWidget(this);
    auto *contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    contentColumn->setSpacing(12);
    auto *card = new SettingsTeamCard(content);
    auto *rows = new QVBoxLayout(card);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // Created without a parent because TeamLogoButton adopts it on the next line.
    m_icon = new SettingsTeamIcon(std::move(loader), Team {}, nullptr);
    m_logoButton = new TeamLogoButton(m_icon, card);
    connect(m_logoButton, &QAbstractButton::clicked, this, [this] { m_state.chooseTeamLogo(window()); });
    rows->addWidget(new SettingsScreenRow(u"Logo"_s, u"Recommended size is 256x256px"_s, m_logoButton, card));
    m_divider = new QWidget(card);
    m_divider->setFixedHeight(1);
    auto *dividerRow = new QHBoxLayout;
    dividerRow->setContentsMargins(18, 0, 0, 0);
    dividerRow->addWidget(m_divider);
    // A plain widget paints no background unless told to. With this set, the divider shows its
    // palette's Window colour, which applyDividerColor provides.
    m_divider->setAutoFillBackground(true);
    rows->addLayout(dividerRow);
    auto *nameControl = new QWidget(card);
    auto *nameRow = new QHBoxLayout(nameControl);
    nameRow->setContentsMargins(0, 0, 0, 0);
    nameRow->setSpacing(8);
    m_nameSpinner = new SpinnerView(14, nameControl);
    nameRow->addWidget(m_nameSpinner);
    SettingsScreenTextField::Options options;
    options.placeholder = u"Kestrelune"_s;
    m_nameField = new SettingsScreenTextField(options, nameControl);
    m_nameField->setFixedWidth(160);
    m_nameField->setAccessibleName(u"Team name"_s);
    connect(m_nameField, &SettingsScreenTextField::textChanged, this,
        [this](const QString &text) { m_state.setTeamSetupNameText(text); });
    nameRow->addWidget(m_nameField);
    rows->addWidget(new SettingsScreenRow(u"Name"_s, std::nullopt, nameControl, card));
    contentColumn->addWidget(card);
    m_error = new SettingsTeamErrorLabel(content);
    contentColumn->addWidget(m_error);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new SettingsScreenSection(u"Profile"_s, content, this));
    applyDividerColor();
    refresh();
}

// The divider's colour is worked out once and stored in its palette, so it would stay as it was
// after a switch between light and dark. Only the divider's palette is set in response, not this
// view's, so the handler does not trigger itself.
void SettingsTeamSetupView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        applyDividerColor();
    }
}

void SettingsTeamSetupView::applyDividerColor()
{
    QPalette dividerPalette = m_divider->palette();
    dividerPalette.setColor(QPalette::Window, withOpacity(SemanticColors::of(*this).primary, 0.08));
    m_divider->setPalette(dividerPalette);
}

bool SettingsTeamSetupView::showsNameSpinner() const
{
    return !m_nameSpinner->isHidden();
}

void SettingsTeamSetupView::refresh()
{
    const std::optional<Team> team = m_state.currentTeam();
    // Only the logo depends on a team. The indicators, the name and the error line come from the
    // state and are updated without one too.
    if (team) {
        m_icon->setTeam(*team);
        const QString help = team->icon ? u"Change team logo"_s : u"Upload team logo"_s;
        m_logoButton->setToolTip(help);
        m_logoButton->setAccessibleName(help);
    }
    // The button's class is local to this file, so the member has a more general type. The cast
    // holds because the constructor puts nothing else there.
    static_cast<TeamLogoButton *>(m_logoButton)->setUploading(m_state.isUploadingTeamLogo());
    static_cast<SpinnerView *>(m_nameSpinner)->setRunning(m_state.isSavingTeamName());
    if (m_nameField->text() != m_state.teamSetupNameText()) {
        // This field's textChanged is wired to setTeamSetupNameText, where a change schedules a
        // rename. Without the blocker, a name put in by the state could come back as if typed and
        // be sent to the service.
        const QSignalBlocker quiet(m_nameField);
        m_nameField->setText(m_state.teamSetupNameText());
    }
    m_error->setMessage(m_state.teamErrorMessage());
}

SettingsTeamInviteView::SettingsTeamInviteView(SettingsTeamState &state, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
{
    auto *card = new SettingsTeamCard(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card);

    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);
    column->addWidget(new TeamBanner(card));
    auto *body = new QVBoxLayout;
    body->setSpacing(14);
    auto *heading = new QVBoxLayout;
    heading->setSpacing(6);
    heading->addWidget(makeLabel(u"Share your superpowers"_s, 13, QFont::DemiBold, SemanticLabel::Role::label, card));
    heading->addWidget(makeLabel(u"Invite your teammates, enter one or more email addresses, separated by a comma, "
                                 u"and then press Return or Enter."_s,
        11, QFont::Normal, SemanticLabel::Role::secondaryLabel, card, true));
    body->addLayout(heading);
    auto *inputs = new QVBoxLayout;
    inputs->setSpacing(8);
    // Taken once when the page is built; refresh does not pass a changed address on to the input.
    const std::optional<QString> ownEmail = m_state.currentUser().email;
    m_input = new SettingsEmailTokenInput(examplePlaceholder, ownEmail, m_state.canInviteCheck(), card);
    m_input->setMinimumHeight(82);
    // Finished addresses and the unfinished text are stored separately in the state, so both can
    // be put back when the page is built anew.
    connect(m_input, &SettingsEmailTokenInput::emailsChanged, this,
        [this](const QStringList &emails) { m_state.setTeamInviteEmails(emails); });
    connect(m_input, &SettingsEmailTokenInput::textChanged, this,
        [this](const QString &text) { m_state.setTeamInviteText(text); });
    inputs->addWidget(m_input);
    m_error = new SettingsTeamErrorLabel(card);
    inputs->addWidget(m_error);
    m_continue = new SettingsTeamCapsuleButton(u"Invite teammates"_s, SettingsTeamCapsuleButton::Style::accent, card);
    m_continue->setHorizontalPadding(24);
    m_continue->setDimsWhenDisabled(true);
    // The button opens nothing itself. The state decides whether the creation goes on, and the tab
    // presents the name sheet once the state asks for it.
    connect(m_continue, &QAbstractButton::clicked, this, [this] { m_state.continueTeamCreation(); });
    inputs->addWidget(m_continue, 0, Qt::AlignLeft);
    body->addLayout(inputs);
    column->addLayout(body);
    refresh();
}

void SettingsTeamInviteView::refresh()
{
    keepEmails(m_input, m_state.teamInviteEmails(), m_state.teamInviteText());
    m_error->setMessage(m_state.teamErrorMessage());
    m_continue->setEnabled(!m_state.teamInviteEmails().isEmpty());
}

SettingsTeamNameSheet::SettingsTeamNameSheet(SettingsTeamState &state, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
{
    setFixedWidth(500);
    setAutoFillBackground(true);
    // TeamSheetDialog takes this name as its window title, so it must be set before the sheet is
    // presented.
    setAccessibleName(u"Lets name your team"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    auto *heading = new QVBoxLayout;
    heading->setSpacing(4);
    heading->addWidget(makeLabel(u"Lets name your team"_s, 15, QFont::DemiBold, SemanticLabel::Role::label, this));
    heading->addWidget(makeLabel(
        u"A place for your team's memos & meetings"_s, 13, QFont::Normal, SemanticLabel::Role::secondaryLabel, this));
    column->addLayout(heading);

    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(12);
    m_logoButton = new NewTeamLogoButton(logoControlSize, this);
    connect(m_logoButton, &QAbstractButton::clicked, this, [this] { m_state.chooseNewTeamLogo(window()); });
    nameRow->addWidget(m_logoButton);
    // The default name stands as the placeholder while the field is empty.
    auto *field = new AuthTextField(SettingsNameRules::defaultTeamName(m_state.currentUser()), this);
    field->setShowsBackground(false);
    field->setAccessibleName(u"Team name"_s);
    // Return goes straight to the state and does not pass through the create button, so the
    // button's enabled check has no part in it.
    field->setOnSubmit([this] { m_state.submitTeamCreation(); });
    connect(field, &AuthTextField::textEdited, this, [this](const QString &text) { m_state.setTeamNameText(text); });
    m_nameField = field;
    nameRow->addWidget(field, 1);
    column->addLayout(nameRow);

    auto *privacy = new QHBoxLayout;
    privacy->setSpacing(8);
    privacy->setContentsMargins(0, 2, 0, 0);
    auto *lock = new SymbolImage(u"lock"_s, 13, SymbolImage::Tint::secondaryLabel, this);
    auto *lockFrame = new QWidget(this);
    lockFrame->setFixedWidth(20);
    auto *lockLayout = new QVBoxLayout(lockFrame);
    // The symbol sits centred in a frame 20 wide and 1 below its top, to line up with the first
    // line of the wrapped text beside it.
    lockLayout->setContentsMargins(0, 1, 0, 0);
    lockLayout->addWidget(lock, 0, Qt::AlignHCenter | Qt::AlignTop);
    privacy->addWidget(lockFrame, 0, Qt::AlignTop);
    privacy->addWidget(makeLabel(u"All your meetings and memos stay private by default unless you choose to share "
                                 u"them."_s,
                           13, QFont::Normal, SemanticLabel::Role::secondaryLabel, this, true),
        1);
    column->addLayout(privacy);
    m_error = new SettingsTeamErrorLabel(this);
    column->addWidget(m_error);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->setContentsMargins(0, 8, 0, 0);
    buttons->addStretch(1);
    m_cancel = new SettingsTeamCapsuleButton(u"Cancel"_s, SettingsTeamCapsuleButton::Style::neutral, this);
    connect(m_cancel, &QAbstractButton::clicked, this, [this] { m_state.cancelTeamCreation(); });
    buttons->addWidget(m_cancel);
    m_create = new SettingsTeamCapsuleButton(u"Create team & invite"_s, SettingsTeamCapsuleButton::Style::accent, this);
    connect(m_create, &QAbstractButton::clicked, this, [this] { m_state.submitTeamCreation(); });
    buttons->addWidget(m_create);
    column->addLayout(buttons);
    new SettingsFocusClearingMonitor(this, [field] { field->setIsFocused(false); });
    // The keyboard focus lands on the inner editor and not on the field, so that is what is
    // compared. Passing the field as the context object ends the connection when the field is
    // destroyed; qApp outlives the sheet and would otherwise go on calling the lambda.
    connect(qApp, &QApplication::focusChanged, field,
        [field](QWidget *, QWidget *now) { field->setIsFocused(now == field->editor()); });
    refresh();
}

QLineEdit *SettingsTeamNameSheet::nameEditor() const
{
    return static_cast<AuthTextField *>(m_nameField)->editor();
}

QAbstractButton *SettingsTeamNameSheet::cancelButton() const
{
    return m_cancel;
}

void SettingsTeamNameSheet::refresh()
{
    auto *field = static_cast<AuthTextField *>(m_nameField);
    // A running creation locks the field, the logo and both buttons. The tab checks the same flag
    // before it lets Escape dismiss the sheet, so the two have to agree.
    const bool creating = m_state.isCreatingTeam();
    field->setText(m_state.teamNameText());
    field->setIsDisabled(creating);
    static_cast<NewTeamLogoButton *>(m_logoButton)->setImage(m_state.pendingTeamLogoImage());
    m_logoButton->setEnabled(!creating);
    // The state holds a single error message. The invitation page beneath this sheet reads the
    // same one, as do the setup page and the invite-members sheet.
    m_error->setMessage(m_state.teamErrorMessage());
    m_cancel->setEnabled(!creating);
    // A name of spaces only is trimmed to nothing and leaves the button disabled. The default name
    // in the placeholder does not count as text either.
    m_create->setEnabled(!creating && !m_state.teamNameText().trimmed().isEmpty());
}

SettingsInviteTeamMembersSheet::SettingsInviteTeamMembersSheet(SettingsTeamState &state, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
{
    setFixedWidth(500);
    setAutoFillBackground(true);
    setAccessibleName(u"Invite your teammates"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    auto *header = new QHBoxLayout;
    header->setSpacing(4);
    auto *heading = new QVBoxLayout;
    heading->setSpacing(4);
    heading->addWidget(makeLabel(u"Invite your teammates"_s, 15, QFont::DemiBold, SemanticLabel::Role::label, this));
    heading->addWidget(makeLabel(u"Everyone can capture meetings, memos, and use dictation. Sharing's easier, "
                                 u"billing's in one place."_s,
        13, QFont::Normal, SemanticLabel::Role::secondaryLabel, this, true));
    header->addLayout(heading, 1);
    m_close = new SettingsSheetCloseButton(24, 13, this);
    connect(m_close, &QAbstractButton::clicked, this, [this] { m_state.closeInviteTeamMembersSheet(); });
    header->addWidget(m_close, 0, Qt::AlignTop);
    column->addLayout(header);

    auto *addresses = new QVBoxLayout;
    addresses->setSpacing(6);
    addresses->addWidget(makeLabel(u"Emails"_s, 13, QFont::Normal, SemanticLabel::Role::label, this));
    m_input
        = new SettingsEmailTokenInput(examplePlaceholder, m_state.currentUser().email, m_state.canInviteCheck(), this);
    m_input->setMinimumHeight(82);
    // These go to the state's additional addresses, a list apart from the one used while creating
    // a team, so the two drafts do not mix.
    connect(m_input, &SettingsEmailTokenInput::emailsChanged, this,
        [this](const QStringList &emails) { m_state.setAdditionalInviteEmails(emails); });
    connect(m_input, &SettingsEmailTokenInput::textChanged, this,
        [this](const QString &text) { m_state.setAdditionalInviteText(text); });
    addresses->addWidget(m_input);
    column->addLayout(addresses);
    m_error = new SettingsTeamErrorLabel(this);
    column->addWidget(m_error);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->setContentsMargins(0, 8, 0, 0);
    buttons->addStretch(1);
    m_cancel = new SettingsTeamCapsuleButton(u"Cancel"_s, SettingsTeamCapsuleButton::Style::neutral, this);
    connect(m_cancel, &QAbstractButton::clicked, this, [this] { m_state.closeInviteTeamMembersSheet(); });
    buttons->addWidget(m_cancel);
    m_send = new SettingsTeamCapsuleButton(u"Send invite"_s, SettingsTeamCapsuleButton::Style::accent, this);
    m_send->setDimsWhenDisabled(true);
    connect(m_send, &QAbstractButton::clicked, this, [this] { m_state.sendTeamInvites(); });
    buttons->addWidget(m_send);
    column->addLayout(buttons);
    refresh();
}

void SettingsInviteTeamMembersSheet::refresh()
{
    // Close and Cancel are locked while the invitations are being sent, matching the tab, which
    // ignores Escape under the same flag.
    const bool sending = m_state.isSendingTeamInvites();
    keepEmails(m_input, m_state.additionalInviteEmails(), m_state.additionalInviteText());
    m_error->setMessage(m_state.teamErrorMessage());
    m_close->setEnabled(!sending);
    m_cancel->setEnabled(!sending);
    m_send->setBusy(sending, u"Sending"_s);
    // Sending needs at least one finished address. The check against a running send keeps a second
    // click from starting another one.
    m_send->setEnabled(!sending && !m_state.additionalInviteEmails().isEmpty());
}

} // namespace kestrelune
