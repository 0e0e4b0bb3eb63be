#include "support/TestMain.h"
#include "ui/PrimaryButton.h"
#include "ui/SemanticColors.h"
#include "ui/SignInButton.h"
#include "ui/SymbolImage.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace {

void hover(QWidget &widget)
{
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(&widget, &enter);
}

void unhover(QWidget &widget)
{
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&widget, &leave);
}

// The share of the image's pixels that differ clearly from the colour.
double shareDifferentFrom(const QImage &image, const QColor &color)
{
    qsizetype different = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (qAbs(pixel.red() - color.red()) + qAbs(pixel.green() - color.green())
                    + qAbs(pixel.blue() - color.blue())
                > 60) {
                ++different;
            }
        }
    }
    return static_cast<double>(different) / static_cast<double>(image.width() * image.height());
}

} // namespace

class PrimaryButtonTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void widthIsTheTitlePlusItsPadding()
    {
        PrimaryButton button(u"Continue"_s, [] {});
        const int title = QFontMetrics(button.font()).horizontalAdvance(u"Continue"_s);
        QCOMPARE(button.sizeHint().width(), title + 64);
        QCOMPARE(button.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);

        button.setFullWidth(true);
        QCOMPARE(button.sizeHint().width(), title + 48);
        QWidget row;
        auto *layout = new QHBoxLayout(&row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *wide = new PrimaryButton(
            u"Continue"_s, [] {}, &row);
        wide->setFullWidth(true);
        layout->addWidget(wide);
        row.resize(400, 60);
        row.show();
        QCOMPARE(wide->width(), 400);
    }

    void pressesRunTheActionOnlyWhileUsable_data()
    {
        QTest::addColumn<bool>("loading");
        QTest::addColumn<bool>("disabled");
        QTest::addColumn<int>("runs");
        QTest::addColumn<double>("opacity");
        QTest::newRow("usable") << false << false << 1 << 1.0;
        QTest::newRow("loading") << true << false << 0 << 0.72;
        QTest::newRow("disabled") << false << true << 0 << 0.72;
    }

    void pressesRunTheActionOnlyWhileUsable()
    {
        QFETCH(bool, loading);
        QFETCH(bool, disabled);
        QFETCH(int, runs);
        QFETCH(double, opacity);
        int actions = 0;
        PrimaryButton button(u"Continue"_s, [&actions] { ++actions; });
        button.setIsLoading(loading);
        button.setIsDisabled(disabled);
        button.resize(button.sizeHint());
        button.show();
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(actions, runs);
        QCOMPARE(button.opacity(), opacity);
    }

    void startingToLoadKeepsTheWidthHidesTheTitleAndDropsTheHighlight()
    {
        const QString title = u"Continue with email"_s;
        PrimaryButton button(title, [] {});
        button.setPalette(paletteFor(Appearance::light));
        button.resize(button.sizeHint());
        button.show();
        hover(button);
        QVERIFY(button.isHighlighted());
        const QSize before = button.sizeHint();
        // The first third of the title lies well away from the spinner in the middle.
        const int titleWidth = QFontMetrics(button.font()).horizontalAdvance(title);
        const QRect titleStart(32, 0, titleWidth / 3, button.height());
        const QColor fill = SemanticColors::forAppearance(Appearance::light).label;
        QVERIFY(shareDifferentFrom(button.grab(titleStart).toImage(), fill) > 0.05);

        button.setIsLoading(true);
        QCOMPARE(button.sizeHint(), before);
        QVERIFY(!button.isHighlighted());
        QVERIFY(button.isHovered());
        // Only the faded fill is left where the title was.
        const QImage loading = button.grab(titleStart.adjusted(0, 4, 0, -4)).toImage();
        QCOMPARE(shareDifferentFrom(loading, loading.pixelColor(0, loading.height() / 2)), 0.0);

        button.setIsLoading(false);
        QVERIFY(button.isHighlighted());
        unhover(button);
        QVERIFY(!button.isHighlighted());
    }
};

class SignInButtonTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fillsTheWidthWhateverTheFlagSays_data()
    {
        QTest::addColumn<bool>("fullWidth");
        QTest::newRow("full width") << true;
        QTest::newRow("own width") << false;
    }

    void fillsTheWidthWhateverTheFlagSays()
    {
        QFETCH(bool, fullWidth);
        QWidget row;
        auto *layout = new QHBoxLayout(&row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *button = new SignInButton(
            u"Google"_s, [] {}, new SymbolImage(u"globe"_s, 14, SymbolImage::Tint::label), &row);
        button->setFullWidth(fullWidth);
        layout->addWidget(button);
        row.resize(360, 60);
        row.show();
        QCOMPARE(button->width(), 360);
    }

    void leadingViewComesBeforeTheTitleAndGivesWayToTheSpinner()
    {
        auto *icon = new SymbolImage(u"globe"_s, 14, SymbolImage::Tint::label);
        int actions = 0;
        SignInButton button(
            u"Sign in via browser"_s, [&actions] { ++actions; }, icon);
        const int title = QFontMetrics(button.font()).horizontalAdvance(u"Sign in via browser"_s);
        QCOMPARE(
            button.sizeHint(), QSize(18 + 14 + 8 + title + 18, 12 + std::max(14, button.fontMetrics().height()) + 12));
        button.resize(300, button.sizeHint().height());
        button.show();
        QCOMPARE(icon->parentWidget(), &button);
        const int rowLeft = (300 - (14 + 8 + title)) / 2;
        QCOMPARE(icon->x(), rowLeft);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(actions, 1);

        button.setIsLoading(true);
        QVERIFY(icon->isHidden());
        QCOMPARE(button.opacity(), 0.72);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(actions, 1);
        button.setIsLoading(false);
        QVERIFY(!icon->isHidden());
    }

    void hoverHighlightsOnlyAUsableButton()
    {
        SignInButton button(u"Apple"_s, [] {});
        button.show();
        hover(button);
        QVERIFY(button.isHighlighted());
        button.setIsDisabled(true);
        QVERIFY(button.isHovered());
        QVERIFY(!button.isHighlighted());
    }
};

KESTRELUNE_TEST_CLASS(PrimaryButtonTest)
KESTRELUNE_TEST_CLASS(SignInButtonTest)
#include "CapsuleButtonsTest.moc"
