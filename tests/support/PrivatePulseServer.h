#pragma once

#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace kestrelune::test {

// Whether the test services run, whose PulseAudio also tells that the sound server's programs are installed.
[[nodiscard]] bool pulseServicesAvailable();

// A PulseAudio server of one test's own, in a temporary folder, started like the test services' one
// but with nothing loaded. For tests that change what every client of a server sees (its devices and
// defaults) or stop the server: test classes run in parallel, and the shared server is everyone's.
class PrivatePulseServer {
public:
    PrivatePulseServer();
    ~PrivatePulseServer();
    PrivatePulseServer(const PrivatePulseServer &) = delete;
    PrivatePulseServer &operator=(const PrivatePulseServer &) = delete;

    // Starts the server, on the same socket after a stop; false when it did not come up, with the
    // reason in errorString().
    bool start();
    // Starts the server with one null sink, "speakers", as its default, and sends every sound this process
    // makes there instead of to the server the tests share; false as start() gives it, or when the sink
    // could not be set up (with the reason in errorString()).
    bool startAsSpeakers();
    // Ends the server and waits until it has gone.
    void stop();

    [[nodiscard]] QString errorString() const { return m_error; }
    // "unix:" and the socket path, as PULSE_SERVER takes it.
    [[nodiscard]] QString address() const;
    [[nodiscard]] QString folder() const { return m_folder.path(); }

    // pactl against this server: its standard output trimmed, nothing when it failed.
    [[nodiscard]] std::optional<QString> pactl(const QStringList &arguments) const;
    // Loads a module; its index, nothing when the server refused it.
    [[nodiscard]] std::optional<quint32> loadModule(const QString &module, const QStringList &arguments) const;
    bool unloadModule(quint32 index) const;
    // A source of float samples written to the FIFO at `fifoPath`, which the module makes.
    [[nodiscard]] std::optional<quint32> loadPipeSource(const QString &name, const QString &fifoPath, int channels,
        const QList<std::pair<QString, QString>> &properties, int sampleRate = 48'000) const;
    [[nodiscard]] std::optional<quint32> loadNullSink(
        const QString &name, const QList<std::pair<QString, QString>> &properties) const;
    bool setDefaultSink(const QString &name) const;
    bool setDefaultSource(const QString &name) const;
    // Ends every recording stream of the server, as the server does when a stream fails.
    bool killSourceOutputs() const;
    // The source each recording stream of the server records, by source name; nothing when pactl failed.
    [[nodiscard]] std::optional<QStringList> recordedSources() const;

    // Plays `seconds` of a 48 kHz stereo sine tone into a sink (the default one when empty) through
    // paplay, asking for the latency given (the player's own at 0); the running paplay, or nothing when
    // it did not start. A null sink renders as far ahead as its players' latency lets it, so a
    // recording of its monitor that begins meanwhile hears nothing until then.
    [[nodiscard]] std::unique_ptr<QProcess> playTone(const QString &sinkName, double seconds, double frequency = 440,
        double amplitude = 0.5, int latencyMs = 0) const;
    // Plays 48 kHz stereo float samples, left and right in turn, as playTone plays its tone.
    [[nodiscard]] std::unique_ptr<QProcess> playSamples(
        const QString &sinkName, std::span<const float> stereoSamples, int latencyMs = 0) const;

    // Starts a client recording from `sourceName` (the default source when empty) that stands for
    // another application: pacat copied under `programName`, so the server sees that process binary,
    // with `applicationName` ("application.name") when not empty. Its samples are thrown away. The
    // running client once its stream exists, nothing when it did not come up.
    [[nodiscard]] std::unique_ptr<QProcess> startRecordingClient(
        const QString &programName, const QString &applicationName = {}, const QString &sourceName = {}) const;
    // The number of recording streams of the server; nothing when pactl failed.
    [[nodiscard]] std::optional<int> sourceOutputCount() const;

    // A module argument setting device properties, quoted as the module argument parser wants.
    [[nodiscard]] static QString propertiesArgument(
        const QString &argument, const QList<std::pair<QString, QString>> &properties);

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    QString m_error;
};

// Writes 48 kHz float samples into a pipe source's FIFO, paced from the owning thread's event loop at
// `speed` times real time, so a record stream of that source hears them. The sine is a tone of the
// amplitude (0 is silence), of which a slice the FIFO has no room for is dropped. The ramp counts:
// frame n holds rampValue(n) / 32767 in every channel, which a 16-bit stream reads back as
// rampValue(n) exactly, and none of it is ever dropped. The steps are a tone of the amplitude whose
// pitch changes every second, so the time a stretch of it was heard at can be told from its pitch;
// none of them is dropped either.
class PipeToneWriter {
public:
    enum class Signal {
        sine,
        ramp,
        steps,
    };

    // A slice of `intervalMs` is written at a time, which the source hands on as one chunk.
    PipeToneWriter(
        const QString &fifoPath, int channels, Signal signal = Signal::sine, int speed = 1, int intervalMs = 10);
    ~PipeToneWriter();
    PipeToneWriter(const PipeToneWriter &) = delete;
    PipeToneWriter &operator=(const PipeToneWriter &) = delete;

    bool start(double amplitude = 0);
    // Starts at the frame due now on a clock that began at `origin`, and from then on writes at each
    // turn the frames due by then: frame n is written n / 48 kHz after the origin, however late the
    // turns come, and a writer started later on a source that came back goes on where this one would be.
    bool startOnClock(std::chrono::steady_clock::time_point origin, double amplitude);
    void setAmplitude(double amplitude) { m_amplitude = amplitude; }
    // No new frames from now on; the ramp's frames still waiting go out.
    void finish() { m_finishing = true; }
    // Whether everything made has reached the FIFO.
    [[nodiscard]] bool isDrained() const { return m_pending.empty(); }
    // Frames the FIFO has taken.
    [[nodiscard]] qint64 framesWritten() const { return m_framesWritten; }

    // Goes up by one per frame from -16000 to 15999, then starts again.
    [[nodiscard]] static qint16 rampValue(qint64 frame);
    // The pitch of the steps in the given second: 500 Hz, then 100 Hz higher each second, starting
    // again after distinctSteps seconds.
    [[nodiscard]] static double stepFrequency(qint64 second);
    static constexpr int distinctSteps = 30;

private:
    void writeNext();
    void appendFrames(qint64 frames);
    [[nodiscard]] qint64 framesDue() const;

    QString m_fifoPath;
    int m_channels;
    Signal m_signal;
    int m_speed;
    int m_intervalMs;
    int m_fd = -1;
    double m_amplitude = 0;
    bool m_finishing = false;
    qint64 m_frame = 0;
    qint64 m_framesWritten = 0;
    std::optional<std::chrono::steady_clock::time_point> m_origin;
    std::vector<float> m_pending;
    QTimer m_timer;
};

} // namespace kestrelune::test
