/*
 * Plays the dictation cues into a null sink on a private PulseAudio server and judges them by what
 * that sink's monitor delivers. MonitorRecorder runs parec and gathers its output as samples. A
 * listening test waits until samples flow, clears them, starts a cue, waits for sound followed by
 * silence and then reads the peak. Other tests compare only the source URLs the player chose. The
 * server and PULSE_SERVER are set up once for the whole class, before the first player exists.
 */
#include "dictation/DictationSoundPlayer.h"
#include "platform/playback/PlaybackModule.h"

#include "support/PrivatePulseServer.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// Shared by the server setup, which creates the sink, and the recorder, which listens to its
// ".monitor" source. The two must agree.
const QString sinkName = u"cue_speakers"_s;

// What the speakers play, read from their monitor as 48 kHz mono 16-bit samples.
class MonitorRecorder {
public:
    explicit MonitorRecorder(const QString &serverAddress)
    {
        // The server address goes only into the child's environment, so the recorder does not
        // depend on this process's PULSE_SERVER. Nothing is awaited here; waitUntilRecording()
        // does that.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"PULSE_SERVER"_s, serverAddress);
        m_process.setProcessEnvironment(environment);
        m_process.start(u"parec"_s,
            { u"--device="_s + sinkName + u".monitor"_s, u"--raw"_s, u"--format=s16le"_s, u"--rate=48000"_s,
                u"--channels=1"_s, u"--latency-msec=20"_s });
    }

    ~MonitorRecorder()
    {
        // parec records until it is stopped. Waiting after the kill lets the process end before
        // the QProcess is destroyed, which would otherwise warn about a running child.
        m_process.kill();
        m_process.waitForFinished();
    }

    MonitorRecorder(const MonitorRecorder &) = delete;
    MonitorRecorder &operator=(const MonitorRecorder &) = delete;

    // Once the monitor delivers samples: the null sink keeps its clock running even in silence.
    bool waitUntilRecording()
    {
        return m_process.waitForStarted()
            && QTest::qWaitFor(
                [this] {
                    read();
                    // More than 4,800 samples is just over 0.1 s at 48 kHz, enough to show that
                    // the stream is flowing and not merely that the process started.
                    return m_samples.size() > 4800;
                },
                5000);
    }

    void clear()
    {
        // Output already waiting in the process is taken in first, so old sound cannot turn up
        // after the clear. An odd byte stays in m_pending and keeps the next samples aligned.
        read();
        m_samples.clear();
    }

    // Waits until the monitor has heard sound and then this much silence.
    bool waitForSoundThenSilence(int silentSamples = 14'400)
    {
        return QTest::qWaitFor(
            [&] {
                read();
                // Searching backwards finds the last loud sample, and its distance from the end is
                // the length of the silence since. With 24,400 samples and the last loud one at
                // index 9,999 the distance is 14,400 (0.3 s), so one more quiet sample is needed.
                // Values up to 50 count as silence, and a recording with no loud sample keeps
                // waiting.
                const auto loud
                    = std::find_if(m_samples.rbegin(), m_samples.rend(), [](qint16 s) { return std::abs(s) > 50; });
                return loud != m_samples.rend() && std::distance(m_samples.rbegin(), loud) > silentSamples;
            },
            10'000);
    }

    [[nodiscard]] int peak() const
    {
        int result = 0;
        for (const qint16 sample : m_samples) {
            // Widened to int, where the magnitude of -32768 fits; it would not fit in 16 bits.
            result = std::max(result, std::abs(static_cast<int>(sample)));
        }
        return result;
    }

private:
    void read()
    {
        // The pipe can hand over half a sample. Five pending bytes give two samples, and the fifth
        // byte waits for its other half in the next read.
        m_pending += m_process.readAllStandardOutput();
        const qsizetype whole = m_pending.size() / 2;
        // An empty vector's data() may be null, which memcpy must not be given even for no bytes.
        if (whole == 0) {
            return;
        }
        const qsizetype start = static_cast<qsizetype>(m_samples.size());
        m_samples.resize(start + whole);
        // The bytes are copied as they are, which matches s16le on a little-endian machine.
        std::memcpy(m_samples.data() + start, m_pending.constData(), whole * 2);
        m_pending.remove(0, whole * 2);
    }

    QProcess m_process;
    QByteArray m_pending;
    std::vector<qint16> m_samples;
};

// The peak of a 16-bit mono WAV file's samples (its data chunk follows a 44-byte header).
int filePeak(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // No real peak is negative, so the caller's lower bound on the expected peak also catches
        // a file that did not open.
        return -1;
    }
    const QByteArray bytes = file.readAll();
    const qsizetype data = bytes.indexOf("data");
    int result = 0;
    // Skips the four letters of the chunk name and the four-byte chunk size. With "data" at offset
    // 36 the samples start at 44. The condition at + 1 leaves out a lone last byte.
    for (qsizetype at = data + 8; at + 1 < bytes.size(); at += 2) {
        qint16 sample = 0;
        std::memcpy(&sample, bytes.constData() + at, 2);
        result = std::max(result, std::abs(static_cast<int>(sample)));
    }
    return result;
}

bool copyResource(const QString &name, const QString &target)
{
    // QFile::copy() does not create folders, so the target's folder is made first. It also refuses
    // to overwrite, so a target that already exists gives false.
    QDir().mkpath(QFileInfo(target).absolutePath());
    return QFile::copy(u":/sounds/"_s + name + u".wav"_s, target);
}

} // namespace

// The dictation cues: where they are looked up, and what the speakers of a private sound server play.
class DictationSoundPlayerTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<PrivatePulseServer> m_server;
    QByteArray m_previousServer;

private Q_SLOTS:
    void initTestCase()
    {
        // Skipping here skips every test of the class, including those that only compare paths.
        if (!pulseServicesAvailable()) {
            QSKIP("the test services' PulseAudio is not running (PULSE_SERVER unset)");
        }
        // Qt's sound output connects once per process, so the private server is in place before any cue.
        m_server = std::make_unique<PrivatePulseServer>();
        QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
        QVERIFY(m_server->loadNullSink(sinkName, {}));
        // The player is given no device name, so its sound has to reach the recorded sink by way
        // of the server's default.
        QVERIFY(m_server->pactl({ u"set-default-sink"_s, sinkName }));
        m_previousServer = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", m_server->address().toUtf8());
    }

    void cleanupTestCase()
    {
        // Null after the skip above, when PULSE_SERVER was not touched and there is nothing to put
        // back.
        if (m_server) {
            qputenv("PULSE_SERVER", m_previousServer);
        }
    }

    void cuesReachTheSpeakersAtTheirVolume_data()
    {
        QTest::addColumn<bool>("endCue");
        QTest::newRow("start") << false;
        QTest::newRow("end") << true;
    }

    void cuesReachTheSpeakersAtTheirVolume()
    {
        QFETCH(bool, endCue);
        // The factory returns a bare pointer, and the unique_ptr takes ownership of it.
        const std::unique_ptr<DictationSoundPlayer> player(
            playback::newDictationSoundPlayer(DictationSoundPlayer::defaultResourceRoot.toString()));
        QVERIFY(player->hasStartSound());
        QVERIFY(player->hasEndSound());
        MonitorRecorder monitor(m_server->address());
        QVERIFY(monitor.waitUntilRecording());
        monitor.clear();

        if (endCue) {
            player->playEndSound();
        } else {
            player->playStartSound();
        }
        // Waiting for the silence after the cue means the whole cue has been heard, so its loudest
        // sample is among those measured.
        QVERIFY(monitor.waitForSoundThenSilence());

        const int expected = filePeak(endCue ? u":/sounds/Dictation end.wav"_s : u":/sounds/Dictation start.wav"_s);
        // Demands a loud source file, so that the ratio below is not decided by a few stray sample
        // steps. It also rejects the -1 of a file that could not be opened.
        QVERIFY(expected > 10'000);
        // Compares the loudest sample heard with the loudest in the file. A file peak of 20,000
        // has to arrive between 5,000 and 9,000, so both full volume and near silence fail.
        const double ratio = static_cast<double>(monitor.peak()) / expected;
        QVERIFY2(ratio > 0.25 && ratio < 0.45, qPrintable(u"peak ratio %1"_s.arg(ratio)));
    }

    void aCueStartedAgainRestartsInsteadOfOverlapping()
    {
        const std::unique_ptr<DictationSoundPlayer> player(
            playback::newDictationSoundPlayer(DictationSoundPlayer::defaultResourceRoot.toString()));
        MonitorRecorder monitor(m_server->address());
        QVERIFY(monitor.waitUntilRecording());

        monitor.clear();
        player->playStartSound();
        QVERIFY(monitor.waitForSoundThenSilence());
        // The peak of a single cue is the yardstick for the double start. If it were 7,000, the
        // two starts together would have to stay below 8,400.
        const int once = monitor.peak();
        QVERIFY(once > 0);

        monitor.clear();
        player->playStartSound();
        // Leaves the first cue 40 ms, or 1,920 samples at 48 kHz, before the second start
        // interrupts it.
        QTest::qWait(40);
        player->playStartSound();
        QVERIFY(monitor.waitForSoundThenSilence());
        // Two cues sounding at once add up: where the first one's high note meets the second one's low
        // note the sum beats well above either.
        QVERIFY2(monitor.peak() < once * 1.2,
            qPrintable(u"peak %1 after two starts, %2 after one"_s.arg(monitor.peak()).arg(once)));
    }

    void missingOrUnreadableCuesAreSilent()
    {
        QTemporaryDir folder;
        // The end cue has the right name but no wave data, and the start cue is absent altogether,
        // so one folder covers both cases.
        QFile notWave(folder.path() + u"/Dictation end.wav"_s);
        QVERIFY(notWave.open(QIODevice::WriteOnly));
        notWave.write("ID3 this is no wave file at all");
        // Closing flushes the bytes to disk before the player looks at the file.
        notWave.close();

        const std::unique_ptr<DictationSoundPlayer> player(playback::newDictationSoundPlayer(folder.path()));
        QVERIFY(!player->hasStartSound());
        QVERIFY(!player->hasEndSound());
        MonitorRecorder monitor(m_server->address());
        QVERIFY(monitor.waitUntilRecording());
        monitor.clear();
        player->playStartSound();
        player->playEndSound();
        QTest::qWait(400);
        QCOMPARE(monitor.peak(), 0);
    }

    void cuesAreLookedUpInMediaFirstThenAtTheTop()
    {
        QTemporaryDir folder;
        // The start cue lies in both places, so only the order of the lookup decides which is
        // used. The end cue lies only at the top and tests the fallback.
        QVERIFY(copyResource(u"Dictation start"_s, folder.path() + u"/Media/Dictation start.wav"_s));
        QVERIFY(copyResource(u"Dictation start"_s, folder.path() + u"/Dictation start.wav"_s));
        QVERIFY(copyResource(u"Dictation end"_s, folder.path() + u"/Dictation end.wav"_s));

        const std::unique_ptr<DictationSoundPlayer> player(playback::newDictationSoundPlayer(folder.path()));
        QCOMPARE(player->startSoundSource(), QUrl::fromLocalFile(folder.path() + u"/Media/Dictation start.wav"_s));
        QCOMPARE(player->endSoundSource(), QUrl::fromLocalFile(folder.path() + u"/Dictation end.wav"_s));
    }

    void theApplicationsOwnCuesAreResources()
    {
        const std::unique_ptr<DictationSoundPlayer> player(
            playback::newDictationSoundPlayer(DictationSoundPlayer::defaultResourceRoot.toString()));
        // As a URL the resource has the qrc scheme and an encoded space, while file access to the
        // same resource uses the ":/sounds/" form.
        QCOMPARE(player->startSoundSource(), QUrl(u"qrc:/sounds/Dictation%20start.wav"_s));
        QCOMPARE(player->endSoundSource(), QUrl(u"qrc:/sounds/Dictation%20end.wav"_s));
    }
};

KESTRELUNE_TEST_CLASS(DictationSoundPlayerTest)

#include "DictationSoundPlayerTest.moc"
