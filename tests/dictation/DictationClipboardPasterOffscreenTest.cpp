#include "dictation/DictationClipboardPaster.h"
#include "support/TestMain.h"
#include "support/TranscriptionTestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

// On a platform that offers Qt's X11 interface without a connection to an X server (the offscreen
// one), a paste has no keystroke to send: it says so, and the user's clipboard is as it was.
class DictationClipboardPasterOffscreenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aPasteWithoutAnX11ConnectionSaysWhyAndKeepsTheClipboard()
    {
        QCOMPARE(QGuiApplication::platformName(), u"offscreen"_s);
        QGuiApplication::clipboard()->setText(u"the user's own"_s);
        LogCapture logs;
        DictationClipboardPaster::Options options;
        // No X server to send the keystroke to either, whatever $DISPLAY says.
        options.displayName = QByteArray(":4711");
        DictationClipboardPaster paster(logs.logger(), options);

        QVERIFY_THROWS_EXCEPTION(DictationPasteError, paster.paste(u"dictated"_s, std::nullopt));
        QCOMPARE(QGuiApplication::clipboard()->text(), u"the user's own"_s);
        QVERIFY(!paster.isRestorePending());
    }
};

KESTRELUNE_TEST_CLASS_ON_TWO_SCREENS(DictationClipboardPasterOffscreenTest)

#include "DictationClipboardPasterOffscreenTest.moc"
