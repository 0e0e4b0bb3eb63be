/*
 * Checks the widgets of the invite sheet's e-mail field: a single chip, the suggestion panel and
 * the whole input with its chips. The first two are tested through sizes, flags and clicks. The
 * input is rendered to images in light and dark, and the share of pixels that differ from the
 * window background shows that something was painted. InviteScreen builds the surroundings for
 * those images, and HeldCheck keeps an address check open until the test releases it. States that
 * need a check show the window first, type an address, press Return and then wait for validation
 * to end.
 */
#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "ui/SemanticColors.h"
#include "ui/settings/team/SettingsEmailInputBottomOverlay.h"
#include "ui/settings/team/SettingsEmailTokenChip.h"
#include "ui/settings/team/SettingsEmailTokenInput.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <QCoroSignal>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace {

// A check that never answers on its own, so a screenshot can show the spinner.
class HeldCheck : public QObject {
    Q_OBJECT

public:
    // The address is taken by value because the coroutine is suspended before it uses it. A
    // reference could point to a string that is gone by the time the check resumes.
    QCoro::Task<TeamCanInviteResponse> check(QString email)
    {
        // Suspends until released() is emitted. A signal emitted before this point is not
        // remembered, so release() has to come after the check has started.
        co_await qCoro(this, &HeldCheck::released);
        co_return TeamCanInviteResponse { email, true, QString() };
    }

    // Ends the waiting check, which then answers that the address can be invited.
    void release() { Q_EMIT released(); }

Q_SIGNALS:
    void released();
};

// The input as the invite sheet shows it: a title above, a description under it.
struct InviteScreen {
    QWidget screen;
    // Owned by the screen widget through Qt's parent relation, so it must not be deleted here.
    SettingsEmailTokenInput *input;

    explicit InviteScreen(SettingsEmailTokenInput::CanInviteEmail check = {})
    {
        auto *layout = new QVBoxLayout(&screen);
        layout->setContentsMargins(40, 40, 40, 40);
        layout->setSpacing(12);
        auto *title = new QLabel(u"Invite members"_s, &screen);
        QFont titleFont = title->font();
        titleFont.setPixelSize(13);
        titleFont.setWeight(QFont::DemiBold);
        title->setFont(titleFont);
        layout->addWidget(title);
        input = new SettingsEmailTokenInput(
            u"ada@example.com, grace@example.com"_s, u"owner@kestrelune.app"_s, std::move(check), &screen);
        layout->addWidget(input);
        // The stretch takes the spare height, so the input is not pulled taller than it needs. The
        // height check on many chips relies on that.
        layout->addStretch();
    }
};

} // namespace

class SettingsEmailTokenViewsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Marking a chip may change only its outline colour. If its size changed too, the chips after
    // it would move on each mark.
    void chipKeepsItsSizeWhenMarked()
    {
        SettingsEmailTokenChip chip(u"ada.lovelace@analytical-engines.example.com"_s);
        const QSize size = chip.sizeHint();
        QCOMPARE(size.height(), 28);
        // Nothing of the address is cut: it is measured at its full width.
        QFont medium = chip.font();
        medium.setPixelSize(13);
        medium.setWeight(QFont::Medium);
        // The fixed parts add up to 40 pixels (12 + 8 + 12 + 8), so an address 250 pixels wide
        // gives a chip of 290. The font above has to match the one the chip paints with, or the
        // measured text width differs.
        QCOMPARE(size.width(), 12 + QFontMetrics(medium).horizontalAdvance(chip.email()) + 8 + 12 + 8);
        QCOMPARE(chip.outlineColor(), QColor(Qt::transparent));
        chip.setHighlighted(true);
        QCOMPARE(chip.sizeHint(), size);
        QCOMPARE(chip.outlineColor(), SemanticColors::of(chip).blue);
    }

    // Each row gives a suggestion's input flags first, then what the row must show and whether a
    // click selects it.
    void suggestionRowShowsStatusAndActsOnlyOnAValidIdleAddress_data()
    {
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("checking");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("spinner");
        QTest::addColumn<bool>("showsMessage");
        QTest::addColumn<bool>("selects");
        QTest::newRow("valid and idle") << true << false << QString() << false << false << true;
        QTest::newRow("checking outranks the message")
            << true << true << u"Already in a team"_s << true << false << false;
        QTest::newRow("not an address yet") << false << false << QString() << false << false << false;
        // A refusal message does not block the click: the address is valid and no check runs, so
        // it can still be selected.
        QTest::newRow("refused") << true << false << u"Already in a team"_s << false << true << true;
    }

    void suggestionRowShowsStatusAndActsOnlyOnAValidIdleAddress()
    {
        QFETCH(bool, valid);
        QFETCH(bool, checking);
        QFETCH(QString, message);
        QFETCH(bool, spinner);
        QFETCH(bool, showsMessage);
        QFETCH(bool, selects);
        SettingsEmailInputBottomOverlay panel;
        int selections = 0;
        // Counts the calls, so a click that selects twice fails as well as one that selects
        // nothing.
        panel.setOnSelect([&selections] { ++selections; });
        panel.setSuggestion({ u"ada@example.com"_s, valid, checking, message });
        panel.resize(320, SettingsEmailInputBottomOverlay::panelHeight);
        panel.show();
        // The click below needs a window that is really on the display.
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        SettingsEmailSuggestionOverlay *row = panel.suggestionRow();
        QCOMPARE(row->showsSpinner(), spinner);
        QCOMPARE(row->showsErrorMessage(), showsMessage);
        // Only a running check disables the row. In the "not an address yet" case the row stays
        // enabled, so the missing selection there comes from the panel's own handling of the
        // click.
        QCOMPARE(row->isEnabled(), !checking);
        QCOMPARE(row->symbolName(), valid ? u"person.crop.circle"_s : u"envelope"_s);
        QCOMPARE(panel.heading(), valid ? u"Select a person"_s : u"Keep typing Email"_s);
        QTest::mouseClick(row, Qt::LeftButton);
        QCOMPARE(selections, selects ? 1 : 0);
    }

    void inputRendersEachState_data()
    {
        // The enum travels through the table as an int and is cast back in the test.
        QTest::addColumn<int>("appearance");
        QTest::newRow("light") << static_cast<int>(Appearance::light);
        QTest::newRow("dark") << static_cast<int>(Appearance::dark);
    }

    void inputRendersEachState()
    {
        QFETCH(int, appearance);
        const auto look = static_cast<Appearance>(appearance);
        const QColor background = SemanticColors::forAppearance(look).windowBackground;
        // Gives the input's rectangle in the coordinates of the rendered screen. It is called
        // after rendering, when the layout has placed the input.
        const auto inputArea = [](const InviteScreen &screen) {
            return QRect(screen.input->mapTo(&screen.screen, QPoint(0, 0)), screen.input->size());
        };

        {
            InviteScreen screen;
            const QImage empty = test::renderScreen(screen.screen, look, u"email-chips-empty"_s, QSize(560, 320));
            QVERIFY(!empty.isNull());
            // The outline and the placeholder, not just the fill.
            QVERIFY(test::drawnShare(empty, background, inputArea(screen)) > 0.03);
        }
        {
            InviteScreen screen;
            screen.input->setEmails({ u"ada@example.com"_s, u"grace.hopper@navy.example.mil"_s, u"linus@example.org"_s,
                u"margaret.hamilton@apollo.example.com"_s, u"katherine@example.net"_s });
            const QImage chips = test::renderScreen(screen.screen, look, u"email-chips-many"_s, QSize(560, 320));
            // A chip is 28 high, so the input must be taller than two chip heights plus 10, which
            // is 66. Five addresses therefore cannot have been squeezed into a single row.
            QVERIFY(screen.input->height() > 28 + 28 + 10);
            QVERIFY(test::drawnShare(chips, background, inputArea(screen)) > 0.03);
            screen.input->textField()->setFocus();
            // The text field is empty here, so Backspace goes to the chips: it marks the last one
            // and leaves it in place.
            QTest::keyClick(screen.input->textField(), Qt::Key_Backspace);
            QVERIFY(screen.input->chips().last()->isHighlighted());
            test::renderScreen(screen.screen, look, u"email-chips-marked"_s, QSize(560, 320));
        }
        {
            // Declared before the screen so that it is destroyed after it. The screen's check
            // refers to this object.
            HeldCheck held;
            InviteScreen screen([&held](const QString &email) { return held.check(email); });
            screen.input->setEmails({ u"ada@example.com"_s });
            screen.screen.show();
            QVERIFY(QTest::qWaitForWindowExposed(&screen.screen));
            screen.input->textField()->setFocus();
            screen.input->setText(u"grace@example.com"_s);
            QTest::keyClick(screen.input->textField(), Qt::Key_Return);
            // Checked without running the event loop, so the input must note the address as being
            // checked while it handles the key press.
            QVERIFY(screen.input->checkingEmail().has_value());
            const QImage checking = test::renderScreen(screen.screen, look, u"email-chips-checking"_s, QSize(560, 320));
            const QRect panel = screen.input->bottomOverlay()->geometry();
            QVERIFY(test::drawnShare(checking, background, panel) > 0.05);
            // The check has to finish while the screen and the held object still exist, so the
            // block does not end before validation does.
            held.release();
            QTRY_VERIFY(!screen.input->isValidating());
        }
        {
            InviteScreen screen;
            screen.input->setEmails({ u"ada@example.com"_s });
            screen.screen.show();
            QVERIFY(QTest::qWaitForWindowExposed(&screen.screen));
            screen.input->textField()->setFocus();
            // This is the same address InviteScreen passes to the input as its second argument,
            // and this screen is given no check of its own.
            screen.input->setText(u"owner@kestrelune.app"_s);
            QTest::keyClick(screen.input->textField(), Qt::Key_Return);
            QTRY_VERIFY(!screen.input->isValidating());
            const QImage refused = test::renderScreen(screen.screen, look, u"email-chips-refused"_s, QSize(560, 320));
            QVERIFY(test::drawnShare(refused, background, screen.input->bottomOverlay()->geometry()) > 0.05);

            // Replacing the text with something that is not an address must bring back the typing
            // heading, even right after an answer was shown.
            screen.input->setText(u"gra"_s);
            test::renderScreen(screen.screen, look, u"email-chips-typing"_s, QSize(560, 320));
            QCOMPARE(screen.input->bottomOverlay()->heading(), u"Keep typing Email"_s);
        }
    }
};

// HeldCheck and the test class use Q_OBJECT inside a .cpp, so the generated .moc has to be
// included after both definitions.
KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(SettingsEmailTokenViewsTest)

#include "SettingsEmailTokenViewsTest.moc"
