/*
 * Exercises the shared settings widgets: text fields tied to a common focus state, a monitor that
 * reacts to clicks outside text inputs, pill buttons, and sections made of rows. The focus tests
 * work in both directions, setting the state to move the focus and clicking to change the state.
 * They need a shown and active window, since a widget in an inactive one does not report focus.
 * The last test draws the pieces together in each appearance and checks that the picture is not
 * blank.
 */
#include "ui/settings/SettingsComponents.h"

#include "WindowClicks.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "ui/SemanticColors.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

} // namespace

// The shared pieces of the settings pages. Focus moves between windows here, so the class runs on a
// display of its own.
class SettingsComponentsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rendering test changes the palette of the whole application, so it is put back after
    // each test.
    void cleanup() { QApplication::setPalette(paletteFor(Appearance::light)); }

    void fieldsJoinTheScreensFocusState()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        SettingsFocusState state;
        auto *name = new SettingsScreenTextField({ u"Name"_s, SettingsScreenTextField::Axis::horizontal, &state,
            SettingsScreenFocusedInput::accountName, {} });
        auto *about = new SettingsScreenTextField({ u"About"_s, SettingsScreenTextField::Axis::vertical, &state,
            SettingsScreenFocusedInput::accountAbout, std::pair(2, 4) });
        // Shares the state but has no value in it, unlike the two fields above.
        auto *loose
            = new SettingsScreenTextField({ u"Loose"_s, SettingsScreenTextField::Axis::horizontal, &state, {}, {} });
        layout->addWidget(name);
        layout->addWidget(about);
        layout->addWidget(loose);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QTRY_VERIFY(window.isActiveWindow());

        // From state to widget: setting the value must move the focus to the matching editor.
        state.setValue(SettingsScreenFocusedInput::accountAbout);
        QTRY_VERIFY(about->editor()->hasFocus());
        // From widget to state: a click into the editor must write that field's value.
        clickThroughWindow(name->editor());
        QTRY_COMPARE(state.value(), SettingsScreenFocusedInput::accountName);
        QVERIFY(name->editor()->hasFocus());
        // A field without a value of its own takes the focus without joining the state.
        clickThroughWindow(loose->editor());
        QTRY_VERIFY(loose->editor()->hasFocus());
        // The value is emptied rather than left at accountName, because the name field has lost
        // the focus.
        QCOMPARE(state.value(), std::nullopt);
        state.setValue(SettingsScreenFocusedInput::accountName);
        QTRY_VERIFY(name->editor()->hasFocus());
        // An empty value takes the focus away from the field that had it.
        state.setValue(std::nullopt);
        QTRY_VERIFY(!name->editor()->hasFocus());
    }

    void aClickOutsideTextInputsEndsEditing()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *field = new SettingsScreenTextField({ u"Names to remember"_s, {}, nullptr, {}, {} });
        auto *button = new QPushButton(u"Save"_s);
        // Without this the button could take the focus on a click, and the field's loss of focus
        // would say nothing about the monitor.
        button->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(field);
        layout->addWidget(button);
        layout->addStretch(1);
        window.resize(300, 240);
        int cleared = 0;
        new SettingsFocusClearingMonitor(&window, [&cleared] { ++cleared; });
        QWidget other;
        other.resize(200, 100);
        // At x 400 the second window stays clear of the first, which is 300 wide, when that one
        // lies at the left edge.
        other.move(400, 0);
        other.show();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        window.activateWindow();
        QTRY_VERIFY(window.isActiveWindow());

        clickThroughWindow(field->editor());
        QTRY_VERIFY(field->editor()->hasFocus());
        QCOMPARE(cleared, 0);
        clickThroughWindow(button);
        // The count is read straight after the click, so the callback has to run while the click
        // is being handled. The focus may follow a little later.
        QCOMPARE(cleared, 1);
        QTRY_VERIFY(!field->editor()->hasFocus());

        clickThroughWindow(field->editor());
        QTRY_VERIFY(field->editor()->hasFocus());
        // The point lies 20 above the bottom of the 240 high window, in the space the stretch
        // leaves empty, so the click hits the window itself. A right click counts like a left one.
        clickThroughWindow(&window, Qt::RightButton, QPoint(150, 220));
        QCOMPARE(cleared, 2);
        // The monitor answers only for its own window, so a click in another leaves the count at
        // 2.
        clickThroughWindow(&other, Qt::LeftButton, QPoint(10, 10));
        QCOMPARE(cleared, 2);
    }

    void pressingChangesOnlyThePillsFill_data()
    {
        QTest::addColumn<SettingsScreenPillButton::Style>("style");
        QTest::addColumn<Appearance>("appearance");
        QTest::addColumn<double>("released");
        QTest::addColumn<double>("pressed");
        QTest::newRow("neutral, light") << SettingsScreenPillButton::Style::neutral << Appearance::light << 0.65
                                        << 0.75;
        QTest::newRow("neutral, dark") << SettingsScreenPillButton::Style::neutral << Appearance::dark << 0.9 << 1.0;
        // Pressing makes a neutral pill more opaque, 0.65 to 0.75 in light, but a primary one
        // starts at 1.0 and drops to 0.82.
        QTest::newRow("primary") << SettingsScreenPillButton::Style::primary << Appearance::light << 1.0 << 0.82;
    }

    void pressingChangesOnlyThePillsFill()
    {
        QFETCH(SettingsScreenPillButton::Style, style);
        QFETCH(Appearance, appearance);
        QFETCH(double, released);
        QFETCH(double, pressed);
        SettingsScreenPillButton button(u"Save"_s, style);
        button.setPalette(paletteFor(appearance));
        QCOMPARE(button.fillOpacity(), released);
        // setDown gives the pressed state without a click, so the fill can be read while the
        // button is held.
        button.setDown(true);
        QCOMPARE(button.fillOpacity(), pressed);
        QCOMPARE(button.text(), u"Save"_s);
    }

    void rendersTheComponents_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    void rendersTheComponents()
    {
        QFETCH(Appearance, appearance);
        // Set before the widgets are built, so they start out with the palette of the appearance
        // under test.
        QApplication::setPalette(paletteFor(appearance));
        QWidget page;
        auto *layout = new QVBoxLayout(&page);
        layout->setContentsMargins(40, 40, 40, 40);
        layout->setSpacing(24);
        auto *rows = new QWidget;
        auto *rowsLayout = new QVBoxLayout(rows);
        rowsLayout->setContentsMargins(0, 0, 0, 0);
        // One row has a description and the other has none, so both forms are in the picture.
        rowsLayout->addWidget(new SettingsScreenRow(u"Language"_s, u"The language you speak in your notes"_s,
            new SettingsScreenPillButton(u"English"_s, SettingsScreenPillButton::Style::neutral)));
        rowsLayout->addWidget(new SettingsScreenRow(u"Invite"_s, std::nullopt,
            new SettingsScreenPillButton(u"Send invites"_s, SettingsScreenPillButton::Style::primary)));
        layout->addWidget(new SettingsScreenSection(u"Transcription"_s, rows));
        auto *filled = new SettingsScreenTextField({ u"Your name"_s, {}, nullptr, {}, {} });
        filled->setText(u"Ada Lovelace"_s);
        // There is no shared state here, so the focused look is switched on directly.
        filled->setIsFocused(true);
        layout->addWidget(new SettingsScreenSection(u"Name"_s, filled));
        layout->addWidget(new SettingsScreenSection(u"Names to remember"_s,
            new SettingsScreenTextField({ u"Kestrelune, Babbage, Analytical Engine"_s,
                SettingsScreenTextField::Axis::vertical, nullptr, {}, std::pair(3, 5) })));
        layout->addStretch(1);
        const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
        const QImage image = renderScreen(page, appearance, u"settings-components"_s, QSize(560, 480));
        // More than 2% of the picture must differ from the window background. For 560 by 480
        // pixels that is over 5,376 of 268,800, enough to catch an empty page but not a wrong
        // layout.
        QVERIFY2(drawnShare(image, background, image.rect()) > 0.02, "the components rendered blank");
    }
};

KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(SettingsComponentsTest)

#include "SettingsComponentsTest.moc"
