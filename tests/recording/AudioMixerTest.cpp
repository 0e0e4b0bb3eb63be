#include "recording/AudioMixer.h"
#include "ToneFiles.h"
#include "app/ServiceRegistrations.h"
#include "foundation/AppLogger.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "platform/media/AudioExportSession.h"
#include "platform/media/MediaError.h"
#include "support/FileModes.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <filesystem>
#include <future>
#include <mutex>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

using AudioMixerError = AudioMixer::AudioMixerError;

Q_DECLARE_METATYPE(AudioMixerError)

namespace {

class RecordingSystemLog : public SystemLogWriter {
public:
    void write(const SystemLogRecord &record) override
    {
        const std::lock_guard lock(m_mutex);
        m_records.append(record);
    }

    [[nodiscard]] QList<SystemLogRecord> records() const
    {
        const std::lock_guard lock(m_mutex);
        return m_records;
    }

private:
    mutable std::mutex m_mutex;
    QList<SystemLogRecord> m_records;
};

// One log line as the mixer wrote it.
struct LoggedLine {
    AppLogLevel level = AppLogLevel::info;
    QString message;
    AppLogMetadata metadata;

    bool operator==(const LoggedLine &) const = default;
};

QList<LoggedLine> loggedLines(const QList<SystemLogRecord> &records)
{
    QList<LoggedLine> lines;
    for (const SystemLogRecord &record : records) {
        const QString marker = u"] ["_s + appLogCategoryText(record.category) + u"] "_s;
        const qsizetype start = record.line.indexOf(marker) + marker.size();
        const qsizetype end = record.line.indexOf(u" | "_s, start);
        lines.append({ record.level, record.line.mid(start, end - start), record.metadata });
    }
    return lines;
}

// What the sessions of one test did: the paths they exported to and the threads they ran on. A test
// can make the factory give no session, or have something happen right after the real export.
struct ExportJournal {
    std::mutex mutex;
    QStringList exportedPaths;
    QList<QThread *> threads;
    bool giveNoSession = false;
    std::function<void(const QString &temporaryPath)> afterExport;
};

class ObservedSession : public AudioExportSession {
public:
    ObservedSession(std::unique_ptr<AudioExportSession> real, std::shared_ptr<ExportJournal> journal)
        : m_real(std::move(real))
        , m_journal(std::move(journal))
    {
    }

    void exportAudio(const QString &outputPath) override
    {
        {
            const std::lock_guard lock(m_journal->mutex);
            m_journal->exportedPaths.append(outputPath);
            m_journal->threads.append(QThread::currentThread());
        }
        m_real->exportAudio(outputPath);
        if (m_journal->afterExport) {
            m_journal->afterExport(outputPath);
        }
    }

private:
    std::unique_ptr<AudioExportSession> m_real;
    std::shared_ptr<ExportJournal> m_journal;
};

// The kind and text of whatever a failed mix ended with.
struct Failure {
    QString type;
    QString description;
};

Failure failureOfMix(QCoro::Task<void> task)
{
    try {
        waitForTask(std::move(task));
    } catch (const AudioMixerError &error) {
        return { u"AudioMixerError"_s, error.errorDescription() };
    } catch (const MediaError &error) {
        return { u"MediaError"_s, error.errorDescription() };
    } catch (const std::filesystem::filesystem_error &error) {
        return { u"filesystem_error"_s, QString::fromLocal8Bit(error.what()) };
    }
    return {};
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QRegularExpression uuidText(u"[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"_s);

} // namespace

class AudioMixerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_dir.emplace();
        QVERIFY(m_dir->isValid());
        m_systemLog = std::make_shared<RecordingSystemLog>();
        AppLogger::Options options;
        options.logsFolder = m_dir->filePath(u"Logs"_s);
        options.subsystem = u"test.kestrelune"_s;
        options.systemLog = m_systemLog;
        m_logger = std::make_shared<AppLogger>(std::move(options));
        m_journal = std::make_shared<ExportJournal>();
        m_mixer = std::make_unique<AudioMixer>(m_logger,
            [journal = m_journal](
                AudioComposition composition, const QString &preset) -> std::unique_ptr<AudioExportSession> {
                if (journal->giveNoSession) {
                    return nullptr;
                }
                return std::make_unique<ObservedSession>(
                    makeAudioExportSession(std::move(composition), preset), journal);
            });
        m_recording = m_dir->filePath(u"recording"_s);
        QVERIFY(QDir().mkpath(m_recording));
        m_microphone = m_recording + u"/audio_microphone.caf"_s;
        m_system = m_recording + u"/audio_system.caf"_s;
        m_output = m_recording + u"/audio.m4a"_s;
    }

    void cleanup()
    {
        m_mixer.reset();
        m_logger.reset();
    }

    void describesErrors_data()
    {
        QTest::addColumn<AudioMixerError>("error");
        QTest::addColumn<QString>("description");
        using Kind = AudioMixerError::Kind;
        QTest::newRow("failedToLoadAsset")
            << AudioMixerError(Kind::failedToLoadAsset, u"x"_s) << u"Failed to load audio asset: x"_s;
        QTest::newRow("failedToCreateComposition")
            << AudioMixerError(Kind::failedToCreateComposition, u"x"_s) << u"Failed to create composition: x"_s;
        QTest::newRow("exportFailed") << AudioMixerError(Kind::exportFailed, u"x"_s) << u"Export failed: x"_s;
        QTest::newRow("invalidInput") << AudioMixerError(Kind::invalidInput, u"x"_s) << u"Invalid input: x"_s;
    }

    void describesErrors()
    {
        QFETCH(AudioMixerError, error);
        QFETCH(QString, description);
        QCOMPARE(error.errorDescription(), description);
        QCOMPARE(QString::fromUtf8(error.what()), description);
    }

    void refusesEmptySourcePaths_data()
    {
        QTest::addColumn<bool>("microphoneGiven");
        QTest::addColumn<bool>("systemGiven");
        QTest::addColumn<QString>("message");
        QTest::newRow("both empty") << false << false << u"Microphone path cannot be empty"_s;
        QTest::newRow("microphone empty") << false << true << u"Microphone path cannot be empty"_s;
        QTest::newRow("system audio empty") << true << false << u"System audio path cannot be empty"_s;
    }

    void refusesEmptySourcePaths()
    {
        QFETCH(bool, microphoneGiven);
        QFETCH(bool, systemGiven);
        QFETCH(QString, message);
        writeToneFile(m_microphone, 0.2, 48000, 1, 440, 0.3);
        writeToneFile(m_system, 0.2, 48000, 1, 1000, 0.3);

        const auto error = failureOf<AudioMixerError>(m_mixer->mixAudio(
            microphoneGiven ? m_microphone : QString(), systemGiven ? m_system : QString(), m_output));
        QVERIFY(error.has_value());
        QCOMPARE(*error, AudioMixerError(AudioMixerError::Kind::invalidInput, message));
        QCOMPARE(error->errorDescription(), u"Invalid input: "_s + message);
        QCOMPARE(QDir(m_recording).entryList(QDir::Files),
            QStringList({ u"audio_microphone.caf"_s, u"audio_system.caf"_s }));
        QVERIFY(m_journal->exportedPaths.isEmpty());
    }

    // A 3.2 s microphone file and a 3.0 s system-audio file give a 3.2 s M4A in which both tones keep
    // their own level (the sum, not the average) for three seconds, then the microphone alone.
    void sumsBothSourcesFromTimeZero_data()
    {
        QTest::addColumn<double>("systemRate");
        QTest::addColumn<quint32>("systemChannels");
        QTest::newRow("two 48 kHz mono files") << 48000.0 << 1u;
        QTest::newRow("system audio in 44.1 kHz stereo") << 44100.0 << 2u;
    }

    void sumsBothSourcesFromTimeZero()
    {
        QFETCH(double, systemRate);
        QFETCH(quint32, systemChannels);
        writeToneFile(m_microphone, 3.2, 48000, 1, 440, 0.3);
        writeToneFile(m_system, 3.0, systemRate, systemChannels, 1000, 0.3);

        waitForTask(m_mixer->mixAudio(m_microphone, m_system, m_output));

        const DecodedAudio mixed = decodeFile(m_output);
        QCOMPARE(mixed.codec, u"aac"_s);
        QVERIFY2(mixed.container.contains(u"m4a"_s), qPrintable(mixed.container));
        QCOMPARE(mixed.sampleRate, 48000.0);
        QCOMPARE(mixed.channels.size(), std::size_t(systemChannels));
        QVERIFY2(std::abs(mixed.statedDuration.value_or(0) - 3.2) < 0.025,
            qPrintable(QString::number(mixed.statedDuration.value_or(0))));
        QVERIFY2(std::abs(mixed.seconds() - 3.2) < 0.025, qPrintable(QString::number(mixed.seconds())));
        for (quint32 channel = 0; channel < systemChannels; ++channel) {
            const auto both = mixed.window(channel, 0.5, 2.5);
            QVERIFY2(std::abs(fitTone(both, 48000, 440).amplitude - 0.3) < 0.02,
                qPrintable(QString::number(fitTone(both, 48000, 440).amplitude)));
            QVERIFY2(std::abs(fitTone(both, 48000, 1000).amplitude - 0.3) < 0.02,
                qPrintable(QString::number(fitTone(both, 48000, 1000).amplitude)));
            const auto microphoneAlone = mixed.window(channel, 3.05, 3.15);
            QVERIFY(std::abs(fitTone(microphoneAlone, 48000, 440).amplitude - 0.3) < 0.03);
            QVERIFY(fitTone(microphoneAlone, 48000, 1000).amplitude < 0.02);
        }

        // The sources are gone only after the output is in place, and nothing else is left behind.
        QCOMPARE(QDir(m_recording).entryList(QDir::Files), QStringList { u"audio.m4a"_s });
        m_logger->flush();
        const QList<LoggedLine> expected {
            { AppLogLevel::info, u"microphone audio file removed"_s, { { u"path"_s, m_microphone } } },
            { AppLogLevel::info, u"system audio file removed"_s, { { u"path"_s, m_system } } },
        };
        QCOMPARE(loggedLines(m_systemLog->records()), expected);
        QCOMPARE(m_systemLog->records().front().category, AppLogCategory::recording);
        // The work ran off the caller's thread.
        QCOMPARE(m_journal->threads.size(), 1);
        QVERIFY(m_journal->threads.front() != QThread::currentThread());
    }

    void clipsTheSumAtFullScale()
    {
        writeToneFile(m_microphone, 1.0, 48000, 1, 440, 0.7);
        writeToneFile(m_system, 1.0, 48000, 1, 440, 0.7);

        waitForTask(m_mixer->mixAudio(m_microphone, m_system, m_output));

        // Unclipped, the in-phase sum would peak at 1.4; the encoder may overshoot full scale a little.
        // Held by name: the window is a view into the decoded samples, which a temporary would free first.
        const DecodedAudio mixed = decodeFile(m_output);
        float peak = 0;
        for (const float sample : mixed.window(0, 0.1, 0.9)) {
            peak = std::max(peak, std::abs(sample));
        }
        QVERIFY2(peak > 0.9F && peak < 1.1F, qPrintable(QString::number(peak)));
    }

    void namesTheTemporaryFileAfterTheOutput_data()
    {
        QTest::addColumn<QString>("outputName");
        QTest::addColumn<QString>("temporaryPattern");
        QTest::newRow("m4a") << u"audio.m4a"_s << u"^audio-export-UUID\\.m4a$"_s;
        QTest::newRow("no extension") << u"audio"_s << u"^audio-export-UUID\\.m4a$"_s;
        QTest::newRow("other extension") << u"take.2.mp4"_s << u"^take\\.2-export-UUID\\.mp4$"_s;
    }

    void namesTheTemporaryFileAfterTheOutput()
    {
        QFETCH(QString, outputName);
        QFETCH(QString, temporaryPattern);
        writeToneFile(m_microphone, 0.2, 48000, 1, 440, 0.3);
        writeToneFile(m_system, 0.2, 48000, 1, 1000, 0.3);
        const QString output = m_recording + u'/' + outputName;

        waitForTask(m_mixer->mixAudio(m_microphone, m_system, output));

        QCOMPARE(m_journal->exportedPaths.size(), 1);
        const QFileInfo temporary(m_journal->exportedPaths.front());
        QCOMPARE(temporary.absolutePath(), m_recording);
        const QRegularExpression pattern(QString(temporaryPattern).replace(u"UUID"_s, uuidText.pattern()));
        QVERIFY2(pattern.match(temporary.fileName()).hasMatch(), qPrintable(temporary.fileName()));
        QCOMPARE(QDir(m_recording).entryList(QDir::Files), QStringList { outputName });
        QCOMPARE(decodeFile(output).codec, u"aac"_s);
    }

    void replacesAnEarlierOutput()
    {
        writeToneFile(m_microphone, 0.5, 48000, 1, 440, 0.3);
        writeToneFile(m_system, 0.5, 48000, 1, 1000, 0.3);
        QFile earlier(m_output);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("an earlier merge");
        earlier.close();

        waitForTask(m_mixer->mixAudio(m_microphone, m_system, m_output));

        QCOMPARE(QDir(m_recording).entryList(QDir::Files), QStringList { u"audio.m4a"_s });
        QVERIFY(std::abs(decodeFile(m_output).seconds() - 0.5) < 0.025);
    }

    void keepsEverythingAsItWasWhenItFails_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("description");
        QTest::newRow("microphone file missing") << u"microphone missing"_s << u"MediaError"_s << u"Could not open “"_s;
        QTest::newRow("system audio without an audio track")
            << u"no system track"_s << u"AudioMixerError"_s
            << u"Failed to create composition: No audio track found in System Audio asset"_s;
        QTest::newRow("no export session") << u"no session"_s << u"AudioMixerError"_s
                                           << u"Failed to create composition: Cannot create export session"_s;
        QTest::newRow("export fails after writing")
            << u"export fails"_s << u"AudioMixerError"_s << u"Export failed: No space left on device"_s;
        QTest::newRow("output cannot be put in place") << u"output is a folder"_s << u"filesystem_error"_s << QString();
    }

    void keepsEverythingAsItWasWhenItFails()
    {
        QFETCH(QString, failure);
        QFETCH(QString, type);
        QFETCH(QString, description);
        writeToneFile(m_microphone, 0.5, 48000, 1, 440, 0.3);
        writeToneFile(m_system, 0.5, 48000, 1, 1000, 0.3);
        if (failure == u"microphone missing"_s) {
            QVERIFY(QFile::remove(m_microphone));
        } else if (failure == u"no system track"_s) {
            QFile subtitles(m_system);
            QVERIFY(subtitles.open(QIODevice::WriteOnly | QIODevice::Truncate));
            subtitles.write("1\n00:00:00,000 --> 00:00:01,000\nNot audio\n\n");
        } else if (failure == u"no session"_s) {
            m_journal->giveNoSession = true;
        } else if (failure == u"export fails"_s) {
            m_journal->afterExport = [](const QString &temporaryPath) {
                // A temporary file with content is what the mixer must clean up.
                throw MediaError(
                    QFileInfo(temporaryPath).size() > 0 ? u"No space left on device"_s : u"nothing was written"_s);
            };
        } else if (failure == u"output is a folder"_s) {
            QVERIFY(QDir().mkpath(m_output + u"/inside"_s));
        }
        const QByteArray microphoneBefore = contents(m_microphone);
        const QByteArray systemBefore = contents(m_system);
        const QStringList filesBefore = QDir(m_recording).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);

        const Failure failed = failureOfMix(m_mixer->mixAudio(m_microphone, m_system, m_output));

        QCOMPARE(failed.type, type);
        QVERIFY2(failed.description.startsWith(description), qPrintable(failed.description));
        QCOMPARE(contents(m_microphone), microphoneBefore);
        QCOMPARE(contents(m_system), systemBefore);
        QCOMPARE(QDir(m_recording).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot), filesBefore);
        m_logger->flush();
        QVERIFY(m_systemLog->records().isEmpty());
    }

    void logsSourcesItCannotDelete_data()
    {
        QTest::addColumn<QString>("trouble");
        QTest::newRow("system audio vanished") << u"system vanished"_s;
        QTest::newRow("microphone file replaced by a folder") << u"microphone is a folder"_s;
        QTest::newRow("microphone file replaced by a link to a file elsewhere") << u"microphone is a link"_s;
    }

    // Deleting the sources is the last step: trouble there is logged and the merge still succeeds.
    void logsSourcesItCannotDelete()
    {
        QFETCH(QString, trouble);
        writeToneFile(m_microphone, 0.2, 48000, 1, 440, 0.3);
        writeToneFile(m_system, 0.2, 48000, 1, 1000, 0.3);
        const QString microphone = m_microphone;
        const QString system = m_system;
        const QString elsewhere = m_dir->filePath(u"elsewhere.caf"_s);
        writeToneFile(elsewhere, 0.2, 48000, 1, 440, 0.3);
        const QByteArray elsewhereBefore = contents(elsewhere);
        m_journal->afterExport = [=](const QString &) {
            if (trouble == u"system vanished"_s) {
                QFile::remove(system);
            } else if (trouble == u"microphone is a link"_s) {
                QFile::remove(microphone);
                QFile::link(elsewhere, microphone);
            } else {
                QFile::remove(microphone);
                QDir().mkpath(microphone + u"/kept"_s);
            }
        };

        waitForTask(m_mixer->mixAudio(m_microphone, m_system, m_output));

        QVERIFY(QFileInfo::exists(m_output));
        m_logger->flush();
        const QList<LoggedLine> lines = loggedLines(m_systemLog->records());
        QCOMPARE(lines.size(), 2);
        if (trouble == u"system vanished"_s) {
            QCOMPARE(lines.at(0),
                LoggedLine({ AppLogLevel::info, u"microphone audio file removed"_s, { { u"path"_s, m_microphone } } }));
            QCOMPARE(lines.at(1),
                LoggedLine({ AppLogLevel::error, u"system audio file not found"_s, { { u"path"_s, m_system } } }));
        } else {
            QCOMPARE(lines.at(0).level, AppLogLevel::error);
            QCOMPARE(lines.at(0).message, u"Failed to delete temporary microphone audio file"_s);
            QCOMPARE(lines.at(0).metadata.value(u"path"_s), m_microphone);
            QVERIFY(!lines.at(0).metadata.value(u"error"_s).isEmpty());
            QCOMPARE(lines.at(1),
                LoggedLine({ AppLogLevel::info, u"system audio file removed"_s, { { u"path"_s, m_system } } }));
            if (trouble == u"microphone is a link"_s) {
                QVERIFY(QFileInfo(m_microphone).isSymLink());
            } else {
                QVERIFY(QFileInfo(m_microphone).isDir());
            }
        }
        QCOMPARE(contents(elsewhere), elsewhereBefore);
    }

    // Under umask 022 the libraries would create the export readable by every local user; it is
    // owner-only while it is written and once in place.
    void writesTheMixOwnerOnly()
    {
        const ScopedUmask umask(0022);
        writeToneFile(m_microphone, 0.2, 48000, 1, 440, 0.3);
        writeToneFile(m_system, 0.2, 48000, 1, 1000, 0.3);
        auto exportMode = std::make_shared<std::optional<int>>();
        m_journal->afterExport
            = [exportMode](const QString &temporaryPath) { *exportMode = permissionBits(temporaryPath); };

        waitForTask(m_mixer->mixAudio(m_microphone, m_system, m_output));

        QCOMPARE(*exportMode, std::optional<int>(0600));
        QCOMPARE(permissionBits(m_output), std::optional<int>(0600));
    }

    void isRegisteredOncePerProcessForAnyThread()
    {
        ServiceContainer container;
        const AppPaths paths(m_dir->filePath(u"data/Kestrelune"_s), m_dir->filePath(u"config/Kestrelune"_s));
        registerServices(container, paths);

        const std::shared_ptr<AudioMixing> mixer = container.resolve(servicekey::audioMixer);
        QVERIFY(dynamic_cast<AudioMixer *>(mixer.get()) != nullptr);
        auto fromWorker = std::async(std::launch::async, [&] { return container.resolve(servicekey::audioMixer); });
        QCOMPARE(fromWorker.get(), mixer);

        // Its log lines go to the application's logger.
        writeToneFile(m_microphone, 0.2, 48000, 1, 440, 0.3);
        writeToneFile(m_system, 0.2, 48000, 1, 1000, 0.3);
        waitForTask(mixer->mixAudio(m_microphone, m_system, m_output));
        container.resolve(servicekey::appLogger)->flush();
        const QStringList logFiles = QDir(paths.logsFolder()).entryList(QDir::Files);
        QCOMPARE(logFiles.size(), 1);
        const QString log = QString::fromUtf8(contents(paths.logsFolder() + u'/' + logFiles.front()));
        QVERIFY2(log.contains(u"[INFO] [Recording] microphone audio file removed | path="_s + m_microphone),
            qPrintable(log));
    }

private:
    std::optional<QTemporaryDir> m_dir;
    std::shared_ptr<RecordingSystemLog> m_systemLog;
    std::shared_ptr<AppLogger> m_logger;
    std::shared_ptr<ExportJournal> m_journal;
    std::unique_ptr<AudioMixer> m_mixer;
    QString m_recording;
    QString m_microphone;
    QString m_system;
    QString m_output;
};

KESTRELUNE_TEST_CLASS(AudioMixerTest)

#include "AudioMixerTest.moc"
