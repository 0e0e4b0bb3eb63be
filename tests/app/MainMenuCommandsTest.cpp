/*
 * Checks the main window's menu: the order of its items, the keys that reach them and the update
 * item that follows the update manager. A small Window struct owns a real QMainWindow, hands
 * MainMenuCommands three callbacks and counts their calls. The tests read the menu's actions, send
 * keys to the window or drive the manager, then look at the counters and the action's state.
 */
#include "app/MainMenuCommands.h"
#include "support/TestMain.h"
#include "support/UpdateManagerRig.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

// The main window's commands, reached by their keys on a window of a display of its own (the keys go
// to the window with the focus).
class MainMenuCommandsTest : public QObject {
    Q_OBJECT

    struct Window {
        explicit Window(AppUpdateManager &updates)
        {
            // The callbacks go in by position: settings, close, quit completely. They capture
            // this, so a Window must stay where it was built.
            commands = new MainMenuCommands(
                window, updates, { [this] { ++settings; }, [this] { ++closed; }, [this] { ++quitCompletely; } });
            window.resize(800, 640);
            window.show();
            window.activateWindow();
        }
        QMainWindow window;
        MainMenuCommands *commands = nullptr;
        int settings = 0;
        int closed = 0;
        int quitCompletely = 0;
    };

private Q_SLOTS:
    void theMenuListsTheCommandsInOrder()
    {
        UpdateManagerRig rig;
        const auto updates = rig.makeDriven();
        Window window(*updates);
        QStringList items;
        for (const QAction *action : window.commands->menu()->actions()) {
            // A separator has no title to compare, so a dash stands for it and its place in the
            // order is checked too.
            items.append(action->isSeparator() ? u"—"_s : action->text());
        }
        QCOMPARE(items,
            (QStringList { u"Settings..."_s, u"—"_s, u"Check for updates"_s, u"—"_s, u"Close Kestrelune Window"_s,
                u"Quit Completely"_s }));
        QCOMPARE(window.commands->menu()->title(), u"Kestrelune"_s);
    }

    void eachKeyReachesItsCommand_data()
    {
        // Key and modifiers travel as plain int and are cast back to their Qt types in the test.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("command");
        QTest::newRow("Ctrl+Q hides the window") << int(Qt::Key_Q) << int(Qt::ControlModifier) << u"close"_s;
        QTest::newRow("Ctrl+Shift+Q quits completely")
            << int(Qt::Key_Q) << int(Qt::ControlModifier | Qt::ShiftModifier) << u"quit"_s;
        QTest::newRow("Ctrl+, opens settings") << int(Qt::Key_Comma) << int(Qt::ControlModifier) << u"settings"_s;
    }

    void eachKeyReachesItsCommand()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, command);
        UpdateManagerRig rig;
        const auto updates = rig.makeDriven();
        Window window(*updates);
        // Shortcuts work in the active window, so a key sent earlier could be lost.
        QVERIFY(QTest::qWaitForWindowActive(&window.window));

        QTest::keyClick(&window.window, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

        // All three counters are compared, so a key that runs a second command, or its own twice,
        // fails too. For Ctrl+Q they must read 1, 0 and 0.
        QCOMPARE(window.closed, command == u"close"_s ? 1 : 0);
        QCOMPARE(window.quitCompletely, command == u"quit"_s ? 1 : 0);
        QCOMPARE(window.settings, command == u"settings"_s ? 1 : 0);
    }

    void theUpdateItemFollowsTheManager()
    {
        UpdateManagerRig rig;
        const auto updates = rig.make();
        Window window(*updates);
        QAction *update = window.commands->updateAction();
        QCOMPARE(update->text(), u"Check for updates"_s);

        AppcastItem item;
        item.version = u"142"_s;
        item.displayVersion = u"1.4.2"_s;
        // The same action object is read again after each step, so its text must change in place,
        // without the menu being rebuilt.
        updates->updaterWillDownloadUpdate(item);
        QCOMPARE(update->text(), u"Downloading..."_s);
        QVERIFY(!update->isEnabled());

        QList<UpdateChoice> replies;
        // The callback stands for the updater waiting on the user's choice. It writes into the
        // local list, which is empty until the item is triggered.
        updates->userDriver().showReadyToInstallAndRelaunch(
            [&replies](UpdateChoice choice) { replies.append(choice); });
        QCOMPARE(update->text(), u"Update app now"_s);
        QVERIFY(update->isEnabled());
        update->trigger();
        // Comparing the whole list also rules out a second answer.
        QCOMPARE(replies, QList<UpdateChoice> { UpdateChoice::install });
    }
};

KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(MainMenuCommandsTest)
#include "MainMenuCommandsTest.moc"
