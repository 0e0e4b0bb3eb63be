#include "DevServiceFixture.h"

#include "support/PrivatePulseServer.h"
#include "support/TaskWaiting.h"
#include "support/TestAudioFiles.h"
#include "support/TestMain.h"

#include "model/CreateRecordingResponse.h"
#include "notes/AudioPlaybackManager.h"
#include "recordings/RecordingService.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

// A note's audio played the way the app plays it, from the address the local service signs for
// it: the player moves within it on a skip and on a click on the seek bar, and plays on from there.
class PlaybackThroughLocalServiceTest : public QObject {
    Q_OBJECT

private:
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
        const auto signedAudio
            = waitForTask(client.request<SignedUrlResponse>(path + u"/signed-url"_s, HTTPMethod::get));

        QTemporaryDir folder;
        AudioPlaybackManager player({ {}, folder.path() });
        QSignalSpy failed(&player, &AudioPlaybackManager::playbackFailed);
        player.playAddress(QUrl(signedAudio.url));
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
};

KESTRELUNE_TEST_CLASS(PlaybackThroughLocalServiceTest)

#include "PlaybackThroughLocalServiceTest.moc"
