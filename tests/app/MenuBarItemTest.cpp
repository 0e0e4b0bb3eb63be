#include "app/AppDelegate.h"
#include "app/MenuBarControlsView.h"
#include "foundation/ProcessFlags.h"
#include "foundation/ServiceContainer.h"
#include "support/TestMain.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWidget>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// The termination policy as the application builds it: the tray's presence asked of the desktop.
struct Policy {
    Policy()
    {
        AppDelegate::Dependencies dependencies;
        dependencies.menuBarItemAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
        dependencies.quit = [this] { ++quits; };
        delegate = std::make_unique<AppDelegate>(container, std::move(dependencies));
        processflags::requiredPermissionsGranted = true;
        processflags::quitCompletelyRequested = false;
        window.resize(400, 300);
        window.show();
    }
    ~Policy() { processflags::requiredPermissionsGranted = false; }

    ServiceContainer container;
    std::unique_ptr<AppDelegate> delegate;
    QWidget window;
    int quits = 0;
};

} // namespace

// The tray icon on a desktop with a tray host: it is shown, and a quit request only hides the window.
class MenuBarItemTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theIconSitsInTheTray()
    {
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
        QSystemTrayIcon icon(MenuBarControlsView::menuBarIcon(u":/icons/menuBarIcon.svg"_s));
        QMenu menu;
        menu.addAction(u"Open Kestrelune"_s);
        icon.setContextMenu(&menu);
        icon.show();
        QTRY_VERIFY(icon.geometry().isValid() && !icon.geometry().isEmpty());
    }

    void aQuitRequestHidesIntoTheTray()
    {
        Policy policy;
        QVERIFY(QTest::qWaitForWindowExposed(&policy.window));

        policy.delegate->requestTermination();

        QVERIFY(!policy.window.isVisible());
        QTest::qWait(20);
        QCOMPARE(policy.quits, 0);
    }
};

// The same request on a desktop without a tray: nothing could bring a hidden window back, so it quits.
class MenuBarItemWithoutTrayTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aQuitRequestQuits()
    {
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            QSKIP("runs on a display without a tray: run the class on its own");
        }
        Policy policy;

        policy.delegate->requestTermination();

        QTRY_COMPARE(policy.quits, 1);
    }
};

KESTRELUNE_TEST_CLASS_ON_OWN_DESKTOP(MenuBarItemTest)
KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(MenuBarItemWithoutTrayTest)
#include "MenuBarItemTest.moc"
