#include "platform/x11/X11KeyboardTap.h"
#include "support/PrivateXServer.h"
#include "support/TestMain.h"

#include <QTest>

#include <X11/keysym.h>

using namespace kestrelune;

// The session's keyboard, recorded on an Xvfb of the test's own.
class X11KeyboardTapTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_server.start(), qPrintable(m_server.errorString())); }

    // Its owner destroys it wherever it stands, itself going too: nothing reaches the handler from then
    // on, also when key events are still waiting unread on the connection.
    void keysStillUnreadWhenTheTapGoesAreNotReported()
    {
        bool closing = false;
        int reported = 0;
        int reportedWhileClosing = 0;
        std::unique_ptr<X11KeyboardTap> tap = X11KeyboardTap::open(m_server.displayName(), [&](const X11KeyEvent &) {
            ++reported;
            reportedWhileClosing += closing ? 1 : 0;
        });
        test::XTestKeyboard keyboard(m_server.displayName());
        QVERIFY(keyboard.isOpen());
        keyboard.tap({ XK_a });
        QTRY_COMPARE(reported, 2);

        // The server has handled these and sent their record before it answered the keyboard; no
        // event loop runs until the tap is gone, so they are still unread then.
        keyboard.tap({ XK_b, XK_c });
        closing = true;
        tap.reset();
        QCOMPARE(reportedWhileClosing, 0);
    }

private:
    test::PrivateXServer m_server;
};

KESTRELUNE_TEST_CLASS(X11KeyboardTapTest)

#include "X11KeyboardTapTest.moc"
