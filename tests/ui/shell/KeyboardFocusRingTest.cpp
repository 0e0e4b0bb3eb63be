/*
 * Checks focus rings by comparing pictures of a widget grabbed before and after the focus reaches
 * it. Each data row carries a factory rather than a widget, so the test function builds the
 * control inside its own window. One test compares the control's own picture after a click and
 * after a Tab press. The other grabs the window around a control ringed from outside and measures
 * the contrast in light and dark. The bus is started once and outlives the fixtures, which are
 * made afresh for each row.
 */
#include "accounts/AuthViewModel.h"
#include "support/AccountsTestHarness.h"
#include "support/PrivateSystemBus.h"
#include "support/RecordingSessionFixture.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "ui/KeyboardFocus.h"
#include "ui/ListNotice.h"
#include "ui/SemanticColors.h"
#include "ui/askai/AskAICollapsedDockView.h"
#include "ui/notes/SharedAudioPlayerControls.h"
#include "ui/notes/detail/MacNotesDetailTabs.h"
#include "ui/notes/detail/PaintedButton.h"
#include "ui/settings/SettingsShortcutControls.h"
#include "ui/shell/SettingsButton.h"

#include <QApplication>
#include <QPainter>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// Builds the control under test inside the window and returns the widget that takes the focus.
using MakeControl = std::function<QWidget *(QWidget &window)>;

// A settings card: the page's section background, the faint fill the rows stand on.
class Section final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The fill is 5% opaque, so the window's background shows through and the ring is measured
        // against the blend of the two.
        QPainter(this).fillRect(rect(), withOpacity(SemanticColors::of(*this).primary, 0.05));
    }
};

// A control the shared ring goes round from outside, drawing nothing of its own that focus could change.
QWidget *ringedFromOutside(QWidget &host)
{
    auto *control = new QWidget(&host);
    control->setFocusPolicy(Qt::TabFocus);
    // Leaves 24 pixels to the left and 16 above inside the host, so a ring just outside the
    // control still lands on the host's surface.
    control->setGeometry(24, 16, 120, 24);
    ringOutside(*control, host, 3);
    return control;
}

} // namespace

// The controls that draw their own focus ring show it for the keyboard only.
class KeyboardFocusRingTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<PrivateSystemBus> m_bus;
    std::unique_ptr<RecordingSessionFixture> m_recording;
    std::unique_ptr<AuthHarness> m_authHarness;
    std::unique_ptr<AuthViewModel> m_auth;

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()) {
            // A skip here skips every test of the class, so no later code has to cope with a
            // missing bus.
            QSKIP("dbus-daemon is not installed");
        }
        m_bus = std::make_unique<PrivateSystemBus>();
        QVERIFY2(m_bus->start(), qPrintable(m_bus->errorString()));
    }

    void init()
    {
        m_recording = std::make_unique<RecordingSessionFixture>(*m_bus);
        // The returned value isn't needed: the account button row reaches the controller through
        // the fixture's own member.
        static_cast<void>(m_recording->makeController());
        m_authHarness = std::make_unique<AuthHarness>();
        m_auth = m_authHarness->makeViewModel();
    }

    void cleanup()
    {
        // The palette belongs to the whole application, so a dark row would otherwise colour the
        // rows and tests that run after it.
        QApplication::setPalette(paletteFor(Appearance::light));
        // Torn down in the reverse of the order in init(): the view model goes before the harness
        // that made it.
        m_auth.reset();
        m_authHarness.reset();
        m_recording.reset();
    }

    void cleanupTestCase() { m_bus.reset(); }

    void ringsOnlyForTheKeyboard_data()
    {
        QTest::addColumn<MakeControl>("makeControl");
        QTest::newRow("note tab") << MakeControl([](QWidget &window) -> QWidget * {
            auto *tabs = new MacNotesDetailTabs(&window);
            tabs->setTabs({ { u"summary"_s, u"Summary"_s, u"doc.text"_s } });
            tabs->setSelectedTab(u"summary"_s);
            // The button's parent is the tab bar, not the window, which is why the test places the
            // parent in this row.
            return tabs->button(u"summary"_s);
        });
        QTest::newRow("note header button") << MakeControl([](QWidget &window) -> QWidget * {
            return new PaintedButton(
                QSize(32, 32),
                [](QPainter &painter, const PaintedButton &button) {
                    // Paints the same whether or not the button has the focus, so a difference
                    // between two pictures can't come from this callback.
                    painter.fillRect(button.rect(), SemanticColors::of(button).windowBackground);
                },
                &window);
        });
        QTest::newRow("player button") << MakeControl([](QWidget &window) -> QWidget * {
            auto *button = new PlaybackSymbolButton(QSize(28, 28), 14, &window);
            button->setSymbol(u"play.fill"_s);
            return button;
        });
        // Captures this and not the objects: the rows are built before init() runs, and the
        // members are read only when the test calls the factory, after init() has filled them for
        // that row.
        QTest::newRow("account button") << MakeControl([this](QWidget &window) -> QWidget * {
            return new SettingsButton(
                *m_auth, *m_recording->controller, [] {}, &window);
        });
        QTest::newRow("settings menu item") << MakeControl([](QWidget &window) -> QWidget * {
            return new SettingsShortcutMenuItem(u"Record Shortcut"_s, u"keyboard"_s, &window);
        });
    }

    // A click that hides the focused button makes Qt hand the focus on as if by Tab; the control it
    // reaches shows no ring. A real Tab key press to it does.
    void ringsOnlyForTheKeyboard()
    {
        QFETCH(MakeControl, makeControl);
        QWidget window;
        window.resize(320, 160);
        // Made before the control, because Qt's default tab order follows creation: the focus that
        // leaves this button must go to the control next.
        auto *hides = new QPushButton(u"Mark as meeting"_s, &window);
        hides->setGeometry(10, 10, 140, 30);
        connect(hides, &QPushButton::clicked, hides, &QWidget::hide);
        QWidget *control = makeControl(window);
        // A tab stands in its bar, which lays it out.
        QWidget *placed = control->parentWidget() == &window ? control : control->parentWidget();
        // Starts at y 80, clear of the button above, which ends at y 40.
        placed->setGeometry(QRect(QPoint(10, 80), placed->sizeHint()));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Taken before the click and the Tab press, as the reference for both. Only the control is
        // grabbed, so this test sees rings drawn within the control's own bounds.
        const QImage unringed = control->grab().toImage();

        QTest::mouseClick(hides, Qt::LeftButton);
        QVERIFY(hides->isHidden());
        QCOMPARE(QApplication::focusWidget(), control);
        QCOMPARE(control->grab().toImage(), unringed);

        // A hidden widget can't take the focus, so the button is shown first. Moving the focus
        // back to it takes it off the control, and the Tab press then has to bring it there again.
        hides->show();
        hides->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(hides, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), control);
        QVERIFY2(control->grab().toImage() != unringed, "Tab left no ring on the control it reached");
    }

    void theSharedRingStandsOutFromWhatIsAroundIt_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::addColumn<MakeControl>("makeControl");
        const QList<std::pair<const char *, MakeControl>> controls {
            { "field on the page", [](QWidget &window) { return ringedFromOutside(window); } },
            { "switch in a settings card",
                [](QWidget &window) {
                    auto *card = new Section(&window);
                    // Covers y 40 to 100 across the full window width, so the control, at y 16 in
                    // the card, stands at y 56 in the window with the card's fill all round it.
                    card->setGeometry(0, 40, 320, 60);
                    return ringedFromOutside(*card);
                } },
            { "Ask anything field",
                [](QWidget &window) -> QWidget * {
                    auto *dock = new AskAICollapsedDockView(&window);
                    dock->setGeometry(QRect(QPoint(0, 50), QSize(320, dock->sizeHint().height())));
                    return dock->openButton();
                } },
            { "Try again in a list's notice",
                [](QWidget &window) -> QWidget * {
                    auto *notice = new ListNotice(&window);
                    notice->setContent(ListNotice::Kind::failed, u"Couldn't load notes"_s, u"Check the connection."_s);
                    notice->setGeometry(QRect(QPoint(0, 50), QSize(320, notice->sizeHint().height())));
                    return notice->tryAgainButton();
                } },
        };
        // Four controls in two looks make eight rows, named like "field on the page, dark".
        for (const auto &[name, make] : controls) {
            QTest::addRow("%s, light", name) << Appearance::light << make;
            QTest::addRow("%s, dark", name) << Appearance::dark << make;
        }
    }

    // A focus indicator stands out at least 3:1 from what it is drawn over, in both looks.
    void theSharedRingStandsOutFromWhatIsAroundIt()
    {
        QFETCH(Appearance, appearance);
        QFETCH(MakeControl, makeControl);
        // Set before the window and control exist, so they are built and painted in the look under
        // test.
        QApplication::setPalette(paletteFor(appearance));
        QWidget window;
        window.setAutoFillBackground(true);
        window.resize(320, 200);
        // Made before the control so that one Tab leads from it to the control, and placed at the
        // bottom so that it can be cut from the picture.
        auto *before = new QPushButton(u"Before"_s, &window);
        before->setGeometry(200, 160, 100, 30);
        QWidget *control = makeControl(window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        before->setFocus(Qt::OtherFocusReason);
        // The picture leaves out the button the focus leaves, whose own look changes with it.
        const QRect around(0, 0, window.width(), before->y());
        // The area is 320 by 160 and stops where the button begins. The window is grabbed, not the
        // control, because the ring lies outside the control's bounds.
        const QImage unringed = window.grab(around).toImage();

        QTest::keyClick(before, Qt::Key_Tab);

        QCOMPARE(QApplication::focusWidget(), control);
        const double strongest = strongestChange(unringed, window.grab(around).toImage());
        // The comparison uses the unrounded value: 2.996 fails even though the message prints it
        // as 3.00:1.
        QVERIFY2(strongest >= 3.0, qPrintable(u"the ring stands out %1:1"_s.arg(strongest, 0, 'f', 2)));
    }
};

KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(KeyboardFocusRingTest)
#include "KeyboardFocusRingTest.moc"
