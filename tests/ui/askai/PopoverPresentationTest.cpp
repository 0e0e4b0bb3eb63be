#include "ui/askai/PopoverPresentation.h"
#include "askai/conversation/AskAIViewModel.h"
#include "model/InternetDateTime.h"
#include "support/AskAITestSupport.h"
#include "support/PopoverFit.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "ui/askai/AskAIHistoryDropdownPopoverView.h"
#include "ui/askai/AskAIView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(Qt::Edge)

namespace {

const QRect screen(0, 0, 1280, 800);

// How far apart two colours are, summed over the three channels.
int colourDistance(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
}

void addAppearanceRows()
{
    QTest::addColumn<Appearance>("appearance");
    QTest::newRow("light") << Appearance::light;
    QTest::newRow("dark") << Appearance::dark;
}

// The chat with its history menu, over a loopback service whose history lists two threads, in a
// window of the appearance that the test lays out.
struct HistoryChatRig {
    explicit HistoryChatRig(Appearance appearance)
    {
        rig.service.route("GET", u"/api/ai-chat-thread"_s)
            .respond(HttpResponse::json(
                QJsonArray { historyItem(3, u"Launch review"_s), historyItem(2, u"Hiring plan"_s) }));
        model = std::make_unique<AskAIViewModel>(rig.viewModelDependencies());
        window.setPalette(paletteFor(appearance));
        window.setAutoFillBackground(true);
    }

    // The chat's view in the window, as a side panel beside a note or as the whole of its window.
    AskAIView *makeView(bool sidePanel)
    {
        AskAIView::Configuration configuration;
        configuration.transcriptProvider = [] { return QString(); };
        configuration.isExpanded = { [this] { return expanded; }, [this](const bool &value) { expanded = value; } };
        configuration.isSidePanel = sidePanel;
        configuration.showsHistoryMenu = true;
        configuration.allowsNewThreadCreation = true;
        return new AskAIView(*model, std::move(configuration), nullptr, &window);
    }

    // Shows the window and clicks the view's history button; the list's popover, once it shows, is
    // `popover`. What the display shows settles a little after that, for a picture of it.
    void openHistory(AskAIView &view)
    {
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(view.historyButton()->isVisible());
        QTest::mouseClick(view.historyButton(), Qt::LeftButton);
        popover = QApplication::activePopupWidget();
        QVERIFY(popover != nullptr);
        QVERIFY2(waitUntilShownOrGone(popover),
            "the list closed before it could be measured, as when another window takes the display's focus");
        QTest::qWait(250);
        QVERIFY2(popover, "the list closed on its own");
    }

    AskAIConversationRig rig;
    std::unique_ptr<AskAIViewModel> model;
    bool expanded = true;
    QWidget window;
    QPointer<QWidget> popover;
};

} // namespace

class PopoverPresentationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void placesThePopoverAtTheArrowEdge_data()
    {
        QTest::addColumn<QRect>("attachment");
        QTest::addColumn<Qt::Edge>("edge");
        QTest::addColumn<QRect>("window");
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<Qt::Edge>("placedEdge");
        const int arrow = popoverArrowHeight;
        // Below the anchor, centred on it; the arrow's room is above the content.
        QTest::newRow("bottom") << QRect(500, 100, 80, 30) << Qt::BottomEdge << screen
                                << QRect(540 - 180, 130, 360, 240 + arrow) << Qt::BottomEdge;
        QTest::newRow("top") << QRect(500, 600, 80, 30) << Qt::TopEdge << screen
                             << QRect(540 - 180, 600 - 240 - arrow, 360, 240 + arrow) << Qt::TopEdge;
        // No room below: the popover goes above.
        QTest::newRow("bottom flips near the screen's bottom")
            << QRect(500, 700, 80, 30) << Qt::BottomEdge << screen
            << QRect(540 - 180, 700 - 240 - arrow, 360, 240 + arrow) << Qt::TopEdge;
        // Kept on the screen, the arrow still pointing at the anchor.
        QTest::newRow("bottom at the right edge") << QRect(1240, 100, 30, 30) << Qt::BottomEdge << screen
                                                  << QRect(1276 - 360, 130, 360, 240 + arrow) << Qt::BottomEdge;
        QTest::newRow("trailing") << QRect(100, 300, 40, 40) << Qt::RightEdge << screen
                                  << QRect(140, 320 - 120, 360 + arrow, 240) << Qt::RightEdge;
        // A button at the leading edge of a window in the middle of the screen: the popover stays
        // inside the window, 4 from its edge, where the screen would have let it reach out.
        QTest::newRow("bottom at the window's left edge")
            << QRect(416, 150, 120, 24) << Qt::BottomEdge << QRect(400, 120, 420, 560)
            << QRect(404, 174, 360, 240 + arrow) << Qt::BottomEdge;
        QTest::newRow("bottom flips near the window's bottom")
            << QRect(500, 500, 80, 30) << Qt::BottomEdge << QRect(200, 100, 800, 500)
            << QRect(540 - 180, 500 - 240 - arrow, 360, 240 + arrow) << Qt::TopEdge;
        // A window narrower than the popover cannot hold it: the screen alone bounds it that way.
        QTest::newRow("window too narrow") << QRect(416, 150, 120, 24) << Qt::BottomEdge << QRect(400, 120, 300, 560)
                                           << QRect(476 - 180, 174, 360, 240 + arrow) << Qt::BottomEdge;
    }

    void placesThePopoverAtTheArrowEdge()
    {
        QFETCH(QRect, attachment);
        QFETCH(Qt::Edge, edge);
        QFETCH(QRect, window);
        QFETCH(QRect, frame);
        QFETCH(Qt::Edge, placedEdge);
        const PopoverPlacement placement = placePopover(attachment, QSize(360, 240), edge, screen, window);
        QCOMPARE(placement.frame, frame);
        QCOMPARE(placement.arrowEdge, placedEdge);
    }

    void keepsInsideThePanelWhereItFits_data()
    {
        QTest::addColumn<QRect>("view");
        QTest::addColumn<QRect>("frame");
        const int arrow = popoverArrowHeight;
        // A chat panel on the right of a wide window, its history button near the panel's leading
        // edge: centred on the button the list would spill over the note beside the panel.
        QTest::newRow("panel holds it") << QRect(560, 100, 420, 600) << QRect(564, 174, 360, 240 + arrow);
        // A panel narrower than the list: the window bounds it, as it would with no panel.
        QTest::newRow("panel too narrow") << QRect(560, 100, 300, 600) << QRect(606 - 180, 174, 360, 240 + arrow);
    }

    void keepsInsideThePanelWhereItFits()
    {
        QFETCH(QRect, view);
        QFETCH(QRect, frame);
        const QRect window(100, 100, 900, 600);
        const PopoverPlacement placement
            = placePopover(QRect(576, 150, 60, 24), QSize(360, 240), Qt::BottomEdge, screen, window, view);
        QCOMPARE(placement.frame, frame);
        QCOMPARE(placement.arrowEdge, Qt::BottomEdge);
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

    void renders_data() { addAppearanceRows(); }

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

    void historyPopoverStaysInTheChatWindowWithItsOutlineShown_data() { addAppearanceRows(); }

    // The chat in a narrow window away from the screen's edge, its history button at the leading
    // edge: the list opens inside the window, and its outline is on the display itself, which has a
    // window manager and no compositor.
    void historyPopoverStaysInTheChatWindowWithItsOutlineShown()
    {
        QFETCH(Appearance, appearance);
        HistoryChatRig rig(appearance);
        auto *layout = new QVBoxLayout(&rig.window);
        layout->setContentsMargins(0, 0, 0, 0);
        AskAIView *view = rig.makeView(false);
        layout->addWidget(view);
        rig.window.resize(420, 560);
        rig.window.move(400, 120);
        rig.openHistory(*view);
        if (QTest::currentTestFailed()) {
            return;
        }
        const QRect window = rig.window.frameGeometry();
        QVERIFY2(window.left() > 200, "the window should stand away from the screen's left edge");
        const QRect frame = rig.popover->geometry();
        const QImage shown = keepDisplayPicture(window.united(frame), appearance, u"askai-history-popover-in-window"_s);

        const QString outside = popoverOutside(frame, window, u"the window"_s);
        QVERIFY2(outside.isEmpty(), qPrintable(outside));
        // The surface, and around its body the outline, set apart from the surface and so from the
        // chat behind it, which has the same colour.
        const QColor surface = SemanticColors::forAppearance(appearance).windowBackground;
        const QRect body = frame.adjusted(0, popoverArrowHeight, 0, 0);
        const int midX = body.center().x();
        const int midY = body.center().y();
        QVERIFY(colourDistance(shown.pixelColor(midX, body.bottom() - 20), surface) < 12);
        // The arrow stands near the button, at the body's leading end.
        const QList<std::pair<QString, QPoint>> outline { { u"left"_s, QPoint(body.left(), midY) },
            { u"right"_s, QPoint(body.right(), midY) }, { u"top"_s, QPoint(body.right() - 40, body.top()) },
            { u"bottom"_s, QPoint(midX, body.bottom()) } };
        for (const auto &[side, at] : outline) {
            QVERIFY2(colourDistance(shown.pixelColor(at), surface) > 30, qPrintable(side + u" outline is not drawn"_s));
        }
    }

    void historyPopoverStaysInsideTheChatPanel_data() { addAppearanceRows(); }

    // The chat as a side panel on the right of the note, its history button after the title at the
    // panel's leading edge: the list opens over the chat, never over the note beside it.
    void historyPopoverStaysInsideTheChatPanel()
    {
        QFETCH(Appearance, appearance);
        HistoryChatRig rig(appearance);
        auto *layout = new QHBoxLayout(&rig.window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *note = new QWidget(&rig.window);
        layout->addWidget(note, 1);
        AskAIView *view = rig.makeView(true);
        view->setFixedWidth(400);
        layout->addWidget(view);
        rig.window.resize(1000, 620);
        rig.window.move(60, 60);
        rig.openHistory(*view);
        if (QTest::currentTestFailed()) {
            return;
        }
        // The chat's card, inside the room the view keeps for its shadow.
        const QRect chat(view->panel()->mapToGlobal(QPoint(0, 0)), view->panel()->size());
        const QRect frame = rig.popover->frameGeometry();
        keepDisplayPicture(rig.window.frameGeometry().united(frame), appearance, u"askai-history-popover-in-panel"_s);
        const QString outside = popoverOutside(frame, chat, u"the chat"_s);
        QVERIFY2(outside.isEmpty(), qPrintable(outside));
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(rig.popover, &escape);
        QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
    }
};

KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(PopoverPresentationTest)

#include "PopoverPresentationTest.moc"
