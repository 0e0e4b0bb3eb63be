/*
 * Builds the team tab's pages and sheets from the shared team state and swaps them as that state
 * changes. A `changed` signal leads to refresh, which picks the page from the current team and the
 * setup flag, builds or updates it, and then opens, closes or updates the two sheets. User actions
 * go to the state, and its signal brings the result back here. Both sheets sit in dialogs owned by
 * the surrounding window, so the tab has to take them down itself.
 */
#include "ui/settings/team/SettingsTeamTab.h"

#include "ui/SemanticColors.h"
#include "ui/settings/team/SettingsTeamState.h"
#include "ui/settings/team/SettingsTeamViews.h"

#include <QDialog>
#include <QKeyEvent>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// A window-modal sheet over the settings window. Escape and the window's close control run the
// sheet's own dismissal, which the sheet may refuse while it is busy; the sheet itself is taken down
// only by its owner.
class TeamSheetDialog final : public QDialog {
public:
    TeamSheetDialog(QWidget *content, std::function<void()> onDismiss, QWidget *parent)
        : QDialog(parent)
        , m_onDismiss(std::move(onDismiss))
    {
        setWindowModality(Qt::WindowModal);
        setWindowTitle(content->accessibleName());
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // The dialog keeps to its content's size hint, so it grows when the sheet gets taller and
        // cannot be resized by hand.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        content->setParent(this);
        layout->addWidget(content);
    }

    void reject() override
    {
        if (m_onDismiss) {
            m_onDismiss();
        }
    }

    // Really closes the sheet. The call names QDialog's own reject because the override above only
    // runs the dismissal and leaves the dialog open. Deletion waits for the event loop, as the
    // call can come from a click inside the sheet.
    void closeForGood()
    {
        m_onDismiss = nullptr;
        QDialog::reject();
        deleteLater();
    }

private:
    std::function<void()> m_onDismiss;
};

} // namespace

SettingsTeamTab::SettingsTeamTab(SettingsTeamState &state, std::shared_ptr<RemoteImageLoader> loader, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_loader(std::move(loader))
{
    setAccessibleName(u"Team"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&m_state, &SettingsTeamState::changed, this, &SettingsTeamTab::refresh);
    refresh();
}

SettingsTeamTab::~SettingsTeamTab()
{
    // The dialogs are children of the window, not of the tab, and their dismissals capture the
    // tab, so they must not outlive it.
    for (QDialog *dialog : { m_teamNameDialog.data(), m_inviteMembersDialog.data() }) {
        if (dialog != nullptr) {
            static_cast<TeamSheetDialog *>(dialog)->closeForGood();
        }
    }
}

SettingsTeamNameSheet *SettingsTeamTab::teamNameSheet() const
{
    return m_teamNameSheet;
}

SettingsInviteTeamMembersSheet *SettingsTeamTab::inviteMembersSheet() const
{
    return m_inviteMembersSheet;
}

SettingsTeamInviteView *SettingsTeamTab::inviteView() const
{
    // m_page is the only record of what m_content really is, so the cast holds only after this
    // check.
    return m_page == Page::invite ? static_cast<SettingsTeamInviteView *>(m_content) : nullptr;
}

SettingsExistingTeamView *SettingsTeamTab::existingTeamView() const
{
    return m_page == Page::existing ? static_cast<SettingsExistingTeamView *>(m_content) : nullptr;
}

SettingsTeamSetupView *SettingsTeamTab::setupView() const
{
    return m_page == Page::setup ? static_cast<SettingsTeamSetupView *>(m_content) : nullptr;
}

void SettingsTeamTab::refresh()
{
    // A page being built may change the state (the setup page seeds its name); that change is picked
    // up once the page stands, not in the middle of building it.
    if (m_isRefreshing) {
        m_needsRefresh = true;
        return;
    }
    m_isRefreshing = true;
    do {
        m_needsRefresh = false;
        refreshOnce();
    } while (m_needsRefresh);
    m_isRefreshing = false;
}

void SettingsTeamTab::refreshOnce()
{
    const std::optional<Team> team = m_state.currentTeam();
    // Without a team the invitation page wins even if the setup flag is still set. m_page starts
    // as none, which is never chosen here, so the first pass builds a page.
    const Page page = !team ? Page::invite : (m_state.isShowingTeamSetup() ? Page::setup : Page::existing);
    if (page != m_page) {
        showPage(page);
    } else if (auto *invite = inviteView()) {
        invite->refresh();
    } else if (auto *existing = existingTeamView()) {
        existing->refresh();
    } else if (auto *setup = setupView()) {
        setup->refresh();
    }
    presentSheets();
}

void SettingsTeamTab::showPage(Page page)
{
    if (m_page == Page::setup) {
        // Leaving the setup page: a rename still waiting for its pause goes out now.
        m_state.flushPendingTeamNameSave();
    }
    if (m_content != nullptr) {
        layout()->removeWidget(m_content);
        // Hidden at once because deletion waits for the event loop, and it has to wait: the change
        // may come from a click inside this very page.
        m_content->hide();
        m_content->deleteLater();
    }
    m_page = page;
    switch (page) {
    case Page::invite:
        m_content = new SettingsTeamInviteView(m_state, this);
        break;
    case Page::existing:
        m_content = new SettingsExistingTeamView(m_state, m_loader, this);
        break;
    case Page::setup:
        // The name is seeded before the page is built, so the refresh in the page's constructor
        // already reads it from the state.
        if (const std::optional<Team> team = m_state.currentTeam()) {
            m_state.prepareTeamSetupName(*team);
        }
        m_content = new SettingsTeamSetupView(m_state, m_loader, this);
        break;
    case Page::none:
        m_content = nullptr;
        return;
    }
    layout()->addWidget(m_content);
}

QDialog *SettingsTeamTab::present(QWidget *content, std::function<void()> onDismiss)
{
    auto *dialog = new TeamSheetDialog(content, std::move(onDismiss), window());
    dialog->setPalette(window()->palette());
    dialog->show();
    return dialog;
}

void SettingsTeamTab::presentSheets()
{
    if (m_state.showTeamNameSheet() && m_teamNameDialog == nullptr) {
        auto *sheet = new SettingsTeamNameSheet(m_state);
        m_teamNameSheet = sheet;
        // While a creation runs, Escape and the close control do nothing. Otherwise the state
        // cancels, and its change closes the dialog through the branch below.
        m_teamNameDialog = present(sheet, [this] {
            if (!m_state.isCreatingTeam()) {
                m_state.cancelTeamCreation();
            }
        });
    } else if (!m_state.showTeamNameSheet() && m_teamNameDialog != nullptr) {
        static_cast<TeamSheetDialog *>(m_teamNameDialog.data())->closeForGood();
    } else if (m_teamNameSheet != nullptr) {
        m_teamNameSheet->refresh();
    }

    if (m_state.showInviteTeamMembersSheet() && m_inviteMembersDialog == nullptr) {
        auto *sheet = new SettingsInviteTeamMembersSheet(m_state);
        m_inviteMembersSheet = sheet;
        m_inviteMembersDialog = present(sheet, [this] {
            if (!m_state.isSendingTeamInvites()) {
                m_state.closeInviteTeamMembersSheet();
            }
        });
    } else if (!m_state.showInviteTeamMembersSheet() && m_inviteMembersDialog != nullptr) {
        static_cast<TeamSheetDialog *>(m_inviteMembersDialog.data())->closeForGood();
    } else if (m_inviteMembersSheet != nullptr) {
        m_inviteMembersSheet->refresh();
    }
}

void SettingsTeamTab::hideEvent(QHideEvent *event)
{
    // Switching to another settings tab hides this widget without a page change, so showPage would
    // not send the waiting rename.
    m_state.flushPendingTeamNameSave();
    QWidget::hideEvent(event);
}

} // namespace kestrelune
