/*
 * Drives a real settings screen through its public accessors and checks what it shows, sends,
 * stores and hands to its host. For each test, a fresh sign-in harness, view model and shortcut
 * store are built first, and a helper then makes the screen from them. Callbacks passed to the
 * screen record opened addresses, close requests and sign-outs in fields of the test object, which
 * the tests read back. The harness must be signed in before the view model is made, and the view
 * model must exist before a screen is. Data functions feed the tables of cases, and the picture
 * tests compare grabbed images against the window background.
 */
#include "ui/settings/SettingsScreen.h"

#include "accounts/AuthViewModel.h"
#include "foundation/UserDefaults.h"
#include "settings/service/SettingsRepository.h"
#include "settings/service/SettingsService.h"
#include "support/AccountsTestHarness.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "ui/AuthTextField.h"
#include "ui/SemanticColors.h"
#include "ui/settings/SettingsShortcutControls.h"
#include "ui/settings/account/SettingsAccountTab.h"
#include "ui/settings/team/SettingsTeamTab.h"
#include "ui/settings/team/SettingsTeamViews.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

using Errors = QMap<ShortcutAction, QString>;

// Signing in again does not by itself change a test's user: tests that need another one call this,
// then replace m_auth with a new view model, then make the screen.
void signIn(AuthHarness &harness, const QJsonObject &user)
{
    harness.signInAs(user);
}

// The user comes in by value, so the caller's object stays without a team. The team's user_id is
// the same 7 that the tests pass to userJSON.
QJsonObject withTeam(QJsonObject user)
{
    user.insert(
        u"team"_s, QJsonObject { { u"ulid"_s, u"01TEAM"_s }, { u"name"_s, u"Ada’s team"_s }, { u"user_id"_s, 7 } });
    return user;
}

// Answers the next modal alert with the button titled `button`, keeping what it showed.
struct SeenAlert {
    QString text;
    QString informativeText;
    QStringList buttons;
    // Grabbed before the alert is answered, so a test can still examine it once the alert is gone.
    QImage picture;
};

// Call this before the action that opens the alert, since that action does not return until the
// alert is answered. The timer writes through the reference, so `seen` must outlive the wait, and
// `button` must equal a button's text exactly.
void answerNextAlert(std::optional<SeenAlert> &seen, const QString &button)
{
    // The timer has no parent and is freed by its own deleteLater once it has found an alert.
    auto *poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &seen, button] {
        // No modal widget, a modal widget of another type and an alert not yet visible all end
        // this tick early, and the next tick 10 ms later looks again.
        auto *alert = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (alert == nullptr || !alert->isVisible()) {
            return;
        }
        // Stopping comes before the wait below: qWait runs the event loop, where a live 10 ms
        // timer would fire again and enter this handler a second time for the same alert.
        poll->stop();
        poll->deleteLater();
        // Gives the alert time to paint before it is grabbed.
        QTest::qWait(100);
        SeenAlert shown { alert->text(), alert->informativeText(), {}, alert->grab().toImage() };
        QAbstractButton *answer = nullptr;
        for (QAbstractButton *candidate : alert->buttons()) {
            shown.buttons.append(candidate->text());
            if (candidate->text() == button) {
                answer = candidate;
            }
        }
        // The result is stored before the click, because the click closes the alert and lets the
        // waiting test go on to read it.
        seen = shown;
        answer->click();
    });
    poll->start();
}

// Uses one list both as the key caps to show and as the keys to match. Tests where the two differ
// build a SavedShortcut by hand.
SavedShortcut shortcutOf(const QStringList &keys)
{
    return { keys, keys, std::nullopt };
}

} // namespace

// The settings frame and its Shortcuts tab against the real sign-in state (a loopback service
// answering /auth/me) and a real shortcut store in a temporary folder.
class SettingsScreenTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<AuthHarness> m_harness;
    std::unique_ptr<AuthViewModel> m_auth;
    // Qt Test runs all the test functions on one object, so this folder lasts for the whole run
    // and cleanup has to remove what a test left in it.
    QTemporaryDir m_folder;
    std::shared_ptr<UserDefaults> m_defaults;
    std::shared_ptr<ShortcutSettingsStore> m_store;
    // Holds each address given to the opener callback, including those for which the callback then
    // reports that no browser opened.
    QList<QUrl> m_opened;
    int m_closes = 0;
    int m_logouts = 0;
    // Whether a browser opens for the addresses the screen hands on.
    bool m_browserOpens = true;

    // An empty `info` is replaced by a full set of values, while a non-empty one is used as it
    // stands. A case that leaves out the version therefore really runs without one.
    [[nodiscard]] SettingsScreen::Dependencies dependencies(QJsonObject info = {})
    {
        if (info.isEmpty()) {
            info = { { u"CFBundleShortVersionString"_s, u"2.3.1"_s }, { u"CFBundleVersion"_s, u"418"_s },
                { u"WebAppURL"_s, u"https://app.kestrelune.test"_s }, { u"WebHost"_s, u"kestrelune.test"_s } };
        }
        return { *m_auth, m_store, nullptr,
            AppPaths(m_folder.filePath(u"support"_s), m_folder.filePath(u"config/Kestrelune"_s)), AppInfo(info),
            [this](const QUrl &url) {
                // The address is recorded before the answer is given, so a test can compare a
                // refused address with what the screen shows. The answer is read at call time, so
                // a test may flip m_browserOpens between two clicks on the same screen.
                m_opened.append(url);
                return m_browserOpens;
            },
            std::nullopt,
            std::make_shared<SettingsRepository>(
                std::make_shared<SettingsService>(m_harness->apiClient, u"first-password"_s)) };
    }

    // Needs a signed-in user, because currentUser() is dereferenced here; init checks that. The
    // two callbacks merely count, so asking to close or to sign out leaves the screen alive for
    // further checks.
    [[nodiscard]] std::unique_ptr<SettingsScreen> makeScreen(
        SettingsScreenTab tab = SettingsScreenTab::general, QJsonObject info = {})
    {
        return std::make_unique<SettingsScreen>(
            dependencies(std::move(info)), *m_auth->currentUser(), tab, [this] { ++m_closes; },
            [this] { ++m_logouts; });
    }

    // Counts over the life of the current harness, which init replaces, so no requests carry over
    // from an earlier test.
    [[nodiscard]] qsizetype userRequests() const { return m_harness->requestsTo(u"/api/auth/me"_s).size(); }

    // Reads the saved bytes directly instead of asking the store, so a test sees the stored form
    // itself. The key must match the one init gives the store. With nothing saved, the empty bytes
    // parse to a null document and the result is an empty array.
    [[nodiscard]] QJsonArray storedShortcuts() const
    {
        return QJsonDocument::fromJson(m_defaults->data(u"mac_shortcut_settings_v2"_s).value_or(QByteArray())).array();
    }

private Q_SLOTS:
    // Runs before each test function and again before each row of its data. Sign-in comes before
    // the view model because the model must already report itself authenticated on the line after
    // it is made.
    void init()
    {
        m_harness = std::make_unique<AuthHarness>();
        signIn(*m_harness, userJSON(7, u"ada@example.com"_s, true, u"Ada Lovelace"_s));
        m_auth = m_harness->makeViewModel();
        QVERIFY(m_auth->isAuthenticated());
        m_defaults = std::make_shared<UserDefaults>(m_folder.filePath(u"defaults.json"_s));
        m_store = std::make_shared<ShortcutSettingsStore>(m_defaults, u"mac_shortcut_settings_v2"_s);
        // These fields belong to the shared test object, so without a reset a count from the
        // previous test would leak into exact checks such as one opened address.
        m_opened.clear();
        m_closes = 0;
        m_logouts = 0;
        m_browserOpens = true;
    }

    // Also runs after a failed test, so the state shared between tests is put back here and not at
    // the end of the tests that change it.
    void cleanup()
    {
        // The palette is application-wide; the dark rendering row would otherwise colour the tests
        // that follow.
        QApplication::setPalette(paletteFor(Appearance::light));
        // The store and the defaults are released before their file is removed, so the next test
        // starts from absent defaults and thus from the default shortcuts.
        m_store.reset();
        m_defaults.reset();
        QFile::remove(m_folder.filePath(u"defaults.json"_s));
        // Holds the autostart entry that one data row creates. Left in place, it would make the
        // following "none" row find an entry.
        QDir(m_folder.filePath(u"config"_s)).removeRecursively();
        // The view model goes before the harness that made it.
        m_auth.reset();
        m_harness.reset();
    }

    void isAFixedFrameOpeningOnTheGivenTab()
    {
        const auto screen = makeScreen(SettingsScreenTab::shortcuts);
        QCOMPARE(screen->size(), QSize(760, 600));
        // Equal minimum and maximum sizes are what keep the frame from being resized.
        QCOMPARE(screen->minimumSize(), screen->maximumSize());
        QCOMPARE(screen->selectedTab(), SettingsScreenTab::shortcuts);
        QCOMPARE(screen->headerTitle()->text(), u"Shortcuts"_s);
        // The account row is titled with the user's name and not with the tab's name, and the team
        // row reads "Invite team" because this user has no team.
        QCOMPARE(screen->tabRow(SettingsScreenTab::account)->text(), u"Ada Lovelace"_s);
        QCOMPARE(screen->tabRow(SettingsScreenTab::general)->text(), u"General"_s);
        QCOMPARE(screen->tabRow(SettingsScreenTab::team)->text(), u"Invite team"_s);
        QCOMPARE(screen->connectorsRow()->text(), u"Connectors"_s);
        QCOMPARE(screen->feedbackRow()->text(), u"Feedback"_s);
        QCOMPARE(screen->tabRow(SettingsScreenTab::shortcuts)->accessibleDescription(), u"Selected"_s);
        QVERIFY(screen->tabRow(SettingsScreenTab::general)->accessibleDescription().isEmpty());
    }

    void theTeamTitlesFollowTheRefreshedUser()
    {
        const auto screen = makeScreen(SettingsScreenTab::team);
        QCOMPARE(screen->headerTitle()->text(), u"Invite team"_s);
        // The reply changes after the screen is made and before it is shown. The screen thus
        // starts with a user without a team, and the refresh sent on showing brings the team in.
        m_harness->service.route("GET", u"/api/auth/me"_s)
            .respond(HttpResponse::json(withTeam(userJSON(7, u"ada@example.com"_s, true, u"Ada Lovelace"_s))));
        screen->show();
        // Polled because the reply arrives through the event loop; once the header has changed,
        // the sidebar row must have changed with it.
        QTRY_COMPARE(screen->headerTitle()->text(), u"Team"_s);
        QCOMPARE(screen->tabRow(SettingsScreenTab::team)->text(), u"Team"_s);
    }

    void refreshesTheUserOnOpenAndOnEveryRealTabChange()
    {
        const auto screen = makeScreen(SettingsScreenTab::general);
        screen->show();
        QTRY_COMPARE(userRequests(), 1);
        // Clicking the tab that is already selected must send nothing. The 50 ms wait gives an
        // unwanted request time to arrive, since an immediate count would still be 1 either way.
        screen->tabRow(SettingsScreenTab::general)->click();
        QTest::qWait(50);
        QCOMPARE(userRequests(), 1);
        screen->tabRow(SettingsScreenTab::shortcuts)->click();
        QCOMPARE(screen->selectedTab(), SettingsScreenTab::shortcuts);
        QCOMPARE(screen->headerTitle()->text(), u"Shortcuts"_s);
        QTRY_COMPARE(userRequests(), 2);
        // The check follows with no wait, so leaving the screen has to end the refresh task at
        // once, even if the second reply has not been handled.
        screen->handleDisappear();
        QVERIFY(screen->settingsTabRefreshTask().isFinished());
    }

    void theAccountRowFollowsTheEditedName()
    {
        const auto screen = makeScreen();
        // The row shows the trimmed name: "  Countess  " becomes "Countess". Three spaces trim to
        // nothing, so the row falls back to the signed-in user's name instead of going blank.
        screen->setNameText(u"  Countess  "_s);
        QCOMPARE(screen->tabRow(SettingsScreenTab::account)->text(), u"Countess"_s);
        screen->setNameText(u"   "_s);
        QCOMPARE(screen->tabRow(SettingsScreenTab::account)->text(), u"Ada Lovelace"_s);
    }

    // Typing in the account tab's Name field renames the sidebar's account row at each key.
    void theAccountRowFollowsTypingInTheAccountTab()
    {
        const auto screen = makeScreen(SettingsScreenTab::account);
        screen->show();
        // Typed keys depend on focus, and a field takes focus properly in an active window, so the
        // test waits for activation before it types.
        screen->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(screen.get()));
        auto *tab = screen->findChild<SettingsAccountTab *>();
        QVERIFY(tab != nullptr);
        QLineEdit *name = tab->nameField()->editor();
        name->setFocus();
        // With the whole old name selected, the first key replaces it. Otherwise "Web" would be
        // added to "Ada Lovelace" and the exact comparison would fail.
        name->selectAll();
        QTest::keyClicks(name, u"Web"_s);
        QCOMPARE(screen->tabRow(SettingsScreenTab::account)->text(), u"Web"_s);
        QTest::keyClicks(name, u" Tester"_s);
        QCOMPARE(screen->tabRow(SettingsScreenTab::account)->text(), u"Web Tester"_s);
    }

    void theBackButtonLeavesTheTeamSetup()
    {
        const auto screen = makeScreen(SettingsScreenTab::team);
        screen->setTeamSetupNameText(u"Analytical"_s);
        // The setup state is kept while another tab is shown: the account tab has its own title,
        // and returning to the team tab offers the back button again. Pressing it stays on the
        // team tab, leaves the setup and clears the typed team name.
        screen->setIsShowingTeamSetup(true);
        QVERIFY(screen->backButton() != nullptr);
        screen->selectTab(SettingsScreenTab::account);
        QCOMPARE(screen->headerTitle()->text(), u"Account"_s);
        screen->selectTab(SettingsScreenTab::team);
        QVERIFY(screen->backButton() != nullptr);
        screen->backButton()->click();
        QCOMPARE(screen->selectedTab(), SettingsScreenTab::team);
        QVERIFY(!screen->isShowingTeamSetup());
        QVERIFY(screen->teamSetupNameText().isEmpty());
        // The null check makes a header that has no title label at the moment count as not ready,
        // so polling goes on instead of reading through a null pointer.
        QTRY_VERIFY(screen->headerTitle() != nullptr && screen->headerTitle()->text() == u"Invite team"_s);
    }

    void versionString_data()
    {
        QTest::addColumn<QJsonValue>("shortVersion");
        QTest::addColumn<QJsonValue>("build");
        QTest::addColumn<QString>("expected");
        QTest::newRow("both") << QJsonValue(u"2.3.1"_s) << QJsonValue(u"418"_s) << u"2.3.1(418)"_s;
        // Both parts are trimmed before they are joined, so stray spaces or a line break in the
        // values do not reach the text.
        QTest::newRow("trimmed") << QJsonValue(u" 2.3.1\n"_s) << QJsonValue(u" 418 "_s) << u"2.3.1(418)"_s;
        QTest::newRow("no build") << QJsonValue(u"2.3.1"_s) << QJsonValue(u""_s) << u"2.3.1"_s;
        // A default QJsonValue is null, not undefined, so this row stores a null under the version
        // key. It counts as no version, and the build then stands alone without brackets.
        QTest::newRow("no short version") << QJsonValue() << QJsonValue(u"418"_s) << u"418"_s;
        // Numbers are not turned into text: 2.3 and 418 both count as missing, which leaves an
        // empty string.
        QTest::newRow("not text") << QJsonValue(2.3) << QJsonValue(418) << QString();
    }

    void versionString()
    {
        QFETCH(QJsonValue, shortVersion);
        QFETCH(QJsonValue, build);
        QFETCH(QString, expected);
        QJsonObject info;
        if (!shortVersion.isUndefined()) {
            info.insert(u"CFBundleShortVersionString"_s, shortVersion);
        }
        info.insert(u"CFBundleVersion"_s, build);
        QCOMPARE(SettingsScreen::appVersionString(AppInfo(info)), expected);
    }

    // The fragment holds exactly two fields, whatever the address contains.
    void theFeedbackLinkEncodesItsFields_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QJsonObject>("info");
        QTest::addColumn<QString>("expected");
        const QJsonObject versioned { { u"CFBundleShortVersionString"_s, u"2.3.1"_s },
            { u"CFBundleVersion"_s, u"418"_s }, { u"WebAppURL"_s, u"https://app.kestrelune.test"_s } };
        // A raw "&" in the address would begin another field and a raw "+" may be read as a space,
        // so they become %26 and %2B. The "@" may stay as it is.
        QTest::newRow("plus and ampersand")
            << u"ada+notes&co@example.com"_s << versioned
            << u"https://app.kestrelune.test/feedback#email=ada%2Bnotes%26co@example.com&product_id=2.3.1(418)"_s;
        QTest::newRow("equals and hash")
            << u"a=b#c@example.com"_s << versioned
            << u"https://app.kestrelune.test/feedback#email=a%3Db%23c@example.com&product_id=2.3.1(418)"_s;
        // Without a version the product_id field stays in the fragment with an empty value, so
        // splitting at "&" still gives two fields.
        QTest::newRow("no version") << u"ada@example.com"_s
                                    << QJsonObject { { u"WebAppURL"_s, u"https://app.kestrelune.test"_s } }
                                    << u"https://app.kestrelune.test/feedback#email=ada@example.com&product_id="_s;
    }

    void theFeedbackLinkEncodesItsFields()
    {
        QFETCH(QString, email);
        QFETCH(QJsonObject, info);
        QFETCH(QString, expected);
        // The row's address has to reach the view model before the screen is made, because
        // makeScreen takes the current user from m_auth.
        signIn(*m_harness, userJSON(7, email, true, u"Ada Lovelace"_s));
        m_auth = m_harness->makeViewModel();
        const auto screen = makeScreen(SettingsScreenTab::general, info);
        screen->feedbackRow()->click();
        QCOMPARE(m_opened.size(), 1);
        // The fully encoded form keeps the percent escapes visible; a decoded form could show "&"
        // and "%26" alike and hide a missing escape.
        QCOMPARE(m_opened.constFirst().toString(QUrl::FullyEncoded), expected);
        const QStringList fields = m_opened.constFirst().fragment(QUrl::FullyEncoded).split(u'&');
        QCOMPARE(fields.size(), 2);
        // Skips the six characters of "email=" and decodes the rest, which must give back the
        // address exactly as it was signed in.
        QCOMPARE(QUrl::fromPercentEncoding(fields.constFirst().mid(6).toUtf8()), email);
    }

    // The page is on the site's host, with the web app's scheme and port: a build against the local
    // service keeps its port.
    void theConnectorsLinkOpensTheIntegrationsPage_data()
    {
        QTest::addColumn<QJsonObject>("info");
        QTest::addColumn<QString>("expected");
        QTest::newRow("product") << QJsonObject { { u"WebAppURL"_s, u"https://app.kestrelune.test"_s },
            { u"WebHost"_s, u"kestrelune.test"_s } }
                                 << u"https://kestrelune.test/app?integrations=true#settings"_s;
        QTest::newRow("local service") << QJsonObject { { u"WebAppURL"_s, u"http://127.0.0.1:48213"_s },
            { u"WebHost"_s, u"127.0.0.1"_s } }
                                       << u"http://127.0.0.1:48213/app?integrations=true#settings"_s;
    }

    void theConnectorsLinkOpensTheIntegrationsPage()
    {
        QFETCH(QJsonObject, info);
        QFETCH(QString, expected);
        const auto screen = makeScreen(SettingsScreenTab::general, info);
        screen->connectorsRow()->click();
        // Comparing the whole list checks the address and also that one click opened it just once.
        QCOMPARE(m_opened, QList<QUrl> { QUrl(expected) });
    }

    // Without a browser each web link says so under the sidebar's links, naming the page, with its whole
    // address and a link that copies it, as sign-in does; the words go once a page opens, and with the tab
    // they were said on.
    void aPageNoBrowserOpensSaysSoAndOffersItsAddress_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("page");
        QTest::newRow("Connectors") << u"Connectors"_s << u"the Connectors page"_s;
        QTest::newRow("Feedback") << u"Feedback"_s << u"the feedback form"_s;
        QTest::newRow("Manage team") << u"Manage team"_s << u"the team management page"_s;
    }

    void aPageNoBrowserOpensSaysSoAndOffersItsAddress()
    {
        QFETCH(QString, link);
        QFETCH(QString, page);
        // The team management button exists in the view for a user who has a team, so the user is
        // signed in again with one. The other two links run with the same user.
        signIn(*m_harness, withTeam(userJSON(7, u"ada@example.com"_s, true, u"Ada Lovelace"_s)));
        m_auth = m_harness->makeViewModel();
        const SettingsScreenTab tab = link == u"Manage team"_s ? SettingsScreenTab::team : SettingsScreenTab::general;
        const auto screen = makeScreen(tab);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        // Looks the button up again on each press and keeps no pointer between presses. A failed
        // QVERIFY in here leaves this lambda and not the test function, though Qt Test still
        // records the failure.
        const auto pressLink = [&] {
            QAbstractButton *button = screen->connectorsRow();
            if (link == u"Feedback"_s) {
                button = screen->feedbackRow();
            } else if (link == u"Manage team"_s) {
                SettingsExistingTeamView *team
                    = qobject_cast<SettingsTeamTab *>(screen->tabContent())->existingTeamView();
                QVERIFY(team != nullptr);
                button = team->manageButton();
            }
            QVERIFY(button != nullptr);
            button->click();
        };
        // Searches visible labels alone, so text left in a hidden label does not count as shown.
        const auto shownLabel = [&screen](const std::function<bool(const QString &)> &matches) -> QLabel * {
            for (QLabel *label : screen->findChildren<QLabel *>()) {
                if (label->isVisible() && matches(label->text())) {
                    return label;
                }
            }
            return nullptr;
        };
        QVERIFY(!screen->isShowingUnopenedLink());
        m_browserOpens = false;

        pressLink();

        QCOMPARE(m_opened.size(), 1);
        const QUrl address = m_opened.constFirst();
        QVERIFY(screen->isShowingUnopenedLink());
        QVERIFY(screen->copyLinkButton()->isVisible());
        QCOMPARE(screen->copyLinkButton()->text(), u"Copy link"_s);
        const QString words = u"No web browser could open %1. Copy its link and open it in your browser."_s.arg(page);
        QVERIFY2(shownLabel([&words](const QString &text) { return text == words; }) != nullptr,
            qPrintable(u"no words: %1"_s.arg(words)));
        // The label may break a long address over several lines, so line breaks are removed before
        // it is compared with the address.
        const QLabel *shownAddress = shownLabel(
            [&address](const QString &text) { return QString(text).remove(u'\n') == address.toDisplayString(); });
        QVERIFY2(shownAddress != nullptr, qPrintable(u"no address: %1"_s.arg(address.toDisplayString())));
        // Each line must fit the label's width, as a wider one would be cut off and the reader
        // could not copy the address by eye.
        for (const QString &line : shownAddress->text().split(u'\n')) {
            QVERIFY2(shownAddress->fontMetrics().horizontalAdvance(line) <= shownAddress->width(), qPrintable(line));
        }
        screen->copyLinkButton()->click();
        // The clipboard gets the fully encoded address, while the label shows the display form, so
        // the two are compared with different strings.
        QCOMPARE(QGuiApplication::clipboard()->text(), address.toString(QUrl::FullyEncoded));
        QCOMPARE(screen->copyLinkButton()->text(), u"Copied"_s);

        // With a browser available, the same link opens its page and takes the notice away without
        // a tab change.
        m_browserOpens = true;
        pressLink();
        QCOMPARE(m_opened.size(), 2);
        QVERIFY(!screen->isShowingUnopenedLink());

        m_browserOpens = false;
        pressLink();
        QVERIFY(screen->isShowingUnopenedLink());
        // Picks a tab other than the current one, General from Team and Shortcuts from General,
        // since clicking the selected tab would not be a change.
        screen->tabRow(tab == SettingsScreenTab::team ? SettingsScreenTab::general : SettingsScreenTab::shortcuts)
            ->click();
        QVERIFY(!screen->isShowingUnopenedLink());
    }

    void startAtLoginFollowsTheAutostartFile_data()
    {
        QTest::addColumn<bool>("present");
        QTest::newRow("autostart entry") << true;
        QTest::newRow("none") << false;
    }

    void startAtLoginFollowsTheAutostartFile()
    {
        QFETCH(bool, present);
        // An empty file is enough, as the row turns on the entry being there and not on its
        // contents. It lies in an autostart folder beside the application's own configuration
        // folder, and has to exist before the screen is made below.
        if (present) {
            QVERIFY(QDir().mkpath(m_folder.filePath(u"config/autostart"_s)));
            QFile entry(m_folder.filePath(u"config/autostart/kestrelune.desktop"_s));
            QVERIFY(entry.open(QIODevice::WriteOnly));
        }
        QCOMPARE(makeScreen()->startAtLogin(), present);
    }

    void signingOutAsksFirst_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("logouts");
        QTest::newRow("cancel") << u"Cancel"_s << 0;
        QTest::newRow("sign out") << u"Sign out"_s << 1;
    }

    void signingOutAsksFirst()
    {
        QFETCH(QString, answer);
        QFETCH(int, logouts);
        const auto screen = makeScreen();
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        std::optional<SeenAlert> alert;
        // Armed before the click, because click() comes back only after the alert has been
        // answered; the check for a value right after it relies on this.
        answerNextAlert(alert, answer);
        screen->signOutButton()->click();
        QVERIFY(alert.has_value());
        QCOMPARE(alert->text, u"Sign out of Kestrelune?"_s);
        QCOMPARE(alert->informativeText, u"You’ll need to sign in again to access your notes."_s);
        QCOMPARE(alert->buttons, (QStringList { u"Cancel"_s, u"Sign out"_s }));
        QCOMPARE(m_logouts, logouts);
        // Signing out is reported through its own callback and does not also ask the host to
        // close.
        QCOMPARE(m_closes, 0);
        QVERIFY(screen->signOutConfirmation() == nullptr);
        // Requires more than 1% of the alert's picture to be drawn, so an alert with the right
        // texts that painted nothing still fails.
        QVERIFY2(drawnShare(alert->picture, SemanticColors::of(*screen).windowBackground, alert->picture.rect()) > 0.01,
            "the confirmation rendered blank");
        const QString folder = QCoreApplication::applicationDirPath() + u"/screens"_s;
        QDir().mkpath(folder);
        alert->picture.save(folder + u"/settings-signout-confirmation-light.png"_s);
    }

    void theCloseButtonOnlyAsksTheHost()
    {
        const auto screen = makeScreen();
        screen->closeButton()->click();
        QCOMPARE(m_closes, 1);
        QCOMPARE(m_logouts, 0);
    }

    void escapeClosesOnce()
    {
        const auto screen = makeScreen();
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        screen->activateWindow();
        // The key goes to the screen once it is the active window. An exact count of 1 then
        // catches Escape being handled twice, for instance by two shortcuts.
        QTRY_VERIFY(screen->isActiveWindow());
        QTest::keyClick(screen.get(), Qt::Key_Escape);
        QCOMPARE(m_closes, 1);
    }

    void hoveringSignOutFadesInItsHighlight()
    {
        const auto screen = makeScreen();
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        QVERIFY(!screen->isSignOutHovered());
        QTest::mouseMove(screen->signOutButton());
        QTRY_VERIFY(screen->isSignOutHovered());
        // The hovered flag turns before the fade has ended, so a picture taken at once could show
        // a highlight too faint to measure. The same wait after leaving lets it fade out.
        QTest::qWait(200);
        const QImage hovered = screen->signOutButton()->grab().toImage();
        QTest::mouseMove(screen.get(), QPoint(500, 300));
        QTRY_VERIFY(!screen->isSignOutHovered());
        QTest::qWait(200);
        const QImage plain = screen->signOutButton()->grab().toImage();
        // Right of the label the row shows only its fill: tinted red while hovered, clear after.
        const QPoint inside(hovered.width() - int(12 * hovered.devicePixelRatio()), hovered.height() / 2);
        // The sample point is in device pixels: 12 logical pixels from the right edge are 24 at a
        // ratio of 2.
        const QColor tinted = hovered.pixelColor(inside);
        const QColor clear = plain.pixelColor(inside);
        // Compares red minus green, so a change in brightness alone does not pass. A plain pixel
        // of 240, 240, 240 gives 0 and a tinted one of 250, 225, 225 gives 25, which is above the
        // required 10.
        QVERIFY2(tinted.red() - tinted.green() > clear.red() - clear.green() + 10, "no red highlight while hovered");
    }

    void judgesACapturedCombination_data()
    {
        QTest::addColumn<ShortcutAction>("action");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<std::optional<QString>>("error");
        // An empty optional marks a row whose combination is accepted and saved.
        const std::optional<QString> saved;
        const std::optional<QString> single(u"Need combination of keys"_s);
        const std::optional<QString> used(u"This hotkey is already used"_s);
        QTest::newRow("fn alone for push to talk") << ShortcutAction::pushToTalk << QStringList { u"FN"_s } << saved;
        QTest::newRow("one key for push to talk") << ShortcutAction::pushToTalk << QStringList { u"A"_s } << single;
        // Hands-free dictation takes one key, and even no keys at all, where push to talk refuses
        // a lone "A" but accepts a lone "FN".
        QTest::newRow("one key for hands-free")
            << ShortcutAction::handsFreeDictation << QStringList { u"Z"_s } << saved;
        QTest::newRow("nothing for hands-free") << ShortcutAction::handsFreeDictation << QStringList {} << saved;
        QTest::newRow("another action's default")
            << ShortcutAction::startStopRecording << QStringList { u"ALT"_s, u"C"_s } << used;
        // The keys are compared as a set, so listing the paste chord in another order does not get
        // past the check for use by another action.
        QTest::newRow("paste chord in any order")
            << ShortcutAction::startStopRecording << QStringList { u"V"_s, u"CMD"_s, u"CTRL"_s } << used;
        // ALT and N are this action's own default. The check for use elsewhere leaves out the
        // action being changed, so it is accepted, and it still counts as a save.
        QTest::newRow("its own shortcut again")
            << ShortcutAction::startStopRecording << QStringList { u"ALT"_s, u"N"_s } << saved;
        QTest::newRow("a free combination")
            << ShortcutAction::cancelRecording << QStringList { u"ALT"_s, u"SHIFT"_s, u"X"_s } << saved;
    }

    void judgesACapturedCombination()
    {
        QFETCH(ShortcutAction, action);
        QFETCH(QStringList, keys);
        QFETCH(std::optional<QString>, error);
        const auto screen = makeScreen(SettingsScreenTab::shortcuts);
        QSignalSpy changes(m_store.get(), &ShortcutSettingsStore::shortcutSettingsDidChange);
        // Kept to prove that a refused combination leaves the whole table alone, and not just the
        // row being edited.
        const ShortcutTable before = m_store->loadShortcuts();
        screen->beginShortcutRecording(action);
        QCOMPARE(screen->shortcutRow(action)->isRecording(), true);
        screen->applyShortcutChange(shortcutOf(keys), action);
        // Recording ends whether the combination is accepted or refused.
        QVERIFY(!screen->recordingShortcutAction());
        // A refusal appears in the error map and on the row, while the store is not written,
        // signals nothing and the revision stays 0. An accepted one is saved, signals once and
        // raises the revision to 1.
        if (error) {
            QCOMPARE(screen->shortcutErrors(), (Errors { { action, *error } }));
            QCOMPARE(screen->shortcutRow(action)->errorMessage(), error);
            QCOMPARE(m_store->loadShortcuts(), before);
            QCOMPARE(changes.size(), 0);
            QCOMPARE(screen->shortcutRevision(), 0);
            return;
        }
        QVERIFY(screen->shortcutErrors().isEmpty());
        QCOMPARE(m_store->shortcut(action), shortcutOf(keys));
        QCOMPARE(changes.size(), 1);
        QCOMPARE(screen->shortcutRevision(), 1);
        QVERIFY(!screen->shortcutRow(action)->errorMessage());
    }

    void savesTheWholeTableInActionOrder()
    {
        const auto screen = makeScreen(SettingsScreenTab::shortcuts);
        // The caps keep the order in which they are shown, while the keys are in another order.
        // This makes a mix-up of the two lists visible in the stored JSON.
        const SavedShortcut captured { { u"⌥ Opt"_s, u"⇧ Shift"_s, u"R"_s }, { u"ALT"_s, u"R"_s, u"SHIFT"_s },
            std::nullopt };
        screen->applyShortcutChange(captured, ShortcutAction::startStopRecording);
        const QJsonArray stored = storedShortcuts();
        // One change writes all five actions, so the stored array does not depend on which of them
        // still hold their defaults.
        QCOMPARE(stored.size(), 5);
        QStringList actions;
        for (const QJsonValue &element : stored) {
            actions.append(element[u"action"].toString());
        }
        QCOMPARE(actions,
            (QStringList { u"start_stop_recording"_s, u"cancel_recording"_s, u"hands_free_dictation"_s,
                u"push_to_talk"_s, u"paste_last_dictated_text"_s }));
        // An exact match: the absent third part of the shortcut leaves no entry, and the saved
        // object has keyCaps and keys alone.
        QCOMPARE(stored.at(0).toObject(),
            (QJsonObject { { u"action"_s, u"start_stop_recording"_s },
                { u"shortcut"_s,
                    QJsonObject { { u"keyCaps"_s, QJsonArray { u"⌥ Opt"_s, u"⇧ Shift"_s, u"R"_s } },
                        { u"keys"_s, QJsonArray { u"ALT"_s, u"R"_s, u"SHIFT"_s } } } } }));
        // The saved change replaced every row: the changed one is no longer a default.
        SettingsShortcutRow *row = screen->shortcutRow(ShortcutAction::startStopRecording);
        QVERIFY(row != nullptr);
        QCOMPARE(row->display()->keyCaps().size(), 3);
        QCOMPARE(row->display()->keyCaps().at(1)->label(), u"⇧ Shift"_s);
    }

    void restoringADefaultThatIsTakenIsRefused()
    {
        const auto screen = makeScreen(SettingsScreenTab::shortcuts);
        // Moving cancel recording to ALT and X frees its default, ALT and C, which the next line
        // gives to start/stop recording. Both changes are accepted only in this order.
        screen->applyShortcutChange(shortcutOf({ u"ALT"_s, u"X"_s }), ShortcutAction::cancelRecording);
        screen->applyShortcutChange(shortcutOf({ u"ALT"_s, u"C"_s }), ShortcutAction::startStopRecording);
        QVERIFY(screen->shortcutErrors().isEmpty());
        const ShortcutTable before = m_store->loadShortcuts();

        // The default is now held by start/stop recording, so it is refused with its own message
        // and cancel recording keeps ALT and X.
        screen->restoreDefaultShortcut(ShortcutAction::cancelRecording);
        QCOMPARE(screen->shortcutErrors(),
            (Errors { { ShortcutAction::cancelRecording, u"Default shortcut is already taken"_s } }));
        QCOMPARE(m_store->loadShortcuts(), before);

        // Once the other action gives it back, the default returns and the error goes.
        screen->restoreDefaultShortcut(ShortcutAction::startStopRecording);
        // Must follow the line above, which returns start/stop recording to ALT and N and so sets
        // ALT and C free.
        screen->restoreDefaultShortcut(ShortcutAction::cancelRecording);
        QVERIFY(screen->shortcutErrors().isEmpty());
        QCOMPARE(m_store->loadShortcuts(), ShortcutSettingsStore::defaultShortcuts());
    }

    void startingARecordingClearsEveryError()
    {
        const auto screen = makeScreen(SettingsScreenTab::shortcuts);
        // Two refusals for different reasons: a lone key for push to talk, then ALT and N, which
        // belong to start/stop recording. Errors are kept per action, so the second does not
        // replace the first.
        screen->applyShortcutChange(shortcutOf({ u"A"_s }), ShortcutAction::pushToTalk);
        screen->applyShortcutChange(shortcutOf({ u"ALT"_s, u"N"_s }), ShortcutAction::cancelRecording);
        QCOMPARE(screen->shortcutErrors().size(), 2);
        // A third action is used, so the cleared errors belong to rows other than the one being
        // recorded.
        screen->beginShortcutRecording(ShortcutAction::pasteLastDictatedText);
        QVERIFY(screen->shortcutErrors().isEmpty());
        QVERIFY(!screen->shortcutRow(ShortcutAction::pushToTalk)->errorMessage());
        QCOMPARE(screen->recordingShortcutAction(), ShortcutAction::pasteLastDictatedText);
        QCOMPARE(screen->shortcutRow(ShortcutAction::pasteLastDictatedText)->display()->message(), u"Press shortcut"_s);
        screen->cancelShortcutRecording();
    }

    void aTapOnThePageEndsARecordingOnlyOnTheShortcutsTab()
    {
        const auto screen = makeScreen(SettingsScreenTab::general);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        // Recording can be started from code on any tab, which lets the test show that a click on
        // the General page leaves it running.
        screen->beginShortcutRecording(ShortcutAction::cancelRecording);
        QTest::mouseClick(screen->detailPage(), Qt::LeftButton, {}, QPoint(300, 560));
        QCOMPARE(screen->recordingShortcutAction(), ShortcutAction::cancelRecording);

        screen->selectTab(SettingsScreenTab::shortcuts);
        // Started again after the tab change, so the second half does not depend on whether a
        // recording survives one.
        screen->beginShortcutRecording(ShortcutAction::cancelRecording);
        QTest::mouseClick(screen->detailPage(), Qt::LeftButton, {}, QPoint(300, 560));
        QVERIFY(!screen->recordingShortcutAction());
        QVERIFY(!screen->shortcutRow(ShortcutAction::cancelRecording)->isRecording());
    }

    // Each tab, the Shortcuts tab in its states, in both looks.
    void rendersEveryTab_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    void rendersEveryTab()
    {
        QFETCH(Appearance, appearance);
        // Set before the screen is made, so its widgets are built with the palette under test.
        QApplication::setPalette(paletteFor(appearance));
        const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
        const auto screen = makeScreen(SettingsScreenTab::account);
        const QList<std::pair<SettingsScreenTab, QString>> tabs { { SettingsScreenTab::account, u"account"_s },
            { SettingsScreenTab::general, u"general"_s }, { SettingsScreenTab::shortcuts, u"shortcuts"_s },
            { SettingsScreenTab::team, u"team"_s } };
        for (const auto &[tab, name] : tabs) {
            screen->selectTab(tab);
            const QImage image = renderScreen(*screen, appearance, u"settings-"_s + name, SettingsScreen::screenSize);
            // The picture is measured in device pixels and the screen's sizes in logical ones, so
            // each region is scaled by the ratio: 200 logical rows of the page are 400 pixels at a
            // ratio of 2.
            const qreal ratio = image.devicePixelRatio();
            const QRect sidebar(0, 0, int(SettingsScreen::sidebarWidth * ratio), image.height());
            // QRect::right() is the last column inside the rectangle, so the page starts one
            // further on: a sidebar 200 pixels wide ends at column 199 and the page begins at 200.
            const QRect page(sidebar.right() + 1, 0, image.width() - sidebar.width(), int(200 * ratio));
            QVERIFY2(drawnShare(image, background, sidebar) > 0.01, "the sidebar rendered blank");
            QVERIFY2(drawnShare(image, background, page) > 0.005, "the page rendered blank");
        }

        // The sidebar saying a page could not be opened, on the General tab with its focused names field.
        screen->selectTab(SettingsScreenTab::general);
        m_browserOpens = false;
        screen->feedbackRow()->click();
        const QImage unopened = renderScreen(*screen, appearance, u"settings-no-browser"_s, SettingsScreen::screenSize);
        const qreal ratio = unopened.devicePixelRatio();
        // The notice is the copy button's parent. Its geometry is relative to its own parent, so
        // this places it rightly in the picture as long as that parent sits at the screen's top
        // left corner.
        const QRect notice(screen->copyLinkButton()->parentWidget()->geometry().topLeft() * ratio,
            screen->copyLinkButton()->parentWidget()->size() * ratio);
        QVERIFY2(drawnShare(unopened, background, notice) > 0.03, "the unopened link's notice rendered blank");
        m_browserOpens = true;

        screen->selectTab(SettingsScreenTab::shortcuts);
        screen->applyShortcutChange(shortcutOf({ u"A"_s }), ShortcutAction::pushToTalk);
        screen->applyShortcutChange(
            { { u"⌥ Opt"_s, u"⇧ Shift"_s, u"R"_s }, { u"ALT"_s, u"R"_s, u"SHIFT"_s }, std::nullopt },
            ShortcutAction::startStopRecording);
        // Refused, because cancel recording holds ALT and C by default. The row keeps the
        // three-key shortcut saved just before and shows an error beside it, so one picture has
        // both states.
        screen->applyShortcutChange(shortcutOf({ u"ALT"_s, u"C"_s }), ShortcutAction::startStopRecording);
        // Set on the row itself, because beginShortcutRecording clears every error and the two
        // refusals above would vanish from the picture.
        screen->shortcutRow(ShortcutAction::handsFreeDictation)->setIsRecording(true);
        const QImage states
            = renderScreen(*screen, appearance, u"settings-shortcuts-states"_s, SettingsScreen::screenSize);
        QVERIFY2(drawnShare(states, background, states.rect()) > 0.02, "the shortcut states rendered blank");
        screen->shortcutRow(ShortcutAction::handsFreeDictation)->setIsRecording(false);

        // The menu of a changed shortcut, drawn over the screen as a person sees it.
        SettingsShortcutRow *changed = screen->shortcutRow(ShortcutAction::startStopRecording);
        // This row no longer holds its default, so its menu has a default to restore.
        changed->keyCapsButton()->click();
        QTRY_VERIFY(changed->isShowingShortcutMenu());
        QCOMPARE(changed->editMenuItem()->text(), u"Edit"_s);
        QCOMPARE(changed->restoreDefaultMenuItem()->text(), u"Restore default"_s);
        QTest::qWait(50);
        // The menu is a popup with a window of its own, so grabbing the screen does not include
        // it. It is grabbed apart and painted over the screen's picture.
        QImage composed = screen->grab().toImage();
        {
            QPainter painter(&composed);
            // Goes through global coordinates, as the menu and the screen are separate windows
            // with no common parent to map between.
            const QPoint at = screen->mapFromGlobal(changed->shortcutMenu()->mapToGlobal(QPoint(0, 0)));
            painter.drawImage(at, changed->shortcutMenu()->grab().toImage());
        }
        const QImage menu = changed->shortcutMenu()->grab().toImage();
        QVERIFY2(drawnShare(menu, background, menu.rect()) > 0.02, "the menu rendered blank");
        const QString folder = QCoreApplication::applicationDirPath() + u"/screens"_s;
        QDir().mkpath(folder);
        composed.save(
            u"%1/settings-shortcut-menu-%2.png"_s.arg(folder, appearance == Appearance::dark ? u"dark"_s : u"light"_s));
        // The restore succeeds because no other action has taken ALT and N in this test, and the
        // store must then hold the default again.
        changed->restoreDefaultMenuItem()->click();
        QCOMPARE(m_store->shortcut(ShortcutAction::startStopRecording),
            ShortcutSettingsStore::defaultShortcuts().value(ShortcutAction::startStopRecording));
    }
};

// The hover highlight follows the pointer and the shortcut menu is a popup, which closes when another
// test's window takes the focus of a shared display.
KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(SettingsScreenTest)

#include "SettingsScreenTest.moc"
