#include "askai/playback/AskAIInlineAudioPlayerViewModel.h"

#include "notes/AudioPlaybackManager.h"
#include "support/PrivatePulseServer.h"
#include "support/RecordingsRepositoryFixture.h"
#include "support/StdoutCapture.h"
#include "support/TestAudioFiles.h"
#include "support/TestMain.h"

#include <QDir>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

// Inline players of Ask AI against the application's one player: M4A files in the application's
// folder, decoded by the media backend and played into a null sink of a sound server of the test's own.
class AskAIInlineAudioPlayerViewModelTest : public QObject, protected RecordingsRepositoryFixture {
    Q_OBJECT

private:
    std::unique_ptr<PrivatePulseServer> m_pulse;
    std::unique_ptr<AudioPlaybackManager> m_manager;

    [[nodiscard]] QString applicationFolder() const { return m_dir->filePath(u"data/Kestrelune"_s); }

    // A spoken question's audio kept in the application's folder.
    [[nodiscard]] QUrl writeAudio(const QString &name, double seconds) const
    {
        const QString folder = applicationFolder() + u"/AskAI"_s;
        QDir().mkpath(folder);
        const QString path = folder + u'/' + name + u".m4a"_s;
        writeToneM4A(path, seconds);
        return QUrl::fromLocalFile(path);
    }

    static void waitUntilLoaded(const AskAIInlineAudioPlayerViewModel &model)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!model.isLoading(), 10'000);
    }

    void waitUntilPlaying(const AskAIInlineAudioPlayerViewModel &model) const
    {
        QTRY_VERIFY_WITH_TIMEOUT(model.isPlaying() && m_manager->isPlaying() && model.currentTime() > 0, 10'000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!pulseServicesAvailable()) {
            QSKIP("the test services' PulseAudio is not running (PULSE_SERVER unset)");
        }
        m_pulse = std::make_unique<PrivatePulseServer>();
        QVERIFY2(m_pulse->startAsSpeakers(), qPrintable(m_pulse->errorString()));
    }

    void init()
    {
        setUpFixture();
        m_manager = std::make_unique<AudioPlaybackManager>(AudioPlaybackManager::Dependencies {
            { m_service, m_repository, m_sessions, m_recovery }, applicationFolder() });
    }

    void cleanup()
    {
        m_manager.reset();
        tearDownFixture();
    }

    void cleanupTestCase() { m_pulse.reset(); }

    // The length is read before the first play, so an unplayed row shows it; the player bar stays hidden.
    void readsTheLengthBeforePlaying()
    {
        const QUrl audio = writeAudio(u"question"_s, 2.0);
        AskAIInlineAudioPlayerViewModel model(m_manager.get());
        model.load(audio, false);
        QVERIFY(model.isLoading());
        waitUntilLoaded(model);
        QVERIFY2(qAbs(model.duration() - 2.0) < 0.2, qPrintable(QString::number(model.duration())));
        QVERIFY(!model.isPlaying());
        QVERIFY(!m_manager->isPlaying());

        model.play();
        waitUntilPlaying(model);
        QVERIFY(!m_manager->showPlayer());
        QCOMPARE(m_manager->currentRecordingId(), std::nullopt);
        QCOMPARE(AskAIInlineAudioPlayerViewModel::activePlayer(), &model);
    }

    void oneInlinePlayerPlaysAtATime()
    {
        AskAIInlineAudioPlayerViewModel first(m_manager.get());
        AskAIInlineAudioPlayerViewModel second(m_manager.get());
        first.load(writeAudio(u"first"_s, 3.0), false);
        second.load(writeAudio(u"second"_s, 3.0), false);
        waitUntilLoaded(first);
        waitUntilLoaded(second);

        first.play();
        waitUntilPlaying(first);
        second.play();
        QVERIFY(!first.isPlaying());
        QCOMPARE(AskAIInlineAudioPlayerViewModel::activePlayer(), &second);
        waitUntilPlaying(second);
        QVERIFY(!first.isPlaying());
        QCOMPARE(m_manager->currentPlaybackURL(), second.currentURL());

        // Pausing the one that is not playing leaves the playing one alone.
        first.pause();
        QCOMPARE(AskAIInlineAudioPlayerViewModel::activePlayer(), &second);
        QVERIFY(m_manager->isPlaying());
        second.pause();
        QCOMPARE(AskAIInlineAudioPlayerViewModel::activePlayer(), nullptr);
    }

    // A note started in the player bar takes the player: the inline row shows it paused.
    void aNoteTakingThePlayerPausesTheRow()
    {
        AskAIInlineAudioPlayerViewModel model(m_manager.get());
        model.load(writeAudio(u"answer"_s, 3.0), true);
        waitUntilPlaying(model);
        m_manager->playAudioFile(writeAudio(u"note"_s, 3.0), u"note-1"_s);
        QTRY_VERIFY(!model.isPlaying());
        QCOMPARE(AskAIInlineAudioPlayerViewModel::activePlayer(), nullptr);
    }

    void theEndReturnsToTheStart()
    {
        AskAIInlineAudioPlayerViewModel model(m_manager.get());
        model.load(writeAudio(u"short"_s, 1.0), true);
        waitUntilPlaying(model);
        QTRY_VERIFY_WITH_TIMEOUT(!model.isPlaying(), 10'000);
        QCOMPARE(model.currentTime(), 0.0);
        QCOMPARE(AskAIInlineAudioPlayerViewModel::activePlayer(), nullptr);
    }

    // A drag while paused moves the position, and playing goes on from there.
    void seekingWhilePausedStartsThereLater()
    {
        AskAIInlineAudioPlayerViewModel model(m_manager.get());
        model.load(writeAudio(u"long"_s, 4.0), false);
        waitUntilLoaded(model);
        model.beginSeeking();
        model.updateSeekProgress(1.5);
        QCOMPARE(model.currentTime(), model.duration());
        model.endSeeking(0.5);
        QVERIFY(!model.isPlaying());
        QVERIFY(!model.isUserSeeking());
        const double middle = model.duration() / 2;
        QCOMPARE(model.currentTime(), middle);

        model.play();
        QTRY_VERIFY_WITH_TIMEOUT(m_manager->isPlaying() && m_manager->currentPosition() > middle, 10'000);
        QVERIFY(model.currentTime() >= middle);
    }

    // Only https or the application's own files: anything else is neither read nor played.
    void refusedAddressesAreNotPlayed_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("plain http elsewhere") << u"http://example.com/a.m4a"_s;
        QTest::newRow("file outside the application") << u"file:///etc/passwd"_s;
    }

    void refusedAddressesAreNotPlayed()
    {
        QFETCH(QString, address);
        AskAIInlineAudioPlayerViewModel model(m_manager.get());
        model.load(QUrl(address), true);
        QVERIFY(!model.isLoading());
        QCOMPARE(model.duration(), 0.0);
        QVERIFY(!model.isPlaying());
        QVERIFY(!m_manager->isPlaying());
        QCOMPARE(m_manager->currentPlaybackURL(), std::nullopt);
    }

    // With the row gone no control is left to stop its audio, so the audio stops with it.
    void aRowGoingAwayStopsItsAudio()
    {
        auto model = std::make_unique<AskAIInlineAudioPlayerViewModel>(m_manager.get());
        model->load(writeAudio(u"gone"_s, 3.0), true);
        waitUntilPlaying(*model);
        model.reset();
        QVERIFY(!m_manager->isPlaying());
        QCOMPARE(m_manager->currentPlaybackURL(), std::nullopt);
        QCOMPARE(AskAIInlineAudioPlayerViewModel::activePlayer(), nullptr);
    }
};

KESTRELUNE_TEST_CLASS(AskAIInlineAudioPlayerViewModelTest)
#include "AskAIInlineAudioPlayerViewModelTest.moc"
