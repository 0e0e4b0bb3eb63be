/*
 * Checks the helpers that hide and raise the main window, using real widgets on screen. The
 * helpers take no window argument and pick their target themselves, so each test sets the scene by
 * the flags of its widgets and the order in which it creates and shows them.
 */
#include "app/WindowHelpers.h"
#include "support/TestMain.h"

#include <QTest>
#include <QWidget>

using namespace kestrelune;

// Only the first ordinary window is hidden or brought forward; panels and later windows stay as they are.
class WindowHelpersTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void hidingTakesTheFirstOrdinaryWindowOnly()
    {
        QWidget panel(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
        panel.show();
        QWidget first;
        first.show();
        QWidget second;
        second.show();
        QCOMPARE(firstNormalLevelWindow(), &first);

        hideToMenuBar();
        QVERIFY(!first.isVisible());
        QVERIFY(second.isVisible());
        QVERIFY(panel.isVisible());
    }

    void bringingForwardRestoresAMinimisedWindowOnlyWhenAsked()
    {
        QWidget window;
        window.show();
        // Minimised and then hidden, so the two calls below can be told apart: the first shows the
        // window but leaves it minimised, the second also restores it.
        window.showMinimized();
        hideToMenuBar();
        QVERIFY(!window.isVisible());

        bringApplicationForward();
        QVERIFY(window.isVisible());
        QVERIFY(window.isMinimized());

        bringMainWindowForward();
        QVERIFY(window.isVisible());
        QVERIFY(!window.isMinimized());
    }

    void withoutAnOrdinaryWindowNothingHappens()
    {
        QWidget panel(nullptr, Qt::Tool);
        panel.show();
        QCOMPARE(firstNormalLevelWindow(), nullptr);
        hideToMenuBar();
        bringMainWindowForward();
        QVERIFY(panel.isVisible());
    }
};

KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(WindowHelpersTest)
#include "WindowHelpersTest.moc"
