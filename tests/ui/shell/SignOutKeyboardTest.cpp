/*
 * Signs out on an X display with another program's window open, and checks that the keyboard ends
 * up in the e-mail field of the sign-in screen. The test runs once by mouse and once by keys, over
 * a ContentView whose signed-in screen is a frame made by SignedInFrameRig. The sign-out and the
 * typing that follows go through the X server, so it is the display's own focus that decides where
 * they land. A timer answers the confirming question while the test waits. The system bus has to
 * be started before a rig is made on it.
 */
#include "SignedInFrameRig.h"
#include "recording/PermissionManagerV2.h"
#include "support/PasteTargetProcess.h"
#include "support/PrivateXServer.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "ui/AuthTextField.h"
#include "ui/accounts/AuthLandingView.h"
#include "ui/settings/SettingsScreen.h"
#include "ui/settings/SettingsSheet.h"
#include "ui/shell/ContentView.h"
#include "ui/shell/SideMenu.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <X11/keysym.h>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// Tabs through the display's keyboard until the widget has the focus; false when it never does.
bool tabTo(XTestKeyboard &keyboard, const QWidget *widget)
{
    // A widget that already has the focus costs no press. The limit of 40 ends the search for one
    // that Tab never reaches, where the loop would otherwise go round for good.
    for (int presses = 0; QApplication::focusWidget() != widget; ++presses) {
        if (presses == 40) {
            return false;
        }
        // The key travels through the X server and arrives later as an event, so each press waits
        // for the focus to move before the next is sent. A press that moves nothing until the wait
        // runs out ends the search.
        const QWidget *before = QApplication::focusWidget();
        keyboard.tap({ XK_Tab });
        if (!QTest::qWaitFor([before] { return QApplication::focusWidget() != before; })) {
            return false;
        }
    }
    return true;
}

// Presses the button through the X server: by keys, Tab to it and Return; otherwise a click.
bool press(bool byKeys, XTestKeyboard &keyboard, const QAbstractButton *button)
{
    if (byKeys) {
        if (!tabTo(keyboard, button)) {
            return false;
        }
        // True means that the key was sent, not that the button has acted on it; callers wait for
        // the effect.
        keyboard.tap({ XK_Return });
        return true;
    }
    // xdotool works in screen coordinates, hence the mapping, and --sync holds the click back
    // until the pointer has arrived.
    const QPoint centre = button->mapToGlobal(button->rect().center());
    return runToolIn(QProcessEnvironment::systemEnvironment(), u"xdotool"_s,
        { u"mousemove"_s, u"--sync"_s, QString::number(centre.x()), QString::number(centre.y()), u"click"_s, u"1"_s })
        .has_value();
}

// The display's active window (_NET_ACTIVE_WINDOW), as xdotool writes it.
QString activeWindow()
{
    // The output ends in a line break, which would spoil the comparison with a window number. A
    // run without a result gives an empty string, which equals no window.
    return QString::fromLatin1(
        runToolIn(QProcessEnvironment::systemEnvironment(), u"xdotool"_s, { u"getactivewindow"_s })
            .value_or(QByteArray())
            .trimmed());
}

} // namespace

// Signing out with another program's window behind the application: the sign-in screen that comes
// back has the keyboard, in its e-mail field, so what the user types next lands there and not in
// the other program.
class SignOutKeyboardTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<PrivateSystemBus> m_bus;

private Q_SLOTS:
    void initTestCase()
    {
        // A skip here skips the whole class, and cleanupTestCase() then resets a pointer that is
        // still null.
        if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()
            || QStandardPaths::findExecutable(u"xdotool"_s).isEmpty()) {
            QSKIP("dbus-daemon or xdotool is not installed");
        }
        m_bus = std::make_unique<PrivateSystemBus>();
        QVERIFY2(m_bus->start(), qPrintable(m_bus->errorString()));
    }

    void cleanupTestCase() { m_bus.reset(); }

    void theSignInScreenTakesTheKeyboardFromTheProgramBehind_data()
    {
        QTest::addColumn<bool>("byKeys");
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("by mouse, light") << false << Appearance::light;
        QTest::newRow("by keys, dark") << true << Appearance::dark;
    }

    // The address typed at the last sign-in stays in the e-mail field, selected, so the next one
    // typed replaces it instead of running on from its end.
    void theSignInScreenTakesTheKeyboardFromTheProgramBehind()
    {
        QFETCH(bool, byKeys);
        QFETCH(Appearance, appearance);
        QApplication::setPalette(paletteFor(appearance));
        SignedInFrameRig rig(*m_bus);
        rig.auth->setEmail(u"bob@example.com"_s);
        PermissionManagerV2 permissions(
            PermissionManagerV2::Probes { [] { return true; }, [] { return true; }, [] { return true; } });
        QMainWindow window;
        // The frame leaves its unique_ptr here, so the view has to take it over. The window is
        // declared after the rig and the permissions and is destroyed before them, which the
        // references held by its content need.
        auto *content = new ContentView(
            *rig.auth, permissions, rig.harness.webAuthService, [&rig] { return rig.makeFrame().release(); });
        window.setCentralWidget(content);
        window.resize(1000, 720);

        // The other program is activated first and the application's window after it, so the other
        // window is the one that had the keyboard just before.
        PasteTargetProcess behind;
        QVERIFY2(behind.start(), qPrintable(behind.errorString()));
        const QProcessEnvironment display = QProcessEnvironment::systemEnvironment();
        QVERIFY(activateWindow(display, QString::number(behind.window())));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString ours = QString::number(window.winId());
        QVERIFY(activateWindow(display, ours));
        QTRY_VERIFY(window.isActiveWindow());

        auto *frame = qobject_cast<MainSplitView *>(content->screen());
        QVERIFY(frame != nullptr);
        // Opening the sheet is only the way there, so a plain click() will do.
        frame->container().sideMenu()->settingsIcon()->click();
        SettingsSheet *sheet = frame->container().settingsSheet();
        QVERIFY(sheet != nullptr);
        // Keys go to the active window, so the sheet has to be active before the first Tab.
        QTRY_VERIFY(sheet->isActiveWindow());
        XTestKeyboard keyboard(display.value(u"DISPLAY"_s).toLocal8Bit());
        QVERIFY(keyboard.isOpen());

        // The question is answered from the modal loop it runs.
        bool confirmed = false;
        QTimer answer;
        answer.setInterval(20);
        connect(&answer, &QTimer::timeout, this, [&] {
            auto *question = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // Shown but not yet active, the question would miss the keys, so the next tick looks
            // again.
            if (question == nullptr || !question->isActiveWindow()) {
                return;
            }
            // Stopped before pressing: tabTo() runs the event loop, and a further tick in there
            // would press a second time.
            answer.stop();
            for (QAbstractButton *button : question->buttons()) {
                if (button->text() == u"Sign out"_s) {
                    confirmed = press(byKeys, keyboard, button);
                }
            }
        });
        answer.start();
        QVERIFY(press(byKeys, keyboard, sheet->screen().signOutButton()));
        QTRY_VERIFY(confirmed);
        // The confirmation only tells that the input was sent; the sign-out follows in its own
        // time.
        QTRY_VERIFY(!rig.auth->isAuthenticated());
        auto *signIn = qobject_cast<AuthLandingView *>(content->screen());
        QVERIFY(signIn != nullptr);
        auto *email = signIn->findChild<AuthTextField *>(u"emailField"_s);
        QVERIFY(email != nullptr);

        // Both views are needed: the display tells which window has the keyboard, Qt which widget
        // inside it.
        QTRY_COMPARE(activeWindow(), ours);
        QTRY_COMPARE(QApplication::focusWidget(), email->editor());
        QCOMPARE(email->text(), u"bob@example.com"_s);
        QCOMPARE(email->editor()->selectedText(), u"bob@example.com"_s);
        const QImage shown = renderScreen(window, appearance, u"signed-out-email-kept"_s, window.size());
        QVERIFY2(drawnShare(shown, SemanticColors::forAppearance(appearance).windowBackground, shown.rect()) > 0.01,
            "the sign-in screen rendered blank");

        QVERIFY(runToolIn(display, u"xdotool"_s, { u"type"_s, u"alice@example.com"_s }));
        QTRY_COMPARE(email->text(), u"alice@example.com"_s);
        QCOMPARE(rig.auth->email(), u"alice@example.com"_s);
        // No key, from the first Tab to the last letter typed, may have reached the other program.
        QVERIFY(behind.text().isEmpty());
    }
};

KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(SignOutKeyboardTest)
#include "SignOutKeyboardTest.moc"
