#include "support/LocalAppDesktop.h"
#include "support/PasteTargetProcess.h"
#include "support/TestMain.h"

#include <QStandardPaths>
#include <QTest>

using namespace kestrelune::test;
using namespace Qt::StringLiterals;

// The desktop on which a test drives the application with synthetic keys: each key a tool presses
// comes once, however long a busy machine keeps the tool (or the display) from letting it go before
// the next. A repeated digit would turn a typed sign-in code into another code.
class LocalAppDesktopTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aKeyHeldPastTheRepeatDelayComesOnce();
};

void LocalAppDesktopTest::aKeyHeldPastTheRepeatDelayComesOnce()
{
    for (const QString &tool : { u"xdotool"_s, u"gnome-keyring-daemon"_s, u"dbus-daemon"_s }) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            QSKIP(qPrintable(tool + u" is not installed"_s));
        }
    }
    LocalAppDesktop desktop;
    QVERIFY2(desktop.start(), qPrintable(desktop.errorString()));
    desktop.useForHelperPrograms();
    PasteTargetProcess target;
    QVERIFY2(target.start(), qPrintable(target.errorString()));
    const QProcessEnvironment environment = desktop.environment();
    const auto xdotool = [&environment](const QStringList &arguments) {
        return runToolIn(environment, u"xdotool"_s, arguments).has_value();
    };
    QVERIFY(activateWindow(environment, QString::number(target.window())));

    QVERIFY(xdotool({ u"keydown"_s, u"1"_s }));
    // Well past the delay after which a display repeats a held key (660 ms unless told otherwise), as
    // long as a starved tool may take between pressing a key and letting it go.
    QTest::qWait(1500);
    QVERIFY(xdotool({ u"keyup"_s, u"1"_s }));
    // A key after it shows when the field has taken all before it.
    QVERIFY(xdotool({ u"type"_s, u"2"_s }));
    QVERIFY(QTest::qWaitFor([&target] { return target.text().contains(u'2'); }, 30'000));
    QCOMPARE(target.text(), u"12"_s);
}

KESTRELUNE_TEST_CLASS(LocalAppDesktopTest)

#include "LocalAppDesktopTest.moc"
