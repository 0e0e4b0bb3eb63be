#pragma once

#include "recording/AudioInputDeviceProvider.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kestrelune {

class PulseContext;
class PulseRecordStream;

// The settings screen's live input meter: records the chosen microphone in short fragments, turns
// each fragment's loudest channel into a level between 0 and 1 and smooths it. The level arithmetic
// of a fragment runs on the sound server's client thread, the smoothing and everything else on the
// main thread.
class MicrophoneLevelMonitor : public QObject {
    Q_OBJECT
    Q_PROPERTY(double level READ level NOTIFY levelChanged)

public:
    // On the process's shared connection to the sound server.
    explicit MicrophoneLevelMonitor(QObject *parent = nullptr);
    explicit MicrophoneLevelMonitor(std::shared_ptr<PulseContext> context, QObject *parent = nullptr);
    ~MicrophoneLevelMonitor() override;

    // 0 when idle.
    [[nodiscard]] double level() const { return m_level; }
    [[nodiscard]] bool isMonitoring() const { return m_stream != nullptr; }
    // The uid the meter was last started for; nothing for the system default and when idle.
    [[nodiscard]] std::optional<QString> currentUID() const { return m_currentUID; }

    // Nothing for the system default input, which the meter then follows. Starting again for the
    // uid that is already being metered keeps the running meter.
    void startMonitoring(const std::optional<QString> &uid);
    void stopMonitoring();

    // Each channel's RMS power of interleaved samples, in dB relative to full scale; minus infinity
    // for a silent channel.
    [[nodiscard]] static std::vector<float> channelPowers(std::span<const float> interleaved, int channels);
    // The loudest finite channel power mapped from -52 dB .. 0 dB onto 0 .. 1 with a slight curve.
    [[nodiscard]] static double levelFromChannelPowers(std::span<const float> powersInDecibels);
    // The published level after one fragment: rises quickly, falls more slowly, and drops quickest
    // towards silence.
    [[nodiscard]] static double smoothedLevel(double current, double raw);

Q_SIGNALS:
    void levelChanged(double level);

private:
    void applyLevel(double raw);
    void setLevel(double level);

    std::shared_ptr<PulseContext> m_context;
    AudioInputDeviceProvider m_audioInputDeviceProvider;
    std::unique_ptr<PulseRecordStream> m_stream;
    std::optional<QString> m_currentUID;
    double m_level = 0;
    // Levels and ends of a stream that has since been stopped arrive late and are dropped by this.
    quint64 m_generation = 0;
};

} // namespace kestrelune
