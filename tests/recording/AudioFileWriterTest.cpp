#include "recording/AudioFileWriter.h"
#include "ToneFiles.h"
#include "platform/media/AudioFileOutput.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/AudioPCMBuffer.h"
#include "support/FileModes.h"
#include "support/SmallFileSystem.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sys/resource.h>
#include <unistd.h>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

using AudioFileError = AudioFileWriter::AudioFileError;

Q_DECLARE_METATYPE(AudioFileError)
Q_DECLARE_METATYPE(AudioFormat)

namespace {

// The test executable started again as a writing child does its part before any test runs; the role
// and the file come in the environment.
constexpr char writerChildVariable[] = "KESTRELUNE_WRITER_CHILD";
constexpr char writerChildFileVariable[] = "KESTRELUNE_WRITER_CHILD_FILE";
constexpr double killedWriterSeconds = 5;
// What the file system lets the full-disk child write: the header and a little over one second.
constexpr rlim_t fullDiskBytes = 200'000;

// Writes five seconds, says so, and waits to be killed.
[[noreturn]] void writeUntilKilled(const QString &path)
{
    AudioFileWriter writer(path, 48000, 1);
    for (qint64 frame = 0; frame < qint64(killedWriterSeconds * 48000); frame += 480) {
        writer.write(toneBuffer(floatFormat(48000, 1), 480, 440, 0.5, frame));
    }
    std::fputs("written\n", stdout);
    std::fflush(stdout);
    while (true) {
        pause();
    }
}

// Writes two seconds into a file that cannot grow past fullDiskBytes, then prints how many writes
// failed and the first failure's description.
[[noreturn]] void writeOntoAFullDisk(const QString &path)
{
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit { fullDiskBytes, fullDiskBytes };
    setrlimit(RLIMIT_FSIZE, &limit);
    AudioFileWriter writer(path, 48000, 1);
    int failures = 0;
    QString first;
    for (qint64 frame = 0; frame < 2 * 48000; frame += 480) {
        try {
            writer.write(toneBuffer(floatFormat(48000, 1), 480, 440, 0.5, frame));
        } catch (const AudioFileError &error) {
            if (failures++ == 0) {
                first = error.errorDescription();
            }
        }
    }
    writer.close();
    std::printf("%d\n%s\n", failures, first.toUtf8().constData());
    std::exit(0);
}

[[maybe_unused]] const bool runsAsWriterChild = [] {
    const QByteArray role = qgetenv(writerChildVariable);
    const QString path = QString::fromLocal8Bit(qgetenv(writerChildFileVariable));
    if (role == "killed") {
        writeUntilKilled(path);
    }
    if (role == "full disk") {
        writeOntoAFullDisk(path);
    }
    return false;
}();

void startWriterChild(QProcess &child, const QByteArray &role, const QString &path)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(writerChildVariable), QString::fromLatin1(role));
    environment.insert(QString::fromLatin1(writerChildFileVariable), path);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
}

// The size field of a CAF file's data chunk; all ones while the writer has not finished the file.
std::optional<quint64> cafDataChunkSize(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = file.read(4096);
    const qsizetype at = bytes.indexOf("data");
    if (at < 0 || at + 12 > bytes.size()) {
        return std::nullopt;
    }
    quint64 size = 0;
    for (int index = 0; index < 8; ++index) {
        size = (size << 8) | quint8(bytes[at + 4 + index]);
    }
    return size;
}

} // namespace

class AudioFileWriterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_dir.emplace();
        QVERIFY(m_dir->isValid());
    }

    void describesErrors_data()
    {
        QTest::addColumn<AudioFileError>("error");
        QTest::addColumn<QString>("description");
        QTest::newRow("failedToCreateFile")
            << AudioFileError::failedToCreateFile(u"disk"_s) << u"Failed to create audio file: disk"_s;
        QTest::newRow("failedToWriteBuffer")
            << AudioFileError::failedToWriteBuffer(u"disk"_s) << u"Failed to write audio buffer: disk"_s;
        QTest::newRow("formatMismatch") << AudioFileError::formatMismatch(u"rates"_s) << u"Format mismatch: rates"_s;
        QTest::newRow("invalidFormat") << AudioFileError::invalidFormat() << u"Invalid audio format"_s;
        QTest::newRow("notInitialized") << AudioFileError::notInitialized() << u"Audio file not initialized"_s;
    }

    void describesErrors()
    {
        QFETCH(AudioFileError, error);
        QFETCH(QString, description);
        QCOMPARE(error.errorDescription(), description);
        QCOMPARE(QString::fromUtf8(error.what()), description);
    }

    void createsTheFolderChainAndReplacesAnEarlierFile()
    {
        const QString nested = m_dir->filePath(u"a/b/c/take_microphone.caf"_s);
        {
            AudioFileWriter writer(nested, 48000, 1);
            writer.write(toneBuffer(floatFormat(48000, 1), 4800, 440, 0.5));
        }
        QVERIFY(QFileInfo(m_dir->filePath(u"a/b/c"_s)).isDir());
        QCOMPARE(decodeFile(nested).frames(), 4800);

        AudioFileWriter replacing(nested, 48000, 1);
        replacing.close();
        const DecodedAudio decoded = decodeFile(nested);
        QCOMPARE(decoded.container, u"caf"_s);
        QCOMPARE(decoded.frames(), 0);
    }

    // A recording is for its owner alone: under umask 022 the folders it makes and the file would
    // otherwise be readable by every local user from the first buffer on.
    void createsOwnerOnlyFoldersAndFile()
    {
        const ScopedUmask umask(0022);
        const QString nested = m_dir->filePath(u"a/b/take_microphone.caf"_s);
        AudioFileWriter writer(nested, 48000, 1);
        QCOMPARE(permissionBits(nested), std::optional<int>(0600));
        writer.write(toneBuffer(floatFormat(48000, 1), 4800, 440, 0.5));
        writer.close();
        QCOMPARE(permissionBits(nested), std::optional<int>(0600));
        QCOMPARE(permissionBits(m_dir->filePath(u"a"_s)), std::optional<int>(0700));
        QCOMPARE(permissionBits(m_dir->filePath(u"a/b"_s)), std::optional<int>(0700));
    }

    void refusesFormatsTheLibrariesCannotUse_data()
    {
        QTest::addColumn<double>("sampleRate");
        QTest::addColumn<quint32>("channelCount");
        QTest::newRow("rate 0") << 0.0 << 1u;
        QTest::newRow("negative rate") << -48000.0 << 1u;
        QTest::newRow("rate not a number") << std::nan("") << 1u;
        QTest::newRow("infinite rate") << std::numeric_limits<double>::infinity() << 1u;
        QTest::newRow("fractional rate") << 44100.5 << 1u;
        QTest::newRow("no channels") << 48000.0 << 0u;
        QTest::newRow("65 channels") << 48000.0 << 65u;
    }

    void refusesFormatsTheLibrariesCannotUse()
    {
        QFETCH(double, sampleRate);
        QFETCH(quint32, channelCount);
        const QString path = m_dir->filePath(u"earlier.caf"_s);
        writeToneFile(path, 0.1, 48000, 1, 440, 0.5);

        try {
            AudioFileWriter writer(path, sampleRate, channelCount);
            QFAIL("the writer was made");
        } catch (const AudioFileError &error) {
            QCOMPARE(error, AudioFileError::invalidFormat());
        }
        // The earlier file is removed before the format is checked.
        QVERIFY(!QFile::exists(path));
    }

    void reportsFilesItCannotCreate_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown extension") << u"take.unknownaudio"_s << u"No audio file type is known for"_s;
        QTest::newRow("no float samples in that file type") << u"take.mp3"_s << u"The file type of"_s;
        QTest::newRow("folder is a file") << u"blocker/take.caf"_s << u"Could not create"_s;
        QTest::newRow("empty path") << QString() << u"The file path is empty"_s;
    }

    void reportsFilesItCannotCreate()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        QFile blocker(m_dir->filePath(u"blocker"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        try {
            AudioFileWriter writer(name.isEmpty() ? name : m_dir->filePath(name), 48000, 1);
            QFAIL("the writer was made");
        } catch (const AudioFileError &error) {
            QCOMPARE(error.kind(), AudioFileError::Kind::failedToCreateFile);
            QVERIFY2(error.message().startsWith(message), qPrintable(error.message()));
            QVERIFY(error.errorDescription().startsWith(u"Failed to create audio file: "_s + message));
        }
    }

    void passesUpAFolderThatCannotBeMade()
    {
        QFile blocker(m_dir->filePath(u"blocker"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY_THROWS_EXCEPTION(
            std::filesystem::filesystem_error, AudioFileWriter(m_dir->filePath(u"blocker/inner/take.caf"_s), 48000, 1));
    }

    void writesBuffersInItsOwnFormatUnchanged()
    {
        const QString path = m_dir->filePath(u"take.caf"_s);
        AudioFileWriter writer(path, 48000, 1);
        QCOMPARE(writer.audioFormat(), floatFormat(48000, 1));
        std::vector<float> written;
        for (qint64 frame = 0; frame < 3 * 48000; frame += 1440) {
            const AudioPCMBuffer buffer = toneBuffer(floatFormat(48000, 1), 1440, 440, 0.5, frame);
            written.insert(written.end(), buffer.samples<float>(0).begin(), buffer.samples<float>(0).end());
            writer.write(buffer);
        }
        writer.close();

        const DecodedAudio decoded = decodeFile(path);
        QCOMPARE(decoded.container, u"caf"_s);
        QCOMPARE(decoded.codec, u"pcm_f32le"_s);
        QCOMPARE(decoded.sampleRate, 48000.0);
        QVERIFY(qFuzzyCompare(decoded.statedDuration.value_or(0), 3.0));
        QCOMPARE(decoded.channels.size(), 1u);
        QVERIFY(decoded.channels.front() == written);
        QCOMPARE(cafDataChunkSize(path), std::optional<quint64>(3 * 48000 * 4 + 4));
    }

    void convertsOtherFormats_data()
    {
        QTest::addColumn<AudioFormat>("input");
        QTest::addColumn<double>("fileRate");
        QTest::addColumn<quint32>("fileChannels");
        const auto format = [](AudioCommonFormat common, double rate, quint32 channels, bool interleaved) {
            return AudioFormat { common, rate, channels, interleaved };
        };
        QTest::newRow("44.1 kHz stereo 16-bit interleaved into 48 kHz mono")
            << format(AudioCommonFormat::int16, 44100, 2, true) << 48000.0 << 1u;
        QTest::newRow("16 kHz mono 16-bit into 48 kHz mono")
            << format(AudioCommonFormat::int16, 16000, 1, true) << 48000.0 << 1u;
        QTest::newRow("stereo float into mono at the same rate")
            << format(AudioCommonFormat::float32, 48000, 2, false) << 48000.0 << 1u;
        QTest::newRow("interleaved stereo float into a non-interleaved stereo file")
            << format(AudioCommonFormat::float32, 48000, 2, true) << 48000.0 << 2u;
        QTest::newRow("mono into stereo") << format(AudioCommonFormat::float32, 48000, 1, false) << 48000.0 << 2u;
        QTest::newRow("96 kHz 64-bit float into 44.1 kHz")
            << format(AudioCommonFormat::float64, 96000, 1, false) << 44100.0 << 1u;
    }

    // Two seconds of a 1 kHz tone at half scale, in 10 ms buffers: every channel of the file holds the
    // tone at the same level, as long as the input, with no gap where one buffer meets the next (a
    // converter made anew for each buffer would lose its look-ahead every time).
    void convertsOtherFormats()
    {
        QFETCH(AudioFormat, input);
        QFETCH(double, fileRate);
        QFETCH(quint32, fileChannels);
        const QString path = m_dir->filePath(u"converted.caf"_s);
        AudioFileWriter writer(path, fileRate, fileChannels);
        const auto chunk = quint32(input.sampleRate / 100);
        for (qint64 frame = 0; frame < qint64(2 * input.sampleRate); frame += chunk) {
            writer.write(toneBuffer(input, chunk, 1000, 0.5, frame));
        }
        writer.close();

        const DecodedAudio decoded = decodeFile(path);
        QCOMPARE(decoded.sampleRate, fileRate);
        QCOMPARE(decoded.channels.size(), std::size_t(fileChannels));
        const auto expectedFrames = qint64(2 * fileRate);
        QVERIFY2(decoded.frames() <= expectedFrames && decoded.frames() >= expectedFrames - 64,
            qPrintable(QString::number(decoded.frames())));
        for (quint32 channel = 0; channel < fileChannels; ++channel) {
            const ToneFit fit = fitTone(decoded.window(channel, 0.25, 1.75), fileRate, 1000);
            QVERIFY2(std::abs(fit.amplitude - 0.5) < 0.005, qPrintable(QString::number(fit.amplitude)));
            QVERIFY2(fit.residual < 0.002, qPrintable(QString::number(fit.residual)));
        }
    }

    void switchingInputFormatsKeepsConverting()
    {
        const QString path = m_dir->filePath(u"switching.caf"_s);
        AudioFileWriter writer(path, 48000, 1);
        const AudioFormat first { AudioCommonFormat::float32, 44100, 1, false };
        const AudioFormat second { AudioCommonFormat::int16, 16000, 1, true };
        for (qint64 frame = 0; frame < 22050; frame += 441) {
            writer.write(toneBuffer(first, 441, 1000, 0.5, frame));
        }
        for (qint64 frame = 0; frame < 8000; frame += 160) {
            writer.write(toneBuffer(second, 160, 1000, 0.5, frame));
        }
        writer.close();

        const DecodedAudio decoded = decodeFile(path);
        // Each converter keeps back its look-ahead when the next one replaces it.
        QVERIFY2(decoded.frames() <= 48000 && decoded.frames() >= 48000 - 128,
            qPrintable(QString::number(decoded.frames())));
        for (const double from : { 0.1, 0.6 }) {
            const ToneFit fit = fitTone(decoded.window(0, from, from + 0.3), 48000, 1000);
            QVERIFY2(std::abs(fit.amplitude - 0.5) < 0.005, qPrintable(QString::number(fit.amplitude)));
            QVERIFY2(fit.residual < 0.002, qPrintable(QString::number(fit.residual)));
        }
    }

    void takesAOneFrameBufferAtALowerRate()
    {
        const QString path = m_dir->filePath(u"tiny.caf"_s);
        AudioFileWriter writer(path, 48000, 1);
        const AudioFormat slow = floatFormat(8000, 1);
        writer.write(toneBuffer(slow, 1, 1000, 0.5));
        for (qint64 frame = 1; frame < 8000; frame += 80) {
            writer.write(toneBuffer(slow, 80, 1000, 0.5, frame));
        }
        writer.close();
        const DecodedAudio decoded = decodeFile(path);
        QVERIFY2(decoded.frames() >= 48000 - 128 && decoded.frames() <= 48000 + 6,
            qPrintable(QString::number(decoded.frames())));
    }

    void ignoresBuffersWithoutFrames()
    {
        const QString path = m_dir->filePath(u"empty.caf"_s);
        AudioFileWriter writer(path, 48000, 1);
        const qint64 sizeBefore = QFileInfo(path).size();
        writer.write(AudioPCMBuffer(floatFormat(48000, 1), 480));
        writer.write(AudioPCMBuffer(AudioFormat { AudioCommonFormat::int16, 44100, 2, true }, 441));
        QCOMPARE(QFileInfo(path).size(), sizeBefore);
        writer.close();
        QCOMPARE(decodeFile(path).frames(), 0);
    }

    void refusesWritesAfterClose()
    {
        const QString path = m_dir->filePath(u"closed.caf"_s);
        AudioFileWriter writer(path, 48000, 1);
        writer.write(toneBuffer(floatFormat(48000, 1), 4800, 440, 0.5));
        writer.close();
        try {
            writer.write(toneBuffer(floatFormat(48000, 1), 4800, 440, 0.5));
            QFAIL("the write was taken");
        } catch (const AudioFileError &error) {
            QCOMPARE(error, AudioFileError::notInitialized());
            QCOMPARE(error.errorDescription(), u"Audio file not initialized"_s);
        }
        // Closing finished the file: its header states its length.
        QVERIFY(qFuzzyCompare(decodeFile(path).statedDuration.value_or(0), 0.1));
    }

    void keepsTheAudioOfAKilledRecording()
    {
        const QString path = m_dir->filePath(u"killed/take_microphone.caf"_s);
        QProcess child;
        startWriterChild(child, "killed", path);
        QVERIFY(child.waitForStarted(5000));
        QByteArray output;
        while (!output.contains("written\n") && child.waitForReadyRead(10000)) {
            output += child.readAllStandardOutput();
        }
        QVERIFY2(output.contains("written\n"), output.constData());
        child.kill();
        QVERIFY(child.waitForFinished(5000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        // The writer never finished the file, and it still reads back.
        QCOMPARE(cafDataChunkSize(path), std::optional<quint64>(std::numeric_limits<quint64>::max()));
        const DecodedAudio decoded = decodeFile(path);
        QVERIFY2(decoded.seconds() >= killedWriterSeconds - 1, qPrintable(QString::number(decoded.seconds())));
        const AudioPCMBuffer expected = toneBuffer(floatFormat(48000, 1), quint32(decoded.frames()), 440, 0.5);
        QVERIFY(std::ranges::equal(decoded.channels.front(), expected.samples<float>(0)));
    }

    // A file system that stops taking data fails the writes from then on, and what it took still reads back.
    void reportsWritesTheFileSystemRefuses()
    {
        const QString path = m_dir->filePath(u"full.caf"_s);
        QProcess child;
        startWriterChild(child, "full disk", path);
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        const QStringList report = QString::fromUtf8(child.readAllStandardOutput()).split(u'\n');
        QVERIFY2(report.size() >= 2 && report.at(0).toInt() > 0, qPrintable(report.join(u'|')));
        QVERIFY2(report.at(1).startsWith(u"Failed to write audio buffer: Could not write audio: "_s),
            qPrintable(report.at(1)));

        const DecodedAudio decoded = decodeFile(path);
        QVERIFY2(decoded.seconds() > 0.9 && decoded.seconds() < double(fullDiskBytes) / (48000 * 4),
            qPrintable(QString::number(decoded.seconds())));
        const AudioPCMBuffer expected = toneBuffer(floatFormat(48000, 1), quint32(decoded.frames()), 440, 0.5);
        QVERIFY(std::ranges::equal(decoded.channels.front(), expected.samples<float>(0)));
    }

    // A disk that turns read-only while a recording is written keeps all but its last few seconds:
    // left to the system, the written audio would still have been in its cache, and lost.
    void theAudioReachesTheDiskEveryFewSeconds()
    {
        if (::geteuid() != 0) {
            QSKIP("the disk that turns read-only is an ext4 image mounted as root");
        }
        FailingDisk disk(u"16M"_s);
        QVERIFY2(disk.isMounted(), qPrintable(disk.errorString()));
        const QString path = disk.filePath(u"take_microphone.caf"_s);
        {
            AudioFileWriter writer(path, 48000, 1);
            qint64 frame = 0;
            for (; frame < 3 * 48000; frame += 4800) {
                writer.write(toneBuffer(floatFormat(48000, 1), 4800, 440, 0.5, frame));
            }
            QVERIFY(disk.turnReadOnly());
            try {
                writer.write(toneBuffer(floatFormat(48000, 1), 4800, 440, 0.5, frame));
                QFAIL("a disk turned read-only took a write");
            } catch (const AudioFileError &error) {
                QCOMPARE(error.kind(), AudioFileError::Kind::failedToWriteBuffer);
                QVERIFY2(
                    error.systemError() == EROFS || error.systemError() == EIO, std::strerror(error.systemError()));
            }
        }
        QVERIFY2(disk.remount(), qPrintable(disk.errorString()));
        const DecodedAudio decoded = decodeFile(path);
        QVERIFY2(decoded.seconds() >= 3 - AudioFileOutput::syncIntervalSeconds,
            qPrintable(QString::number(decoded.seconds())));
        const AudioPCMBuffer expected = toneBuffer(floatFormat(48000, 1), quint32(decoded.frames()), 440, 0.5);
        QVERIFY(std::ranges::equal(decoded.channels.front(), expected.samples<float>(0)));
    }

private:
    std::optional<QTemporaryDir> m_dir;
};

KESTRELUNE_TEST_CLASS(AudioFileWriterTest)

#include "AudioFileWriterTest.moc"
