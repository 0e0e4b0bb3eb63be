/*
 * Checks the text helpers behind the key caps and the theme setting, without any window. Stored
 * key names are first put in order and labelled by displayKeyCaps; keyCapVisibleText then settles
 * how a single label reads on screen. The theme checks cover the conversion between an option and
 * its stored string.
 */
#include "ui/settings/ShortcutKeyCaps.h"
#include "settings/GeneralThemeOption.h"
#include "support/TestMain.h"

#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

class ShortcutKeyCapsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ordersAndLabelsTheCaps_data()
    {
        // The names are given in alphabetical order, the order in which captured shortcuts are
        // stored, so the modifiers have to be moved to the front. CMD, K, SHIFT becomes Shift,
        // Cmd, K.
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("caps");
        QTest::newRow("super shift k") << QStringList { u"CMD"_s, u"K"_s, u"SHIFT"_s }
                                       << QStringList { u"⇧ Shift"_s, u"⌘ Cmd"_s, u"K"_s };
        QTest::newRow("ctrl alt space") << QStringList { u"ALT"_s, u"CTRL"_s, u"SPACE"_s }
                                        << QStringList { u"⌃ Ctrl"_s, u"⌥ Opt"_s, u"Space"_s };
        QTest::newRow("fn f5") << QStringList { u"F5"_s, u"FN"_s } << QStringList { u"fn"_s, u"F5"_s };
        QTest::newRow("hold between modifiers and keys")
            << QStringList { u"A"_s, u"HOLD"_s, u"CTRL"_s } << QStringList { u"⌃ Ctrl"_s, u"Hold"_s, u"A"_s };
        QTest::newRow("escape") << QStringList { u"ESCAPE"_s } << QStringList { u"Esc"_s };
        QTest::newRow("punctuation") << QStringList { u"BACKSLASH"_s, u"FORWARD SLASH"_s, u"QUOTE"_s }
                                     << QStringList { u"\\"_s, u"/"_s, u"'"_s };
        // Names without a label of their own pass through unchanged instead of being dropped.
        QTest::newRow("unnamed keys keep their order")
            << QStringList { u"KEY_201"_s, u"MUTE"_s } << QStringList { u"KEY_201"_s, u"MUTE"_s };
    }

    void ordersAndLabelsTheCaps()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, caps);
        QCOMPARE(displayKeyCaps(names), caps);
    }

    // The Super key has one visible label, whichever stored label names it.
    void everyLabelOfSuperReadsTheSame_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("visible");
        // The caps from displayKeyCaps still say "⌘ Cmd"; this second step turns them into "❖
        // Super". It accepts the symbol label, the canonical name and "Left Meta" alike, and
        // leaves a label it has no other text for as it is.
        QTest::newRow("stored label") << u"⌘ Cmd"_s << u"❖ Super"_s;
        QTest::newRow("canonical name") << u"CMD"_s << u"❖ Super"_s;
        QTest::newRow("meta") << u"Left Meta"_s << u"❖ Super"_s;
        QTest::newRow("option is alt") << u"⌥ Opt"_s << u"Alt"_s;
        QTest::newRow("alt by name") << u"ALT"_s << u"Alt"_s;
        QTest::newRow("control stays") << u"⌃ Ctrl"_s << u"⌃ Ctrl"_s;
        QTest::newRow("letter stays") << u"V"_s << u"V"_s;
    }

    void everyLabelOfSuperReadsTheSame()
    {
        QFETCH(QString, label);
        QFETCH(QString, visible);
        QCOMPARE(keyCapVisibleText(label), visible);
    }

    void themeOptionsAreExactLowerCaseValues()
    {
        QCOMPARE(generalThemeOptionFromRawValue(u"auto"_s), GeneralThemeOption::automatic);
        QCOMPARE(generalThemeOptionFromRawValue(u"dark"_s), GeneralThemeOption::dark);
        // The match is case-sensitive, and an unknown or null string gives an empty result instead
        // of a default option, so a fallback is up to the caller.
        QVERIFY(!generalThemeOptionFromRawValue(u"Auto"_s));
        QVERIFY(!generalThemeOptionFromRawValue(QString()));
        QCOMPARE(generalThemeOptionRawValue(GeneralThemeOption::light), u"light"_s);
    }
};

KESTRELUNE_TEST_CLASS(ShortcutKeyCapsTest)

#include "ShortcutKeyCapsTest.moc"
