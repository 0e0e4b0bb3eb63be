#include "ui/settings/SettingsComponents.h"

#include "WindowClicks.h"
#include "support/TestMain.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// A window with a line field, a text view and a button, watched by a monitor that counts
// its clears.
class MonitoredWindow {
public:
    MonitoredWindow()
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(line);
        layout->addWidget(text);
        layout->addWidget(button);
        // The button takes no focus itself, so only the monitor can take it from a field.
        button->setFocusPolicy(Qt::NoFocus);
        window.resize(320, 280);
        monitor = new SettingsFocusClearingMonitor(&window, [this] { ++cleared; });
    }

    QWidget window;
    QLineEdit *line = new QLineEdit;
    QPlainTextEdit *text = new QPlainTextEdit;
    QPushButton *button = new QPushButton(u"Save"_s);
    SettingsFocusClearingMonitor *monitor = nullptr;
    int cleared = 0;
};

} // namespace

// Clicks outside text inputs end editing. Focus moves between windows, so the class runs on a display
// of its own.
class SettingsFocusClearingMonitorTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The button still gets its click after the focus has been cleared; clicks into any text input,
    // and middle clicks, leave the focus alone.
    void onlyLeftAndRightClicksOutsideTextInputsClear()
    {
        MonitoredWindow rig;
        rig.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
        rig.window.activateWindow();
        QTRY_VERIFY(rig.window.isActiveWindow());
        QSignalSpy clicks(rig.button, &QPushButton::clicked);

        clickThroughWindow(rig.line);
        QTRY_VERIFY(rig.line->hasFocus());
        clickThroughWindow(rig.text->viewport());
        QTRY_VERIFY(rig.text->hasFocus());
        QCOMPARE(rig.cleared, 0);
        clickThroughWindow(rig.button, Qt::MiddleButton);
        QCOMPARE(rig.cleared, 0);
        QVERIFY(rig.text->hasFocus());

        clickThroughWindow(rig.button);
        QCOMPARE(rig.cleared, 1);
        QCOMPARE(clicks.size(), 1);
        QVERIFY(!rig.text->hasFocus());
    }

    void aRemovedMonitorNoLongerClears()
    {
        MonitoredWindow rig;
        rig.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
        rig.window.activateWindow();
        QTRY_VERIFY(rig.window.isActiveWindow());

        delete rig.monitor;
        clickThroughWindow(rig.line);
        QTRY_VERIFY(rig.line->hasFocus());
        clickThroughWindow(rig.button);
        QCOMPARE(rig.cleared, 0);
    }
};

KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(SettingsFocusClearingMonitorTest)

#include "SettingsFocusClearingMonitorTest.moc"
