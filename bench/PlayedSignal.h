#pragma once

#include "support/PrivatePulseServer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cmath>
#include <numbers>
#include <utility>

namespace kestrelune::bench {

// A microphone whose deliveries the server paces, as a sound card's driver does: a null output of
// 48 kHz mono float renders as often as the streams recording its monitor ask, and a source remapped
// from that monitor makes it an input (a monitor is never taken for a microphone). What is played
// into `outputName` is what the microphone `name` hears.
inline bool loadPacedMicrophone(const test::PrivatePulseServer &server, const QString &name, const QString &outputName,
    const QList<std::pair<QString, QString>> &properties)
{
    using namespace Qt::StringLiterals;
    return server.loadModule(u"module-null-sink"_s,
               { u"sink_name="_s + outputName, u"format=float32le"_s, u"rate=48000"_s, u"channels=1"_s,
                   test::PrivatePulseServer::propertiesArgument(
                       u"sink_properties"_s, { { u"device.description"_s, outputName } }) })
        && server.loadModule(u"module-remap-source"_s,
            { u"source_name="_s + name, u"master="_s + outputName + u".monitor"_s,
                test::PrivatePulseServer::propertiesArgument(u"source_properties"_s, properties) });
}

// 48 kHz mono float played into an output of a private sound server through pacat, at the pace of
// real time and kept a few seconds ahead: the output never runs dry, as silence in the middle would
// break a ramp. The ramp is PipeToneWriter's, so a 16-bit stream reads back rampValue(n) exactly. A
// second of silence goes first: a new playback rewinds the output over what its monitor has already
// handed on, which would cut the start of the signal.
class PlayedSignal {
public:
    enum class Signal {
        sine,
        ramp,
    };

    PlayedSignal(const test::PrivatePulseServer &server, QString outputName, Signal signal, double amplitude = 0.3)
        : m_address(server.address())
        , m_outputName(std::move(outputName))
        , m_signal(signal)
        , m_amplitude(amplitude)
    {
        m_timer.setInterval(100);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { writeDue(); });
    }

    ~PlayedSignal()
    {
        m_player.kill();
        m_player.waitForFinished();
    }

    PlayedSignal(const PlayedSignal &) = delete;
    PlayedSignal &operator=(const PlayedSignal &) = delete;

    bool start()
    {
        using namespace Qt::StringLiterals;
        m_player.start(u"pacat"_s,
            { u"--server"_s, m_address, u"--playback"_s, u"--raw"_s, u"--format=float32le"_s, u"--rate=48000"_s,
                u"--channels=1"_s, u"--device="_s + m_outputName });
        if (!m_player.waitForStarted(5000)) {
            return false;
        }
        m_clock.start();
        writeDue();
        m_timer.start();
        return true;
    }

    // No new frames from now on; pacat plays what it has, then ends.
    void finish()
    {
        m_timer.stop();
        m_player.closeWriteChannel();
    }

    // Whether pacat has taken everything written.
    [[nodiscard]] bool isDrained() const { return m_player.bytesToWrite() == 0; }
    // The signal's frames, the silence before it left out.
    [[nodiscard]] qint64 framesWritten() const { return m_frames; }

private:
    static constexpr qint64 sampleRate = 48'000;
    static constexpr qint64 lead = 3 * sampleRate;
    static constexpr qint64 silence = sampleRate;

    void writeDue()
    {
        const qint64 due = m_clock.elapsed() * sampleRate / 1000 + lead - silence;
        QByteArray samples;
        if (m_frames == 0) {
            samples.fill('\0', qsizetype(silence * qint64(sizeof(float))));
        }
        samples.reserve(samples.size() + qsizetype((due - m_frames) * qint64(sizeof(float))));
        for (; m_frames < due; ++m_frames) {
            const float value = m_signal == Signal::ramp
                ? float(test::PipeToneWriter::rampValue(m_frames)) / 32'767.0F
                : float(m_amplitude * std::sin(2 * std::numbers::pi * 440 * double(m_frames) / double(sampleRate)));
            samples.append(reinterpret_cast<const char *>(&value), sizeof(value));
        }
        m_player.write(samples);
    }

    QString m_address;
    QString m_outputName;
    Signal m_signal;
    double m_amplitude;
    QProcess m_player;
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_frames = 0;
};

} // namespace kestrelune::bench
