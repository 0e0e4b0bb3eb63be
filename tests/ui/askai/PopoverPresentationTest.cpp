#include "ui/askai/PopoverPresentation.h"
#include "model/InternetDateTime.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "ui/askai/AskAIHistoryDropdownPopoverView.h"

#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(Qt::Edge)

namespace {

const QRect screen(0, 0, 1280, 800);

} // namespace

class PopoverPresentationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void placesThePopoverAtTheArrowEdge_data()
    {
        QTest::addColumn<QRect>("attachment");
        QTest::addColumn<Qt::Edge>("edge");
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<Qt::Edge>("placedEdge");
        const QSize content(360, 240);
        const int arrow = popoverArrowHeight;
        // Below the anchor, centred on it; the arrow's room is above the content.
        QTest::newRow("bottom") << QRect(500, 100, 80, 30) << Qt::BottomEdge << QRect(540 - 180, 130, 360, 240 + arrow)
                                << Qt::BottomEdge;
        QTest::newRow("top") << QRect(500, 600, 80, 30) << Qt::TopEdge
                             << QRect(540 - 180, 600 - 240 - arrow, 360, 240 + arrow) << Qt::TopEdge;
        // No room below: the popover goes above.
        QTest::newRow("bottom flips near the screen's bottom")
            << QRect(500, 700, 80, 30) << Qt::BottomEdge << QRect(540 - 180, 700 - 240 - arrow, 360, 240 + arrow)
            << Qt::TopEdge;
        // Kept on the screen, the arrow still pointing at the anchor.
        QTest::newRow("bottom at the right edge")
            << QRect(1240, 100, 30, 30) << Qt::BottomEdge << QRect(1276 - 360, 130, 360, 240 + arrow) << Qt::BottomEdge;
        QTest::newRow("trailing") << QRect(100, 300, 40, 40) << Qt::RightEdge << QRect(140, 320 - 120, 360 + arrow, 240)
                                  << Qt::RightEdge;
        Q_UNUSED(content)
    }

    void placesThePopoverAtTheArrowEdge()
    {
        QFETCH(QRect, attachment);
        QFETCH(Qt::Edge, edge);
        QFETCH(QRect, frame);
        QFETCH(Qt::Edge, placedEdge);
        const PopoverPlacement placement = placePopover(attachment, QSize(360, 240), edge, screen);
        QCOMPARE(placement.frame, frame);
        QCOMPARE(placement.arrowEdge, placedEdge);
    }

    void attachmentAnchors()
    {
        const QRect anchor(200, 100, 80, 20);
        QCOMPARE(popoverAttachmentRect(defaultPopoverAttachmentAnchor(), anchor), anchor);
        QCOMPARE(popoverAttachmentRect(QRect(10, 0, 20, 20), anchor), QRect(210, 100, 20, 20));
        QCOMPARE(popoverAttachmentRect(QPointF(0.5, 1.0), anchor), QRect(240, 120, 1, 1));
    }

    void followsTheCallersFlag()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *button = new QPushButton(u"History"_s, &window);
        layout->addWidget(button);
        layout->addStretch(1);
        window.resize(500, 420);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        bool presented = false;
        int builds = 0;
        PopoverPresentation *presentation = presentPopover(*button,
            { [&presented] { return presented; }, [&presented](const bool &value) { presented = value; } },
            defaultPopoverAttachmentAnchor(), Qt::BottomEdge, [&builds] {
                ++builds;
                return new AskAIHistoryDropdownPopoverView;
            });
        QVERIFY(!presentation->isShown());

        presented = true;
        presentation->update();
        QVERIFY(presentation->isShown());
        QCOMPARE(builds, 1);
        const QRect anchor(button->mapToGlobal(QPoint(0, 0)), button->size());
        QTRY_COMPARE(presentation->window()->geometry().top(), anchor.bottom() + 1);
        QCOMPARE(presentation->window()->size(), QSize(360, 240 + popoverArrowHeight));

        // The caller's false closes it; the flag is left as the caller set it.
        presented = false;
        presentation->update();
        QTRY_VERIFY(!presentation->isShown());
        QCOMPARE(presented, false);

        // The user's dismissal writes false.
        presented = true;
        presentation->update();
        QCOMPARE(builds, 2);
        QVERIFY(QTest::qWaitForWindowExposed(presentation->window()));
        QTest::keyClick(presentation->window(), Qt::Key_Escape);
        QTRY_VERIFY(!presentation->isShown());
        QCOMPARE(presented, false);
    }

    void missingArrowEdgeMeansTop()
    {
        QWidget anchor;
        PopoverPresentation presentation(anchor, { [] { return false; }, [](const bool &) {} },
            defaultPopoverAttachmentAnchor(), std::nullopt, [] { return new QWidget; });
        QCOMPARE(presentation.arrowEdge(), Qt::TopEdge);
    }

    void renders_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    void renders()
    {
        QFETCH(Appearance, appearance);
        QWidget window;
        window.setPalette(paletteFor(appearance));
        auto *layout = new QVBoxLayout(&window);
        auto *button = new QPushButton(u"Launch review ⌄"_s, &window);
        layout->addWidget(button, 0, Qt::AlignHCenter);
        layout->addStretch(1);
        window.resize(520, 360);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        bool presented = true;
        const QString now = formatInternetDateTime(QDateTime::currentDateTimeUtc());
        PopoverPresentation *presentation = presentPopover(*button,
            { [&presented] { return presented; }, [&presented](const bool &value) { presented = value; } },
            defaultPopoverAttachmentAnchor(), Qt::BottomEdge, [&now] {
                return new AskAIHistoryDropdownPopoverView(
                    { { 3, u"Launch review"_s, now, now }, { 2, u"Hiring plan"_s, now, now } }, u"3"_s);
            });
        presentation->update();
        QWidget *popover = presentation->window();
        QVERIFY(popover != nullptr);
        const QImage image = renderPanel(*popover, appearance, u"askai-history-popover"_s);
        QVERIFY(!image.isNull());
        const SemanticColors colors = SemanticColors::forAppearance(appearance);
        QVERIFY(drawnShare(image, colors.windowBackground, image.rect()) > 0.01);
        // The surface takes the appearance's window background.
        QCOMPARE(image.pixelColor(image.width() / 2, image.height() - 6), colors.windowBackground);
    }
};

KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(PopoverPresentationTest)

#include "PopoverPresentationTest.moc"
