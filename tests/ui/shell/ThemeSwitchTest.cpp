/*
 * Opens each main screen in one theme, switches it to the other and compares it with the same
 * screen opened in the new theme. Every data row names a screen and a direction; openScreen()
 * turns the name into clicks and calls on a fresh frame, and partsLeftBehindByThemeSwitch() gets
 * that as a factory and lists the parts that differ. The test passes when the list is empty. The
 * bus lasts for the whole class, while the rig is made anew for each row.
 */
#include "SignedInFrameRig.h"
#include "notes/MacShareMenuViewModel.h"
#include "notes/NavigationCoordinator.h"
#include "support/PrivateSystemBus.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "ui/SemanticColors.h"
#include "ui/askai/AskAICollapsedDockView.h"
#include "ui/askai/AskAIContainerView.h"
#include "ui/askai/AskAIView.h"
#include "ui/notes/MacSearchView.h"
#include "ui/notes/detail/MacNotesDetailView.h"
#include "ui/settings/SettingsScreen.h"
#include "ui/settings/SettingsSheet.h"
#include "ui/shell/MainContainerView.h"
#include "ui/shell/MainSplitView.h"
#include "ui/shell/SideMenu.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTest>
#include <QVariantAnimation>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace themeswitch {

QString nameOf(Appearance appearance)
{
    return appearance == Appearance::dark ? u"dark"_s : u"light"_s;
}

} // namespace themeswitch

// A change of theme reaches every widget on screen at once: each main screen, switched while open,
// draws exactly as the same screen opened in the new theme.
class ThemeSwitchTest : public QObject {
    Q_OBJECT

private:
    // Declared before the rig, and so destroyed after it: the rig is built on this bus.
    std::unique_ptr<PrivateSystemBus> m_bus;
    std::unique_ptr<SignedInFrameRig> m_rig;

    // The window opened on the screen; for settings, the sheet over it.
    static QWidget *openScreen(MainSplitView &frame, const QString &screen)
    {
        // A fixed size gives both openings the same layout, without which the pictures could not
        // be compared.
        frame.resize(1000, 720);
        frame.show();
        // Each wait that fails returns null, which the test hands on as an empty pointer in place
        // of the screen.
        if (!QTest::qWaitForWindowExposed(&frame)) {
            return nullptr;
        }
        MainContainerView &container = frame.container();
        QWidget *shown = &frame;
        // Names are matched by their beginning, so "search, no results" comes through here as well
        // and then takes the extra step below. "home" matches no branch and is pictured as the
        // frame opens.
        if (screen.startsWith(u"search"_s)) {
            container.selectSidebarDestination(SideMenuDestination::search);
            if (screen == u"search, no results"_s) {
                auto *search = qobject_cast<MacSearchView *>(container.detail());
                // The results come later than the text, so the label is waited for; pictured too
                // early, the screen could still be between two states.
                search->header()->input()->field()->setText(u"zeppelin"_s);
                if (!QTest::qWaitFor([search] { return search->noResultsLabel()->isVisible(); })) {
                    return nullptr;
                }
            }
        } else if (screen == u"ask ai"_s) {
            AskAIView *chat = container.askAIContainer()->askAIView();
            chat->collapsedDock()->openButton()->click();
            // Pictured once it has opened all the way, however long a loaded machine takes over it.
            if (!QTest::qWaitFor(
                    [chat] {
                        return chat->isExpanded() && chat->expansionAnimation()->state() == QAbstractAnimation::Stopped;
                    },
                    30'000)) {
                return nullptr;
            }
        } else if (screen.startsWith(u"note"_s)) {
            // The id, title and time are fixed so that both openings show the same note. The row
            // "note" gives a processed one, "note, ready to process" one that is not.
            Recording note(u"note-7"_s, QDateTime(QDate(2024, 5, 1), QTime(10, 0)));
            note.title = u"Weekly planning with the design team"_s;
            note.isProcessed = screen != u"note, ready to process"_s;
            container.navigationCoordinator().pushNotes(note);
            // The share control of any note, processed or not, shows that it is loading until the service
            // has said whom the note is shared with: pictured once it has, however long a loaded machine
            // takes over it.
            if (!QTest::qWaitFor(
                    [&container] {
                        // Looked up afresh at each poll, as the view may not be there yet when the
                        // note has just been pushed.
                        const auto *detail = container.findChild<MacNotesDetailView *>();
                        if (detail == nullptr) {
                            return false;
                        }
                        const MacShareMenuViewModel &share = detail->shareViewModel();
                        return share.hasLoadedPublicShareState() && share.hasLoadedSharedUsers()
                            && !share.isLoadingSharedUsers();
                    },
                    30'000)) {
                return nullptr;
            }
        } else if (screen.startsWith(u"settings"_s)) {
            container.sideMenu()->settingsIcon()->click();
            SettingsSheet *sheet = container.settingsSheet();
            // The sheet is a window of its own, so the frame's exposure says nothing about it.
            if (sheet == nullptr || !QTest::qWaitForWindowExposed(sheet)) {
                return nullptr;
            }
            // The end of the name picks the tab: "settings: team" opens the team tab, and plain
            // "settings" falls through to the general one.
            sheet->screen().selectTab(screen.endsWith(u"account"_s) ? SettingsScreenTab::account
                    : screen.endsWith(u"shortcuts"_s)               ? SettingsScreenTab::shortcuts
                    : screen.endsWith(u"team"_s)                    ? SettingsScreenTab::team
                                                                    : SettingsScreenTab::general);
            shown = sheet;
        }
        // Fades and the layout settle within a few event-loop turns.
        QTest::qWait(300);
        return shown;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()) {
            QSKIP("dbus-daemon is not installed");
        }
        m_bus = std::make_unique<PrivateSystemBus>();
        QVERIFY2(m_bus->start(), qPrintable(m_bus->errorString()));
    }

    // Runs before each data row, so no row sees notes, settings or a sign-in that another has
    // left.
    void init() { m_rig = std::make_unique<SignedInFrameRig>(*m_bus); }

    void cleanup()
    {
        // The palette belongs to the application and outlives the row; unless it is put back, the
        // next row starts in the theme this one ended with.
        QApplication::setPalette(paletteFor(Appearance::light));
        m_rig.reset();
    }

    void cleanupTestCase() { m_bus.reset(); }

    void everyWidgetTakesTheNewThemeAtOnce_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<Appearance>("from");
        QTest::addColumn<Appearance>("to");
        // Ten screens in two directions make twenty rows, with names such as "home, dark to
        // light".
        for (const char *screen : { "home", "note", "note, ready to process", "search", "search, no results", "ask ai",
                 "settings", "settings: account", "settings: shortcuts", "settings: team" }) {
            for (const Appearance from : { Appearance::dark, Appearance::light }) {
                const Appearance to = from == Appearance::dark ? Appearance::light : Appearance::dark;
                QTest::addRow(
                    "%s, %s to %s", screen, qPrintable(themeswitch::nameOf(from)), qPrintable(themeswitch::nameOf(to)))
                    << QString::fromLatin1(screen) << from << to;
            }
        }
    }

    void everyWidgetTakesTheNewThemeAtOnce()
    {
        QFETCH(QString, screen);
        QFETCH(Appearance, from);
        QFETCH(Appearance, to);
        // A factory and not a widget, because the comparison needs the screen opened anew in the
        // second theme. The pictures are named after the row: "settings: account" becomes
        // theme-switch-settings-account. The name is copied first, since remove() and replace()
        // change the string they are called on.
        const QStringList leftBehind = partsLeftBehindByThemeSwitch(
            [this, screen]() -> std::shared_ptr<QWidget> {
                const std::shared_ptr<MainSplitView> frame = m_rig->makeFrame();
                QWidget *shown = openScreen(*frame, screen);
                // The pointer leads to the widget to be pictured but shares ownership of the
                // frame. For settings it points at the sheet, and letting go of it deletes the
                // frame rather than the sheet alone. When nothing was shown, the frame goes at the
                // end of this call.
                return shown != nullptr ? std::shared_ptr<QWidget>(frame, shown) : nullptr;
            },
            from, to, u"theme-switch-"_s + QString(screen).remove(u',').remove(u':').replace(u' ', u'-'));
        QVERIFY2(leftBehind.isEmpty(),
            qPrintable(u"after the switch these parts still differ from the screen opened in the new theme:\n"_s
                + leftBehind.join(u'\n')));
    }
};

KESTRELUNE_TEST_CLASS(ThemeSwitchTest)
#include "ThemeSwitchTest.moc"
