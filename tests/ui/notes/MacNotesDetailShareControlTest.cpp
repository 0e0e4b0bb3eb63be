/*
 * Tests the note detail's share control, which joins a share segment showing text to a link
 * segment that copies a public link. Two independent inputs drive it: the display state, which
 * picks the share text, and the link status, which sets the link button's accessible name and
 * whether it takes clicks. One test reads text and sizes from a control that is not shown, and one
 * sends clicks and keys to a shown control and counts its signals. The last lays every pairing of
 * the two inputs out in one grid, renders it in each appearance and looks for drawn pixels in both
 * segments.
 */
#include "ui/notes/MacNotesDetailShareControl.h"

#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "ui/SemanticColors.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace {

using State = MacNotesDetailShareDisplayState;
using Status = MacNotesDetailShareLinkStatus;

} // namespace

// Qt Test runs the private slots as tests, and a slot with a matching _data slot runs once per row
// of it: five times for the share text, twice for the rendering.
class MacNotesDetailShareControlTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Invited people decide the text, not the public link: public_ alone still reads Share, while
    // both Shared states read Shared. A state not yet known reads as if nobody were invited.
    void showsTheShareStateInText_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("text");
        QTest::newRow("public") << State::public_ << u"Share"_s;
        QTest::newRow("public and invited") << State::publicShared << u"Shared"_s;
        QTest::newRow("invited") << State::privateShared << u"Shared"_s;
        QTest::newRow("private") << State::private_ << u"Share"_s;
        QTest::newRow("unknown") << State::unknown << u"Share"_s;
    }

    void showsTheShareStateInText()
    {
        QFETCH(State, state);
        QFETCH(QString, text);
        MacNotesDetailShareControl control;
        control.setDisplayState(state);
        QCOMPARE(control.shareText(), text);
        QCOMPARE(control.sizeHint().height(), MacNotesDetailShareControl::controlHeight);
        QCOMPARE(control.linkSegmentRect().size(), QSize(36, 36));
        // QRect::right() is left plus width minus one, hence the extra 1: a share segment at 0 and
        // 80 wide has right 79, so a link segment at 82 gives a gap of 2.
        QCOMPARE(control.linkSegmentRect().left() - control.shareSegmentRect().right() - 1, 2);
    }

    void theLinkSegmentIgnoresClicksWhileLoading()
    {
        MacNotesDetailShareControl control;
        control.setDisplayState(State::private_);
        control.resize(control.sizeHint());
        control.show();
        QVERIFY(QTest::qWaitForWindowExposed(&control));
        // Both spies live through the whole test, so their counts add up: one copy from the first
        // click, still one after the click while loading, two after the Space key.
        QSignalSpy copies(&control, &MacNotesDetailShareControl::copyPublicLinkRequested);
        QSignalSpy shares(&control, &MacNotesDetailShareControl::shareRequested);
        QCOMPARE(control.linkButton()->geometry(), control.linkSegmentRect());
        QTest::mouseClick(control.linkButton(), Qt::LeftButton);
        QCOMPARE(copies.size(), 1);
        control.setStatus(Status::loading);
        QCOMPARE(control.linkButton()->accessibleName(), u"Creating public link"_s);
        QVERIFY(!control.linkButton()->isEnabled());
        QTest::mouseClick(control.linkButton(), Qt::LeftButton);
        QCOMPARE(copies.size(), 1);
        // Loading shuts off the link segment alone; sharing still answers.
        QTest::mouseClick(control.shareButton(), Qt::LeftButton);
        QCOMPARE(shares.size(), 1);
        control.setStatus(Status::success);
        QCOMPARE(control.linkButton()->accessibleName(), u"Public link copied"_s);
        // Both segments are reachable from the keyboard.
        control.linkButton()->setFocus();
        QTest::keyClick(control.linkButton(), Qt::Key_Space);
        QCOMPARE(copies.size(), 2);
        QCOMPARE(control.shareButton()->accessibleName(), u"Share"_s);
    }

    void rendersEveryState_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    void rendersEveryState()
    {
        QFETCH(Appearance, appearance);
        QWidget screen;
        auto *grid = new QGridLayout(&screen);
        grid->setContentsMargins(32, 32, 32, 32);
        grid->setHorizontalSpacing(28);
        grid->setVerticalSpacing(18);
        // The order matters: row 1, the private state, is the one drawn as active below.
        const QList<std::pair<State, QString>> states { { State::unknown, u"Loading"_s },
            { State::private_, u"Private"_s }, { State::privateShared, u"Invited people"_s },
            { State::public_, u"Anyone with the link"_s }, { State::publicShared, u"Public and invited"_s } };
        const QList<std::pair<Status, QString>> statuses { { Status::idle, u"Idle"_s },
            { Status::loading, u"Copying"_s }, { Status::success, u"Copied"_s } };
        QList<MacNotesDetailShareControl *> controls;
        for (int column = 0; column < statuses.size(); ++column) {
            grid->addWidget(new QLabel(statuses.at(column).second), 0, column + 1);
        }
        for (int row = 0; row < states.size(); ++row) {
            grid->addWidget(new QLabel(states.at(row).second), row + 1, 0);
            for (int column = 0; column < statuses.size(); ++column) {
                auto *control = new MacNotesDetailShareControl;
                control->setDisplayState(states.at(row).first);
                control->setStatus(statuses.at(column).first);
                // Just one of the fifteen controls is active, the private state with the idle
                // status.
                control->setShareActive(row == 1 && column == 0);
                // Adding to the grid hands the control to the screen, which deletes it; the list
                // only borrows the pointers.
                grid->addWidget(control, row + 1, column + 1, Qt::AlignLeft);
                controls.append(control);
            }
        }
        // The empty row and column past the last ones take up the spare space, so the controls
        // stay packed at the top left.
        grid->setRowStretch(states.size() + 1, 1);
        grid->setColumnStretch(statuses.size() + 1, 1);
        const QImage image = test::renderScreen(screen, appearance, u"note-share-control"_s, QSize(720, 400));
        QVERIFY(!image.isNull());
        const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
        const qreal ratio = image.devicePixelRatio();
        for (const MacNotesDetailShareControl *control : controls) {
            const auto area = [&](const QRect &rect) {
                // Widget positions are in logical pixels, the image in device pixels. At a ratio
                // of 2, a 36 by 36 segment at (100, 50) is looked up as 72 by 72 at (200, 100).
                return QRectF(QPointF(control->mapTo(&screen, rect.topLeft())) * ratio, QSizeF(rect.size()) * ratio)
                    .toRect();
            };
            // The faint capsule itself may read as background; its text and icons must not.
            QVERIFY(test::drawnShare(image, background, area(control->shareSegmentRect())) > 0.05);
            QVERIFY(test::drawnShare(image, background, area(control->linkSegmentRect())) > 0.01);
        }
    }
};

// The class is declared in a source file, so the moc output included below is needed for its
// Q_OBJECT code to link.
KESTRELUNE_TEST_CLASS(MacNotesDetailShareControlTest)
#include "MacNotesDetailShareControlTest.moc"
