/*
 * Tests the inline audio player shown beside spoken questions and answers in the chat. The first
 * tests call its static helpers directly with tables of numbers: time text, bar count, waveform
 * resampling and the fraction a drag stands for. The later ones drive real widgets, first a lone
 * player pressed with the mouse, then a whole message list with tone files on disk. There the view
 * model reports loading, seeking and playing, while the label and the displayed progress show what
 * the user would see.
 */
#include "ui/askai/AskAIInlineAudioPlayerView.h"

#include "askai/playback/AskAIInlineAudioPlayerViewModel.h"
#include "foundation/AppPaths.h"
#include "model/AskAIHistoryModel.h"
#include "notes/AudioPlaybackManager.h"
#include "support/RecordingsRepositoryFixture.h"
#include "support/ScreenRendering.h"
#include "support/TestAudioFiles.h"
#include "support/TestMain.h"
#include "ui/SemanticColors.h"
#include "ui/askai/AskAIMessageList.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

// QObject has to stay the first base class, as moc requires. The fixture is not set up for each
// test: only rendersInTheChat calls its set-up and tear-down, so its members must not be used
// elsewhere without doing the same.
class AskAIInlineAudioPlayerViewTest : public QObject, protected RecordingsRepositoryFixture {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls the method with the _data suffix first, then runs the test of the same name
    // once for each row.
    void formatsWholeSeconds_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("0.4 s") << 0.4 << u"0:00"_s;
        // Rounding comes before the split into minutes and seconds: 59.5 becomes 60, which reads
        // 1:00 and not 0:60.
        QTest::newRow("59.5 s rounds up") << 59.5 << u"1:00"_s;
        QTest::newRow("83.4 s") << 83.4 << u"1:23"_s;
        // 4503 is 75 times 60 plus 3. The minutes run on past 59 and no hour part is added.
        QTest::newRow("75 min 3 s has no hours") << 4503.0 << u"75:03"_s;
    }

    void formatsWholeSeconds()
    {
        // QFETCH finds the column by its name, and the type must match the one given to addColumn.
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(AskAIInlineAudioPlayerView::formatPlaybackTime(seconds), text);
    }

    void labelShowsTheLengthUntilPlayed_data()
    {
        QTest::addColumn<double>("duration");
        QTest::addColumn<double>("progress");
        QTest::addColumn<bool>("isPlaying");
        QTest::addColumn<QString>("text");
        // Progress 0 has two readings: a paused player shows the whole length, a playing one the
        // time elapsed, which is 0:00 in the next row.
        QTest::newRow("unplayed shows the whole length") << 83.4 << 0.0 << false << u"1:23"_s;
        QTest::newRow("playing from the start") << 83.4 << 0.0 << true << u"0:00"_s;
        // Half of 83.4 is 41.7 seconds, rounded to 42.
        QTest::newRow("half way, paused") << 83.4 << 0.5 << false << u"0:42"_s;
        // Progress is capped at 1 before it is multiplied, otherwise 1.4 would give 1:57.
        QTest::newRow("beyond the end is the end") << 83.4 << 1.4 << true << u"1:23"_s;
        QTest::newRow("no length whatever the progress") << 0.0 << 0.7 << true << u"0:00"_s;
        // Comparisons with NaN are false, so a plain test for a length of zero or less would let
        // it through.
        QTest::newRow("length not a number") << std::nan("") << 0.0 << false << u"0:00"_s;
    }

    void labelShowsTheLengthUntilPlayed()
    {
        QFETCH(double, duration);
        QFETCH(double, progress);
        QFETCH(bool, isPlaying);
        QFETCH(QString, text);
        QCOMPARE(AskAIInlineAudioPlayerView::timeText(duration, progress, isPlaying), text);
    }

    void barsFitTheWidth_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("bars");
        QTest::newRow("4 wide draws nothing") << 4.0 << 0;
        QTest::newRow("7 wide draws one") << 7.0 << 1;
        // Thirty bars fit from 107.5 and the next one from 111, so each further bar takes 3.5 of
        // width. The row at 110.9 pins that a partly fitting bar is left out.
        QTest::newRow("107.5 wide draws the 30 samples") << 107.5 << 30;
        QTest::newRow("just under 111") << 110.9 << 30;
        QTest::newRow("111 wide") << 111.0 << 31;
    }

    void barsFitTheWidth()
    {
        QFETCH(double, width);
        QFETCH(int, bars);
        QCOMPARE(AskAIInlineAudioPlayerView::waveformBarCount(width), bars);
    }

    // Fewer bars than samples average neighbours: 15 bars from 30 samples make the first (0.22 +
    // 0.35) / 2 = 0.285. More bars repeat samples, so 60 bars show each one twice. An equal count
    // returns the samples unchanged.
    void resamplesByMeansOrRepeats()
    {
        const QList<double> &samples = AskAIInlineAudioPlayerView::inlineWaveformSamples;
        QCOMPARE(samples.size(), 30);
        QCOMPARE(AskAIInlineAudioPlayerView::resampleWaveform(samples, 30), samples);
        const QList<double> halves = AskAIInlineAudioPlayerView::resampleWaveform(samples, 15);
        QCOMPARE(halves.size(), 15);
        QVERIFY(qFuzzyCompare(halves.first(), (0.22 + 0.35) / 2));
        const QList<double> doubled = AskAIInlineAudioPlayerView::resampleWaveform(samples, 60);
        QCOMPARE(doubled.size(), 60);
        QCOMPARE(doubled.at(0), 0.22);
        QCOMPARE(doubled.at(1), 0.22);
        QCOMPARE(doubled.at(2), 0.35);
        // Without samples or without bars the result is an empty list, so neither case may end in
        // a division by zero.
        QVERIFY(AskAIInlineAudioPlayerView::resampleWaveform({}, 4).isEmpty());
        QVERIFY(AskAIInlineAudioPlayerView::resampleWaveform(samples, 0).isEmpty());
    }

    void dragFractionStaysWithinTheWaveform_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("fraction");
        QTest::newRow("before the start") << -30.0 << 104.0 << 0.0;
        // A plain 1 / 104 would be about 0.01. The expected 0 shows that the inset is taken off
        // before dividing.
        QTest::newRow("on the inset") << 1.0 << 104.0 << 0.0;
        QTest::newRow("middle") << 52.0 << 104.0 << 0.5;
        QTest::newRow("beyond the end") << 500.0 << 104.0 << 1.0;
        // At this width no bar fits either, and the fraction is 0 rather than a division by
        // nothing.
        QTest::newRow("too narrow") << 2.0 << 4.0 << 0.0;
    }

    void dragFractionStaysWithinTheWaveform()
    {
        QFETCH(double, x);
        QFETCH(double, width);
        QFETCH(double, fraction);
        QCOMPARE(AskAIInlineAudioPlayerView::seekFraction(x, width), fraction);
    }

    // While the length is unknown the fill follows the pointer and falls back when the drag ends.
    void dragWithoutALengthFallsBack()
    {
        AskAIInlineAudioPlayerView view(QUrl(u"https://cdn.example.com/a.m4a"_s), false, nullptr);
        view.resize(300, AskAIInlineAudioPlayerView::rowHeight);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QWidget *waveform = view.waveform();
        // The waveform's size is read after the window is exposed, when the layout has been
        // applied. The middle is a whole pixel, hence the tolerance of 0.02 below.
        const QPoint middle(waveform->width() / 2, waveform->height() / 2);
        QTest::mousePress(waveform, Qt::LeftButton, {}, middle);
        QVERIFY(view.viewModel().isUserSeeking());
        QVERIFY(qAbs(view.displayedProgress() - 0.5) < 0.02);
        QCOMPARE(view.timeLabel()->text(), u"0:00"_s);
        QTest::mouseRelease(waveform, Qt::LeftButton, {}, middle);
        QVERIFY(!view.viewModel().isUserSeeking());
        // QCOMPARE against 0.0 allows no rounding error, so the progress must be back at exactly
        // zero.
        QCOMPARE(view.displayedProgress(), 0.0);
        QCOMPARE(view.playButton()->accessibleName(), u"Play"_s);
    }

    // A spoken question and a spoken answer in the chat: the answer's length still being read, unplayed,
    // then moved to a point by a click.
    void rendersInTheChat_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("loading") << u"loading"_s;
        QTest::newRow("unplayed") << u"unplayed"_s;
        QTest::newRow("seeked") << u"seeked"_s;
    }

    void rendersInTheChat()
    {
        QFETCH(QString, state);
        setUpFixture();
        const QString folder = m_dir->filePath(u"data/Kestrelune/AskAI"_s);
        QVERIFY(QDir().mkpath(folder));
        writeToneM4A(folder + u"/question.m4a"_s, 7.0);
        // The two lengths differ, so the label 1:23 can only come from the answer's file and not
        // from the 7-second question.
        writeToneM4A(folder + u"/answer.m4a"_s, 83.4);
        AudioPlaybackManager manager(AudioPlaybackManager::Dependencies {
            { m_service, m_repository, m_sessions, m_recovery }, m_dir->filePath(u"data/Kestrelune"_s) });
        // The address rule reads the standard folders, which point into the fixture's folder here.
        const QByteArray previousDataHome = qgetenv("XDG_DATA_HOME");
        // Both audio files lie below this folder. It is set before any list is built, so the
        // players meet the changed setting.
        qputenv("XDG_DATA_HOME", m_dir->path().toLocal8Bit() + "/data");

        AIChatMessage spoken(u"What did Dana say about the budget?"_s);
        spoken.questionAudioUrl = folder + u"/question.m4a"_s;
        spoken.answerAudioUrl = folder + u"/answer.m4a"_s;
        if (state == u"loading"_s) {
            // The service takes its time with the answer's audio.
            m_api->route("GET", u"/media/answer.m4a"_s)
                .respond(HttpResponse::of(404).withDelay(std::chrono::seconds(20)));
            // Replaces the local path, so the answer has to come over the network and stays in
            // loading while the checks below run.
            spoken.answerAudioUrl = m_api->url(u"/media/answer.m4a"_s).toString();
        }
        spoken.answer = u"Dana said the **budget** stays as it is until May."_s;
        AIChatMessage typed(u"And the launch?"_s);
        typed.answer = u"The launch moves to May."_s;

        // Each appearance gets a new list, while the manager is shared and outlives them. The
        // seeked row therefore also checks that the second list starts unplayed after the first
        // one was moved.
        for (const Appearance appearance : { Appearance::light, Appearance::dark }) {
            AskAIMessageList list;
            list.setAudioPlaybackManager(&manager);
            // The newest exchange stands at the top of the list.
            list.setEntries({ typed, spoken });
            list.resize(520, 420);
            // Rows keep the order of the entries, so the last is the spoken exchange and the first
            // the typed one, which has no audio.
            QVERIFY(list.rows().last()->questionAudioPlayer());
            QVERIFY(list.rows().last()->answerAudioPlayer());
            QVERIFY(!list.rows().first()->questionAudioPlayer());
            list.show();
            QVERIFY(QTest::qWaitForWindowExposed(&list));
            AskAIInlineAudioPlayerView *answer = list.rows().last()->answerAudioPlayer();
            if (state == u"loading"_s) {
                QVERIFY(answer->viewModel().isLoading());
            } else {
                // The length is read asynchronously, so the test waits for it. Being unplayed, the
                // player then shows all of 83.4 seconds.
                QTRY_VERIFY_WITH_TIMEOUT(!answer->viewModel().isLoading(), 10'000);
                QTRY_COMPARE(answer->timeLabel()->text(), u"1:23"_s);
            }
            if (state == u"seeked"_s) {
                QWidget *waveform = answer->waveform();
                const QPoint point(int(waveform->width() * 0.4), waveform->height() / 2);
                QTest::mouseClick(waveform, Qt::LeftButton, {}, point);
                // The click lands near 0.4, and the lower bound leaves room for the inset and
                // whole pixels. Seeking alone must not start playback.
                QVERIFY(answer->displayedProgress() > 0.3);
                QVERIFY(!answer->viewModel().isPlaying());
            }
            const QImage image = renderScreen(list, appearance, u"askai-inline-audio-"_s + state, QSize(520, 420));
            QVERIFY(!image.isNull());
            const SemanticColors colors = SemanticColors::forAppearance(appearance);
            const qreal scale = image.devicePixelRatio();
            // The player is nested inside the list, so its corner is mapped to the list's
            // coordinates. The image is in device pixels, so the rectangle is scaled too: at a
            // ratio of 2, a corner at (10, 20) becomes (20, 40).
            const QRect player = QRect(answer->mapTo(&list, QPoint(0, 0)), answer->size());
            QVERIFY(drawnShare(image, colors.windowBackground, QRect(player.topLeft() * scale, player.size() * scale))
                > 0.05);
        }
        // Put back for the tests that follow in the same process.
        qputenv("XDG_DATA_HOME", previousDataHome);
        tearDownFixture();
    }
};

// A class with Q_OBJECT in a .cpp file needs its moc output included here, after the class is
// defined.
KESTRELUNE_TEST_CLASS(AskAIInlineAudioPlayerViewTest)
#include "AskAIInlineAudioPlayerViewTest.moc"
