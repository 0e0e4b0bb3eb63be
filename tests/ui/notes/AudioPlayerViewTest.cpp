/*
 * Exercises the audio player bar at two levels. The first test class drives the control row alone:
 * it sets a state by hand, sends pointer events to the seek bar and counts what comes back through
 * callbacks. The second class joins the bar to a real playback manager, so a press on the track
 * travels through the bar to the manager, and the resulting position returns as label text. Its
 * tests share a sound server and the bytes of one generated tone, both prepared before the first
 * test, while the repository fixture is set up anew around each test.
 */
#include "ui/notes/AudioPlayerView.h"

#include "notes/AudioPlaybackManager.h"
#include "support/PrivatePulseServer.h"
#include "support/RecordingsRepositoryFixture.h"
#include "support/ScreenRendering.h"
#include "support/TestAudioFiles.h"
#include "support/TestMain.h"
#include "ui/SemanticColors.h"
#include "ui/notes/SharedAudioPlayerControls.h"
#include "ui/notes/SharedAudioSeekBar.h"

#include <QFile>
#include <QLabel>
#include <QTest>

#include <cmath>
#include <limits>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The stateless control row and its seek bar: what they show for a state and what a pointer on the
// track reports.
class SharedAudioPlayerControlsTest : public QObject {
    Q_OBJECT

private:
    // Keeps every callback in order of arrival, so a test can tell a missing report from a doubled
    // one as well as check the fraction it carried.
    struct Reports {
        int starts = 0;
        QList<double> changes;
        QList<double> ends;
    };

    // The callbacks hold a reference to the reports, so the reports must outlive the controls. The
    // tests declare them first, which makes them the last of the two to be destroyed.
    static SharedAudioPlayerControls::Actions recording(Reports &reports)
    {
        SharedAudioPlayerControls::Actions actions;
        actions.onSeekStart = [&reports] { ++reports.starts; };
        actions.onSeekChanged = [&reports](double fraction) { reports.changes.append(fraction); };
        actions.onSeekEnded = [&reports](double fraction) { reports.ends.append(fraction); };
        return actions;
    }

    // Position and duration are in seconds. Fields not set here keep their defaults, and tests
    // that need loading switch it on afterwards.
    static SharedAudioPlayerControls::State playing(double position, double duration)
    {
        SharedAudioPlayerControls::State state;
        state.isPlaying = true;
        state.displayedPosition = position;
        state.displayedDuration = duration;
        return state;
    }

private Q_SLOTS:
    // Seconds are cut, not rounded: 65.9 gives 01:05. The total picks the format for both labels,
    // so 5 seconds of a 3600 second file reads 00:00:05. Out of range values are clamped: -3 shows
    // as zero, and 100000 seconds, which would be 27:46:40, stops at 24:00:00.
    void writesTheTimes_data()
    {
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("duration");
        QTest::addColumn<QString>("elapsed");
        QTest::addColumn<QString>("total");
        QTest::newRow("nothing loaded") << 0.0 << 0.0 << u"00:00"_s << u"00:00"_s;
        QTest::newRow("under an hour") << 65.9 << 3599.0 << u"01:05"_s << u"59:59"_s;
        QTest::newRow("an hour uses hours for both") << 5.0 << 3600.0 << u"00:00:05"_s << u"01:00:00"_s;
        QTest::newRow("beyond a day") << -3.0 << 100000.0 << u"00:00:00"_s << u"24:00:00"_s;
    }

    void writesTheTimes()
    {
        QFETCH(double, position);
        QFETCH(double, duration);
        QFETCH(QString, elapsed);
        QFETCH(QString, total);
        SharedAudioPlayerControls controls({});
        controls.setState(playing(position, duration));
        QCOMPARE(controls.elapsedLabel()->text(), elapsed);
        QCOMPARE(controls.totalLabel()->text(), total);
    }

    // On a 200 wide track the thumb takes 13. Half progress puts its centre at 100 and so its left
    // edge at 100 - 6.5 = 93.5; the edge stays within 0 and 200 - 13 = 187. The played part never
    // gets narrower than the thumb, and the buffered part never narrower than the played one: 0.25
    // would give 50 but becomes 100, while 0.8 gives 160 beside a played stub of 13. Progress that
    // is not a number counts as 0.
    void laysTheTrackOut_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("progress");
        QTest::addColumn<double>("buffered");
        QTest::addColumn<double>("played");
        QTest::addColumn<double>("bufferedWidth");
        QTest::addColumn<double>("thumbX");
        QTest::newRow("empty track keeps the stubs") << 200.0 << 0.0 << 0.0 << 13.0 << 13.0 << 0.0;
        QTest::newRow("half played, buffered behind") << 200.0 << 0.5 << 0.25 << 100.0 << 100.0 << 93.5;
        QTest::newRow("beyond the end") << 200.0 << 1.5 << 2.0 << 200.0 << 200.0 << 187.0;
        QTest::newRow("before the start") << 200.0 << -1.0 << 0.8 << 13.0 << 160.0 << 0.0;
        QTest::newRow("undefined") << 200.0 << std::numeric_limits<double>::quiet_NaN() << 0.0 << 13.0 << 13.0 << 0.0;
    }

    void laysTheTrackOut()
    {
        QFETCH(double, width);
        QFETCH(double, progress);
        QFETCH(double, buffered);
        QFETCH(double, played);
        QFETCH(double, bufferedWidth);
        QFETCH(double, thumbX);
        const SharedAudioSeekBar::Layout layout = SharedAudioSeekBar::layout(width, progress, buffered);
        QCOMPARE(layout.played, played);
        QCOMPARE(layout.buffered, bufferedWidth);
        QCOMPARE(layout.thumbX, thumbX);
    }

    void aClickOnTheTrackSeeksThere()
    {
        Reports reports;
        SharedAudioPlayerControls controls(recording(reports));
        controls.setState(playing(10, 100));
        controls.resize(420, 30);
        controls.show();
        QVERIFY(QTest::qWaitForWindowExposed(&controls));
        SharedAudioSeekBar *bar = controls.seekBar();
        // The expected fraction is computed from the whole pixel that was clicked, because the
        // integer division can land slightly below an exact quarter.
        const QPoint quarter(bar->width() / 4, bar->height() / 2);
        QTest::mouseClick(bar, Qt::LeftButton, {}, quarter);
        const double fraction = double(quarter.x()) / bar->width();
        // A click without movement is a complete seek: the press reports the start and one change,
        // the release reports the end with the same fraction and no second change.
        QCOMPARE(reports.starts, 1);
        QCOMPARE(reports.changes, QList<double> { fraction });
        QCOMPARE(reports.ends, QList<double> { fraction });
        QVERIFY(!bar->hasStartedSeek());
        // A track without width yields 0 instead of dividing by zero.
        QCOMPARE(SharedAudioSeekBar::fraction(40, 0), 0.0);
    }

    // Either condition alone must block seeking: the first row has a length but is loading, the
    // second is not loading but has no length a fraction could refer to.
    void ignoresTheTrackWhileLoadingOrEmpty_data()
    {
        QTest::addColumn<bool>("loading");
        QTest::addColumn<double>("duration");
        QTest::newRow("loading") << true << 100.0;
        QTest::newRow("no length yet") << false << 0.0;
    }

    void ignoresTheTrackWhileLoadingOrEmpty()
    {
        QFETCH(bool, loading);
        QFETCH(double, duration);
        Reports reports;
        SharedAudioPlayerControls controls(recording(reports));
        SharedAudioPlayerControls::State state = playing(0, duration);
        state.isLoading = loading;
        controls.setState(state);
        controls.resize(420, 30);
        controls.show();
        QVERIFY(QTest::qWaitForWindowExposed(&controls));
        QTest::mouseClick(controls.seekBar(), Qt::LeftButton, {}, QPoint(50, 6));
        QCOMPARE(reports.starts, 0);
        QVERIFY(reports.changes.isEmpty() && reports.ends.isEmpty());
        // Rate and skip buttons follow loading only, so they stay enabled in the row without a
        // length. Play and close must work in both rows, so that a load can still be interrupted
        // or dismissed.
        QCOMPARE(controls.rateButton()->isEnabled(), !loading);
        QCOMPARE(controls.skipBackwardButton()->isEnabled(), !loading);
        QCOMPARE(controls.skipForwardButton()->isEnabled(), !loading);
        QCOMPARE(controls.playPauseButton()->isLoading(), loading);
        QVERIFY(controls.playPauseButton()->isEnabled());
        QVERIFY(controls.closeButton()->isEnabled());
    }

    void aDragThatLostTheTrackReportsNoEnd()
    {
        Reports reports;
        SharedAudioPlayerControls controls(recording(reports));
        controls.setState(playing(10, 100));
        controls.resize(420, 30);
        controls.show();
        QVERIFY(QTest::qWaitForWindowExposed(&controls));
        SharedAudioSeekBar *bar = controls.seekBar();
        // The press is accepted because the track is still active. It accounts for the single
        // start and for the first of the two changes counted at the end.
        QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(10, 6));
        SharedAudioPlayerControls::State loading = playing(10, 100);
        loading.isLoading = true;
        controls.setState(loading);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(20, 6));
        QCOMPARE(reports.starts, 1);
        QVERIFY(reports.ends.isEmpty());
        // The release was ignored, so the seek counts as still open after the button is up.
        QVERIFY(bar->hasStartedSeek());

        controls.setState(playing(10, 100));
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(30, 6));
        // The new press continues the open seek: it adds a change but no second start, and its
        // release delivers the one end that was outstanding. Starts and ends therefore balance
        // again at one each.
        QCOMPARE(reports.starts, 1);
        QCOMPARE(reports.changes.size(), 2);
        QCOMPARE(reports.ends.size(), 1);
    }
};

// The main window's player bar on the application's player, with audio from the loopback service
// played into a sound server of the test's own.
class AudioPlayerViewTest : public QObject, protected RecordingsRepositoryFixture {
    Q_OBJECT

private:
    std::unique_ptr<AudioPlaybackManager> makeManager() const
    {
        return std::make_unique<AudioPlaybackManager>(AudioPlaybackManager::Dependencies {
            { m_service, m_repository, m_sessions, m_recovery }, m_dir->filePath(u"data/Kestrelune"_s) });
    }

    // Sets up the requests for one note: the recording itself answers 404, the signed-url request
    // answers with a media address, and that address serves the tone. The delay applies to the
    // signed-url answer alone, which holds a player in its loading state for that long.
    void serveNote(const QString &id, std::chrono::milliseconds delay = 0ms)
    {
        m_api->route("GET", u"/api/recordings/"_s + id).respond(HttpResponse::of(404));
        const QString address = m_api->url(u"/media/"_s + id + u".m4a?X-Signature=s"_s).toString();
        m_api->route("GET", u"/api/recordings/"_s + id + u"/signed-url"_s)
            .respond(HttpResponse::json(QJsonObject { { u"url"_s, address } }).withDelay(delay));
        m_api->route("GET", u"/media/"_s + id + u".m4a"_s).respond(HttpResponse::of(200, m_toneBytes, "audio/mp4"));
    }

    // Writes the tone into a new recovery directory and returns its address. The file object
    // closes when the function returns, so the data is flushed before a caller plays it. A failure
    // ends in qFatal because QVERIFY returns without a value and cannot be used in a function that
    // returns one.
    [[nodiscard]] QUrl recoveredAudio() const
    {
        const QUrl audio = m_recovery->createRecordingDirectory();
        QFile file(audio.toLocalFile());
        if (!file.open(QIODevice::WriteOnly) || file.write(m_toneBytes) != m_toneBytes.size()) {
            qFatal("the recovered audio cannot be written");
        }
        return audio;
    }

    // The geometry is in logical pixels and the image in device pixels, hence the scaling by the
    // ratio. A failed check here returns only from this helper; the calling test runs on, though
    // it is marked as failed.
    static void checkDrawn(const QImage &image, const AudioPlayerView &bar)
    {
        QVERIFY(!image.isNull());
        const double ratio = image.devicePixelRatio();
        const QRect controls(QPoint(bar.controls()->geometry().topLeft() * ratio), bar.controls()->size() * ratio);
        // Against the card itself, so a bar that drew only its card counts as blank.
        const QColor card = image.pixelColor(int((AudioPlayerView::shadowMargin + 6) * ratio), image.height() / 2);
        QVERIFY2(drawnShare(image, card, controls) > 0.03, "the control row drew nothing");
    }

private Q_SLOTS:
    // Skipping here skips every test of the class, since none can play without the sound services.
    // The tone is kept as bytes because the temporary folder is deleted when this function
    // returns.
    void initTestCase()
    {
        if (!pulseServicesAvailable()) {
            QSKIP("the test services' PulseAudio is not running (PULSE_SERVER unset)");
        }
        m_pulse = std::make_unique<PrivatePulseServer>();
        QVERIFY2(m_pulse->startAsSpeakers(), qPrintable(m_pulse->errorString()));
        QTemporaryDir folder;
        // Long enough that no state a test waits for is overtaken by the end of the audio.
        writeToneM4A(folder.filePath(u"tone.m4a"_s), 10.0);
        QFile file(folder.filePath(u"tone.m4a"_s));
        QVERIFY(file.open(QIODevice::ReadOnly));
        m_toneBytes = file.readAll();
    }

    void init() { setUpFixture(); }
    // Each manager is local to its test and already destroyed when the fixture it was built from
    // is torn down.
    void cleanup() { tearDownFixture(); }
    void cleanupTestCase() { m_pulse.reset(); }

    void rendersEachState_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    void rendersEachState()
    {
        QFETCH(Appearance, appearance);
        // Three seconds leave time to render the loading state before the address arrives.
        serveNote(u"slow"_s, 3s);
        const auto manager = makeManager();
        AudioPlayerView bar(*manager);
        bar.setPalette(paletteFor(appearance));

        // A rate change seeks, which the loopback service's answers cannot: the audio is local.
        manager->playAudioFile(recoveredAudio(), u"crashed-1"_s);
        // Waiting for a position above 0 makes sure that audio is really advancing before the
        // pause.
        QTRY_VERIFY_WITH_TIMEOUT(manager->isPlaying() && manager->currentPosition() > 0, 10000);
        manager->pause();
        checkDrawn(renderPanel(bar, appearance, u"AudioPlayerView-paused"_s), bar);
        manager->cyclePlaybackRate();
        manager->togglePlayPause();
        QTRY_VERIFY(manager->isPlaying());
        checkDrawn(renderPanel(bar, appearance, u"AudioPlayerView-playing"_s), bar);

        manager->playRecording(u"slow"_s);
        QVERIFY(bar.hasContent());
        checkDrawn(renderPanel(bar, appearance, u"AudioPlayerView-loading"_s), bar);
        QVERIFY(bar.controls()->playPauseButton()->isLoading());
        manager->stop();
    }

    void showsThePlayersPositionUnlessDragged()
    {
        const auto manager = makeManager();
        QWidget host;
        // The host owns the bar and is declared after the manager, so the bar is deleted while the
        // manager it refers to still exists.
        auto *bar = new AudioPlayerView(*manager, &host);
        host.resize(500, 120);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // The host is on screen by now, so an invisible bar means that it hid itself for lack of
        // content.
        QVERIFY(!bar->isVisible());

        // A file of a recovery folder: the loopback service's answers cannot seek.
        manager->playAudioFile(recoveredAudio(), u"crashed-1"_s);
        QVERIFY(bar->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(manager->isPlaying() && manager->currentPosition() > 0, 10000);
        // Paused first, so that the position stays at 1.5 and the label reads 00:01 for certain.
        manager->pause();
        manager->seek(1.5);
        QCOMPARE(bar->controls()->elapsedLabel()->text(), u"00:01"_s);
        QCOMPARE(bar->controls()->totalLabel()->text(), u"00:10"_s);

        // While the pointer holds the thumb the bar shows the dragged position; a drag begun while
        // paused ends paused where it was let go.
        SharedAudioSeekBar *track = bar->controls()->seekBar();
        // The middle of the track stands for half of the 10 second tone, which is the 00:05
        // expected below.
        QTest::mousePress(track, Qt::LeftButton, {}, QPoint(track->width() / 2, 6));
        QVERIFY(bar->isEditingSlider());
        QVERIFY(manager->isUserSeeking());
        QCOMPARE(bar->controls()->elapsedLabel()->text(), u"00:05"_s);
        QTest::mouseRelease(track, Qt::LeftButton, {}, QPoint(0, 6));
        QVERIFY(!bar->isEditingSlider());
        QVERIFY(!manager->isUserSeeking());
        // Letting go at x = 0 ends the seek with fraction 0. QCOMPARE's tolerance for doubles is
        // relative, so against 0.0 the position has to match practically exactly.
        QCOMPARE(manager->currentPosition(), 0.0);
        QCOMPARE(bar->controls()->elapsedLabel()->text(), u"00:00"_s);
        QVERIFY(!manager->isPlaying());

        QTest::mouseClick(bar->controls()->closeButton(), Qt::LeftButton);
        QVERIFY(!bar->isVisible());
        QCOMPARE(manager->currentRecordingId(), std::nullopt);
    }

private:
    std::unique_ptr<PrivatePulseServer> m_pulse;
    // Filled once in initTestCase and only read afterwards, by the served media route and the
    // recovered files alike.
    QByteArray m_toneBytes;
};

// The classes carry Q_OBJECT inside a .cpp file, so the generated .moc has to be included below,
// after both definitions.
KESTRELUNE_TEST_CLASS(SharedAudioPlayerControlsTest)
KESTRELUNE_TEST_CLASS(AudioPlayerViewTest)
#include "AudioPlayerViewTest.moc"
