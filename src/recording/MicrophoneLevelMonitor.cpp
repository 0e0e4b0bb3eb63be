#include "recording/MicrophoneLevelMonitor.h"

#include "platform/audio/PulseContext.h"
#include "platform/audio/PulseRecordStream.h"
#include "recording/PermissionProbes.h"

#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace kestrelune {
namespace {

constexpr float silenceFloor = -52.0F;

} // namespace

MicrophoneLevelMonitor::MicrophoneLevelMonitor(QObject *parent)
    : MicrophoneLevelMonitor(PulseContext::shared(), parent)
{
}

MicrophoneLevelMonitor::MicrophoneLevelMonitor(std::shared_ptr<PulseContext> context, QObject *parent)
    : QObject(parent)
    , m_context(std::move(context))
    , m_audioInputDeviceProvider(m_context)
{
}

MicrophoneLevelMonitor::~MicrophoneLevelMonitor()
{
    // First, while this object is whole: once the stream is gone no handler can post to it.
    m_stream.reset();
}

void MicrophoneLevelMonitor::startMonitoring(const std::optional<QString> &uid)
{
    if (!canCaptureMicrophone(*m_context)) {
        stopMonitoring();
        return;
    }
    if (m_stream && m_currentUID == uid) {
        return;
    }
    stopMonitoring();
    m_currentUID = uid;

    PulseRecordStream::Options options;
    options.fragment = 20ms;
    options.streamName = u"Microphone level"_s;
    if (uid) {
        const auto device = m_audioInputDeviceProvider.inputDevice(uid);
        if (!device) {
            return;
        }
        options.sourceName = device->uid;
    }

    const quint64 generation = ++m_generation;
    m_stream = PulseRecordStream::open(
        m_context, options,
        [this, generation](std::span<const float> interleaved, int channels) {
            const std::vector<float> powers = channelPowers(interleaved, channels);
            const double raw = levelFromChannelPowers(powers);
            QMetaObject::invokeMethod(
                this,
                [this, generation, raw] {
                    if (generation == m_generation) {
                        applyLevel(raw);
                    }
                },
                Qt::QueuedConnection);
        },
        [this, generation](const PulseRecordStream::End &) {
            // The device went away or the server did: the meter is idle, and the next start tries again.
            QMetaObject::invokeMethod(
                this,
                [this, generation] {
                    if (generation == m_generation) {
                        stopMonitoring();
                    }
                },
                Qt::QueuedConnection);
        });
    if (!m_stream) {
        stopMonitoring();
    }
}

void MicrophoneLevelMonitor::stopMonitoring()
{
    m_stream.reset();
    m_currentUID.reset();
    ++m_generation;
    setLevel(0);
}

std::vector<float> MicrophoneLevelMonitor::channelPowers(std::span<const float> interleaved, int channels)
{
    if (channels <= 0) {
        return {};
    }
    const auto channelCount = static_cast<std::size_t>(channels);
    std::vector<double> sums(channelCount, 0.0);
    const std::size_t frames = interleaved.size() / channelCount;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        for (std::size_t channel = 0; channel < channelCount; ++channel) {
            const double sample = interleaved[frame * channelCount + channel];
            sums[channel] += sample * sample;
        }
    }
    std::vector<float> powers(channelCount, -std::numeric_limits<float>::infinity());
    if (frames == 0) {
        return powers;
    }
    for (std::size_t channel = 0; channel < channelCount; ++channel) {
        const double meanSquare = sums[channel] / static_cast<double>(frames);
        // 10·log10 of the mean square is 20·log10 of the RMS; log10(0) gives minus infinity.
        powers[channel] = static_cast<float>(10.0 * std::log10(meanSquare));
    }
    return powers;
}

double MicrophoneLevelMonitor::levelFromChannelPowers(std::span<const float> powersInDecibels)
{
    float peak = -std::numeric_limits<float>::infinity();
    bool any = false;
    for (const float power : powersInDecibels) {
        if (std::isfinite(power)) {
            peak = any ? std::max(peak, power) : power;
            any = true;
        }
    }
    if (!any || peak <= silenceFloor) {
        return 0.0;
    }
    if (peak >= 0.0F) {
        return 1.0;
    }
    return static_cast<double>(std::pow((peak - silenceFloor) / -silenceFloor, 1.05F));
}

double MicrophoneLevelMonitor::smoothedLevel(double current, double raw)
{
    double factor = 0.78;
    if (raw > current) {
        factor = 0.82;
    } else if (raw < 0.08) {
        factor = 0.95;
    }
    return factor * raw + (1.0 - factor) * current;
}

void MicrophoneLevelMonitor::applyLevel(double raw)
{
    setLevel(smoothedLevel(m_level, raw));
}

void MicrophoneLevelMonitor::setLevel(double level)
{
    if (level == m_level) {
        return;
    }
    m_level = level;
    Q_EMIT levelChanged(m_level);
}

} // namespace kestrelune
