/*
 * Checks the Team tab of the settings screen by building a real screen for a made-up user and
 * driving it through its widgets and its state object. A test picks a user with or without a team,
 * which decides the page the tab shows, then clicks, types or sets state and reads the result back
 * from the tab's views. The team builder and the screen rig supply the data, so expected ids,
 * counts and names in the tests follow from the builder's numbering. Pages and sheets are also
 * rendered to images in both appearances and checked for not being blank.
 */
#include "ui/settings/team/SettingsTeamTab.h"
#include "TeamOwner.h"
#include "accounts/AuthViewModel.h"
#include "foundation/UserDefaults.h"
#include "settings/service/SettingsRepository.h"
#include "settings/service/SettingsService.h"
#include "support/AccountsTestHarness.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "ui/SemanticColors.h"
#include "ui/settings/SettingsComponents.h"
#include "ui/settings/SettingsScreen.h"
#include "ui/settings/team/SettingsEmailTokenInput.h"
#include "ui/settings/team/SettingsTeamControls.h"
#include "ui/settings/team/SettingsTeamMembersTable.h"
#include "ui/settings/team/SettingsTeamState.h"
#include "ui/settings/team/SettingsTeamViews.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

const QStringList firstNames { u"Grace"_s, u"Alan"_s, u"Katherine"_s, u"Linus"_s, u"Margaret"_s, u"Barbara"_s,
    u"Edsger"_s, u"Frances"_s, u"Dennis"_s, u"Radia"_s };
const QStringList lastNames { u"Hopper"_s, u"Turing"_s, u"Johnson"_s, u"Torvalds"_s, u"Hamilton"_s, u"Liskov"_s,
    u"Dijkstra"_s, u"Allen"_s, u"Ritchie"_s, u"Perlman"_s };

// A team of `size` members owned by user `ownerId`; every fourth member has no name, so the table shows
// the name made from the address.
Team teamOf(int size, qint64 ownerId, int invites = 3)
{
    // The first member is Ada with id 7, whatever the size, and the loop adds the rest, so a size
    // of 0 still gives one member. An owner id of 7 therefore makes Ada the owner, while 101 makes
    // it the member built at index 1.
    Team team;
    team.ulid = u"01ENGINE"_s;
    team.name = u"Analytical Engine"_s;
    team.userId = ownerId;
    QList<TeamMember> members { TeamMember { 7, u"Ada Lovelace"_s, u"ada@example.com"_s, std::nullopt } };
    for (int index = 1; index < size; ++index) {
        // The first name changes with each index and the last name after every ten. Index 1 gives
        // Alan Hopper, index 9 Radia Hopper and index 10 Grace Turing. In a team of 50, the nine
        // members at indexes 1 to 9 are thus the Hoppers, which the search test relies on.
        const QString first = firstNames.at(index % firstNames.size());
        const QString last = lastNames.at((index / firstNames.size()) % lastNames.size());
        const QString email = first.toLower() + u'.' + last.toLower() + QString::number(index) + u"@example.com"_s;
        // Ids start at 101, clear of Ada's 7. Index 4 gets id 104 and no name, but its address
        // still contains margaret and hopper. The index in the address keeps addresses distinct
        // even where names would repeat in a large team.
        members.append(TeamMember {
            100 + index, index % 4 == 0 ? std::nullopt : std::optional(first + u' ' + last), email, std::nullopt });
    }
    team.members = members;
    QList<TeamInvite> pending;
    for (int index = 0; index < invites; ++index) {
        pending.append(TeamInvite { index + 1, u"01INV"_s + QString::number(index),
            u"mary.somerville"_s + QString::number(index) + u"@example.com"_s });
    }
    // With no invites asked for, this assigns an empty list.
    team.pendingInvites = pending;
    return team;
}

// The settings screen on its Team tab for a user, over the real settings service.
class ScreenRig {
public:
    // The link callback captures this, so a rig has to stay at the address where it was built for
    // as long as its screen lives.
    explicit ScreenRig(const User &user)
    {
        authViewModel = auth.makeViewModel();
        // The user is set before the screen is built, so the view model and the screen start out
        // with the same user and the same team.
        authViewModel->setCurrentUser(user);
        defaults = std::make_shared<UserDefaults>(auth.folder.filePath(u"defaults.json"_s));
        SettingsScreen::Dependencies dependencies { *authViewModel,
            std::make_shared<ShortcutSettingsStore>(defaults, u"mac_shortcut_settings_v2"_s), nullptr,
            AppPaths(auth.folder.filePath(u"support"_s), auth.folder.filePath(u"config/Kestrelune"_s)),
            AppInfo(QJsonObject { { u"WebAppURL"_s, u"https://app.kestrelune.test"_s } }),
            [this](const QUrl &url) {
                opened.append(url);
                return true;
            },
            std::nullopt,
            std::make_shared<SettingsRepository>(std::make_shared<SettingsService>(auth.apiClient, u"first"_s)) };
        screen = std::make_unique<SettingsScreen>(
            std::move(dependencies), user, SettingsScreenTab::team, [] {}, [] {});
    }

    // Gives null when the screen's current content is not the Team tab. The tests ask for it again
    // after each step instead of keeping the pointer, since a change of user or page may replace
    // what is shown.
    [[nodiscard]] SettingsTeamTab *tab() const { return qobject_cast<SettingsTeamTab *>(screen->tabContent()); }
    [[nodiscard]] SettingsTeamState &state() const { return screen->teamState(); }

    AuthHarness auth;
    std::unique_ptr<AuthViewModel> authViewModel;
    std::shared_ptr<UserDefaults> defaults;
    QList<QUrl> opened;
    // Declared last so that it is destroyed first, while the view model it was built on and the
    // list its link callback writes to still exist.
    std::unique_ptr<SettingsScreen> screen;
};

QImage renderTab(ScreenRig &rig, Appearance appearance, const QString &name)
{
    return renderScreen(*rig.screen, appearance, name, SettingsScreen::screenSize);
}

// A failed check here records the failure and returns from this helper, not from the test that
// called it, so the caller carries on with its next step.
void verifyDrawn(const QImage &image, Appearance appearance, const QRect &area, const char *what)
{
    QVERIFY(!image.isNull());
    const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
    // The share has to be above 0.03; exactly 3 percent of the area fails. The background is taken
    // from the same appearance the image was rendered in, or a plain page would count as drawn.
    QVERIFY2(drawnShare(image, background, area) > 0.03, what);
}

// The page beside the sidebar, under the title.
const QRect pageArea(180 + 40, 100, 760 - 180 - 80, 440);

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name without that ending. The moc file included at the end is needed because a
// class with Q_OBJECT is defined in a source file.
class SettingsTeamTabTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs after each test and each data row, so a palette left dark by one does not carry over
    // into the next.
    void cleanup() { QApplication::setPalette(paletteFor(Appearance::light)); }

    void showsThePageTheTeamCallsFor()
    {
        ScreenRig rig(ada(std::nullopt));
        QVERIFY(rig.tab()->inviteView() != nullptr);
        // Without a team the invitation step shows, whatever an earlier visit left.
        rig.state().setIsShowingTeamSetup(true);
        QVERIFY(rig.tab()->inviteView() != nullptr);

        // The setup flag set above is still on, so gaining a team leads straight to the setup
        // page. Closing the setup is what brings up the members page.
        rig.authViewModel->setCurrentUser(ada(teamOf(3, 7)));
        QVERIFY(rig.tab()->setupView() != nullptr);
        rig.state().closeTeamSetup();
        QVERIFY(rig.tab()->existingTeamView() != nullptr);
        rig.tab()->existingTeamView()->setupRow()->click();
        QVERIFY(rig.tab()->setupView() != nullptr);
        QVERIFY(rig.screen->backButton() != nullptr);
        QCOMPARE(rig.tab()->setupView()->nameField()->text(), u"Analytical Engine"_s);
        rig.screen->backButton()->click();
        QVERIFY(rig.tab()->existingTeamView() != nullptr);
    }

    void ownerOnlyParts_data()
    {
        QTest::addColumn<qint64>("ownerId");
        QTest::addColumn<bool>("owner");
        QTest::newRow("owner") << qint64(7) << true;
        // Id 101 is the member at index 1. Ada stays the signed-in user in both rows, so this row
        // shows her the tab as an ordinary member.
        QTest::newRow("member") << qint64(101) << false;
    }

    void ownerOnlyParts()
    {
        QFETCH(qint64, ownerId);
        QFETCH(bool, owner);
        ScreenRig rig(ada(teamOf(4, ownerId)));
        SettingsExistingTeamView *view = rig.tab()->existingTeamView();
        QVERIFY(view != nullptr);
        QCOMPARE(view->setupRow() != nullptr, owner);
        QCOMPARE(view->inviteButton() != nullptr, owner);
        QVERIFY(view->searchField() != nullptr);
        const QList<TeamMember> members = view->table()->members();
        // The roles swap between the rows: with owner id 7 the first member is Owner and the
        // second Member, with 101 the other way round. This needs the table to keep the order in
        // which the team was built.
        QCOMPARE(SettingsTeamMembersTable::roleOf(members.at(0), teamOf(4, ownerId)), owner ? u"Owner"_s : u"Member"_s);
        QCOMPARE(SettingsTeamMembersTable::roleOf(members.at(1), teamOf(4, ownerId)), owner ? u"Member"_s : u"Owner"_s);
        QVERIFY(SettingsTeamMembersTable::isSignedInUser(members.at(0), ada(std::nullopt)));
        QVERIFY(!SettingsTeamMembersTable::isSignedInUser(members.at(1), ada(std::nullopt)));
    }

    // Typing in the search narrows the table, keeps the count and the field with its focus.
    void searchNarrowsTheTableAndKeepsTheCount()
    {
        ScreenRig rig(ada(teamOf(50, 7)));
        rig.screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.screen.get()));
        SettingsExistingTeamView *view = rig.tab()->existingTeamView();
        QCOMPARE(view->memberCountLabel()->text(), u"50 members"_s);
        QCOMPARE(view->table()->pendingInvites().size(), 3);
        view->searchField()->setFocus();
        // Capitals check that case is ignored, since the names and addresses hold the word as
        // Hopper or hopper.
        QTest::keyClicks(view->searchField(), u"HOPPER"_s);
        // The same pointer means the page was not rebuilt while typing, which would have dropped
        // the field's focus and text.
        QCOMPARE(rig.tab()->existingTeamView(), view);
        QCOMPARE(view->searchField()->text(), u"HOPPER"_s);
        QVERIFY(view->table()->members().size() < 50);
        QVERIFY(!view->table()->members().isEmpty());
        QVERIFY(view->table()->pendingInvites().isEmpty());
        QCOMPARE(view->memberCountLabel()->text(), u"50 members"_s);
        // These keys add to what is already there, so the search becomes HOPPERnobody, which
        // matches no one. The height is then just the header and the bottom padding, with no rows
        // between.
        QTest::keyClicks(view->searchField(), u"nobody"_s);
        QVERIFY(view->table()->members().isEmpty());
        QCOMPARE(view->table()->contentHeight(),
            SettingsTeamMembersTable::headerHeight + SettingsTeamMembersTable::bottomPadding);
    }

    void memberCountText()
    {
        QCOMPARE(SettingsExistingTeamView::memberCountText(1), u"1 member"_s);
        QCOMPARE(SettingsExistingTeamView::memberCountText(0), u"0 members"_s);
        QCOMPARE(SettingsExistingTeamView::memberCountText(2), u"2 members"_s);
    }

    void continueIsEnabledOnlyWithAnAddress()
    {
        ScreenRig rig(ada(std::nullopt));
        SettingsTeamInviteView *view = rig.tab()->inviteView();
        QVERIFY(!view->continueButton()->isEnabled());
        // Text still being typed does not count as an address; the button waits for an entry in
        // the list of addresses.
        rig.state().setTeamInviteText(u"charles@example.com"_s);
        QVERIFY(!view->continueButton()->isEnabled());
        rig.state().setTeamInviteEmails({ u"charles@example.com"_s });
        QVERIFY(view->continueButton()->isEnabled());
        QCOMPARE(view->emailInput()->emails(), QStringList { u"charles@example.com"_s });
    }

    void opensAndClosesTheSheets()
    {
        ScreenRig rig(ada(std::nullopt));
        rig.screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.screen.get()));
        // The continue button is disabled until there is an address, and a click on a disabled
        // button does nothing, so this has to come first.
        rig.state().setTeamInviteEmails({ u"charles@example.com"_s });
        rig.tab()->inviteView()->continueButton()->click();
        QVERIFY(rig.tab()->teamNameSheet() != nullptr);
        QCOMPARE(rig.tab()->teamNameSheet()->nameEditor()->text(), u"Ada's team"_s);
        QVERIFY(rig.tab()->teamNameSheet()->createButton()->isEnabled());
        rig.tab()->teamNameSheet()->cancelButton()->click();
        // The sheet goes away some time after the click, so the check is repeated until it holds
        // or times out.
        QTRY_VERIFY(rig.tab()->teamNameSheet() == nullptr);

        rig.authViewModel->setCurrentUser(ada(teamOf(3, 7)));
        rig.tab()->existingTeamView()->inviteButton()->click();
        SettingsInviteTeamMembersSheet *sheet = rig.tab()->inviteMembersSheet();
        QVERIFY(sheet != nullptr);
        QVERIFY(!sheet->sendButton()->isEnabled());
        QCOMPARE(sheet->sendButton()->fillOpacity(), 0.45);
        sheet->closeButton()->click();
        QTRY_VERIFY(rig.tab()->inviteMembersSheet() == nullptr);
        QVERIFY(!rig.state().showInviteTeamMembersSheet());
    }

    void opensTheManagePage()
    {
        ScreenRig rig(ada(teamOf(3, 7)));
        rig.tab()->existingTeamView()->manageButton()->click();
        // Comparing the whole list also proves that one click opens one link.
        QCOMPARE(rig.opened, QList<QUrl> { QUrl(u"https://app.kestrelune.test/app?teams=true#settings"_s) });
    }

    // The setup page, open while the appearance changes, takes the new one at once, divider and all.
    void theSetupPageFollowsAChangeOfAppearance_data()
    {
        QTest::addColumn<Appearance>("from");
        QTest::addColumn<Appearance>("to");
        QTest::newRow("dark to light") << Appearance::dark << Appearance::light;
        QTest::newRow("light to dark") << Appearance::light << Appearance::dark;
    }

    void theSetupPageFollowsAChangeOfAppearance()
    {
        QFETCH(Appearance, from);
        QFETCH(Appearance, to);
        const QStringList leftBehind = partsLeftBehindByThemeSwitch(
            [] {
                const auto rig = std::make_shared<ScreenRig>(ada(teamOf(3, 7)));
                rig->state().openTeamSetup(*rig->state().currentTeam());
                rig->screen->resize(SettingsScreen::screenSize);
                // The returned pointer refers to the screen but shares ownership of the rig, so
                // the rig and all it holds live as long as the caller keeps the widget. A window
                // that never becomes exposed gives null instead.
                rig->screen->show();
                return QTest::qWaitForWindowExposed(rig->screen.get())
                    ? std::shared_ptr<QWidget>(rig, rig->screen.get())
                    : nullptr;
            },
            from, to, u"settings-team-setup-theme-switch"_s);
        QVERIFY2(leftBehind.isEmpty(), qPrintable(leftBehind.join(u'\n')));
    }

    void renders_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    // Every page of the tab and both sheets draw something in both appearances.
    void renders()
    {
        QFETCH(Appearance, appearance);
        {
            ScreenRig rig(ada(std::nullopt));
            rig.state().setTeamInviteEmails({ u"charles@example.com"_s, u"mary@example.com"_s });
            verifyDrawn(renderTab(rig, appearance, u"settings-team-invite"_s), appearance, pageArea,
                "the invitation step rendered blank");
            rig.state().continueTeamCreation();
            QImage logo(QSize(64, 64), QImage::Format_RGB32);
            logo.fill(QColor(0x8a, 0x5c, 0xd6));
            const QString logoPath = rig.auth.folder.filePath(u"logo.png"_s);
            QVERIFY(logo.save(logoPath, "PNG"));
            rig.state().setNewTeamLogo(logoPath);
            // The new tooltip shows that the logo was taken in, which may happen after the setter
            // returns, hence the repeated check.
            QTRY_VERIFY(rig.tab()->teamNameSheet()->logoButton()->toolTip() == u"Change team logo"_s);
            // A name of blanks alone is refused: the sheet stays open with the message and a
            // disabled create button, and that state is what gets rendered.
            rig.state().setTeamNameText(u"  "_s);
            rig.state().submitTeamCreation();
            QCOMPARE(rig.tab()->teamNameSheet()->errorLabel()->message(), u"Please enter a team name."_s);
            QVERIFY(!rig.tab()->teamNameSheet()->createButton()->isEnabled());
            QDialog *dialog = qobject_cast<QDialog *>(rig.tab()->teamNameSheet()->window());
            dialog->setPalette(paletteFor(appearance));
            const QImage sheet = renderPanel(*dialog, appearance, u"settings-team-name-sheet"_s);
            verifyDrawn(sheet, appearance, sheet.rect(), "the team-name sheet rendered blank");
        }
        {
            ScreenRig rig(ada(teamOf(50, 7)));
            verifyDrawn(renderTab(rig, appearance, u"settings-team-members"_s), appearance, pageArea,
                "the members page rendered blank");
            rig.state().setTeamSearchText(u"nobody"_s);
            verifyDrawn(renderTab(rig, appearance, u"settings-team-search-empty"_s), appearance, pageArea,
                "the empty search rendered blank");
            // The search is cleared and, further down, the sheet closed before the setup page
            // opens, so each image shows one state.
            rig.state().setTeamSearchText(QString());
            rig.state().openInviteTeamMembersSheet();
            rig.state().setAdditionalInviteEmails({ u"charles@example.com"_s });
            QDialog *dialog = qobject_cast<QDialog *>(rig.tab()->inviteMembersSheet()->window());
            dialog->setPalette(paletteFor(appearance));
            const QImage sheet = renderPanel(*dialog, appearance, u"settings-team-invite-sheet"_s);
            verifyDrawn(sheet, appearance, sheet.rect(), "the invite sheet rendered blank");
            rig.state().closeInviteTeamMembersSheet();
            rig.state().openTeamSetup(*rig.state().currentTeam());
            // Looks at the top 150 of the page area's 440, so that empty space lower down does not
            // thin out the drawn share.
            verifyDrawn(renderTab(rig, appearance, u"settings-team-setup"_s), appearance, QRect(220, 100, 500, 150),
                "the setup page rendered blank");
        }
        {
            // Ada is an ordinary member here, as the owner is 101, and there are no pending
            // invites, so the page has to draw enough without the owner's controls or invite rows.
            ScreenRig rig(ada(teamOf(6, 101, 0)));
            verifyDrawn(renderTab(rig, appearance, u"settings-team-as-member"_s), appearance, pageArea,
                "the members page of a member rendered blank");
        }
    }
};

KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(SettingsTeamTabTest)
#include "SettingsTeamTabTest.moc"
