#include "ui/notes/DurationPill.h"
#include "ui/notes/MacNotesDetailAudioPlayerView.h"

#include "notes/AudioPlaybackManager.h"
#include "support/PrivatePulseServer.h"
#include "support/RecordingsRepositoryFixture.h"
#include "support/ScreenRendering.h"
#include "support/TestAudioFiles.h"
#include "support/TestMain.h"
#include "ui/SemanticColors.h"
#include "ui/Spinner.h"
#include "ui/notes/SharedAudioPlayerControls.h"
#include "ui/notes/SharedAudioSeekBar.h"

#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// A recovery folder's merged audio, as a recording that ended in a crash leaves it.
QUrl writeRecoveredAudio(RecordingRecoveryStore &store)
{
    // The store hands back the URL of the audio file itself, not of its folder, so the tone can be
    // written straight to it. It is a real two second file, which the player can open and measure.
    const QUrl audio = store.createRecordingDirectory();
    writeToneM4A(audio.toLocalFile(), 2.0);
    return audio;
}

} // namespace

// The note detail's player and the list's duration pill on the application's player: which audio
// each starts for which kind of note, and what they show while the note's recording is in flight.
class NotePlaybackControlsTest : public QObject, protected RecordingsRepositoryFixture {
    Q_OBJECT

private:
    // Needs a set up fixture, since it reads the fixture's members and its folder. The widgets get
    // the same m_sessions as the manager, so a session added in a test reaches both.
    std::unique_ptr<AudioPlaybackManager> makeManager() const
    {
        return std::make_unique<AudioPlaybackManager>(AudioPlaybackManager::Dependencies {
            { m_service, m_repository, m_sessions, m_recovery }, m_dir->filePath(u"data/Kestrelune"_s) });
    }

    // Without a recordingId this is a local note the service does not know. The stored length is
    // in milliseconds: 95'000 reads as 01:35 on the pill and as 95.0 seconds in the detail player.
    // It differs from the two second tone, so a test can tell the stored length from the measured
    // one.
    Recording note(const QString &id, std::optional<QString> recordingId = std::nullopt) const
    {
        Recording recording(id, m_now);
        recording.recordingId = std::move(recordingId);
        recording.duration = 95'000;
        return recording;
    }

    // Puts a recording in flight under the same id as a note, which is how the pill and the player
    // find it. The upload counts as completed in each case, so only the merged audio decides
    // whether the note can be played.
    void addSession(const QString &id, qint64 durationMs, bool mergedAudioAvailable)
    {
        ActiveRecordingSession session;
        session.localId = id;
        session.durationMs = durationMs;
        session.uploadCompleted = true;
        session.mergedAudioAvailable = mergedAudioAvailable;
        m_sessions->insertSession(id, session);
    }

private Q_SLOTS:
    // A QSKIP here skips every test of the class, not just this function, so a machine without the
    // test services reports a skip instead of failures.
    void initTestCase()
    {
        if (!pulseServicesAvailable()) {
            QSKIP("the test services' PulseAudio is not running (PULSE_SERVER unset)");
        }
        m_pulse = std::make_unique<PrivatePulseServer>();
        QVERIFY2(m_pulse->startAsSpeakers(), qPrintable(m_pulse->errorString()));
    }

    // Qt Test calls init and cleanup around each data row as well, so no row sees sessions or
    // routes of the one before.
    void init() { setUpFixture(); }
    void cleanup() { tearDownFixture(); }
    // Also runs when the class was skipped; resetting the empty pointer then does nothing.
    void cleanupTestCase() { m_pulse.reset(); }

    // An empty playedAs means that nothing may start. The first row has both a file and a service
    // id, and expects the file to win and to play under the note's own id, crashed-1, not under
    // svc-1.
    void startsTheAudioOfEachKindOfNote_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<std::optional<QString>>("recordingId");
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<std::optional<QString>>("playedAs");
        QTest::addColumn<bool>("playsTheFile");
        QTest::newRow("crashed, with a service id too")
            << u"crashed-1"_s << std::optional(u"svc-1"_s) << true << std::optional(u"crashed-1"_s) << true;
        QTest::newRow("service note") << u"svc-2"_s << std::optional(u"svc-2"_s) << false << std::optional(u"svc-2"_s)
                                      << false;
        QTest::newRow("local note with its file")
            << u"local-3"_s << std::optional<QString>() << true << std::optional(u"local-3"_s) << true;
        QTest::newRow("local note without its file")
            << u"local-4"_s << std::optional<QString>() << false << std::optional<QString>() << false;
    }

    void startsTheAudioOfEachKindOfNote()
    {
        QFETCH(QString, id);
        QFETCH(std::optional<QString>, recordingId);
        QFETCH(bool, fileExists);
        QFETCH(std::optional<QString>, playedAs);
        QFETCH(bool, playsTheFile);
        // The signed address is refused, which does not matter here: the manager's current id is
        // compared right after the tap, without waiting for a reply.
        m_api->route("GET", u"/api/recordings/svc-2/signed-url"_s).respond(HttpResponse::of(500));
        Recording recording = note(id, recordingId);
        // The note without its file still carries a file URL into the recovery folder, so that row
        // covers a path whose file is absent, not an empty URL.
        recording.audioURL = fileExists ? writeRecoveredAudio(*m_recovery)
                                        : QUrl::fromLocalFile(m_dir->filePath(u"RecordingRecovery/gone/audio.m4a"_s));

        // The pill and the detail player must choose alike, so both go through the same
        // expectations, each with a new manager that has nothing current yet.
        for (const bool fromPill : { false, true }) {
            const auto manager = makeManager();
            if (fromPill) {
                DurationPill pill(recording, { m_sessions, manager.get(), {} });
                pill.handleTap();
            } else {
                // The widget is gone again at the end of its block, so the checks below read the
                // manager alone and also show that playback outlives the widget that started it.
                MacNotesDetailAudioPlayerView player(recording, *manager, m_sessions);
                player.togglePlayback();
            }
            QCOMPARE(manager->currentRecordingId(), playedAs);
            if (playsTheFile) {
                QCOMPARE(manager->currentPlaybackURL(), recording.audioURL);
            }
            manager->stop();
        }
    }

    // The pill is built once and never told of the changes, so each new text must come from its
    // watching the session store.
    void thePillFollowsTheRecordingInFlight()
    {
        const auto manager = makeManager();
        DurationPill pill(note(u"svc-5"_s, u"svc-5"_s), { m_sessions, manager.get(), {} });
        QCOMPARE(pill.text(), u"01:35"_s);
        QVERIFY(pill.isEnabled());

        // 12'345 ms shows as 00:12: the session's length replaces the stored 95 seconds and the
        // part of a second is dropped.
        addSession(u"svc-5"_s, 12'345, false);
        QCOMPARE(pill.text(), u"00:12"_s);
        QVERIFY(!pill.isEnabled());
        // Called directly, this passes by the disabled state, so handleTap itself has to refuse a
        // recording without merged audio.
        pill.handleTap();
        QCOMPARE(manager->currentRecordingId(), std::nullopt);

        // The session is still there; merged audio alone is enough to make the pill usable.
        m_sessions->setMergedAudioAvailable(u"svc-5"_s, true);
        QVERIFY(pill.isEnabled());
        m_sessions->removeSession(u"svc-5"_s);
        QCOMPARE(pill.text(), u"01:35"_s);
        // No value means that no session exists, which is different from a session whose merged
        // audio is not available yet.
        QCOMPARE(pill.mergedAudioAvailable(), std::nullopt);
    }

    void theDetailPlayerWaitsForMergedAudio()
    {
        const auto manager = makeManager();
        MacNotesDetailAudioPlayerView player(note(u"svc-6"_s, u"svc-6"_s), *manager, m_sessions);
        // The session arrives after the player was built, so the button has to follow the store.
        // The direct call to togglePlayback below then checks the refusal apart from the disabled
        // button.
        addSession(u"svc-6"_s, 1000, false);
        QVERIFY(!player.playButton()->isEnabled());
        player.togglePlayback();
        QCOMPARE(manager->currentRecordingId(), std::nullopt);
        m_sessions->setMergedAudioAvailable(u"svc-6"_s, true);
        QVERIFY(player.playButton()->isEnabled());
    }

    void theDetailPlayerSeeksAgainstTheStoredLength()
    {
        const auto manager = makeManager();
        Recording recording = note(u"crashed-7"_s);
        recording.audioURL = writeRecoveredAudio(*m_recovery);
        MacNotesDetailAudioPlayerView player(recording, *manager, m_sessions);
        // Until the player has opened the file, the length shown is the stored one, 95'000 ms as
        // 95.0 seconds. Once the manager knows the real length, that one takes its place.
        QCOMPARE(player.displayedDuration(), 95.0);
        player.togglePlayback();
        QVERIFY(player.isCurrentRecording());
        // The length is known only after the file has loaded, which happens in the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(manager->duration() > 0, 10000);
        QCOMPARE(player.displayedDuration(), manager->duration());
        manager->stop();
        QVERIFY(!player.isCurrentRecording());
    }

    // The loopback service answers with the whole file and no byte ranges, so a note it streams
    // cannot be moved within: after a skip or a click on the seek bar the row shows the note paused,
    // its clock standing where the player stopped, and the player says why.
    void aSeekTheServerCannotServeShowsTheNotePaused_data()
    {
        QTest::addColumn<bool>("onTheSeekBar");
        QTest::newRow("skip forward") << false;
        QTest::newRow("click on the seek bar") << true;
    }

    void aSeekTheServerCannotServeShowsTheNotePaused()
    {
        QFETCH(bool, onTheSeekBar);
        QTemporaryDir folder;
        const QString tone = folder.filePath(u"tone.m4a"_s);
        // Sixty seconds leave room for the skip and for a click in the middle of the bar, and keep
        // the note from ending before the seek is made. The stored length below is set to match.
        writeToneM4A(tone, 60.0);
        QFile file(tone);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Playback has to start from the signed address even though the recording's own route
        // answers 404.
        m_api->route("GET", u"/api/recordings/svc-10"_s).respond(HttpResponse::of(404));
        // The signed address leads back to the same loopback service. Its query is left out of the
        // media route, which is registered by path.
        m_api->route("GET", u"/api/recordings/svc-10/signed-url"_s)
            .respond(HttpResponse::json(
                QJsonObject { { u"url"_s, m_api->url(u"/media/svc-10.m4a?X-Signature=s"_s).toString() } }));
        m_api->route("GET", u"/media/svc-10.m4a"_s).respond(HttpResponse::of(200, file.readAll(), "audio/mp4"));
        const auto manager = makeManager();
        QSignalSpy failed(manager.get(), &AudioPlaybackManager::playbackFailed);
        Recording recording = note(u"svc-10"_s, u"svc-10"_s);
        recording.duration = 60'000;
        MacNotesDetailAudioPlayerView player(recording, *manager, m_sessions);
        player.resize(560, 60);
        player.show();
        QVERIFY(QTest::qWaitForWindowExposed(&player));
        QTest::mouseClick(player.playButton(), Qt::LeftButton);
        // A position above zero shows that sound is really streaming, so the failure awaited later
        // comes from the seek and not from the start.
        QTRY_VERIFY_WITH_TIMEOUT(manager->isPlaying() && manager->currentPosition() > 0, 10000);
        SharedAudioPlayerControls *controls = player.controls();
        // The symbol names what a press would do, so the pause symbol stands for a playing note
        // and the play symbol for a paused one.
        QTRY_COMPARE(controls->playPauseButton()->symbol(), u"pause.fill"_s);

        if (onTheSeekBar) {
            // Half the width of a 60 second note is about second 30, far ahead of where playback
            // has just begun.
            QTest::mouseClick(controls->seekBar(), Qt::LeftButton, {},
                QPoint(controls->seekBar()->width() / 2, controls->seekBar()->height() / 2));
        } else {
            QTest::mouseClick(controls->skipForwardButton(), Qt::LeftButton);
        }
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
        QTRY_COMPARE(controls->playPauseButton()->symbol(), u"play.fill"_s);
        // Paused, not stopped: the note stays the current one and keeps its control row.
        QVERIFY(player.isCurrentRecording());
        const QString elapsed = controls->elapsedLabel()->text();
        // The spy starts after the failure has settled. wait returns false when 500 ms pass
        // without a signal, so the clock is shown to stand still, not merely to read the same
        // twice.
        QSignalSpy moved(manager.get(), &AudioPlaybackManager::currentPositionChanged);
        QVERIFY(!moved.wait(500));
        QCOMPARE(controls->elapsedLabel()->text(), elapsed);
    }

    void aNoteWhoseAudioCannotBeHadLeavesNoPlayerBehind_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("description");
        // The same body is sent with both statuses; an empty description leaves the message
        // unchecked for that row.
        QTest::newRow("note gone from the service") << 404 << u"Recording not found."_s;
        QTest::newRow("service failing") << 500 << QString();
    }

    // ▶ on a note deleted elsewhere said "Recording not found." and left the header a control row of
    // nothing, whose own ▶ played nothing. The play button stays, and plays the note anew.
    void aNoteWhoseAudioCannotBeHadLeavesNoPlayerBehind()
    {
        QFETCH(int, status);
        QFETCH(QString, description);
        // The prefix match lets one route fail the signed address along with anything else asked
        // about this note.
        m_api->route("GET", u"/api/recordings/svc-11"_s, PathMatch::Prefix)
            .respond(HttpResponse::of(status, R"({"message":"Recording not found."})", "application/json"));
        const auto manager = makeManager();
        QSignalSpy failed(manager.get(), &AudioPlaybackManager::playbackFailed);
        MacNotesDetailAudioPlayerView player(note(u"svc-11"_s, u"svc-11"_s), *manager, m_sessions);
        player.resize(560, 60);
        player.show();
        QVERIFY(QTest::qWaitForWindowExposed(&player));

        // Failures and requests must both equal the number of presses: 1 and 1, then 2 and 2. That
        // shows that a press is not retried on its own and that the second one really asks the
        // service again.
        for (int press = 1; press <= 2; ++press) {
            QTest::mouseClick(player.playButton(), Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(failed.size(), press, 10000);
            if (!description.isEmpty()) {
                QCOMPARE(failed.constLast().constFirst().toString(), description);
            }
            QCOMPARE(m_api->requestsTo(u"/api/recordings/svc-11/signed-url"_s).size(), press);
            QVERIFY(player.playButton()->isVisible());
            QVERIFY(!player.controls()->isVisible());
            QVERIFY(!player.isCurrentRecording());
            QVERIFY(!manager->showPlayer());
        }
    }

    void rendersBothStates_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    void rendersBothStates()
    {
        QFETCH(Appearance, appearance);
        const auto manager = makeManager();
        Recording recording = note(u"crashed-8"_s);
        recording.audioURL = writeRecoveredAudio(*m_recovery);
        QWidget screen;
        auto *column = new QVBoxLayout(&screen);
        auto *player = new MacNotesDetailAudioPlayerView(recording, *manager, m_sessions, &screen);
        column->addWidget(player);
        // A recording in flight next to it: the pill with its play symbol greyed.
        addSession(u"local-9"_s, 95'000, false);
        DurationPill pill(note(u"local-9"_s), { m_sessions, manager.get(), {} });
        DurationPill playing(recording, { m_sessions, manager.get(), {} });
        Spinner spinner;
        auto *pills = new QWidget(&screen);
        pills->setFixedHeight(40);
        column->addWidget(pills);
        // The pills paint themselves on request instead of being children of the row, so this
        // filter draws them in the row's paint event. It holds them and the spinner by reference,
        // so they must exist whenever the row is painted.
        class PillRow final : public QObject {
        public:
            PillRow(QWidget *row, const DurationPill &a, const DurationPill &b, const Spinner &spinner)
                : QObject(row)
                , m_row(row)
                , m_a(a)
                , m_b(b)
                , m_spinner(spinner)
            {
                row->installEventFilter(this);
            }
            bool eventFilter(QObject *, QEvent *event) override
            {
                // Returning true ends the paint event here, so the row's own painting does not
                // follow; other events pass through. The appearance is read from the row's palette
                // at paint time, so the pills match the screen being rendered.
                if (event->type() == QEvent::Paint) {
                    QPainter painter(m_row);
                    const Appearance look = appearanceOf(m_row->palette());
                    m_a.paint(painter, QRect(16, 9, m_a.width(), DurationPill::height), look, m_spinner);
                    m_b.paint(painter, QRect(32 + m_a.width(), 9, m_b.width(), DurationPill::height), look, m_spinner);
                    return true;
                }
                return false;
            }

        private:
            QWidget *m_row;
            const DurationPill &m_a;
            const DurationPill &m_b;
            const Spinner &m_spinner;
        };
        // The row is the parent and deletes the filter.
        new PillRow(pills, pill, playing, spinner);
        const QColor background = SemanticColors::forAppearance(appearance).windowBackground;

        const QImage idle = renderScreen(screen, appearance, u"NoteDetailPlayer-idle"_s, QSize(560, 120));
        QVERIFY(!idle.isNull());
        // The image is in device pixels and widget geometry is not, so each area is scaled first:
        // at a ratio of 2, the pill's offset of 16, 9 becomes 32, 18.
        const double ratio = idle.devicePixelRatio();
        // geometry() is relative to the parent widget, so mapping from the player is right as long
        // as the button is its direct child. The same holds for the control row further down.
        const QRect button(QPoint(player->mapTo(&screen, player->playButton()->geometry().topLeft()) * ratio),
            player->playButton()->size() * ratio);
        QVERIFY2(drawnShare(idle, background, button) > 0.05, "the play button drew nothing");
        const QRect pillArea(QPoint((pills->geometry().topLeft() + QPoint(16, 9)) * ratio),
            QSize(pill.width(), DurationPill::height) * ratio);
        QVERIFY2(drawnShare(idle, background, pillArea) > 0.05, "the pills drew nothing");

        player->togglePlayback();
        QTRY_VERIFY_WITH_TIMEOUT(manager->isPlaying() && manager->duration() > 0, 10000);
        // Pausing keeps the note current, and so the control row visible, while the position
        // stands still for the picture.
        manager->pause();
        const QImage current = renderScreen(screen, appearance, u"NoteDetailPlayer-current"_s, QSize(560, 120));
        const QRect controls(QPoint(player->mapTo(&screen, player->controls()->geometry().topLeft()) * ratio),
            player->controls()->size() * ratio);
        QVERIFY(player->controls()->isVisible());
        QVERIFY2(drawnShare(current, background, controls) > 0.03, "the control row drew nothing");
        manager->stop();
    }

private:
    std::unique_ptr<PrivatePulseServer> m_pulse;
};

// The class is declared in a .cpp file, so the moc output for its Q_OBJECT has to be included
// after it.
KESTRELUNE_TEST_CLASS(NotePlaybackControlsTest)
#include "NotePlaybackControlsTest.moc"
