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

    void pasteShortcutKeysHeld_data()
    {
        QTest::addColumn<QList<quint32>>("held");
        QTest::addColumn<bool>("expected");
        QTest::newRow("nothing") << QList<quint32> {} << false;
        QTest::newRow("a letter") << QList<quint32> { XK_a } << false;
        QTest::newRow("v") << QList<quint32> { XK_v } << true;
        QTest::newRow("ctrl") << QList<quint32> { XK_Control_R } << true;
        QTest::newRow("super") << QList<quint32> { XK_Super_L } << true;
        QTest::newRow("shift") << QList<quint32> { XK_Shift_L } << true;
        QTest::newRow("alt") << QList<quint32> { XK_Alt_L } << true;
    }

    // What the synthetic Ctrl+V would be merged with; a key that changes nothing does not count.
    void pasteShortcutKeysHeld()
    {
        QFETCH(QList<quint32>, held);
        QFETCH(bool, expected);
        test::XTestKeyboard keyboard(m_server.displayName());
        QVERIFY(keyboard.isOpen());
        for (const quint32 key : held) {
            keyboard.press(key);
        }
        const bool answer = kestrelune::pasteShortcutKeysHeld(m_server.displayName());
        for (const quint32 key : held) {
            keyboard.release(key);
        }
        QCOMPARE(answer, expected);
        QVERIFY(!kestrelune::pasteShortcutKeysHeld(m_server.displayName()));
    }

private:
    test::PrivateXServer m_server;
};

KESTRELUNE_TEST_CLASS(X11KeyboardTapTest)

#include "X11KeyboardTapTest.moc"
