#include "ui/AssetColors.h"
#include "support/TestMain.h"

#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

using Accessor = const ColorResource &(*)();
Q_DECLARE_METATYPE(Accessor)

class AssetColorsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void namedColoursAreSharedAndDifferPerAppearance_data()
    {
        QTest::addColumn<Accessor>("accessor");
        QTest::addColumn<QString>("name");
        QTest::newRow("accentGreen") << &assetcolors::accentGreen << u"accentGreen"_s;
        QTest::newRow("accentGreenContrast") << &assetcolors::accentGreenContrast << u"accentGreenContrast"_s;
        QTest::newRow("gray0") << &assetcolors::gray0 << u"gray0"_s;
        QTest::newRow("gray100") << &assetcolors::gray100 << u"gray100"_s;
        QTest::newRow("grayPillBackground") << &assetcolors::grayPillBackground << u"grayPillBackground"_s;
        QTest::newRow("hoverColorBg") << &assetcolors::hoverColorBg << u"hoverColorBg"_s;
    }

    void namedColoursAreSharedAndDifferPerAppearance()
    {
        QFETCH(Accessor, accessor);
        QFETCH(QString, name);
        const ColorResource &resource = accessor();
        QCOMPARE(&accessor(), &resource);
        QCOMPARE(resource.name(), name);
        QVERIFY(resource.color(Appearance::light).isValid());
        QVERIFY(resource.color(Appearance::light) != resource.color(Appearance::dark));
    }

    void opacityScalesTheVariantWithoutChangingTheResource()
    {
        const ColorResource &resource = assetcolors::gray100();
        const QColor full = resource.color(Appearance::dark);
        const QColor faded = resource.color(Appearance::dark, 0.9);
        QCOMPARE(faded.rgb(), full.rgb());
        QVERIFY(qAbs(faded.alphaF() - full.alphaF() * 0.9) < 0.01);
        QCOMPARE(resource.color(Appearance::dark), full);
    }

    void appearanceFollowsTheWindowColour()
    {
        QCOMPARE(appearanceOf(paletteFor(Appearance::light)), Appearance::light);
        QCOMPARE(appearanceOf(paletteFor(Appearance::dark)), Appearance::dark);
    }
};

KESTRELUNE_TEST_CLASS(AssetColorsTest)
#include "AssetColorsTest.moc"
