#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "support/TimerEvents.h"
#include "ui/FlowerShape.h"
#include "ui/PulsingDotView.h"
#include "ui/SemanticColors.h"
#include "ui/Shimmer.h"
#include "ui/Spinner.h"
#include "ui/SummaryStateRow.h"
#include "ui/SymbolImage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <functional>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

bool near(qreal actual, qreal expected, qreal tolerance = 0.01)
{
    return qAbs(actual - expected) <= tolerance;
}

enum class Indicator { spinner, pulsingDot };

// A running indicator of the kind in `host`; what it gives reads a value that changes while it moves.
std::function<double()> makeIndicator(Indicator kind, QWidget &host)
{
    if (kind == Indicator::spinner) {
        auto *spinner = new Spinner(&host);
        spinner->setRunning(true);
        return [spinner] { return spinner->angle(); };
    }
    auto *dot = new PulsingDotView(std::nullopt, &host);
    dot->resize(14, 14);
    return [dot] { return dot->pulseScale(); };
}

// Whether no timer paces anything over a while, once the ticks still due from before have run.
bool staysStill()
{
    QTest::qWait(200);
    const TimerEvents events;
    QTest::qWait(300);
    return events.count == 0;
}

} // namespace

Q_DECLARE_METATYPE(Indicator)

class LoadingIndicatorsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void flowerFillsTheLargestCentredSquare()
    {
        // 26 × 39: a 26-pixel square 6.5 pixels down, so the unit is 2.
        const QList<FlowerShape::Circle> circles = FlowerShape::circles(QRectF(0, 0, 26, 39));
        QCOMPARE(circles.size(), 6);
        const FlowerShape::Circle &topCircle = circles[1];
        QVERIFY(near(topCircle.center.x(), 13.48));
        QVERIFY(near(topCircle.center.y(), 6.5 + 6.72));
        QVERIFY(near(topCircle.radius, 6.72));
        QVERIFY(near(topCircle.center.y() - topCircle.radius, 6.5, 1e-6));

        // The outer circles touch the square's sides and the figure stays inside it.
        QRectF extent;
        for (const FlowerShape::Circle &circle : circles) {
            QCOMPARE(circle.radius, topCircle.radius);
            extent |= QRectF(
                circle.center - QPointF(circle.radius, circle.radius), QSizeF(2 * circle.radius, 2 * circle.radius));
        }
        QVERIFY(near(extent.left(), 0, 1e-3));
        QVERIFY(near(extent.right(), 26, 1e-3));
        QVERIFY(near(extent.top(), 6.5, 1e-3));
        QVERIFY(near(extent.bottom(), 6.5 + 26, 1e-3));
    }

    void rotatingFlowerTurnsOnlyWhileOnScreen()
    {
        PulsatingSVGView flower(16, PulsatingSVGView::AnimationStyle::rotate);
        QVERIFY(!flower.isAnimating());
        flower.show();
        QVERIFY(flower.isAnimating());
        QTRY_VERIFY(flower.rotation() > 10);
        QCOMPARE(flower.scale(), 1.0);
        flower.hide();
        QVERIFY(!flower.isAnimating());
        QCOMPARE(flower.rotation(), 0.0);
        QTest::qWait(50);
        QCOMPARE(flower.rotation(), 0.0);
        flower.show();
        QVERIFY(flower.isAnimating());
        QTRY_VERIFY(flower.rotation() > 10);
    }

    void pulsingFlowerShrinksAndGrowsWithoutTurning()
    {
        PulsatingSVGView flower(16, PulsatingSVGView::AnimationStyle::pulse);
        flower.show();
        QVERIFY(flower.isAnimating());
        QTRY_VERIFY(flower.scale() < 0.9);
        QVERIFY(flower.scale() >= 0.6);
        QCOMPARE(flower.rotation(), 0.0);
        QCOMPARE(flower.opacity(), 1.0);
        flower.hide();
        QVERIFY(!flower.isAnimating());
        QCOMPARE(flower.scale(), 1.0);
    }

    void pulsingDotLosesItsAnimationsOutsideItsWindow()
    {
        QWidget window;
        auto *dot = new PulsingDotView(std::nullopt, &window);
        const QStringList both { u"pulseScale"_s, u"pulseOpacity"_s };
        QCOMPARE(dot->animationKeys(), both);
        window.show();
        QTRY_VERIFY(dot->pulseScale() < 0.95);
        QVERIFY(dot->pulseScale() >= 0.7);
        QVERIFY(dot->pulseOpacity() < 1.0);
        QVERIFY(dot->pulseOpacity() >= 0.6);
        window.hide();
        QVERIFY(dot->animationKeys().isEmpty());
        window.show();
        QCOMPARE(dot->animationKeys(), both);
    }

    // Made before its window is shown, or in a window minimized, an indicator holds still, so the
    // application sleeps; back on the screen it moves again.
    void indicatorsMoveOnlyOnTheScreen_data()
    {
        QTest::addColumn<Indicator>("kind");
        QTest::newRow("spinner") << Indicator::spinner;
        QTest::newRow("pulsing dot") << Indicator::pulsingDot;
    }

    void indicatorsMoveOnlyOnTheScreen()
    {
        QFETCH(Indicator, kind);
        QWidget host;
        host.resize(60, 60);
        const std::function<double()> reading = makeIndicator(kind, host);
        QVERIFY2(staysStill(), "the indicator moves in a window never shown");

        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        const double shown = reading();
        QTRY_VERIFY(reading() != shown);

        host.showMinimized();
        QVERIFY(QTest::qWaitFor([&host] { return !host.windowHandle()->isExposed(); }, KESTRELUNE_TRY_TIMEOUT));
        QVERIFY2(staysStill(), "the indicator moves in a minimized window");

        host.showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(&host, KESTRELUNE_TRY_TIMEOUT));
        const double restored = reading();
        QTRY_VERIFY(reading() != restored);
    }

    void dotIsACircleOrACapsule_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("radius");
        QTest::newRow("14 × 14 circle") << QSize(14, 14) << 7.0;
        QTest::newRow("14 × 20 capsule") << QSize(14, 20) << 7.0;
        QTest::newRow("30 × 10 capsule") << QSize(30, 10) << 5.0;
    }

    void dotIsACircleOrACapsule()
    {
        QFETCH(QSize, size);
        QFETCH(double, radius);
        PulsingDotView dot;
        dot.resize(size);
        QCOMPARE(dot.cornerRadius(), radius);
    }

    void loadingDotIsWhiteInTheDarkAndLabelInTheLight()
    {
        LoadingContentView view;
        QCOMPARE(view.dot()->size(), QSize(14, 14));
        view.setPalette(paletteFor(Appearance::dark));
        QCOMPARE(view.dot()->dotColor(), QColor(Qt::white));
        view.setPalette(paletteFor(Appearance::light));
        QCOMPARE(view.dot()->dotColor(), SemanticColors::forAppearance(Appearance::light).label);
    }

    void stageRowShowsACheckmarkWhenDoneElseAFlower_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::addColumn<QColor>("flowerColor");
        QTest::newRow("light") << Appearance::light << QColor(Qt::black);
        QTest::newRow("dark") << Appearance::dark << QColor(Qt::white);
    }

    void stageRowShowsACheckmarkWhenDoneElseAFlower()
    {
        QFETCH(Appearance, appearance);
        QFETCH(QColor, flowerColor);
        SummaryStateRow row(false, u"Finding key points"_s);
        row.setPalette(paletteFor(appearance));
        row.resize(300, 24);
        row.show();
        QVERIFY(row.flower()->isVisible());
        QVERIFY(!row.checkmark()->isVisible());
        QVERIFY(row.flower()->isAnimating());
        QCOMPARE(row.flower()->color(), flowerColor);
        QCOMPARE(row.flower()->geometry(), QRect(4, 4, 16, 16));
        QVERIFY(!row.shimmer().isInitialState());
        QTRY_VERIFY(row.shimmer().phase() > 0);

        row.setIsLoaded(true);
        QVERIFY(!row.flower()->isVisible());
        QVERIFY(!row.flower()->isAnimating());
        QVERIFY(row.checkmark()->isVisible());
        QCOMPARE(row.checkmark()->tint(), SymbolImage::Tint::label);
    }

    void shimmerBandLeavesTheContentWholeAtBothEnds()
    {
        QWidget content;
        Shimmer shimmer(&content);
        QVERIFY(shimmer.isInitialState());
        const QBrush brush = shimmer.brush(Qt::black, QRectF(0, 0, 100, 20));
        const auto *gradient = static_cast<const QLinearGradient *>(brush.gradient());
        QVERIFY(gradient != nullptr);
        // Band centred half a width left of the content: the content itself is past the gradient's end.
        QCOMPARE(gradient->start(), QPointF(-100, 10));
        QCOMPARE(gradient->finalStop(), QPointF(0, 10));
        QVERIFY(near(gradient->stops().at(1).second.alphaF(), 0.5, 1e-3));
        QCOMPARE(gradient->spread(), QGradient::PadSpread);
    }

    void rendersEveryIndicator_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    void rendersEveryIndicator()
    {
        QFETCH(Appearance, appearance);
        QWidget screen;
        auto *layout = new QVBoxLayout(&screen);
        layout->setContentsMargins(40, 40, 40, 40);
        layout->setSpacing(12);
        for (const auto &[done, title] :
            { std::pair { true, u"Recording saved"_s }, std::pair { true, u"Finishing transcript"_s },
                std::pair { false, u"Finding key points"_s }, std::pair { false, u"Finalizing notes"_s } }) {
            layout->addWidget(new SummaryStateRow(done, title));
        }
        auto *indicators = new QHBoxLayout;
        indicators->setSpacing(24);
        auto *turning = new PulsatingSVGView(16, PulsatingSVGView::AnimationStyle::rotate);
        turning->setFixedSize(20, 20);
        indicators->addWidget(turning);
        indicators->addWidget(new PulsatingSVGView(32, PulsatingSVGView::AnimationStyle::pulse));
        auto *flower = new FlowerShape;
        flower->setFixedSize(48, 48);
        indicators->addWidget(flower);
        indicators->addWidget(new LoadingContentView);
        indicators->addStretch();
        layout->addLayout(indicators);
        layout->addStretch();
        const QImage image = test::renderScreen(screen, appearance, u"loading-indicators"_s);
        QVERIFY(!image.isNull());
        const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
        const qreal ratio = image.devicePixelRatio();
        const auto area = [ratio](const QWidget *widget) {
            return QRectF(
                QPointF(widget->mapTo(widget->window(), QPoint(0, 0))) * ratio, QSizeF(widget->size()) * ratio)
                .toRect();
        };
        QVERIFY(test::drawnShare(image, background, area(flower)) > 0.3);
        QVERIFY(test::drawnShare(image, background, area(turning)) > 0.2);
        QVERIFY(test::drawnShare(image, background, QRect(0, 0, image.width() / 3, image.height() / 3)) > 0.01);
    }
};

KESTRELUNE_TEST_CLASS(LoadingIndicatorsTest)
#include "LoadingIndicatorsTest.moc"
