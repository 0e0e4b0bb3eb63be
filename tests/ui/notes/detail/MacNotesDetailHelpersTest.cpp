/*
 * Exercises the parts of the note detail screen with real windows and synthesized events, and
 * reads the outcome from widget state, signals and rendered pixels. The smaller parts are tested
 * alone, while the last two tests drive a recorder that RecordingSessionFixture builds on a
 * private system bus, started once and shared through m_bus. Animations are stepped by setting
 * their current time, and deferred work is awaited by polling or a short wait. The recording must
 * be started before its screen is built, because the note is looked up by the recorder's active
 * id.
 */
#include "ui/notes/detail/MacNotesDetailHelpers.h"

#include "recordings/RecordingsRepository.h"
#include "support/AskAITestSupport.h"
#include "support/PrivateSystemBus.h"
#include "support/RecordingSessionFixture.h"
#include "support/ScreenRendering.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"
#include "ui/BulletNotesInputView.h"
#include "ui/PaneMotion.h"
#include "ui/notes/detail/MacNotesDetailTabs.h"
#include "ui/notes/detail/MacNotesDetailView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// Each call makes a fresh id, so segments stay distinct even with equal speaker, time and text.
// Without a partial argument the segment holds committed text alone.
TranscriptionSegment segment(qint64 speaker, qint64 startMs, QString content, QString partial = {})
{
    TranscriptionSegment value;
    value.id = QUuid::createUuid();
    value.speakerNumber = speaker;
    value.startTimeMs = startMs;
    value.content = std::move(content);
    value.partial = std::move(partial);
    return value;
}

// A frame of a motion, kept for people to look at when a folder for it is named.
void keepFrame(QWidget &widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("KESTRELUNE_SHOTS_DIR");
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        // The grab shows the widget as it stands at this moment, so a caller sets the animation
        // time first.
        widget.grab().save(u"%1/%2.png"_s.arg(folder, name));
    }
}

// How light the bar draws a tab's chip, a little inside its leading edge.
int chipLightness(MacNotesDetailTabs &bar, const QString &tab)
{
    const QWidget *button = bar.button(tab);
    // The point is mapped into the bar because the picture taken is of the whole bar, not of the
    // button.
    const QPoint inside = button->mapTo(&bar, QPoint(5, button->height() / 2));
    const QImage image = bar.grab().toImage();
    // Image pixels are device pixels while widget coordinates are logical, so the point is scaled:
    // at a ratio of 2, (5, 10) is read at (10, 20).
    return image.pixelColor(inside * image.devicePixelRatio()).lightness();
}

// Lets a running animation reach its end at once.
void finish(QVariantAnimation *animation)
{
    // A stopped animation is left alone, so calling this for a tab that is not moving keeps its
    // value.
    if (animation->state() == QAbstractAnimation::Running) {
        animation->setCurrentTime(animation->duration());
    }
}

} // namespace

// The note screen's small parts: the click-outside monitor of the share popover, the frame reader,
// the tab bar and the live transcript of the recording in progress; and the screen of the note being
// recorded, against the real recording controller.
class MacNotesDetailHelpersTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateSystemBus> m_bus;

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()) {
            // Skipping here skips the whole class, including the tests that never touch the bus.
            QSKIP("dbus-daemon is not installed");
        }
        m_bus = std::make_unique<PrivateSystemBus>();
        QVERIFY2(m_bus->start(), qPrintable(m_bus->errorString()));
    }

    // After a skipped start m_bus is still null and the reset does nothing.
    void cleanupTestCase() { m_bus.reset(); }

    void theGrownFrameKeepsItsMinimumEdgesOnly_data()
    {
        QTest::addColumn<QPointF>("location");
        QTest::addColumn<bool>("inside");
        // The frame is 100,100 200×50: grown by one it spans 99…301 and 99…151, the far edges excluded.
        QTest::newRow("inside") << QPointF(150, 120) << true;
        QTest::newRow("less than a pixel left") << QPointF(99.5, 120) << true;
        QTest::newRow("grown minimum edge") << QPointF(99, 99) << true;
        QTest::newRow("grown maximum edge") << QPointF(301, 120) << false;
        QTest::newRow("below") << QPointF(150, 151) << false;
        QTest::newRow("far away") << QPointF(10, 10) << false;
    }

    void theGrownFrameKeepsItsMinimumEdgesOnly()
    {
        QFETCH(QPointF, location);
        QFETCH(bool, inside);
        // QRect::right() is 299 for this frame, one less than x plus width. The expected limit is
        // 100 + 200 + 1 = 301, so bounds built from right() or bottom() would come out one pixel
        // short.
        QCOMPARE(MacSharePopoverClickDismissMonitor::isInsideGrownFrame(QRect(100, 100, 200, 50), location), inside);
    }

    // Outside the popover a press is swallowed and closes it one turn later; inside, or while the
    // monitor is off, it passes.
    void swallowsPressesOutsideThePopover()
    {
        QWidget window;
        window.resize(400, 300);
        auto *outside = new QPushButton(u"Outside"_s, &window);
        outside->setGeometry(10, 10, 80, 30);
        auto *inside = new QPushButton(u"Inside"_s, &window);
        inside->setGeometry(200, 200, 80, 30);
        int dismissals = 0;
        // Declared after the window and the counter, so it is destroyed before both; its callback
        // refers to the counter.
        MacSharePopoverClickDismissMonitor monitor(window, [&dismissals] { ++dismissals; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy outsideClicks(outside, &QPushButton::clicked);
        QSignalSpy insideClicks(inside, &QPushButton::clicked);

        // The monitor is not active yet, so this click goes through and sets the count of 1 that
        // the later checks on this button start from.
        QTest::mouseClick(outside, Qt::LeftButton);
        QCOMPARE(outsideClicks.count(), 1);

        monitor.setActive(true);
        QVERIFY(monitor.isMonitorInstalled());
        // Unknown frame: any press closes.
        QTest::mouseClick(inside, Qt::LeftButton);
        QCOMPARE(insideClicks.count(), 0);
        // The dismissal is deferred, so the count is polled instead of being read straight after
        // the click.
        QTRY_COMPARE(dismissals, 1);

        // The button is a direct child of the window, so its geometry is already in window
        // coordinates, as the monitor expects. A nested widget would need mapping first.
        monitor.setPopoverFrameInWindow(inside->geometry());
        QTest::mouseClick(inside, Qt::LeftButton);
        QCOMPARE(insideClicks.count(), 1);
        QTest::mouseClick(outside, Qt::LeftButton);
        // Still the one click from before the monitor was active. The earlier dismissal did not
        // switch the monitor off: it goes on swallowing presses until setActive(false).
        QCOMPARE(outsideClicks.count(), 1);
        QTRY_COMPARE(dismissals, 2);

        // Closed by other means before the deferred dismissal runs: nothing is called.
        QTest::mouseClick(outside, Qt::LeftButton);
        monitor.setActive(false);
        QVERIFY(!monitor.isMonitorInstalled());
        // Polling would pass at once on an unchanged count. A fixed wait runs the event loop, so a
        // dismissal still pending would fire and be counted.
        QTest::qWait(20);
        QCOMPARE(dismissals, 2);
    }

    void pressesInAnotherWindowPass()
    {
        QWidget window;
        QWidget other;
        auto *button = new QPushButton(u"Other"_s, &other);
        int dismissals = 0;
        MacSharePopoverClickDismissMonitor monitor(window, [&dismissals] { ++dismissals; });
        window.show();
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        // No popover frame is set, so a press anywhere in the monitored window would close the
        // popover. The click below passes only because its button belongs to a different window.
        monitor.setActive(true);
        QSignalSpy clicks(button, &QPushButton::clicked);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicks.count(), 1);
        QTest::qWait(20);
        QCOMPARE(dismissals, 0);
    }

    void theFrameReaderReportsTheFrameInItsWindow()
    {
        QWidget window;
        window.resize(400, 300);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(30, 40, 30, 40);
        auto *measured = new QWidget(&window);
        column->addWidget(measured);
        // Starts unset, so a reader that never reports cannot be mistaken for one that reported an
        // empty frame.
        std::optional<QRect> reported;
        new MacWindowFrameReader(*measured, [&reported](const QRect &frame) { reported = frame; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The layout margins fix the numbers: x and y are 30 and 40, the width is 400 - 30 - 30 =
        // 340 and the height 300 - 40 - 40 = 220. Widening the window by 100 then gives 440.
        QTRY_COMPARE(reported, std::optional(QRect(30, 40, 340, 220)));
        window.resize(500, 300);
        QTRY_COMPARE(reported, std::optional(QRect(30, 40, 440, 220)));
    }

    // A selection outside the tabs selects none; hovering one tab and leaving it clears the hover.
    void theTabBarReportsClicksAndKeepsNoForeignSelection()
    {
        MacNotesDetailTabs bar;
        bar.setTabs({ { u"Summary"_s, u"Summary"_s, u"text.line.2.summary"_s },
            { u"Transcript"_s, u"Transcript"_s, u"text.quote"_s } });
        // This id is not among the two tabs. The bar still remembers it, as selectedTab() shows
        // below, but marks no button as selected.
        bar.setSelectedTab(u"Notes"_s);
        auto *summary = static_cast<MacNotesDetailTabButton *>(bar.button(u"Summary"_s));
        QVERIFY(!summary->isSelectedTab());
        QSignalSpy selected(&bar, &MacNotesDetailTabs::tabSelected);
        bar.resize(bar.sizeHint());
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QTest::mouseClick(summary, Qt::LeftButton);
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.constFirst().constFirst().toString(), u"Summary"_s);
        // A click only emits tabSelected and leaves the selection as it was. Whoever owns the bar
        // has to answer the signal with setSelectedTab(), or the chip never moves.
        QCOMPARE(bar.selectedTab(), std::optional(u"Notes"_s));
        // The enter and leave events are sent straight to the button, so the result does not rest
        // on where the real pointer is.
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(summary, &enter);
        QCOMPARE(bar.hoveredTab(), std::optional(u"Summary"_s));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(summary, &leave);
        QCOMPARE(bar.hoveredTab(), std::nullopt);
    }

    // The chip eases over to the new tab, and eases on from where it stands when the tab changes again
    // meanwhile; the selection itself, and so a click, is the new one at once. The hover tint eases
    // the same way.
    void theTabBarEasesItsChipToTheNewestTab()
    {
        MacNotesDetailTabs bar;
        bar.setPalette(paletteFor(Appearance::light));
        // The colour samples need a known ground, so the bar fills its own background from the
        // light palette.
        bar.setAutoFillBackground(true);
        bar.setTabs({ { u"Summary"_s, u"Summary"_s, u"text.line.2.summary"_s },
            { u"Transcript"_s, u"Transcript"_s, u"text.quote"_s },
            { u"Notes"_s, u"Notes"_s, u"square.and.pencil"_s } });
        bar.setSelectedTab(u"Summary"_s);
        bar.resize(bar.sizeHint());
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        const auto tab = [&bar](const QString &id) { return static_cast<MacNotesDetailTabButton *>(bar.button(id)); };
        // The tab chosen before the bar was shown must already stand at full selection, with no
        // animation finished by hand.
        QCOMPARE(tab(u"Summary"_s)->selection(), 1.0);
        // Both levels are measured at rest and serve as references for the later frames, so no
        // colour value is written into the test.
        const int selectedLightness = chipLightness(bar, u"Summary"_s);
        const int plainLightness = chipLightness(bar, u"Transcript"_s);
        QVERIFY(selectedLightness > plainLightness);

        bar.setSelectedTab(u"Transcript"_s);
        QVERIFY(tab(u"Transcript"_s)->isSelectedTab());
        QVariantAnimation *coming = tab(u"Transcript"_s)->selectionAnimation();
        QCOMPARE(coming->state(), QAbstractAnimation::Running);
        QCOMPARE(coming->duration(), 100);
        QCOMPARE(coming->easingCurve(), easeOutCurve());
        // Both chips are put at 40 of 100 ms by hand. No event loop runs between here and the
        // checks, so the frame does not depend on the speed of the machine.
        coming->setCurrentTime(40);
        tab(u"Summary"_s)->selectionAnimation()->setCurrentTime(40);
        keepFrame(bar, u"note-detail-tabs-40ms"_s);
        const qreal reached = tab(u"Transcript"_s)->selection();
        QVERIFY(reached > 0.0 && reached < 1.0);
        QVERIFY(tab(u"Summary"_s)->selection() > 0.0 && tab(u"Summary"_s)->selection() < 1.0);
        const int easing = chipLightness(bar, u"Transcript"_s);
        QVERIFY(easing > plainLightness && easing < selectedLightness);

        bar.setSelectedTab(u"Notes"_s);
        // The interrupted chip turns back from the value it had reached, not from 1.0, which would
        // show as a jump. The pointer taken earlier is used again, so a button must keep one
        // selection animation object and retarget it.
        QCOMPARE(coming->startValue().toReal(), reached);
        QCOMPARE(coming->endValue().toReal(), 0.0);
        // Three chips can be moving now: two fading out, from different points, and one coming in.
        // All must end before the resting colours are compared.
        for (const QString &id : { u"Summary"_s, u"Transcript"_s, u"Notes"_s }) {
            finish(tab(id)->selectionAnimation());
        }
        QCOMPARE(tab(u"Notes"_s)->selection(), 1.0);
        QCOMPARE(tab(u"Transcript"_s)->selection(), 0.0);
        QCOMPARE(tab(u"Summary"_s)->selection(), 0.0);
        QCOMPARE(chipLightness(bar, u"Notes"_s), selectedLightness);
        QCOMPARE(chipLightness(bar, u"Transcript"_s), plainLightness);

        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(tab(u"Summary"_s), &enter);
        QVariantAnimation *tint = tab(u"Summary"_s)->hoverAnimation();
        QCOMPARE(tint->state(), QAbstractAnimation::Running);
        QCOMPARE(tint->duration(), 100);
        finish(tint);
        QCOMPARE(tab(u"Summary"_s)->hover(), 1.0);
        // In the light palette the selected chip is lighter than a plain tab and the hover tint
        // darker, so the two can be told apart by lightness.
        QVERIFY(chipLightness(bar, u"Summary"_s) < plainLightness);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(tab(u"Summary"_s), &leave);
        // The same animation object runs the way back, so the pointer fetched on entering is still
        // the right one to finish.
        finish(tint);
        QCOMPARE(tab(u"Summary"_s)->hover(), 0.0);
        QCOMPARE(chipLightness(bar, u"Summary"_s), plainLightness);
    }

    void rendersTheTabBar_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    void rendersTheTabBar()
    {
        QFETCH(Appearance, appearance);
        QWidget host;
        host.setPalette(paletteFor(appearance));
        auto *layout = new QVBoxLayout(&host);
        auto *bar = new MacNotesDetailTabs(&host);
        bar->setTabs({ { u"Summary"_s, u"Summary"_s, u"text.line.2.summary"_s },
            { u"Transcript"_s, u"Transcript"_s, u"text.quote"_s },
            { u"Notes"_s, u"Notes"_s, u"square.and.pencil"_s } });
        bar->setSelectedTab(u"Transcript"_s);
        layout->addWidget(bar);
        host.setAutoFillBackground(true);
        const QImage image = renderScreen(host, appearance, u"note-detail-tabs"_s, QSize(600, 70));
        const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
        // A threshold, not a comparison with a stored picture: other fonts or icons still pass,
        // while a bar that draws next to nothing fails.
        QVERIFY(drawnShare(image, background, QRect(0, 0, 360, 70)) > 0.02);
    }

    // The note being recorded opens on its notes, which are the recorder's; once its recording ends
    // while the store follows it, the first offered tab is shown.
    void theNoteBeingRecordedOpensOnItsNotes_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    void theNoteBeingRecordedOpensOnItsNotes()
    {
        QFETCH(Appearance, appearance);
        QApplication::setPalette(paletteFor(appearance));
        // Declared before the screen and so destroyed after it; the screen is handed a pointer to
        // the recorder as well as the fixture's repository and session store.
        RecordingSessionFixture fixture(*m_bus);
        RecordingViewModel &recorder = fixture.makeController();
        fixture.answerUploads();
        fixture.startRecording();
        const QString id = recorder.activeRecordingId().value_or(QString());
        std::optional<Recording> note;
        for (const Recording &recording : fixture.dependencies.recordingsRepository->recordings()) {
            if (recording.id == id) {
                note = recording;
            }
        }
        // Stops the test if the recorder's active id matches no stored note, before the optional
        // is dereferenced below.
        QVERIFY(note);
        MacNotesDetailView::Dependencies dependencies;
        dependencies.recordingViewModel = &recorder;
        // Repository, session store and pending edits all come from the fixture that runs the
        // recorder, so the screen follows the same recording instead of a separate copy of its
        // state.
        dependencies.recordingsRepository = fixture.dependencies.recordingsRepository;
        dependencies.activeRecordingSessionStore = fixture.dependencies.activeRecordingSessionStore;
        dependencies.pendingNoteEdits = fixture.pendingNoteEdits;
        dependencies.webAppURL = u"https://app.example"_s;
        // Does nothing, so the test leaves the system clipboard alone.
        dependencies.writeClipboard = [](const QString &) {};
        dependencies.shareServices
            = { fixture.dependencies.recordingService, fixture.dependencies.recordingsRepository };
        const AskAIConversationRig askAI;
        dependencies.askAI = askAI.viewModelDependencies();
        MacNotesDetailView screen(*note, std::move(dependencies));
        screen.setPalette(paletteFor(appearance));
        screen.resize(1000, 720);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        // No tab has been selected by the test, so this is the screen's own choice for a note in
        // progress.
        QCOMPARE(screen.selectedTab(), MacNotesDetailView::NotesTab::notes);
        QVERIFY(!screen.shareControlItem()->isVisible());
        auto *notes = screen.tabContent()->findChild<BulletNotesInputView *>();
        QVERIFY(notes != nullptr && notes->isVisible());
        QKeyEvent typed(QEvent::KeyPress, Qt::Key_C, Qt::NoModifier, u"C"_s);
        QApplication::sendEvent(notes->textView(), &typed);
        // The typed letter is looked for in the recorder and not in the text view, which proves
        // that the editor feeds the recorder's notes.
        QTRY_VERIFY(recorder.notes().contains(u"C"_s));
        const QImage image = renderScreen(screen, appearance, u"note-detail-recording"_s, QSize(1000, 720));
        const QString shots = qEnvironmentVariable("KESTRELUNE_SHOTS_DIR");
        if (!shots.isEmpty()) {
            image.save(shots + u"/note-detail-recording-"_s + (appearance == Appearance::dark ? u"dark"_s : u"light"_s)
                + u".png"_s);
        }
        const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
        // The region is the middle column of the 1000 pixel wide screen: (1000 - 626) / 2 = 187 on
        // either side. Very little has to be drawn there, as the notes hold a single letter.
        QVERIFY(drawnShare(image, background, QRect(187, 60, 626, 200)) > 0.005);

        screen.selectTab(MacNotesDetailView::NotesTab::transcript);
        QVERIFY(screen.tabContent()->findChild<LiveTranscriptSegmentsView *>() != nullptr);
        // Back to the notes before stopping. If the transcript stayed selected, the last check on
        // the tab would hold even when the end of the recording changed nothing.
        screen.selectTab(MacNotesDetailView::NotesTab::notes);

        waitForTask(recorder.stopRecording(false));
        QTRY_COMPARE(recorder.recordingState(), RecordingViewState::idle);
        // The session is still followed although the recorder is idle, so the change of tab comes
        // from the recording's end and not from the session going away.
        QVERIFY(screen.sessionFlags().hasActiveSession);
        QCOMPARE(screen.selectedTab(), screen.availableNotesTabs().constFirst());
        QVERIFY(screen.selectedTab() != MacNotesDetailView::NotesTab::notes);
        // The palette belongs to the whole application; without this the test after the dark row
        // would start dark.
        QApplication::setPalette(paletteFor(Appearance::light));
    }

    // Segments show with their clock time and speaker, except while a memo is recorded; partial text
    // follows the committed text.
    void labelsLiveSegmentsExceptInMemos()
    {
        RecordingSessionFixture fixture(*m_bus);
        RecordingViewModel &recorder = fixture.makeController();
        // Declared before the view that is built on it, so it outlives the view.
        Publisher<QList<TranscriptionSegment>> segments;
        LiveTranscriptSegmentsView view(recorder, segments);
        // 3,723,000 ms is 3723 s, or 1 h 2 min 3 s. A negative start shows as zero, and 59,999 ms
        // is cut to 59 s, not rounded up to a minute. The segments keep the order given, though
        // the second starts earlier than the first.
        segments.set({ segment(2, 3'723'000, u"Hello there. "_s, u"how are"_s), segment(1, -500, u"Hi."_s),
            segment(3, 59'999, QString()) });
        QCOMPARE(view.transcriptionSegments().size(), 3);
        // Committed and partial text are joined as they are; the space between them is the one
        // that ends "Hello there. ".
        QCOMPARE(view.paragraphText(0), u"[01:02:03] Speaker 2: Hello there. how are"_s);
        QCOMPARE(view.paragraphText(1), u"[00:00:00] Speaker 1: Hi."_s);
        // A segment without any text still gets its label, trailing space included.
        QCOMPARE(view.paragraphText(2), u"[00:00:59] Speaker 3: "_s);

        fixture.startRecording();
        // Pins what the next check relies on: the fixture starts a memo, type 1. The segments are
        // not sent again, so the label disappears because the view asks the recorder for its
        // current type.
        QCOMPARE(recorder.activeRecordingType(), std::optional<qint64>(1));
        QCOMPARE(view.paragraphText(0), u"Hello there. how are"_s);
    }
};

KESTRELUNE_TEST_CLASS(MacNotesDetailHelpersTest)
#include "MacNotesDetailHelpersTest.moc"
