/*
 * Checks, row by row, which look the windows take from three inputs: the stored setting, the
 * desktop's preference and the palette's look. The data function fills the table, and the test
 * function runs once per row, hands the three inputs to the static appliedAppearance and compares
 * its answer. No window is opened, so a row depends on its own values alone.
 */
#include "app/kestreluneMacApp.h"
#include "support/TestMain.h"

#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

class AppliedAppearanceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // "auto" follows the desktop's colour-scheme preference, and only without one the palette's look.
    void choosesTheLookOfTheWindows_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<DesktopColorScheme::Preference>("desktop");
        QTest::addColumn<Appearance>("palette");
        QTest::addColumn<Appearance>("expected");
        using Preference = DesktopColorScheme::Preference;
        // Desktop and palette both say light, so a dark result can come from the stored value
        // alone.
        QTest::newRow("dark chosen on a light desktop")
            << std::optional(u"dark"_s) << Preference::light << Appearance::light << Appearance::dark;
        QTest::newRow("light chosen on a dark desktop")
            << std::optional(u"light"_s) << Preference::dark << Appearance::dark << Appearance::light;
        QTest::newRow("auto on a desktop preferring dark")
            << std::optional(u"auto"_s) << Preference::dark << Appearance::light << Appearance::dark;
        QTest::newRow("nothing stored, desktop preferring light")
            << std::optional<QString>() << Preference::light << Appearance::dark << Appearance::light;
        // "sepia" names neither look and is treated like "auto": the desktop's dark wins over the
        // palette's light.
        QTest::newRow("an unknown value follows the desktop")
            << std::optional(u"sepia"_s) << Preference::dark << Appearance::light << Appearance::dark;
        // With no desktop preference the palette is the last source left.
        QTest::newRow("no preference: the palette's look")
            << std::optional(u"auto"_s) << Preference::noPreference << Appearance::dark << Appearance::dark;
    }

    void choosesTheLookOfTheWindows()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(DesktopColorScheme::Preference, desktop);
        QFETCH(Appearance, palette);
        QFETCH(Appearance, expected);
        QCOMPARE(kestreluneMacApp::appliedAppearance(stored, desktop, palette), expected);
    }
};

KESTRELUNE_TEST_CLASS(AppliedAppearanceTest)
#include "AppliedAppearanceTest.moc"
