#include "notes/AudioPlaybackManager.h"

#include "accounts/AccountEventBus.h"
#include "loopback/ByteRanges.h"
#include "notes/AudioPlayerController.h"
#include "support/PrivatePulseServer.h"
#include "support/RecordingsRepositoryFixture.h"
#include "support/SpeakerListener.h"
#include "support/StdoutCapture.h"
#include "support/TestAudioFiles.h"
#include "support/TestMain.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <map>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr double toneSeconds = 2.0;

QStringList playbackErrors(const QStringList &lines)
{
    QStringList errors;
    for (const QString &line : lines) {
        if (line.startsWith(u"Playback error: "_s)) {
            errors.append(line);
        }
    }
    return errors;
}

// Context switches of each of this process's threads by thread id: each is a wake-up.
std::map<QString, qint64> threadWakeUps()
{
    std::map<QString, qint64> wakeUps;
    QDirIterator tasks(u"/proc/self/task"_s, QDir::Dirs | QDir::NoDotAndDotDot);
    while (tasks.hasNext()) {
        const QString task = tasks.next();
        QFile status(task + u"/status"_s);
        if (!status.open(QIODevice::ReadOnly)) {
            continue;
        }
        qint64 switches = 0;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:")) {
                switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
            }
        }
        wakeUps[tasks.fileName()] = switches;
    }
    return wakeUps;
}

QString threadName(const QString &thread)
{
    QFile name(u"/proc/self/task/%1/comm"_s.arg(thread));
    return name.open(QIODevice::ReadOnly) ? QString::fromUtf8(name.readAll().trimmed()) : QString();
}

// When the thread started, in clock ticks since the machine's start.
qint64 threadStart(const QString &thread)
{
    QFile status(u"/proc/self/task/%1/stat"_s.arg(thread));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // The fields after the name, which may hold spaces, from the third (the state) on.
    const QByteArray line = status.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 19 ? fields.at(19).toLongLong() : -1;
}

// The threads the player's own thread started for its pipelines (a streamed note's HTTP source, for
// one): they bear its name and started after it.
QSet<QString> threadsOfThePipelines()
{
    QStringList named;
    for (const auto &[thread, switches] : threadWakeUps()) {
        if (threadName(thread) == u"playback"_s) {
            named.append(thread);
        }
    }
    std::sort(named.begin(), named.end(), [](const QString &a, const QString &b) {
        return std::pair(threadStart(a), a.toLongLong()) < std::pair(threadStart(b), b.toLongLong());
    });
    return named.isEmpty() ? QSet<QString>() : QSet<QString>(named.begin() + 1, named.end());
}

// The threads but the main one that woke more than `allowed` times between the two counts, with their
// names and wake-ups. The reader of the X connection is left out with it: it wakes for what other clients
// of the shared display do, which no player asks for.
QStringList wokenThreads(
    const std::map<QString, qint64> &start, const std::map<QString, qint64> &end, qint64 allowed = 0)
{
    const QString mainThread = QString::number(QCoreApplication::applicationPid());
    QStringList woken;
    for (const auto &[thread, switches] : end) {
        const auto started = start.find(thread);
        if (thread != mainThread && started != start.end() && switches > started->second + allowed) {
            const QString name = threadName(thread);
            if (name == u"QXcbEventQueue"_s) {
                continue;
            }
            woken.append(u"thread %1 (%2): %3"_s.arg(thread, name).arg(switches - started->second));
        }
    }
    return woken;
}

} // namespace

// The application's player against real audio: M4A files made by the application's encoder, served
// by the loopback service under signed addresses or lying in recovery folders, decoded by the media
// backend and played into a null sink of a sound server of the test's own.
class AudioPlaybackManagerTest : public QObject, protected RecordingsRepositoryFixture {
    Q_OBJECT

private:
    std::unique_ptr<AudioPlaybackManager> makeManager() const
    {
        return std::make_unique<AudioPlaybackManager>(AudioPlaybackManager::Dependencies {
            { m_service, m_repository, m_sessions, m_recovery }, m_dir->filePath(u"data/Kestrelune"_s) });
    }

    // The note's audio under a signed address of the loopback service; the signature is the query.
    enum class ByteRanges { served, refused };

    // The note in byte ranges, as the service's storage serves it (the player moves within it by asking
    // for the part from there on), or refusing them with the whole file for every request.
    void serveNote(const QString &id, std::chrono::milliseconds delay = 0ms, const QByteArray &audio = {},
        ByteRanges ranges = ByteRanges::served)
    {
        m_api->route("GET", u"/api/recordings/"_s + id).respond(HttpResponse::of(404));
        const QString address = m_api->url(u"/media/"_s + id + u".m4a?X-Signature=secret-"_s + id).toString();
        m_api->route("GET", u"/api/recordings/"_s + id + u"/signed-url"_s)
            .respond(HttpResponse::json(QJsonObject { { u"url"_s, address } }).withDelay(delay));
        const QByteArray whole = audio.isEmpty() ? m_toneBytes : audio;
        auto &media = m_api->route("GET", u"/media/"_s + id + u".m4a"_s);
        if (ranges == ByteRanges::refused) {
            media.respond(HttpResponse::of(200, whole, "audio/mp4"));
            return;
        }
        media.respondWith([whole](const RecordedRequest &request) {
            return answerForRange(request.headers.value("Range"), whole, "audio/mp4");
        });
    }

    // The audio in a recovery folder, as a recording that ended in a crash leaves it.
    [[nodiscard]] QUrl writeRecoveredAudio() const
    {
        const QUrl audio = m_recovery->createRecordingDirectory();
        QFile file(audio.toLocalFile());
        if (!file.open(QIODevice::WriteOnly) || file.write(m_toneBytes) != m_toneBytes.size()) {
            qFatal("the recovered audio cannot be written");
        }
        return audio;
    }

    [[nodiscard]] qsizetype signedAddressRequests(const QString &id) const
    {
        return requests("GET", u"/api/recordings/"_s + id + u"/signed-url"_s).size();
    }

    // Whether a player has a stream on the sound server.
    [[nodiscard]] bool hasPlaybackStream() const
    {
        const auto streams = m_pulse->pactl({ u"list"_s, u"short"_s, u"sink-inputs"_s });
        return !streams || !streams->isEmpty();
    }

    static void waitUntilPlaying(const AudioPlaybackManager &manager)
    {
        QTRY_VERIFY(manager.isPlaying() && manager.duration() > 0 && manager.currentPosition() > 0);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!pulseServicesAvailable()) {
            QSKIP("the test services' PulseAudio is not running (PULSE_SERVER unset)");
        }
        m_pulse = std::make_unique<PrivatePulseServer>();
        QVERIFY2(m_pulse->startAsSpeakers(), qPrintable(m_pulse->errorString()));
        QTemporaryDir folder;
        const QString path = folder.filePath(u"tone.m4a"_s);
        writeToneM4A(path, toneSeconds);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        m_toneBytes = file.readAll();
    }

    void init() { setUpFixture(); }
    void cleanup() { tearDownFixture(); }
    void cleanupTestCase() { m_pulse.reset(); }

    void playsTheSignedAddressOfANote()
    {
        serveNote(u"note-1"_s);
        const auto manager = makeManager();
        manager->playRecording(u"note-1"_s);
        QVERIFY(manager->isLoadingAudio());
        QVERIFY(manager->showPlayer());
        QCOMPARE(manager->currentRecordingId(), u"note-1"_s);

        waitUntilPlaying(*manager);
        QVERIFY(!manager->isLoadingAudio());
        QVERIFY(qAbs(manager->duration() - toneSeconds) < 0.2);
        QCOMPARE(signedAddressRequests(u"note-1"_s), 1);
        QCOMPARE(requests("GET", u"/media/note-1.m4a"_s).size() > 0, true);
    }

    void playsTheFileOfARecordingStillInFlight()
    {
        const QUrl audio = writeRecoveredAudio();
        Recording note(u"note-2"_s, m_now);
        note.recordingId = u"note-2"_s;
        m_repository->insertAtFront(note);
        ActiveRecordingSession session;
        session.localId = note.id;
        session.audioURL = audio;
        m_sessions->insertSession(note.id, session);

        const auto manager = makeManager();
        manager->playRecording(u"note-2"_s);
        waitUntilPlaying(*manager);
        QCOMPARE(manager->currentPlaybackURL(), audio);
        QCOMPARE(signedAddressRequests(u"note-2"_s), 0);
    }

    void skipsWithinTheAudio_data()
    {
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("by");
        QTest::addColumn<double>("expected");
        QTest::newRow("back past the start") << 1.0 << -15.0 << 0.0;
        QTest::newRow("forward past the end") << 1.0 << 30.0 << toneSeconds;
        QTest::newRow("back within") << 1.5 << -1.0 << 0.5;
    }

    void skipsWithinTheAudio()
    {
        QFETCH(double, from);
        QFETCH(double, by);
        QFETCH(double, expected);
        const auto manager = makeManager();
        manager->playAudioFile(writeRecoveredAudio(), u"crashed-1"_s);
        waitUntilPlaying(*manager);
        manager->pause();
        manager->seek(from);
        manager->skip(by);
        // The player's own length, which the encoder may round by a frame.
        QVERIFY2(qAbs(manager->currentPosition() - std::min(expected, manager->duration())) < 1e-9,
            qPrintable(QString::number(manager->currentPosition())));
    }

    void skipsToTheStartBeforeTheLengthIsKnown()
    {
        const auto manager = makeManager();
        manager->skip(30);
        QCOMPARE(manager->currentPosition(), 0.0);
        manager->updateSeekPosition(12);
        QCOMPARE(manager->currentPosition(), 0.0);
    }

    void keepsTheRateAcrossStopAndAppliesItToTheNextNote()
    {
        const auto manager = makeManager();
        QStringList labels;
        for (int step = 0; step < 4; ++step) {
            manager->cyclePlaybackRate();
            labels.append(manager->playbackRateLabel());
        }
        QCOMPARE(labels, (QStringList { u"1.25x"_s, u"1.5x"_s, u"2x"_s, u"1x"_s }));
        manager->cyclePlaybackRate();
        manager->cyclePlaybackRate();
        manager->stop();
        QCOMPARE(manager->playbackRate(), 1.5F);
        QCOMPARE(manager->playbackRateLabel(), u"1.5x"_s);

        manager->playAudioFile(writeRecoveredAudio(), u"crashed-1"_s);
        waitUntilPlaying(*manager);
        QCOMPARE(manager->playerController().rate(), 1.5F);
    }

    void hidesTheBarWhenTheAudioIsNotReady()
    {
        Recording note(u"note-3"_s, m_now);
        note.recordingId = u"note-3"_s;
        m_repository->insertAtFront(note);
        ActiveRecordingSession session;
        session.localId = note.id;
        session.audioURL = QUrl::fromLocalFile(m_dir->filePath(u"RecordingRecovery/recording-3/audio.m4a"_s));
        m_sessions->insertSession(note.id, session);

        const auto manager = makeManager();
        StdoutCapture output;
        manager->playRecording(u"note-3"_s);
        QTRY_VERIFY(!manager->isLoadingAudio());
        QCOMPARE(playbackErrors(output.lines()), QStringList { u"Playback error: Audio is still being prepared"_s });
        QVERIFY(!manager->showPlayer());
        // Nothing reached the player: no view is left with a player of nothing for the note.
        QCOMPARE(manager->currentRecordingId(), std::nullopt);
    }

    void printsTheFailureWithoutTheSignature_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expectedStart");
        QTest::addColumn<QString>("expectedAddress");
        QTest::newRow("invalid signed URL")
            << u"http://cdn.kestrelune.test/a.m4a?sig=secret"_s << u"Playback error: Invalid signed URL"_s << QString();
        QTest::newRow("audio the service does not have") << u"<service>/media/missing.m4a?X-Signature=secret"_s
                                                         << u"Playback error: "_s << u"<service>/media/missing.m4a"_s;
    }

    void printsTheFailureWithoutTheSignature()
    {
        QFETCH(QString, address);
        QFETCH(QString, expectedStart);
        QFETCH(QString, expectedAddress);
        const QString service = m_api->baseUrl().toString();
        address.replace(u"<service>"_s, service);
        expectedAddress.replace(u"<service>"_s, service);
        m_api->route("GET", u"/api/recordings/note-4"_s).respond(HttpResponse::of(404));
        m_api->route("GET", u"/api/recordings/note-4/signed-url"_s)
            .respond(HttpResponse::json(QJsonObject { { u"url"_s, address } }));
        m_api->route("GET", u"/media/missing.m4a"_s).respond(HttpResponse::of(404));

        const auto manager = makeManager();
        StdoutCapture output;
        manager->playRecording(u"note-4"_s);
        QTRY_VERIFY(!manager->showPlayer());
        const QStringList errors = playbackErrors(output.lines());
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(expectedStart), qPrintable(errors.first()));
        QVERIFY2(!errors.first().contains(u"secret"_s), qPrintable(errors.first()));
        if (!expectedAddress.isEmpty()) {
            QVERIFY2(errors.first().endsWith(u" | url="_s + expectedAddress), qPrintable(errors.first()));
        }
    }

    void startsAFailedNoteAgain()
    {
        serveNote(u"note-1"_s);
        m_api->route("GET", u"/api/recordings/note-1/signed-url"_s)
            .respondInSequence({ HttpResponse::of(500),
                HttpResponse::json(
                    QJsonObject { { u"url"_s, m_api->url(u"/media/note-1.m4a?X-Signature=s"_s).toString() } }) });
        const auto manager = makeManager();
        StdoutCapture output;
        manager->playRecording(u"note-1"_s);
        QTRY_VERIFY(!manager->showPlayer());
        QCOMPARE(playbackErrors(output.lines()).size(), 1);

        manager->playRecording(u"note-1"_s);
        QVERIFY(manager->showPlayer());
        waitUntilPlaying(*manager);
        QCOMPARE(signedAddressRequests(u"note-1"_s), 2);
    }

    void aLoadOvertakenByAnotherNoteChangesNothing()
    {
        m_api->route("GET", u"/api/recordings/slow"_s).respond(HttpResponse::of(404));
        m_api->route("GET", u"/api/recordings/slow/signed-url"_s).respond(HttpResponse::of(500).withDelay(300ms));
        serveNote(u"note-1"_s);
        const auto manager = makeManager();
        StdoutCapture output;
        manager->playRecording(u"slow"_s);
        manager->playRecording(u"note-1"_s);
        waitUntilPlaying(*manager);
        QTRY_COMPARE(signedAddressRequests(u"slow"_s), 1);
        // Long enough for the slow answer to have come back and been handled.
        QTest::qWait(500);
        QVERIFY(manager->showPlayer());
        QCOMPARE(manager->currentRecordingId(), u"note-1"_s);
        QVERIFY(playbackErrors(output.lines()).isEmpty());
    }

    void resetsTheDragOnEveryLoadAndStop()
    {
        serveNote(u"note-1"_s);
        serveNote(u"note-5"_s);
        const auto manager = makeManager();
        manager->playRecording(u"note-1"_s);
        waitUntilPlaying(*manager);
        manager->beginSeeking();
        QVERIFY(manager->isUserSeeking());
        QVERIFY(manager->wasPlayingBeforeSeek());

        manager->playRecording(u"note-5"_s);
        QVERIFY(!manager->isUserSeeking());
        QVERIFY(!manager->wasPlayingBeforeSeek());
        waitUntilPlaying(*manager);

        manager->beginSeeking();
        manager->stop();
        QVERIFY(!manager->isUserSeeking());
        QVERIFY(!manager->wasPlayingBeforeSeek());
        QVERIFY(!manager->showPlayer());
        QCOMPARE(manager->currentRecordingId(), std::nullopt);
    }

    void aDragResumesWhereItEnded()
    {
        const auto manager = makeManager();
        manager->playAudioFile(writeRecoveredAudio(), u"crashed-1"_s);
        waitUntilPlaying(*manager);
        manager->beginSeeking();
        QVERIFY(!manager->isPlaying());
        manager->updateSeekPosition(1.2);
        QCOMPARE(manager->currentPosition(), 1.2);
        manager->endSeeking(0.5);
        QCOMPARE(manager->currentPosition(), 0.5);
        QVERIFY(manager->isBuffering());
        QTRY_VERIFY(manager->isPlaying());
        QVERIFY(manager->currentPosition() >= 0.5);
        QVERIFY(!manager->isUserSeeking());
        QVERIFY(!manager->wasPlayingBeforeSeek());
    }

    // A pause and a play in quick succession are reported after both happened.
    void resumesAfterASeekWhilePaused()
    {
        const QUrl audio = m_recovery->createRecordingDirectory();
        writeToneM4A(audio.toLocalFile(), 10.0);
        const auto manager = makeManager();
        manager->playAudioFile(audio, u"crashed-1"_s);
        waitUntilPlaying(*manager);
        manager->pause();
        QTRY_VERIFY(!manager->isPlaying());
        manager->seek(4.0);
        manager->togglePlayPause();
        QTRY_VERIFY(manager->isPlaying());
        QTRY_VERIFY(manager->currentPosition() >= 4.0);
    }

    void endsAtTheStartWithTheBarShown()
    {
        const QUrl audio = writeRecoveredAudio();
        const auto manager = makeManager();
        manager->playAudioFile(audio, u"crashed-1"_s);
        waitUntilPlaying(*manager);
        manager->seek(manager->duration() - 0.2);
        QTRY_VERIFY(!manager->isPlaying());
        QCOMPARE(manager->currentPosition(), 0.0);
        QVERIFY(manager->showPlayer());
        QCOMPARE(manager->currentRecordingId(), u"crashed-1"_s);

        // The same note again resumes from the start without loading anew.
        manager->playAudioFile(audio, u"crashed-1"_s);
        QVERIFY(!manager->isLoadingAudio());
        waitUntilPlaying(*manager);
    }

    // ▶ on a note that played to its end, or that stood paused long enough to give the sound
    // server's stream back, sounds from the start or from where it stood at once, and never needs the
    // stall watch to start a new player. The silence runs from the click to the arrival of the first
    // loud slice of the sink's monitor (a new stream rewinds the sink, so the sink's own time would
    // hide a late start). Sounding takes a few tens of milliseconds; a player loaded anew after the
    // end took over a second and a half; the bound leaves a loaded machine twenty times the first.
    void playsAgainAtOnce_data()
    {
        QTest::addColumn<bool>("toTheEnd");
        QTest::addColumn<bool>("streamed");
        QTest::newRow("after the end") << true << false;
        QTest::newRow("after the end of a streamed note") << true << true;
        QTest::newRow("after a long pause") << false << false;
    }

    void playsAgainAtOnce()
    {
        QFETCH(bool, toTheEnd);
        QFETCH(bool, streamed);
        constexpr std::chrono::milliseconds longestSilence { 1000 };
        QTest::failOnWarning(QRegularExpression(u"stood still"_s));
        SpeakerListener listener;
        QVERIFY(listener.start(m_pulse->address(), u"speakers"_s));
        const QUrl audio = m_recovery->createRecordingDirectory();
        writeToneM4A(audio.toLocalFile(), toTheEnd ? toneSeconds : 10.0);
        const auto manager = makeManager();
        const auto play = [&] {
            if (streamed) {
                manager->playRecording(u"note-1"_s);
            } else {
                manager->playAudioFile(audio, u"crashed-1"_s);
            }
        };
        if (streamed) {
            serveNote(u"note-1"_s);
        }
        play();
        waitUntilPlaying(*manager);
        QTRY_VERIFY(listener.soundingFor() >= SpeakerListener::slicesPerSecond / 5);
        if (toTheEnd) {
            manager->seek(manager->duration() - 0.3);
            QTRY_VERIFY(!manager->isPlaying());
            // A person's pause before the click.
            QTest::qWait(1500);
        } else {
            manager->pause();
            // The stream is given back after the pause; the player stands as long again.
            QTRY_VERIFY_WITH_TIMEOUT(!hasPlaybackStream(), 10000);
        }
        const double position = manager->currentPosition();
        const qint64 clicked = listener.now();
        const auto clickedAt = std::chrono::steady_clock::now();
        play();
        QTRY_VERIFY_WITH_TIMEOUT(listener.firstLoudSince(clicked).has_value(), 20000);
        const auto silence = std::chrono::duration_cast<std::chrono::milliseconds>(
            listener.arrivalOf(*listener.firstLoudSince(clicked)) - clickedAt);
        QVERIFY2(silence < longestSilence, qPrintable(u"silent for %1 ms"_s.arg(silence.count())));
        QTRY_VERIFY(manager->isPlaying() && manager->currentPosition() > position);
        QVERIFY(manager->currentPosition() < position + 1.5);
        // Played on from the player as it stood, never loaded anew.
        if (streamed) {
            QCOMPARE(signedAddressRequests(u"note-1"_s), 1);
        }
    }

    // The sound server's client library, on a loaded machine, now and then reports a stream time
    // centuries ahead, and the sound clock then stands there. Whenever that comes, the note sounds on
    // within a moment and moves on, never left to the stall watch. A stand-in in front of the library
    // makes the leap come when asked. A leap of 150 years silences the next start after a seek; one
    // past 292 years, which no signed count of nanoseconds holds, stops the note's position and its end
    // at once, sound or not. A loaded machine can hold the player's thread between its reading of the
    // clock and of the note's position, and the leap can come in between: what it then reads of the
    // position is as broken as the clock.
    void soundsOnWhenTheSoundClockLeaps_data()
    {
        QTest::addColumn<bool>("seekFirst");
        QTest::addColumn<bool>("seekAfter");
        QTest::addColumn<int>("years");
        QTest::addColumn<bool>("betweenReadings");
        QTest::addColumn<bool>("seekReportedLate");
        QTest::newRow("150 years, just as a seek sounds") << true << false << 150 << false << false;
        QTest::newRow("150 years, while it plays, before a seek") << false << true << 150 << false << false;
        QTest::newRow("550 years, just as a seek sounds") << true << false << 550 << false << false;
        QTest::newRow("550 years, while it plays, before a seek") << false << true << 550 << false << false;
        // The stream is made anew while the seek's preroll waits to be reported.
        QTest::newRow("550 years, while it plays, before a seek whose preroll is reported late")
            << false << true << 550 << false << true;
        QTest::newRow("550 years, while it plays on") << false << false << 550 << false << false;
        QTest::newRow("550 years, while it plays on, between the player's readings")
            << false << false << 550 << true << false;
    }

    void soundsOnWhenTheSoundClockLeaps()
    {
        QFETCH(bool, seekFirst);
        QFETCH(bool, seekAfter);
        QFETCH(int, years);
        QFETCH(bool, betweenReadings);
        QFETCH(bool, seekReportedLate);
        const auto leapNow = reinterpret_cast<void (*)(quint64)>(dlsym(RTLD_DEFAULT, "kestrelune_leap_sound_clock"));
        const auto leapAfterRead = reinterpret_cast<void (*)(const char *, quint64)>(
            dlsym(RTLD_DEFAULT, "kestrelune_leap_sound_clock_after_read_on"));
        const auto holdPrerollReport
            = reinterpret_cast<void (*)(unsigned long)>(dlsym(RTLD_DEFAULT, "kestrelune_hold_next_preroll_report"));
        if (leapNow == nullptr || leapAfterRead == nullptr || holdPrerollReport == nullptr) {
            QSKIP("the sound server's library and GStreamer have no stand-ins in front of them (run through ctest)");
        }
        constexpr std::chrono::milliseconds longestSilence { 1000 };
        constexpr double seekTarget = 5.0;
        QTest::failOnWarning(QRegularExpression(u"stood still"_s));
        SpeakerListener listener;
        QVERIFY(listener.start(m_pulse->address(), u"speakers"_s));
        const QUrl audio = m_recovery->createRecordingDirectory();
        writeToneM4A(audio.toLocalFile(), 10.0);
        const auto manager = makeManager();
        const auto sounds = [&] {
            return manager->playerController().timeControlStatus() == AudioPlayerController::TimeControlStatus::playing;
        };
        manager->playAudioFile(audio, u"crashed-1"_s);
        waitUntilPlaying(*manager);
        // The test's null sink takes the first second or so of a new stream late, and a seek before the
        // sound clock has come back to it is silent as long, leap or not.
        QTRY_VERIFY_WITH_TIMEOUT(listener.soundingFor() >= 2 * SpeakerListener::slicesPerSecond, 10000);
        if (seekFirst) {
            manager->seek(seekTarget);
        }
        QTRY_VERIFY(sounds());
        const qint64 leapt = listener.now();
        const double position = manager->currentPosition();
        const quint64 leap = quint64(years) * 365 * 24 * 3600 * 1'000'000;
        if (betweenReadings) {
            // The player's own thread, which reads the clock as long as the note sounds.
            leapAfterRead("playback", leap);
        } else {
            leapNow(leap);
        }
        if (seekAfter) {
            if (seekReportedLate) {
                // Longer than the player takes to read its sound clock again.
                holdPrerollReport(400'000);
            }
            manager->seek(seekTarget);
        }
        QTest::qWait(2000);
        const auto silence
            = std::chrono::milliseconds(listener.longestSilenceSince(leapt) * 1000 / SpeakerListener::slicesPerSecond);
        QVERIFY2(silence < longestSilence, qPrintable(u"silent for %1 ms"_s.arg(silence.count())));
        // On from where it stood, not from where it last started. A note sent to a point stands there,
        // whichever way the seek went: a loaded machine may have let it play past that point before.
        const double stood = seekFirst || seekAfter ? seekTarget : position;
        QVERIFY2(manager->currentPosition() > stood + 1.0,
            qPrintable(u"at %1 s, 2 s after the leap at %2 s"_s.arg(manager->currentPosition()).arg(stood)));
    }

    // A voice played faster keeps its pitch: a 330 Hz tone sounds at 330 Hz at every rate, chosen
    // before the note starts or while it plays.
    void keepsThePitchAtEveryRate_data()
    {
        QTest::addColumn<int>("steps");
        QTest::addColumn<bool>("whilePlaying");
        QTest::newRow("1.25x") << 1 << false;
        QTest::newRow("1.5x") << 2 << false;
        QTest::newRow("2x") << 3 << false;
        QTest::newRow("2x while playing") << 3 << true;
    }

    void keepsThePitchAtEveryRate()
    {
        QFETCH(int, steps);
        QFETCH(bool, whilePlaying);
        constexpr double frequency = 330;
        SpeakerListener listener;
        QVERIFY(listener.start(m_pulse->address(), u"speakers"_s));
        const QUrl audio = m_recovery->createRecordingDirectory();
        writeToneM4A(audio.toLocalFile(), 30.0, frequency);
        const auto manager = makeManager();
        const auto cycle = [&] {
            for (int step = 0; step < steps; ++step) {
                manager->cyclePlaybackRate();
            }
        };
        if (!whilePlaying) {
            cycle();
        }
        manager->playAudioFile(audio, u"crashed-1"_s);
        waitUntilPlaying(*manager);
        qint64 from = 0;
        if (whilePlaying) {
            QTRY_VERIFY(listener.soundingFor() >= SpeakerListener::slicesPerSecond / 2);
            // The player moves to the rate the clicks settle on once they have stopped for a moment, then
            // plays on at it. The move can be over before the wait for it is reported, so what tells it is
            // the player's own state once the moment has passed.
            QElapsedTimer sinceClicks;
            sinceClicks.start();
            cycle();
            QTRY_VERIFY(std::chrono::milliseconds(sinceClicks.elapsed()) > AudioPlayerController::rateSettling + 100ms
                && manager->playerController().timeControlStatus()
                    == AudioPlayerController::TimeControlStatus::playing);
            QCOMPARE(manager->playerController().rate(), 2.0F);
            // What the sink still held from before.
            from = listener.now() + SpeakerListener::slicesPerSecond / 5;
        }
        const qint64 measured = 2 * SpeakerListener::slicesPerSecond / 5;
        QTRY_VERIFY_WITH_TIMEOUT(listener.now() >= from + measured && listener.soundingFor() >= measured + 10, 20000);
        const double heard = listener.frequencyOfTheLast(measured);
        QVERIFY2(qAbs(heard - frequency) < frequency * 0.05,
            qPrintable(u"%1 played at %2 Hz"_s.arg(manager->playbackRateLabel()).arg(heard)));
    }

    // A paused note gives the sound server's stream back and then wakes no thread but the test's own.
    // The player's threads wind down once after the stream has gone, at a moment of their own, so the
    // count starts once no thread has woken for a second; a thread that wakes over and over, as the
    // sound server's mainloop did while it held a paused stream, never gives that second. A library's
    // worker may still answer something from outside once; a thread that keeps time wakes again.
    void aPausedNoteWakesNothing()
    {
        const auto manager = makeManager();
        manager->playAudioFile(writeRecoveredAudio(), u"crashed-1"_s);
        waitUntilPlaying(*manager);
        manager->pause();
        QTRY_VERIFY(!manager->isPlaying());
        const bool released = QTest::qWaitFor([this] { return !hasPlaybackStream(); }, 10000);
        QTest::qWaitFor(
            [] {
                const auto before = threadWakeUps();
                QTest::qWait(1000);
                return wokenThreads(before, threadWakeUps()).isEmpty();
            },
            15000);
        const auto start = threadWakeUps();
        QTest::qWait(3000);
        const QStringList woken = wokenThreads(start, threadWakeUps(), 1);
        QVERIFY2(woken.isEmpty(),
            qPrintable(
                u"stream %1; wake-ups in 3 s: %2"_s.arg(released ? u"released"_s : u"kept"_s, woken.join(u", "_s))));
    }

    // A note the player has moved on from leaves nothing of its own running: the thread of a streamed
    // note's HTTP source, which lives as long as its pipeline and wakes for its connection at moments of
    // its own, ends with it.
    void aNoteMovedOnFromLeavesNoThreadBehind()
    {
        serveNote(u"note-1"_s);
        const auto manager = makeManager();
        const QSet<QString> before = threadsOfThePipelines();
        manager->playRecording(u"note-1"_s);
        waitUntilPlaying(*manager);
        const QSet<QString> streamed = threadsOfThePipelines() - before;
        QVERIFY(!streamed.isEmpty());

        manager->playAudioFile(writeRecoveredAudio(), u"crashed-1"_s);
        waitUntilPlaying(*manager);
        QTRY_VERIFY2(!threadsOfThePipelines().intersects(streamed), "the streamed note's thread lives on");
    }

    // A server that answers every request with the whole file: the media backend cannot move in a
    // note it streams beyond what it has read: the player stops paused where it stood and
    // says why, instead of showing a clock that stands still behind a pause button.
    void aSeekTheServerCannotServeEndsPausedWithAMessage_data()
    {
        QTest::addColumn<bool>("drag");
        QTest::newRow("skip forward") << false;
        QTest::newRow("click on the seek bar") << true;
    }

    void aSeekTheServerCannotServeEndsPausedWithAMessage()
    {
        QFETCH(bool, drag);
        const QString tone = m_dir->filePath(u"long-tone.m4a"_s);
        writeToneM4A(tone, 60.0);
        QFile file(tone);
        QVERIFY(file.open(QIODevice::ReadOnly));
        serveNote(u"note-6"_s, 0ms, file.readAll(), ByteRanges::refused);
        const auto manager = makeManager();
        QSignalSpy failed(manager.get(), &AudioPlaybackManager::playbackFailed);
        StdoutCapture output;
        manager->playRecording(u"note-6"_s);
        waitUntilPlaying(*manager);
        if (drag) {
            manager->beginSeeking();
            manager->endSeeking(45.0);
        } else {
            manager->skip(45.0);
        }
        QTRY_COMPARE(failed.size(), 1);
        const QString description = failed.constFirst().constFirst().toString();
        QVERIFY(!description.isEmpty());
        QVERIFY2(!description.contains(u"secret"_s), qPrintable(description));
        QCOMPARE(playbackErrors(output.lines()).size(), 1);
        QVERIFY(!manager->isPlaying());
        QVERIFY(!manager->isBuffering());
        QVERIFY(!manager->wasPlayingBeforeSeek());
        QTRY_COMPARE(manager->playerController().timeControlStatus(), AudioPlayerController::TimeControlStatus::paused);
        // Nothing moves any more: the position stays, and nothing starts playing again.
        const double position = manager->currentPosition();
        QSignalSpy moved(manager.get(), &AudioPlaybackManager::currentPositionChanged);
        QSignalSpy playing(manager.get(), &AudioPlaybackManager::isPlayingChanged);
        QVERIFY(!moved.wait(500));
        QCOMPARE(manager->currentPosition(), position);
        QVERIFY(playing.isEmpty());
        QCOMPARE(manager->currentRecordingId(), u"note-6"_s);
    }

    // The sound server stops taking audio: the player says it plays but stands still, also once
    // started anew, so it ends paused and says why instead of showing a clock that stopped behind a
    // pause button.
    void aPlayerThatStandsStillEndsPausedWithAMessage()
    {
        const QUrl audio = m_recovery->createRecordingDirectory();
        writeToneM4A(audio.toLocalFile(), 60.0);
        const auto manager = makeManager();
        QSignalSpy failed(manager.get(), &AudioPlaybackManager::playbackFailed);
        manager->playAudioFile(audio, u"crashed-1"_s);
        waitUntilPlaying(*manager);
        QVERIFY(m_pulse->pactl({ u"suspend-sink"_s, u"speakers"_s, u"1"_s }));
        const auto resumeSink = qScopeGuard([this] {
            static_cast<void>(m_pulse->pactl({ u"suspend-sink"_s, u"speakers"_s, u"0"_s }));
        });
        StdoutCapture output;
        // Each new player stands still for the whole limit, on a loaded machine for twice as long.
        const auto limit = int(AudioPlaybackManager::stallLimit.count());
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 2 * (AudioPlaybackManager::maximumRestarts + 1) * limit + 10000);
        QCOMPARE(failed.constFirst().constFirst().toString(),
            AudioPlaybackError(AudioPlaybackError::Kind::stalled).errorDescription());
        QCOMPARE(playbackErrors(output.lines()).size(), 1);
        QVERIFY(!manager->isPlaying());
        QVERIFY(!manager->showPlayer());
        QTRY_COMPARE(manager->playerController().timeControlStatus(), AudioPlayerController::TimeControlStatus::paused);
    }

    // Nothing of one account plays on for the next: not even a note paused at the sign-out.
    void aSignOutStopsAndClearsThePlayer()
    {
        auto events = std::make_shared<AccountEventBus>();
        AudioPlaybackManager manager(
            { { m_service, m_repository, m_sessions, m_recovery }, m_dir->filePath(u"data/Kestrelune"_s), events });
        manager.playAudioFile(writeRecoveredAudio(), u"crashed-1"_s);
        waitUntilPlaying(manager);
        manager.pause();
        QVERIFY(manager.showPlayer());

        events->signedOut.send(SignedOutEvent {});
        QTRY_VERIFY(!manager.showPlayer());
        QCOMPARE(manager.currentRecordingId(), std::nullopt);
        QCOMPARE(manager.currentPlaybackURL(), std::nullopt);
        QVERIFY(!manager.playerController().hasPlayer());
        QCOMPARE(manager.currentPosition(), 0.0);
        QCOMPARE(manager.duration(), 0.0);
        // Play has nothing left to act on.
        manager.togglePlayPause();
        QVERIFY(!manager.playerController().hasPlayer());
        QVERIFY(!manager.isPlaying());
    }

    void refusesFilesOutsideTheApplicationsFolders()
    {
        const QString path = m_dir->filePath(u"Downloads/RecordingRecovery/recording-1/audio.m4a"_s);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(m_toneBytes);
        file.close();

        const auto manager = makeManager();
        StdoutCapture output;
        manager->playAudioFile(QUrl::fromLocalFile(path), u"crashed-1"_s);
        QTRY_VERIFY(!manager->showPlayer());
        const QStringList errors = playbackErrors(output.lines());
        QCOMPARE(errors.size(), 1);
        QVERIFY(!manager->playerController().hasPlayer());
    }

private:
    std::unique_ptr<PrivatePulseServer> m_pulse;
    QByteArray m_toneBytes;
};

KESTRELUNE_TEST_CLASS(AudioPlaybackManagerTest)
#include "AudioPlaybackManagerTest.moc"
