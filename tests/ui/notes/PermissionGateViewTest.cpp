/*
 * Exercises the permission gate over a PermissionManagerV2 whose system checks are lambdas reading
 * a plain ProbeState. A test sets the state, builds the manager from its probes and the gate on
 * the manager, then changes the state or clicks and looks at the rows, the Continue button and the
 * guidance signals. Changing the state alone shows nothing: it reaches the gate when the manager
 * checks again. The state must outlive the manager, and the manager the gate, so they are declared
 * in that order. The last tests render the gate in both appearances and switch between them while
 * it is shown.
 */
#include "ui/notes/PermissionGateView.h"

#include "foundation/Cancellation.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "ui/PrimaryButton.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

using Kind = PermissionManagerV2::PermissionKind;
using PermissionStatus = PermissionManagerV2::PermissionStatus;

// What the system checks find, changeable while the manager runs.
struct ProbeState {
    // The three answers come first and in this order because the tests fill them by position, as
    // in { true, false, false }; the counters then start at 0.
    bool microphone = false;
    bool systemAudio = false;
    bool accessibility = false;
    // Counted so that a test can tell a click that made the manager check again from one that only
    // changed the view.
    int microphoneChecks = 0;
    int accessibilityChecks = 0;

    // The lambdas capture this, so later changes to the fields are seen by the next check, and the
    // object must neither move nor go away while the manager uses them.
    [[nodiscard]] PermissionManagerV2::Probes probes()
    {
        return { [this] {
                    ++microphoneChecks;
                    return microphone;
                },
            [this] { return systemAudio; },
            [this] {
                ++accessibilityChecks;
                return accessibility;
            } };
    }
};

// Takes the first argument of each recorded signal in the order of emission, so comparing the list
// checks order and number together.
QList<Kind> guidanceKinds(const QSignalSpy &spy)
{
    QList<Kind> kinds;
    for (const QList<QVariant> &call : spy) {
        kinds.append(call.at(0).value<Kind>());
    }
    return kinds;
}

} // namespace

// The gate over the real permission manager with scripted system checks: which rows show "Granted"
// or their button, when Continue is enabled, and what each button asks for.
class PermissionGateViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rendering tests set the application's palette to dark and leave it so; this puts it back
    // before each test and data row.
    void init() { QApplication::setPalette(paletteFor(Appearance::light)); }

    void rowsAndContinueFollowTheChecks_data()
    {
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<bool>("systemAudio");
        QTest::addColumn<bool>("accessibility");
        QTest::newRow("nothing") << false << false << false;
        QTest::newRow("microphone only") << true << false << false;
        QTest::newRow("all but microphone") << false << true << true;
        QTest::newRow("everything") << true << true << true;
    }

    void rowsAndContinueFollowTheChecks()
    {
        QFETCH(bool, microphone);
        QFETCH(bool, systemAudio);
        QFETCH(bool, accessibility);
        ProbeState state { microphone, systemAudio, accessibility };
        // No refresh is asked for, so the rows have to be right from what is found while the
        // manager and the gate are built.
        PermissionManagerV2 manager(state.probes());
        PermissionGateView gate(manager);
        const std::array<std::pair<PermissionGateView::Row, bool>, 3> rows {
            { { PermissionGateView::microphone, microphone }, { PermissionGateView::systemAudio, systemAudio },
                { PermissionGateView::accessibility, accessibility } }
        };
        // The gate is never shown here, and isVisible would be false for every child of an unshown
        // window. isHidden tells whether the part itself was hidden.
        for (const auto &[row, granted] : rows) {
            QCOMPARE(!gate.row(row)->grantedPill()->isHidden(), granted);
            QCOMPARE(!gate.row(row)->button()->isHidden(), !granted);
        }
        // A missing system audio or keyboard access says what will not work, and does not hold the user.
        QCOMPARE(!gate.row(PermissionGateView::systemAudio)->consequenceLabel()->isHidden(), !systemAudio);
        QCOMPARE(!gate.row(PermissionGateView::accessibility)->consequenceLabel()->isHidden(), !accessibility);
        // The microphone row has no such line even when it is missing, because there Continue is
        // held back instead.
        QVERIFY(gate.row(PermissionGateView::microphone)->consequenceLabel()->isHidden());
        QCOMPARE(gate.continueButton()->isDisabled(), !microphone);
    }

    void uncheckedAndUndeterminedShowTheButtonLikeDenied_data()
    {
        QTest::addColumn<PermissionStatus>("status");
        QTest::newRow("undetermined") << PermissionStatus::undetermined;
        QTest::newRow("unchecked") << PermissionStatus::unchecked;
        QTest::newRow("denied") << PermissionStatus::denied;
    }

    void uncheckedAndUndeterminedShowTheButtonLikeDenied()
    {
        QFETCH(PermissionStatus, status);
        // All checks would say granted, so the status set by hand is the only reason for the row
        // to show its button. It also shows that the gate follows the manager without a new check.
        ProbeState state { true, true, true };
        PermissionManagerV2 manager(state.probes());
        PermissionGateView gate(manager);
        manager.setAudioPermission(status);
        QVERIFY(!gate.row(PermissionGateView::microphone)->button()->isHidden());
        QVERIFY(gate.row(PermissionGateView::microphone)->grantedPill()->isHidden());
        QVERIFY(gate.continueButton()->isDisabled());
    }

    void eachButtonAsksForItsPermission()
    {
        ProbeState state;
        PermissionManagerV2 manager(state.probes());
        PermissionGateView gate(manager);
        QSignalSpy guidance(&manager, &PermissionManagerV2::systemSettingsGuidanceRequested);

        // Denied and still missing: the states read again, then the way to give it.
        int checksBefore = state.microphoneChecks;
        gate.row(PermissionGateView::microphone)->button()->click();
        // The guidance comes only after the states have been read again, which finishes in the
        // event loop, so it is awaited.
        QTRY_COMPARE(guidanceKinds(guidance), QList<Kind> { Kind::microphone });
        QCOMPARE(state.microphoneChecks, checksBefore + 1);

        // Not yet asked: a check, and the row changes only with the next refresh.
        manager.setAudioPermission(PermissionStatus::undetermined);
        // The system would now say yes, yet the row must keep its button: this click makes the
        // check without taking its answer into the row. The guidance count staying at 1 shows that
        // the settings are not offered either.
        state.microphone = true;
        checksBefore = state.microphoneChecks;
        gate.row(PermissionGateView::microphone)->button()->click();
        QTRY_COMPARE(state.microphoneChecks, checksBefore + 1);
        QCOMPARE(guidance.size(), 1);
        QVERIFY(gate.row(PermissionGateView::microphone)->grantedPill()->isHidden());

        // Denied, but the sound setup was mended meanwhile: the row turns granted, no guidance.
        manager.setAudioPermission(PermissionStatus::denied);
        // The scripted microphone is still granted from the step before, so reading the states
        // again finds it and no guidance is needed.
        gate.row(PermissionGateView::microphone)->button()->click();
        QTRY_VERIFY(!gate.row(PermissionGateView::microphone)->grantedPill()->isHidden());
        QCOMPARE(guidance.size(), 1);

        gate.row(PermissionGateView::systemAudio)->button()->click();
        // Compared without waiting, because the guidance for system audio is expected within the
        // click itself.
        QCOMPARE(guidanceKinds(guidance), (QList<Kind> { Kind::microphone, Kind::screenRecording }));

        const int accessibilityBefore = state.accessibilityChecks;
        gate.row(PermissionGateView::accessibility)->button()->click();
        QCOMPARE(
            guidanceKinds(guidance), (QList<Kind> { Kind::microphone, Kind::screenRecording, Kind::accessibility }));
        // For keyboard access the guidance comes at once and the check follows later, so only the
        // count is awaited.
        QTRY_COMPARE(state.accessibilityChecks, accessibilityBefore + 1);
    }

    void refreshShowsGrantedRowsAndEnablesContinue()
    {
        ProbeState state;
        PermissionManagerV2 manager(state.probes());
        PermissionGateView gate(manager);
        // Set after the gate was built, so these answers can reach the rows only through the
        // refresh below. Accessibility is left missing to show that Continue does not depend on
        // it.
        state.microphone = true;
        state.systemAudio = true;
        waitForRefresh(manager);
        QVERIFY(!gate.row(PermissionGateView::microphone)->grantedPill()->isHidden());
        QVERIFY(!gate.row(PermissionGateView::systemAudio)->grantedPill()->isHidden());
        QVERIFY(gate.row(PermissionGateView::accessibility)->grantedPill()->isHidden());
        QVERIFY(!gate.continueButton()->isDisabled());

        // Continue reads the states again; the window takes the gate away, not the gate itself.
        state.accessibility = true;
        gate.continueButton()->click();
        // The rows are read once no refresh is running. The button must be enabled again by then,
        // even though a granted row hides it.
        QTRY_VERIFY(!gate.isRefreshing());
        QVERIFY(!gate.row(PermissionGateView::accessibility)->grantedPill()->isHidden());
        QVERIFY(gate.row(PermissionGateView::accessibility)->button()->isEnabled());
    }

    void rendersEachState_data()
    {
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<QString>("name");
        QTest::newRow("nothing granted") << false << u"permission-gate-missing"_s;
        QTest::newRow("microphone granted") << true << u"permission-gate-microphone"_s;
    }

    void rendersEachState()
    {
        QFETCH(bool, microphone);
        QFETCH(QString, name);
        for (const Appearance appearance : { Appearance::light, Appearance::dark }) {
            // The palette is set before the gate is built, so its widgets start out in the
            // appearance that is rendered.
            QApplication::setPalette(paletteFor(appearance));
            ProbeState state { microphone, false, false };
            PermissionManagerV2 manager(state.probes());
            PermissionGateView gate(manager);
            const QImage image = renderScreen(gate, appearance, name);
            const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
            QVERIFY(drawnShare(image, background, stepColumn(image)) > 0.01);
        }
    }

    // Every text of the gate takes the other appearance the moment it changes.
    void followsAChangeOfAppearance_data()
    {
        QTest::addColumn<Appearance>("from");
        QTest::addColumn<Appearance>("to");
        QTest::newRow("dark to light") << Appearance::dark << Appearance::light;
        QTest::newRow("light to dark") << Appearance::light << Appearance::dark;
    }

    void followsAChangeOfAppearance()
    {
        QFETCH(Appearance, from);
        QFETCH(Appearance, to);
        const QStringList leftBehind = partsLeftBehindByThemeSwitch(
            [] {
                // The members are built from top to bottom and destroyed in reverse, so the
                // manager always finds its state and the gate its manager. One granted and two
                // missing permissions put pills, buttons and consequence lines on screen together.
                struct Shown {
                    ProbeState state { false, true, false };
                    PermissionManagerV2 manager { state.probes() };
                    PermissionGateView gate { manager };
                };
                // Held by a shared pointer, the object keeps one address, which the probes'
                // captured this relies on.
                const auto shown = std::make_shared<Shown>();
                shown->gate.resize(960, 640);
                shown->gate.show();
                // The returned pointer names the gate but shares ownership of the whole of Shown,
                // so state and manager live as long as the caller keeps the widget. It is null
                // when the window was not exposed in time.
                return QTest::qWaitForWindowExposed(&shown->gate) ? std::shared_ptr<QWidget>(shown, &shown->gate)
                                                                  : nullptr;
            },
            from, to, u"permission-gate-theme-switch"_s);
        // An empty list means that every part changed over; otherwise the parts left behind are
        // printed one to a line.
        QVERIFY2(leftBehind.isEmpty(), qPrintable(leftBehind.join(u'\n')));
    }

private:
    // Runs the manager's refresh coroutine to its end from ordinary test code, with QTRY_VERIFY
    // turning the event loop meanwhile.
    static void waitForRefresh(PermissionManagerV2 &manager)
    {
        bool done = false;
        // Manager and flag are passed as parameters, not captured: parameters are copied into the
        // coroutine's frame, while captures would live in the temporary lambda, which is gone
        // after this statement though the coroutine may still be suspended.
        startDetached([](PermissionManagerV2 *target, bool *finished) -> QCoro::Task<void> {
            co_await target->refreshPermissions();
            *finished = true;
        }(&manager, &done));
        QTRY_VERIFY(done);
    }
};

KESTRELUNE_TEST_CLASS(PermissionGateViewTest)
#include "PermissionGateViewTest.moc"
