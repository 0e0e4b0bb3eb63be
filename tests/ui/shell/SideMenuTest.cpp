/*
 * Checks the sidebar as a widget of its own, outside the main frame. The tests that build one give
 * it a sign-in view model, a navigation coordinator, the update manager and two callbacks, then
 * act on it and look at what comes out: a reported destination, a settings request in the
 * coordinator, a call for sign-in or a visible update card. The update manager is rebuilt around
 * each test, so an update made ready in one is gone in the next.
 */
#include "ui/shell/SideMenu.h"
#include "notes/NavigationCoordinator.h"
#include "support/AccountsTestHarness.h"
#include "support/TestMain.h"
#include "support/UpdateManagerRig.h"
#include "ui/shell/SettingsButton.h"
#include "ui/update/SidebarUpdateCard.h"
#include "update/AppUpdateManager.h"

#include <QAbstractButton>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

} // namespace

class SideMenuTest : public QObject {
    Q_OBJECT

    UpdateManagerRig m_updateRig;
    // Made by the rig above and declared after it, so it is destroyed first. The sidebars hold on
    // to it by reference and are locals of the tests, gone before cleanup() resets it.
    std::unique_ptr<AppUpdateManager> m_updates;

private Q_SLOTS:
    void init() { m_updates = m_updateRig.makeDriven(); }
    void cleanup() { m_updates.reset(); }

    void destinationsFromRawValues_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<std::optional<SideMenuDestination>>("expected");
        QTest::newRow("search") << u"search"_s << std::optional(SideMenuDestination::search);
        QTest::newRow("home") << u"home"_s << std::optional(SideMenuDestination::home);
        QTest::newRow("meetings") << u"meetings"_s << std::optional(SideMenuDestination::meetings);
        QTest::newRow("dictation") << u"dictation"_s << std::optional(SideMenuDestination::dictation);
        // The match is exact: a capital letter, an empty text or a leading space gives no
        // destination instead of being corrected to the nearest one.
        QTest::newRow("capital") << u"Home"_s << std::optional<SideMenuDestination>();
        QTest::newRow("empty") << QString() << std::optional<SideMenuDestination>();
        QTest::newRow("padded") << u" home"_s << std::optional<SideMenuDestination>();
    }

    void destinationsFromRawValues()
    {
        QFETCH(QString, raw);
        QFETCH(std::optional<SideMenuDestination>, expected);
        QCOMPARE(sideMenuDestination(raw), expected);
    }

    void listsTheDestinationsInOrderWithTheirSymbols()
    {
        AuthHarness harness;
        harness.signInAs(userJSON(7, u"ada@example.com"_s, true, u"Ada"_s), false);
        const auto auth = harness.makeViewModel();
        NavigationCoordinator navigation;
        // The two callbacks do nothing, as this test clicks neither a row nor the gear.
        SideMenu menu(
            *auth, navigation, *m_updates, SideMenuDestination::home, [](SideMenuDestination) {}, [] {});
        QStringList titles;
        QStringList symbols;
        QList<int> tops;
        // The titles are collected in the order of allSideMenuDestinations, so the comparison
        // below fixes that order along with the names.
        for (const SideMenuDestination destination : allSideMenuDestinations) {
            titles.append(menu.row(destination)->accessibleName());
            symbols.append(symbolName(destination));
            tops.append(menu.row(destination)->y());
        }
        // The parentheses around the expected list are needed: the preprocessor would take the
        // commas between the braces as further arguments of the macro.
        QCOMPARE(titles, (QStringList { u"Search"_s, u"Home"_s, u"Meetings"_s, u"Dictation"_s }));
        QCOMPARE(symbols, (QStringList { u"magnifyingglass"_s, u"house"_s, u"video"_s, u"waveform"_s }));
        // The layout gives the rows and the gear their places in a window of known size. At a
        // height of 600 the gear has to stand below y 540 to pass the last check.
        menu.resize(200, 600);
        menu.show();
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        for (const SideMenuDestination destination : allSideMenuDestinations) {
            // Every row's icon exists in the icon set: an unknown name would draw nothing.
            QVERIFY2(
                QFile::exists(u":/icons/%1.svg"_s.arg(symbolName(destination))), qPrintable(symbolName(destination)));
        }
        QVERIFY(QFile::exists(u":/icons/gearshape.svg"_s));
        QVERIFY(menu.row(SideMenuDestination::search)->y() < menu.row(SideMenuDestination::home)->y());
        QVERIFY(menu.row(SideMenuDestination::meetings)->y() < menu.row(SideMenuDestination::dictation)->y());
        // The gear stands at the foot of the column.
        QVERIFY(menu.settingsIcon()->y() > menu.height() - 60);
    }

    // The sidebar only reports: a click on the selected row still reports it, and the highlight
    // moves only when the owner sets the selection.
    void reportsEveryClickAndLeavesTheSelectionToItsOwner()
    {
        AuthHarness harness;
        harness.signInAs(userJSON(7, u"ada@example.com"_s, true, u"Ada"_s), false);
        const auto auth = harness.makeViewModel();
        NavigationCoordinator navigation;
        // The callback writes to this list through a reference, so it is declared before the
        // sidebar and outlives it.
        QList<SideMenuDestination> reported;
        SideMenu menu(
            *auth, navigation, *m_updates, SideMenuDestination::home,
            [&reported](SideMenuDestination destination) { reported.append(destination); }, [] {});
        menu.show();
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        // Home is already selected, so this first click tells whether the sidebar holds back a
        // report that changes nothing.
        QTest::mouseClick(menu.row(SideMenuDestination::home), Qt::LeftButton);
        QTest::mouseClick(menu.row(SideMenuDestination::dictation), Qt::LeftButton);
        QCOMPARE(reported, (QList { SideMenuDestination::home, SideMenuDestination::dictation }));
        // Dictation was clicked last, yet the selection is still home: nobody has called
        // setSelection() so far. The row's accessible description is checked too, as it is what a
        // screen reader gets to hear of the highlight.
        QCOMPARE(menu.selection(), SideMenuDestination::home);
        QCOMPARE(menu.row(SideMenuDestination::home)->accessibleDescription(), u"Selected"_s);
        menu.setSelection(SideMenuDestination::dictation);
        // Exactly one row may carry a description. For dictation both sides of the comparison are
        // false, for the other rows both are true, so a highlight left behind on home would fail.
        for (const SideMenuDestination destination : allSideMenuDestinations) {
            QCOMPARE(menu.row(destination)->accessibleDescription().isEmpty(),
                destination != SideMenuDestination::dictation);
        }
    }

    void gearOpensGeneralSettingsWithAFreshRequestEachTime()
    {
        AuthHarness harness;
        harness.signInAs(userJSON(7, u"ada@example.com"_s, true, u"Ada"_s), false);
        const auto auth = harness.makeViewModel();
        NavigationCoordinator navigation;
        int loginRequests = 0;
        SideMenu menu(
            *auth, navigation, *m_updates, SideMenuDestination::home, [](SideMenuDestination) {},
            [&loginRequests] { ++loginRequests; });
        // The same button is clicked twice with nothing closing the settings in between. The
        // request has to be replaced all the same, which shows in a new id although the tab is the
        // same.
        menu.settingsIcon()->click();
        const auto first = navigation.settingsPresentation();
        menu.settingsIcon()->click();
        const auto second = navigation.settingsPresentation();
        QVERIFY(first && second);
        QCOMPARE(first->initialTab, SettingsScreenTab::general);
        QCOMPARE(second->initialTab, SettingsScreenTab::general);
        QVERIFY(first->id != second->id);
        // With a user signed in, the gear has to leave the sign-in callback alone; the last test
        // covers the opposite case.
        QCOMPARE(loginRequests, 0);
    }

    // The card takes no room until an update is ready, then stands between the rows and the gear.
    void showsTheUpdateCardOnceAnUpdateIsReady()
    {
        AuthHarness harness;
        harness.signInAs(userJSON(7, u"ada@example.com"_s, true, u"Ada"_s), false);
        const auto auth = harness.makeViewModel();
        NavigationCoordinator navigation;
        SideMenu menu(
            *auth, navigation, *m_updates, SideMenuDestination::home, [](SideMenuDestination) {}, [] {});
        menu.resize(200, 600);
        menu.show();
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        // The card is part of the sidebar from the start and merely hidden, so it is looked up
        // before any update exists and the same object is followed through the test.
        auto *card = menu.findChild<SidebarUpdateCard *>();
        QVERIFY(card != nullptr);
        QVERIFY(!card->isVisible());

        // Plays the part of the updater reporting that an update is ready. The reply it offers is
        // ignored, as no choice is made here.
        m_updates->userDriver().showReadyToInstallAndRelaunch([](UpdateChoice) {});
        QTRY_VERIFY(card->isVisible());
        QCOMPARE(card->titleText(), u"Relaunch to update"_s);
        // The card has to clear both neighbours: its top below the last row's bottom line, its
        // bottom above the gear's top. Touching edges pass, overlapping ones do not.
        QVERIFY(card->geometry().top() > menu.row(SideMenuDestination::dictation)->geometry().bottom());
        QVERIFY(card->geometry().bottom() < menu.settingsIcon()->geometry().top());
    }

    void gearWithoutAUserAsksForSignIn()
    {
        AuthHarness harness;
        // The harness is left without signInAs(), so the view model has no user. That is the only
        // difference from the setup of the gear test above.
        const auto auth = harness.makeViewModel();
        NavigationCoordinator navigation;
        int loginRequests = 0;
        SideMenu menu(
            *auth, navigation, *m_updates, SideMenuDestination::home, [](SideMenuDestination) {},
            [&loginRequests] { ++loginRequests; });
        menu.settingsIcon()->click();
        // Exactly one request for sign-in, and no settings presentation next to it: the click
        // leads to one or the other, never to both.
        QCOMPARE(loginRequests, 1);
        QVERIFY(!navigation.settingsPresentation());
    }
};

// As Q_OBJECT stands in a .cpp here, the moc output has to be included at the end of the file.
KESTRELUNE_TEST_CLASS(SideMenuTest)
#include "SideMenuTest.moc"
