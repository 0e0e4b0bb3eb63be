#include "ui/askai/AskAIContainerView.h"
#include "askai/conversation/AskAIViewModel.h"
#include "support/AskAITestSupport.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "ui/SemanticColors.h"
#include "ui/askai/AskAICollapsedDockView.h"
#include "ui/askai/AskAIMessageList.h"
#include "ui/askai/AskAIView.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPainter>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// A screen's content: a window-coloured page with a line of text, counting its own clicks.
class Page final : public QWidget {
public:
    int clicks = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const SemanticColors colors = SemanticColors::of(*this);
        painter.fillRect(rect(), colors.windowBackground);
        painter.setPen(colors.label);
        painter.drawText(rect().adjusted(24, 24, -24, -24), Qt::AlignLeft | Qt::AlignTop, u"Home"_s);
    }
    void mouseReleaseEvent(QMouseEvent *) override { ++clicks; }
};

// The caller's two flags and the insets the content was last told.
struct Host {
    bool expanded = false;
    bool sidePanel = false;
    std::optional<std::pair<int, int>> insets;

    AskAIContainerView::Configuration configuration(bool shouldShow = true)
    {
        AskAIContainerView::Configuration configuration;
        configuration.shouldShowAskAI = shouldShow;
        configuration.isAskAIExpanded
            = { [this] { return expanded; }, [this](const bool &value) { expanded = value; } };
        configuration.isAskAISidePanelMode
            = { [this] { return sidePanel; }, [this](const bool &value) { sidePanel = value; } };
        configuration.transcriptProvider = [] { return QString(); };
        configuration.showsHistoryMenu = true;
        configuration.allowsNewThreadCreation = true;
        configuration.content = [this](int bottom, int trailing) { insets = std::pair(bottom, trailing); };
        return configuration;
    }
};

} // namespace

class AskAIContainerViewTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<AskAIConversationRig> m_rig;
    std::unique_ptr<AskAIViewModel> m_model;
    Host m_host;

    std::unique_ptr<AskAIContainerView> makeContainer(QSize size, bool shouldShow = true)
    {
        auto container = std::make_unique<AskAIContainerView>(*m_model, m_host.configuration(shouldShow), new Page);
        container->resize(size);
        container->show();
        static_cast<void>(QTest::qWaitForWindowExposed(container.get()));
        return container;
    }

private Q_SLOTS:
    void init()
    {
        m_rig = std::make_unique<AskAIConversationRig>();
        m_model = std::make_unique<AskAIViewModel>(m_rig->viewModelDependencies());
        m_host = Host {};
    }

    void cleanup()
    {
        m_model.reset();
        m_rig.reset();
    }

    void placesThePanelByWidthAndFlags_data()
    {
        QTest::addColumn<bool>("shouldShow");
        QTest::addColumn<bool>("sidePanel");
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<int>("width");
        QTest::addColumn<AskAIContainerView::Layout>("layout");
        QTest::addColumn<int>("bottomInset");
        QTest::addColumn<int>("trailingInset");
        using Layout = AskAIContainerView::Layout;
        QTest::newRow("side panel at the breakpoint")
            << true << true << false << 1100 << Layout::wideSidePanel << 0 << 444;
        QTest::newRow("side panel below it") << true << true << true << 1099 << Layout::overlaidSidePanel << 0 << 0;
        QTest::newRow("dock expanded") << true << false << true << 1400 << Layout::bottomDock << 480 << 0;
        QTest::newRow("dock collapsed") << true << false << false << 900 << Layout::bottomDock << 84 << 0;
        QTest::newRow("hidden in side mode") << false << true << true << 1400 << Layout::bottomDock << 0 << 0;
    }

    void placesThePanelByWidthAndFlags()
    {
        QFETCH(bool, shouldShow);
        QFETCH(bool, sidePanel);
        QFETCH(bool, expanded);
        QFETCH(int, width);
        QFETCH(AskAIContainerView::Layout, layout);
        QFETCH(int, bottomInset);
        QFETCH(int, trailingInset);
        m_host.sidePanel = sidePanel;
        m_host.expanded = expanded;
        const auto container = makeContainer(QSize(width, 800), shouldShow);
        QCOMPARE(container->currentLayout(), layout);
        QCOMPARE(m_host.insets, std::optional(std::pair(bottomInset, trailingInset)));
        QCOMPARE(container->askAIView()->isVisible(), shouldShow);
        if (shouldShow && sidePanel) {
            // The side panel never shows collapsed, whatever the expanded flag says.
            QVERIFY(container->askAIView()->panel()->isVisible());
        }
    }

    // A bar floating over the content's foot stands clear of the chat: above the dock, whether the
    // chat is docked or open, and in the room the wide side panel leaves; the side panel that floats
    // over the content floats over the bar too. While the bar shows, the content keeps its room free.
    void keepsTheFooterClearOfTheChat_data()
    {
        QTest::addColumn<bool>("sidePanel");
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("underTheChat");
        QTest::newRow("docked") << false << false << 900 << false;
        QTest::newRow("open in the dock") << false << true << 900 << false;
        QTest::newRow("wide side panel") << true << true << 1300 << false;
        QTest::newRow("overlaid side panel") << true << true << 900 << true;
    }

    void keepsTheFooterClearOfTheChat()
    {
        QFETCH(bool, sidePanel);
        QFETCH(bool, expanded);
        QFETCH(int, width);
        QFETCH(bool, underTheChat);
        m_host.sidePanel = sidePanel;
        m_host.expanded = expanded;
        const auto container = makeContainer(QSize(width, 800));
        const int chatInset = container->bottomInset();
        auto *footer = new QWidget(container.get());
        footer->setFixedSize(444, 76);
        container->setFooter(footer, 4);
        footer->show();

        const QRect bar = footer->geometry();
        const QRect chat = container->askAIView()->geometry();
        QVERIFY(container->rect().contains(bar));
        QVERIFY(qAbs(bar.center().x() - (container->width() - container->trailingInset()) / 2) <= 1);
        QCOMPARE(bar.intersects(chat), underTheChat);
        if (underTheChat) {
            const QPoint shared = bar.intersected(chat).center();
            QWidget *top = container->childAt(shared);
            QVERIFY(top == container->askAIView() || container->askAIView()->isAncestorOf(top));
        } else if (!sidePanel) {
            QCOMPARE(chat.top() - (bar.bottom() + 1), 4);
        }
        QCOMPARE(m_host.insets,
            std::optional(std::pair(std::max(chatInset, container->height() - bar.top()), container->trailingInset())));

        footer->hide();
        QCOMPARE(m_host.insets, std::optional(std::pair(chatInset, container->trailingInset())));
        footer->show();
        QCOMPARE(m_host.insets->first, std::max(chatInset, container->height() - bar.top()));
    }

    void shrinkingAcrossTheBreakpointLetsTheSidePanelFloat()
    {
        m_host.sidePanel = true;
        const auto container = makeContainer(QSize(1300, 800));
        QCOMPARE(m_host.insets, std::optional(std::pair(0, 444)));
        container->resize(1000, 800);
        QCOMPARE(container->currentLayout(), AskAIContainerView::Layout::overlaidSidePanel);
        QCOMPARE(m_host.insets, std::optional(std::pair(0, 0)));
        QVERIFY(container->askAIView()->panel()->isVisible());
    }

    void panelsKeepToTheirWidths()
    {
        const auto container = makeContainer(QSize(1600, 900));
        QVERIFY(container->askAIView()->width() <= AskAIContainerView::bottomPanelMaximumWidth);
        QCOMPARE(container->askAIView()->geometry().center().x(), container->rect().center().x());
        m_host.sidePanel = true;
        container->refresh();
        const QRect card = container->askAIView()->panel()->geometry();
        QVERIFY(card.width() <= 420);
        QCOMPARE(container->askAIView()->geometry().right(), 1600 - 1 - AskAIContainerView::sidePanelMargin);
    }

    void placementSwitchTogglesAndExpands()
    {
        const auto container = makeContainer(QSize(1300, 800));
        QVERIFY(container->askAIView()->collapsedDock()->isVisible());
        container->askAIView()->windowButton()->click();
        QVERIFY(m_host.sidePanel);
        QVERIFY(m_host.expanded);
        QCOMPARE(container->currentLayout(), AskAIContainerView::Layout::wideSidePanel);

        container->askAIView()->windowButton()->click();
        QVERIFY(!m_host.sidePanel);
        QVERIFY(m_host.expanded);
        QCOMPARE(container->currentLayout(), AskAIContainerView::Layout::bottomDock);
        QVERIFY(container->askAIView()->panel()->isVisible());
    }

    void closingTheSidePanelLeavesItForTheCollapsedDock()
    {
        m_host.sidePanel = true;
        m_host.expanded = true;
        const auto container = makeContainer(QSize(1300, 800));
        container->askAIView()->closeButton()->click();
        QVERIFY(!m_host.sidePanel);
        QVERIFY(!m_host.expanded);
        QTRY_COMPARE(container->currentLayout(), AskAIContainerView::Layout::bottomDock);
        QTRY_VERIFY(container->askAIView()->collapsedDock()->isVisible());
        QCOMPARE(m_host.insets, std::optional(std::pair(84, 0)));
    }

    void aTapOnTheContentCollapsesOnlyTheExpandedDock_data()
    {
        QTest::addColumn<bool>("sidePanel");
        QTest::addColumn<bool>("collapses");
        QTest::newRow("dock") << false << true;
        QTest::newRow("side panel") << true << false;
    }

    void aTapOnTheContentCollapsesOnlyTheExpandedDock()
    {
        QFETCH(bool, sidePanel);
        QFETCH(bool, collapses);
        m_host.sidePanel = sidePanel;
        m_host.expanded = true;
        const auto container = makeContainer(QSize(1000, 800));
        auto *page = static_cast<Page *>(container->content());
        QTest::mouseClick(page, Qt::LeftButton, {}, QPoint(40, 40));
        QCOMPARE(page->clicks, 1);
        QTRY_COMPARE(m_host.expanded, !collapses);
        QCOMPARE(m_host.sidePanel, sidePanel);
    }

    void rendersEachPlacement_data()
    {
        QTest::addColumn<bool>("sidePanel");
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<QString>("name");
        QTest::newRow("collapsed") << false << false << u"collapsed"_s;
        QTest::newRow("dock") << false << true << u"dock"_s;
        QTest::newRow("side") << true << true << u"side"_s;
    }

    void rendersEachPlacement()
    {
        QFETCH(bool, sidePanel);
        QFETCH(bool, expanded);
        QFETCH(QString, name);
        for (const Appearance appearance : { Appearance::light, Appearance::dark }) {
            m_host.sidePanel = sidePanel;
            m_host.expanded = expanded;
            AskAIContainerView container(*m_model, m_host.configuration(), new Page);
            const QSize size = sidePanel ? QSize(1200, 720) : QSize(960, 720);
            const QImage image = renderScreen(container, appearance, u"askai-container-"_s + name, size);
            QVERIFY(!image.isNull());
            const SemanticColors colors = SemanticColors::forAppearance(appearance);
            const QRect panel = container.askAIView()->geometry();
            const qreal scale = image.devicePixelRatio();
            const QRect scaled(panel.topLeft() * scale, panel.size() * scale);
            QVERIFY2(drawnShare(image, colors.windowBackground, scaled) > 0.01, qPrintable(name));
        }
    }
};

KESTRELUNE_TEST_CLASS(AskAIContainerViewTest)

#include "AskAIContainerViewTest.moc"
