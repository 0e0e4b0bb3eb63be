#include "DevServiceFixture.h"

#include "support/PrivatePulseServer.h"
#include "support/SpeakerListener.h"
#include "support/TaskWaiting.h"
#include "support/TestAudioFiles.h"
#include "support/TestMain.h"

#include "model/CreateRecordingResponse.h"
#include "notes/AudioPlaybackManager.h"
#include "notes/AudioPlayerController.h"
#include "recordings/RecordingService.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

// A note's audio played the way the app plays it, from the address the local service signs for
// it: the player moves within it on a skip and on a click on the seek bar, and plays on from there.
class PlaybackThroughLocalServiceTest : public QObject {
    Q_OBJECT

private:
    // The signed address of a new note's minute of audio, uploaded as the app uploads it.
    static QUrl signedAudioOfANewNote(DevServiceFixture &local)
    {
        local.signIn(u"ada@example.org"_s);
        auto &client = *local.client;
        const QString tone = local.folder.filePath(u"tone.m4a"_s);
        writeToneM4A(tone, 60.0);
        const auto blank = waitForTask(client.request<BlankRecordingResponse>(
            u"/recordings/new-blank"_s, HTTPMethod::post, QJsonObject { { u"recording_type"_s, 1 } }, false));
        const QString path = u"/recordings/"_s + blank.recording.id;
        const auto target = waitForTask(client.request<UploadAudioURLResponse>(
            path + u"/upload-audio"_s, HTTPMethod::post, QJsonObject { { u"duration"_s, 60000 } }));
        waitForTask(client.uploadToS3(target.url, tone, u"audio/m4a"_s, false));
        return QUrl(waitForTask(client.request<SignedUrlResponse>(path + u"/signed-url"_s, HTTPMethod::get)).url);
    }

    std::unique_ptr<PrivatePulseServer> m_pulse;

private Q_SLOTS:
    void initTestCase()
    {
        if (!pulseServicesAvailable()) {
            QSKIP("the test services' PulseAudio is not running (PULSE_SERVER unset)");
        }
        m_pulse = std::make_unique<PrivatePulseServer>();
        QVERIFY2(m_pulse->startAsSpeakers(), qPrintable(m_pulse->errorString()));
    }

    void cleanupTestCase() { m_pulse.reset(); }

    void seeksWithinANote_data()
    {
        QTest::addColumn<bool>("onTheSeekBar");
        QTest::newRow("skip forward") << false;
        QTest::newRow("click on the seek bar") << true;
    }

    void seeksWithinANote()
    {
        QFETCH(bool, onTheSeekBar);
        DevServiceFixture local;
        const QUrl audio = signedAudioOfANewNote(local);

        QTemporaryDir folder;
        AudioPlaybackManager player({ {}, folder.path() });
        QSignalSpy failed(&player, &AudioPlaybackManager::playbackFailed);
        player.playAddress(audio);
        QTRY_VERIFY(player.isPlaying() && player.duration() > 50 && player.currentPosition() > 0);
        if (onTheSeekBar) {
            player.beginSeeking();
            player.endSeeking(30.0);
        } else {
            player.skip(30.0);
        }
        QTRY_VERIFY(player.isPlaying() && player.currentPosition() > 30.2);
        QVERIFY(failed.isEmpty());
        player.stop();
    }

    // A player started anew, as one that stood still is, goes on from where it stood, not from the
    // start of the note.
    void aPlayerStartedAnewGoesOnWhereItStood()
    {
        DevServiceFixture local;
        const QUrl audio = signedAudioOfANewNote(local);
        QTemporaryDir folder;
        AudioPlaybackManager player({ {}, folder.path() });
        player.playAddress(audio);
        QTRY_VERIFY(player.isPlaying() && player.duration() > 50 && player.currentPosition() > 0);
        player.skip(30.0);
        QTRY_VERIFY(player.isPlaying() && player.currentPosition() > 30.2);
        player.playerController().restart();
        double lowest = player.currentPosition();
        QTRY_VERIFY((lowest = std::min(lowest, player.currentPosition()),
            player.isPlaying() && player.currentPosition() > 31.5));
        QVERIFY2(lowest > 29.0, qPrintable(u"went back to %1 s"_s.arg(lowest)));
    }

    // Every change of speed makes the media backend flush its pipeline; now and then the sound
    // server's clock reads nothing just after, and the sink then waits forever for a time hours
    // ahead. Each note starts anew and gets three clicks as quick as a person's, so that a frozen
    // player shows in one run or another.
    void playsOnThroughQuickSpeedChanges()
    {
        DevServiceFixture local;
        const QUrl audio = signedAudioOfANewNote(local);
        for (int note = 0; note < 8; ++note) {
            QTemporaryDir folder;
            AudioPlaybackManager player({ {}, folder.path() });
            QSignalSpy failed(&player, &AudioPlaybackManager::playbackFailed);
            player.playAddress(audio);
            QTRY_VERIFY(player.isPlaying() && player.currentPosition() > 0.5);
            for (int click = 0; click < 3; ++click) {
                player.cyclePlaybackRate();
                // The pace of a person's clicks, not a wait for an outcome.
                QTest::qWait(150);
            }
            QCOMPARE(player.playbackRateLabel(), u"2x"_s);
            const double afterClicks = player.currentPosition();
            QTRY_VERIFY2_WITH_TIMEOUT(player.currentPosition() > afterClicks + 2.0,
                qPrintable(u"note %1 stood at %2 s"_s.arg(note).arg(player.currentPosition())), 15000);
            QVERIFY(player.isPlaying());
            QVERIFY(failed.isEmpty());
            // At the speed chosen, also when the player had to start anew: measuring a speed takes
            // a while of playing. On a loaded machine the decoder may miss the sink's pace for a
            // moment, so the fastest of a few seconds counts; a player left at the normal speed never
            // plays one of them at one and a half times.
            double fastest = 0;
            for (int second = 0; second < 5 && fastest <= 1.5; ++second) {
                QElapsedTimer clock;
                clock.start();
                const double from = player.currentPosition();
                QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() >= 1000, 5000);
                fastest = std::max(fastest, (player.currentPosition() - from) * 1000.0 / double(clock.elapsed()));
            }
            QVERIFY2(fastest > 1.5,
                qPrintable(u"note %1 played at most %2 times the normal speed"_s.arg(note).arg(fastest)));
        }
    }

    // A listener's road: a click on the seek bar, then three to five clicks on the speed button as
    // quick as a person's, round after round on one note. Each change of speed flushes the media
    // backend's pipeline as a seek does; the note must sound on through all of them, never falling
    // silent for longer than a seek takes.
    void soundsOnThroughASeekAndQuickSpeedChanges()
    {
        DevServiceFixture local;
        const QUrl audio = signedAudioOfANewNote(local);
        SpeakerListener listener;
        QVERIFY(listener.start(m_pulse->address(), u"speakers"_s));
        QTemporaryDir folder;
        AudioPlaybackManager player({ {}, folder.path() });
        QSignalSpy failed(&player, &AudioPlaybackManager::playbackFailed);
        player.playAddress(audio);
        QTRY_VERIFY(player.isPlaying() && player.duration() > 50
            && listener.soundingFor() >= SpeakerListener::slicesPerSecond / 2);

        constexpr int rounds = 10;
        // A seek or a change of speed is heard as a gap of about a quarter of a second; five busy
        // processes per core stretched it to 0.8 s, and more load stretches it further. A sink left
        // waiting stays silent until the player has stood still for the stall limit and is started
        // anew, or for good: at least that long however loaded the machine. A bound a second under
        // the limit catches that fault under any load and leaves a slow new player room.
        constexpr qint64 longestGap = (AudioPlaybackManager::stallLimit - std::chrono::seconds(1)).count()
            * SpeakerListener::slicesPerSecond / 1000;
        QStringList silences;
        int silentRounds = 0;
        for (int round = 0; round < rounds; ++round) {
            player.beginSeeking();
            player.endSeeking(10.0 + (round * 7) % 35);
            const qint64 released = listener.now();
            for (int click = 0; click < 3 + round % 3; ++click) {
                // The pace of a person's clicks, not a wait for an outcome.
                QTest::qWait(150);
                player.cyclePlaybackRate();
            }
            const qint64 clicked = listener.now();
            // The round is over once the note has sounded for a second and a half on end, and that long
            // after the last click, or once it has been silent for ten seconds.
            QTRY_VERIFY_WITH_TIMEOUT((listener.now() >= clicked + 3 * SpeakerListener::slicesPerSecond / 2
                                         && listener.soundingFor() >= 3 * SpeakerListener::slicesPerSecond / 2)
                    || listener.longestSilenceSince(released) > 10 * SpeakerListener::slicesPerSecond,
                60000);
            const qint64 silence = listener.longestSilenceSince(released);
            silences.append(QString::number(double(silence) / SpeakerListener::slicesPerSecond, 'f', 2));
            if (silence > longestGap) {
                ++silentRounds;
            }
            QVERIFY(player.isPlaying());
        }
        QVERIFY2(silentRounds == 0,
            qPrintable(u"%1 of %2 rounds fell silent for over %3 s; the longest silence of each round (s): %4"_s
                           .arg(silentRounds)
                           .arg(rounds)
                           .arg(double(longestGap) / SpeakerListener::slicesPerSecond)
                           .arg(silences.join(u' '))));
        QVERIFY(failed.isEmpty());
    }
};

KESTRELUNE_TEST_CLASS(PlaybackThroughLocalServiceTest)

#include "PlaybackThroughLocalServiceTest.moc"
