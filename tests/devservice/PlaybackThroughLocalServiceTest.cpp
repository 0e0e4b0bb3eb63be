#include "DevServiceFixture.h"

#include "support/PrivatePulseServer.h"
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
        QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying() && player.duration() > 50 && player.currentPosition() > 0, 10000);
        if (onTheSeekBar) {
            player.beginSeeking();
            player.endSeeking(30.0);
        } else {
            player.skip(30.0);
        }
        QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying() && player.currentPosition() > 30.2, 10000);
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
        QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying() && player.duration() > 50 && player.currentPosition() > 0, 10000);
        player.skip(30.0);
        QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying() && player.currentPosition() > 30.2, 10000);
        player.playerController().restart();
        double lowest = player.currentPosition();
        QTRY_VERIFY_WITH_TIMEOUT((lowest = std::min(lowest, player.currentPosition()),
                                     player.isPlaying() && player.currentPosition() > 31.5),
            10000);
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
            QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying() && player.currentPosition() > 0.5, 10000);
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
};

KESTRELUNE_TEST_CLASS(PlaybackThroughLocalServiceTest)

#include "PlaybackThroughLocalServiceTest.moc"
