#pragma once

#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <optional>
#include <utility>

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
    // A mono or stereo source of float samples written to the FIFO at `fifoPath`, which the module makes.
    [[nodiscard]] std::optional<quint32> loadPipeSource(const QString &name, const QString &fifoPath, int channels,
        const QList<std::pair<QString, QString>> &properties) const;
    [[nodiscard]] std::optional<quint32> loadNullSink(
        const QString &name, const QList<std::pair<QString, QString>> &properties) const;

    // A module argument setting device properties, quoted as the module argument parser wants.
    [[nodiscard]] static QString propertiesArgument(
        const QString &argument, const QList<std::pair<QString, QString>> &properties);

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    QString m_error;
};

// Writes a sine tone of 48 kHz float samples into a pipe source's FIFO, paced in real time from the
// owning thread's event loop, so a record stream of that source hears it. Amplitude 0 is silence.
class PipeToneWriter {
public:
    PipeToneWriter(const QString &fifoPath, int channels);
    ~PipeToneWriter();
    PipeToneWriter(const PipeToneWriter &) = delete;
    PipeToneWriter &operator=(const PipeToneWriter &) = delete;

    bool start(double amplitude);
    void setAmplitude(double amplitude) { m_amplitude = amplitude; }

private:
    void writeNext();

    QString m_fifoPath;
    int m_channels;
    int m_fd = -1;
    double m_amplitude = 0;
    qint64 m_frame = 0;
    QTimer m_timer;
};

} // namespace kestrelune::test
