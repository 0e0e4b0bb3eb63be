/*
 * Runs a PulseAudio server in a temporary folder, controls it mostly through pactl and gives it
 * sound to play or record. start() writes the server's script, launches it with an environment of
 * its own and polls until it answers; the calls that load modules, set defaults or list streams
 * need it running. Playback goes through paplay and a sound file, while PipeToneWriter feeds the
 * FIFO of a source that loadPipeSource() has to make first. The folder also holds the log, the
 * sockets and the copied client programs, so it has to outlive the server.
 */
#include "support/PrivatePulseServer.h"

#include "support/TestBoundProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace kestrelune::test {
namespace {

constexpr int sampleRate = 48'000;
constexpr double toneFrequency = 440.0;

} // namespace

bool pulseServicesAvailable()
{
    // Looks at the variable alone and contacts no server. After startAsSpeakers() has set it, this
    // is true in the same process.
    return !qEnvironmentVariableIsEmpty("PULSE_SERVER");
}

PrivatePulseServer::PrivatePulseServer()
    // Short: the socket path must fit a Unix socket address.
    : m_folder(QDir::tempPath() + u"/kpa-XXXXXX"_s)
{
}

PrivatePulseServer::~PrivatePulseServer()
{
    // Runs before the members are destroyed, so the server has ended by the time its folder is
    // deleted.
    stop();
}

QString PrivatePulseServer::address() const
{
    return u"unix:"_s + m_folder.path() + u"/native"_s;
}

bool PrivatePulseServer::start()
{
    if (!m_folder.isValid()) {
        m_error = u"no temporary folder"_s;
        return false;
    }
    const QString root = m_folder.path();
    for (const QString &name : { u"runtime"_s, u"data"_s, u"pulse"_s }) {
        QDir(root).mkpath(name);
    }
    QFile script(root + u"/server.pa"_s);
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = u"cannot write the server script"_s;
        return false;
    }
    script.write("load-module module-native-protocol-unix auth-anonymous=1 socket=" + root.toUtf8() + "/native\n");
    script.close();

    // The server must not reach the session's own sound setup, bus or display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The environment is read anew at each start: after startAsSpeakers() it holds this server's
    // own address in PULSE_SERVER, which a restart must not pass on either.
    for (const QString &name : { u"PULSE_SERVER"_s, u"DBUS_SESSION_BUS_ADDRESS"_s, u"DISPLAY"_s }) {
        environment.remove(name);
    }
    environment.insert(u"XDG_RUNTIME_DIR"_s, root + u"/runtime"_s);
    environment.insert(u"XDG_DATA_HOME"_s, root + u"/data"_s);
    environment.insert(u"XDG_CONFIG_HOME"_s, root + u"/data"_s);
    environment.insert(u"PULSE_RUNTIME_PATH"_s, root + u"/pulse"_s);
    environment.insert(u"PULSE_STATE_PATH"_s, root + u"/pulse"_s);
    m_process.setProcessEnvironment(environment);
    // Appending keeps the log of an earlier run across a restart, and lets both channels write to
    // one file. The error text below therefore shows earlier runs as well.
    m_process.setStandardOutputFile(root + u"/server.log"_s, QIODevice::Append);
    m_process.setStandardErrorFile(root + u"/server.log"_s, QIODevice::Append);
    // As root the server needs -n, no idle exit and no pid file; realtime would ask the system bus. A test's
    // server must never end itself for the CPU it takes on a loaded machine: every client would go with it.
    bindToTest(m_process);
    m_process.start(u"pulseaudio"_s,
        { u"--daemonize=no"_s, u"--exit-idle-time=-1"_s, u"-n"_s, u"--use-pid-file=no"_s, u"--system=false"_s,
            u"--realtime=no"_s, u"--high-priority=no"_s, u"--no-cpu-limit=true"_s, u"--log-target=stderr"_s, u"-F"_s,
            script.fileName() });
    if (!m_process.waitForStarted(5000)) {
        m_error = u"pulseaudio did not start: "_s + m_process.errorString();
        return false;
    }
    const QDeadlineTimer deadline(10'000);
    // A started process does not yet mean a listening socket, so the server counts as up only when
    // it answers a request. A server that has exited ends the wait at once.
    while (!pactl({ u"info"_s })) {
        if (m_process.state() != QProcess::Running || deadline.hasExpired()) {
            QFile log(root + u"/server.log"_s);
            m_error = u"pulseaudio did not come up: "_s
                + (log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString());
            // The log has been read by now; stopping here leaves no half-started server behind a
            // false result.
            stop();
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

void PrivatePulseServer::stop()
{
    // Makes a second call harmless, such as the destructor's after a test has stopped the server
    // itself.
    if (m_process.state() == QProcess::NotRunning) {
        return;
    }
    m_process.terminate();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

std::optional<QString> PrivatePulseServer::pactl(const QStringList &arguments) const
{
    QProcess process;
    process.start(u"pactl"_s, QStringList { u"--server"_s, address() } + arguments);
    // waitForFinished() covers the start as well, so a pactl that cannot be launched gives
    // nothing, like one that fails or takes over 10 s.
    if (!process.waitForFinished(10'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

std::optional<quint32> PrivatePulseServer::loadModule(const QString &module, const QStringList &arguments) const
{
    const auto output = pactl(QStringList { u"load-module"_s, module } + arguments);
    bool ok = false;
    // pactl prints the new module's index, so "23" gives 23. Output that is no number leaves ok
    // false and is reported as a failure, never as index 0.
    const quint32 index = output ? output->toUInt(&ok) : 0;
    return ok ? std::optional(index) : std::nullopt;
}

bool PrivatePulseServer::unloadModule(quint32 index) const
{
    return pactl({ u"unload-module"_s, QString::number(index) }).has_value();
}

std::optional<quint32> PrivatePulseServer::loadPipeSource(const QString &name, const QString &fifoPath, int channels,
    const QList<std::pair<QString, QString>> &properties, int sampleRate) const
{
    // The sample format has to match the floats PipeToneWriter puts into the FIFO. That writer
    // reckons in 48 000 frames a second whatever rate is given here.
    return loadModule(u"module-pipe-source"_s,
        { u"source_name="_s + name, u"file="_s + fifoPath, u"format=float32le"_s,
            u"rate="_s + QString::number(sampleRate), u"channels="_s + QString::number(channels),
            propertiesArgument(u"source_properties"_s, properties) });
}

std::optional<quint32> PrivatePulseServer::loadNullSink(
    const QString &name, const QList<std::pair<QString, QString>> &properties) const
{
    return loadModule(
        u"module-null-sink"_s, { u"sink_name="_s + name, propertiesArgument(u"sink_properties"_s, properties) });
}

bool PrivatePulseServer::startAsSpeakers()
{
    if (!start()) {
        return false;
    }
    if (!loadNullSink(u"speakers"_s, { { u"device.description"_s, u"Speakers"_s } })
        || !setDefaultSink(u"speakers"_s)) {
        m_error = u"the speakers' null sink could not be made the default"_s;
        return false;
    }
    // Set last, once the sink is the default, so a failed setup leaves the process on its former
    // server. Child processes started later inherit the address, and stop() does not take it back.
    qputenv("PULSE_SERVER", address().toLocal8Bit());
    return true;
}

bool PrivatePulseServer::setDefaultSink(const QString &name) const
{
    return pactl({ u"set-default-sink"_s, name }).has_value();
}

bool PrivatePulseServer::setDefaultSource(const QString &name) const
{
    return pactl({ u"set-default-source"_s, name }).has_value();
}

bool PrivatePulseServer::killSourceOutputs() const
{
    // pactl cannot kill a stream; the server's command-line protocol can.
    const QString cliSocket = m_folder.path() + u"/cli"_s;
    // The socket file tells that an earlier call has loaded the module, so it is loaded just once.
    if (!QFileInfo::exists(cliSocket) && !loadModule(u"module-cli-protocol-unix"_s, { u"socket="_s + cliSocket })) {
        return false;
    }
    const auto outputs = pactl({ u"list"_s, u"short"_s, u"source-outputs"_s });
    if (!outputs) {
        return false;
    }
    QByteArray commands;
    for (const QString &line : outputs->split(u'\n', Qt::SkipEmptyParts)) {
        // The first tab-separated field is the stream's index: a line starting with "12" and a tab
        // becomes "kill-source-output 12".
        commands += "kill-source-output " + line.section(u'\t', 0, 0).toUtf8() + '\n';
    }
    // No recording streams is a success, with nothing to send.
    if (commands.isEmpty()) {
        return true;
    }
    const int cli = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (cli < 0) {
        return false;
    }
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(cliSocket);
    // The structure is zeroed and its last byte held back, so the path stays terminated.
    std::copy_n(path.constData(), std::min<qsizetype>(path.size(), sizeof(address.sun_path) - 1), address.sun_path);
    bool sent = ::connect(cli, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0
        && ::write(cli, commands.constData(), std::size_t(commands.size())) == commands.size();
    // The server runs the commands once the input ends, then closes its side.
    sent = sent && ::shutdown(cli, SHUT_WR) == 0;
    char reply[256];
    // Reading until the server closes its side makes the call wait for the commands to have run;
    // the reply's text is not looked at.
    while (sent && ::read(cli, reply, sizeof(reply)) > 0) { }
    ::close(cli);
    return sent;
}

std::optional<QStringList> PrivatePulseServer::recordedSources() const
{
    // "index  source-index  client  driver  format" lines; the source's index names it in the sources list.
    const auto outputs = pactl({ u"list"_s, u"short"_s, u"source-outputs"_s });
    const auto sources = pactl({ u"list"_s, u"short"_s, u"sources"_s });
    // Both lists are needed: the streams give only source indexes, the sources give the names for
    // them.
    if (!outputs || !sources) {
        return std::nullopt;
    }
    QMap<QString, QString> names;
    for (const QString &line : sources->split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(u'\t');
        if (fields.size() >= 2) {
            names.insert(fields.at(0), fields.at(1));
        }
    }
    QStringList recorded;
    for (const QString &line : outputs->split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(u'\t');
        if (fields.size() >= 2) {
            // One entry per stream, so a source recorded twice appears twice. With a source line
            // "2, mic", a stream whose second field is 2 gives "mic"; an index missing from the
            // list, as when the source went between the two calls, stays as the number.
            recorded.append(names.value(fields.at(1), fields.at(1)));
        }
    }
    return recorded;
}

std::unique_ptr<QProcess> PrivatePulseServer::startRecordingClient(
    const QString &programName, const QString &applicationName, const QString &sourceName) const
{
    // The copy is made at the first use of a program name and reused by later clients of that
    // name.
    const QString programs = m_folder.path() + u"/programs"_s;
    const QString program = programs + u'/' + programName;
    // A link would not do: the server reads the binary's name from /proc/<pid>/exe.
    if (!QFileInfo::exists(program)
        && (!QDir().mkpath(programs) || !QFile::copy(QStandardPaths::findExecutable(u"pacat"_s), program))) {
        return nullptr;
    }
    // Counted before the launch, since a higher count is the sign that the new client's stream
    // exists. Other recording streams should not start or end meanwhile.
    const std::optional<int> before = sourceOutputCount();
    if (!before) {
        return nullptr;
    }
    QStringList arguments { u"--record"_s, u"--server"_s, address(), u"--raw"_s, u"--latency-msec=200"_s };
    if (!applicationName.isEmpty()) {
        arguments.append(u"--client-name="_s + applicationName);
    }
    if (!sourceName.isEmpty()) {
        arguments.append(u"--device="_s + sourceName);
    }
    auto client = std::make_unique<QProcess>();
    // Unread samples would otherwise pile up in the QProcess buffer for as long as the client
    // records.
    client->setStandardOutputFile(QProcess::nullDevice());
    client->start(program, arguments);
    if (!client->waitForStarted(5000)) {
        return nullptr;
    }
    const QDeadlineTimer deadline(10'000);
    while (!deadline.hasExpired()) {
        // A failed count reads as 0, which is never above the earlier one, so it only means
        // another try.
        if (sourceOutputCount().value_or(0) > *before) {
            return client;
        }
        if (client->state() == QProcess::NotRunning) {
            return nullptr;
        }
        QThread::msleep(20);
    }
    // Giving up destroys the QProcess, which kills the client with it.
    return nullptr;
}

std::optional<int> PrivatePulseServer::sourceOutputCount() const
{
    const auto outputs = pactl({ u"list"_s, u"short"_s, u"source-outputs"_s });
    if (!outputs) {
        return std::nullopt;
    }
    // Skipping empty parts makes an empty list count as 0; a plain split would give one empty
    // line.
    return int(outputs->split(u'\n', Qt::SkipEmptyParts).size());
}

std::unique_ptr<QProcess> PrivatePulseServer::playTone(
    const QString &sinkName, double seconds, double frequency, double amplitude, int latencyMs) const
{
    // Half a second gives 24 000 frames, and so 48 000 floats, as left and right hold the same
    // value.
    const auto frames = qint64(seconds * sampleRate);
    std::vector<float> samples(std::size_t(frames) * 2);
    for (qint64 frame = 0; frame < frames; ++frame) {
        const auto value = float(amplitude * std::sin(2 * std::numbers::pi * frequency * double(frame) / sampleRate));
        samples[std::size_t(frame) * 2] = value;
        samples[std::size_t(frame) * 2 + 1] = value;
    }
    return playSamples(sinkName, samples, latencyMs);
}

std::unique_ptr<QProcess> PrivatePulseServer::playSamples(
    const QString &sinkName, std::span<const float> stereoSamples, int latencyMs) const
{
    // Shared by all servers of the process and never reset, so a new sound does not overwrite a
    // file an earlier player may still be reading.
    static int soundNumber = 0;
    QFile sound(m_folder.path() + u"/sound-"_s + QString::number(++soundNumber) + u".raw"_s);
    if (!sound.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return nullptr;
    }
    sound.write(reinterpret_cast<const char *>(stereoSamples.data()), qint64(stereoSamples.size_bytes()));
    // Closing flushes the samples to disk before paplay opens the file.
    sound.close();

    auto player = std::make_unique<QProcess>();
    // A raw file has no header, so format, rate and channel count must be told to the player.
    QStringList arguments { u"--server"_s, address(), u"--raw"_s, u"--format=float32le"_s,
        u"--rate="_s + QString::number(sampleRate), u"--channels=2"_s };
    if (!sinkName.isEmpty()) {
        arguments.append(u"--device="_s + sinkName);
    }
    if (latencyMs > 0) {
        arguments.append(u"--latency-msec="_s + QString::number(latencyMs));
    }
    arguments.append(sound.fileName());
    player->start(u"paplay"_s, arguments);
    if (!player->waitForStarted(5000)) {
        return nullptr;
    }
    // The caller owns the player: destroying the QProcess while it runs kills it and cuts the
    // sound off.
    return player;
}

QString PrivatePulseServer::propertiesArgument(
    const QString &argument, const QList<std::pair<QString, QString>> &properties)
{
    QStringList pairs;
    for (const auto &[key, value] : properties) {
        // For sink_properties with device.description and Speakers the result is
        // sink_properties='device.description="Speakers"'; further pairs follow after a space.
        // Nothing is escaped, so keys and values must not contain quotes themselves.
        pairs.append(key + u"=\""_s + value + u'"');
    }
    return argument + u"='"_s + pairs.join(u' ') + u'\'';
}

PipeToneWriter::PipeToneWriter(const QString &fifoPath, int channels, Signal signal, int speed, int intervalMs)
    : m_fifoPath(fifoPath)
    , m_channels(channels)
    , m_signal(signal)
    , m_speed(speed)
    , m_intervalMs(intervalMs)
{
    m_timer.setInterval(m_intervalMs);
    // The timer is a member, so the captured pointer cannot outlive the writer. Nothing is written
    // until start() sets the timer going.
    QObject::connect(&m_timer, &QTimer::timeout, [this] { writeNext(); });
}

PipeToneWriter::~PipeToneWriter()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool PipeToneWriter::startOnClock(std::chrono::steady_clock::time_point origin, double amplitude)
{
    m_origin = origin;
    // Needs the origin set just before. Starting two seconds after it sets frame 96 000, so the
    // steps begin at 700 Hz, the pitch of second 2, and the frames before that are never made.
    m_frame = framesDue();
    return start(amplitude);
}

qint64 PipeToneWriter::framesDue() const
{
    const auto elapsed = std::chrono::steady_clock::now() - m_origin.value_or(std::chrono::steady_clock::now());
    // 10 ms give 10 000 * 48 000 / 1 000 000 = 480 frames. Counting from the origin each time,
    // rather than adding up intervals, keeps rounding and late timer turns from building up.
    return std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() * sampleRate / 1'000'000;
}

double PipeToneWriter::stepFrequency(qint64 second)
{
    // Second 0 gives 500 Hz, second 29 gives 3400 Hz and second 30 is back at 500 Hz.
    return 500.0 + 100.0 * double(second % distinctSteps);
}

bool PipeToneWriter::start(double amplitude)
{
    // Has to come before the first writeNext(), which already makes samples with it.
    m_amplitude = amplitude;
    // The module holds the FIFO open for reading, so this open does not wait.
    m_fd = ::open(QFile::encodeName(m_fifoPath).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // Without a reader a non-blocking open for writing fails, so the pipe source must be loaded
    // first. The same flag makes a write to a full FIFO return at once, which writeNext() relies
    // on.
    if (m_fd < 0) {
        return false;
    }
    writeNext();
    m_timer.start();
    return true;
}

qint16 PipeToneWriter::rampValue(qint64 frame)
{
    // Frame 0 gives -16 000, frame 31 999 gives 15 999 and frame 32 000 starts over.
    return static_cast<qint16>(frame % 32'000 - 16'000);
}

void PipeToneWriter::appendFrames(qint64 frames)
{
    m_pending.reserve(m_pending.size() + static_cast<std::size_t>(frames * m_channels));
    // m_frame counts the frames made, not those the FIFO took, so a tone keeps its phase across
    // slices and after a dropped one.
    for (qint64 i = 0; i < frames; ++i, ++m_frame) {
        float sample = 0;
        if (m_signal == Signal::ramp) {
            sample = static_cast<float>(rampValue(m_frame)) / 32'767.0F;
        } else if (m_signal == Signal::steps) {
            const qint64 second = m_frame / sampleRate;
            // The phase starts from zero each second. As the pitches are whole numbers of hertz, a
            // second ends on a full cycle and the change of pitch makes no jump.
            const double phase = 2.0 * std::numbers::pi * stepFrequency(second)
                * static_cast<double>(m_frame - second * sampleRate) / sampleRate;
            sample = static_cast<float>(m_amplitude * std::sin(phase));
        } else {
            const double phase = 2.0 * std::numbers::pi * toneFrequency * static_cast<double>(m_frame) / sampleRate;
            sample = static_cast<float>(m_amplitude * std::sin(phase));
        }
        for (int channel = 0; channel < m_channels; ++channel) {
            m_pending.push_back(sample);
        }
    }
}

void PipeToneWriter::writeNext()
{
    // The source takes samples as fast as they come, so they are written at the pace asked for.
    if (!m_finishing) {
        // On a clock this makes up whatever is due since the last turn, and m_speed plays no part.
        // Otherwise a slice has a fixed size: 48 000 * 10 / 1000 * 1 = 480 frames with the
        // defaults.
        appendFrames(m_origin ? framesDue() - m_frame : qint64(sampleRate) * m_intervalMs / 1000 * m_speed);
    }
    // Writes of at most PIPE_BUF bytes are whole or nothing, so a sample is never cut in two.
    const auto frameBytes = static_cast<std::size_t>(m_channels) * sizeof(float);
    // Rounded down to whole frames, so channels cannot slip against each other either. With a
    // PIPE_BUF of 4096, three channels make frames of 12 bytes and chunks of 341 * 12 = 4092
    // bytes.
    const std::size_t chunkBytes = PIPE_BUF / frameBytes * frameBytes;
    const auto *bytes = reinterpret_cast<const char *>(m_pending.data());
    const std::size_t total = m_pending.size() * sizeof(float);
    std::size_t offset = 0;
    while (offset < total) {
        const ssize_t written = ::write(m_fd, bytes + offset, std::min(chunkBytes, total - offset));
        // A full FIFO ends the turn here, with offset at the end of the last chunk taken; other
        // write errors are handled alike.
        if (written <= 0) {
            break;
        }
        offset += static_cast<std::size_t>(written);
    }
    // Exact, since offset moves by whole frames. Frames the tone drops are not counted.
    m_framesWritten += static_cast<qint64>(offset / frameBytes);
    // A full FIFO means the source is behind: the tone drops the rest of this slice and goes on; the
    // ramp and the steps keep it for the next turn, as a stream that lost frames would hear every later
    // frame too early.
    if (m_signal != Signal::sine) {
        // The offset is in bytes, the vector in floats.
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(offset / sizeof(float)));
    } else {
        m_pending.clear();
    }
    // After finish() the timer runs on until the waiting frames are out. A tone keeps nothing
    // waiting, so it stops at its next turn.
    if (m_finishing && m_pending.empty()) {
        m_timer.stop();
    }
}

} // namespace kestrelune::test
