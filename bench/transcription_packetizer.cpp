// CPU time the recording pipeline spends cutting audio into realtime packets: ten minutes of 48 kHz
// stereo float capture in 10 ms buffers for both streams (conversion to 16 kHz mono 16-bit, 100 ms
// packets, the echo gate on every packet), on one thread.
#include "transcription/EchoCanceller.h"
#include "transcription/RealtimeAudioPacketizer.h"

#include <QByteArray>
#include <QList>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <numbers>
#include <vector>

using namespace kestrelune;

namespace {

constexpr double captureRate = 48000;
constexpr int bufferFrames = 480;
constexpr int audioSeconds = 600;
// One second of distinct buffers, played in a loop.
constexpr int distinctBuffers = 100;

std::vector<PCMAudioBuffer> captureBuffers(double frequency, double amplitude)
{
    const PCMAudioFormat format { captureRate, PCMSampleType::float32, 2, PCMLayout::interleaved };
    std::vector<PCMAudioBuffer> buffers;
    for (int buffer = 0; buffer < distinctBuffers; ++buffer) {
        QByteArray bytes(bufferFrames * 2 * qsizetype(sizeof(float)), '\0');
        auto *samples = reinterpret_cast<float *>(bytes.data());
        for (int frame = 0; frame < bufferFrames; ++frame) {
            const double t = double(buffer * bufferFrames + frame) / captureRate;
            const auto value = float(amplitude * std::sin(2 * std::numbers::pi * frequency * t));
            samples[2 * frame] = value;
            samples[2 * frame + 1] = value;
        }
        buffers.push_back(PCMAudioBuffer { format, { bytes } });
    }
    return buffers;
}

double cpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

} // namespace

int main()
{
    const std::vector<PCMAudioBuffer> mic = captureBuffers(220, 0.3);
    // Alternately audible and quiet, so the gate both scans whole packets and stops early.
    const std::vector<PCMAudioBuffer> system = captureBuffers(0.5, 0.02);
    RealtimeAudioPacketizer micPacketizer;
    RealtimeAudioPacketizer systemPacketizer;
    EchoCanceller gate;

    const int buffers = audioSeconds * int(captureRate) / bufferFrames;
    qint64 packets = 0;
    qint64 bytes = 0;
    const double start = cpuSeconds();
    for (int index = 0; index < buffers; ++index) {
        for (const PCMAudioBuffer &packet : systemPacketizer.packetize(system[std::size_t(index % distinctBuffers)])) {
            gate.observeSystemPacket(packet);
            ++packets;
            bytes += packet.planes.first().size();
        }
        for (PCMAudioBuffer &packet : micPacketizer.packetize(mic[std::size_t(index % distinctBuffers)])) {
            gate.gateMicrophonePacket(packet);
            ++packets;
            bytes += packet.planes.first().size();
        }
    }
    for (RealtimeAudioPacketizer *packetizer : { &systemPacketizer, &micPacketizer }) {
        for (const PCMAudioBuffer &packet : packetizer->flush()) {
            ++packets;
            bytes += packet.planes.first().size();
        }
    }
    const double cpu = cpuSeconds() - start;

    std::printf(
        "audio: %d s per stream, 2 streams, %d buffers of %d frames each\n", audioSeconds, buffers, bufferFrames);
    std::printf("packets: %lld (%lld bytes)\n", static_cast<long long>(packets), static_cast<long long>(bytes));
    std::printf("CPU time: %.3f s total, %.1f us per audio second (both streams)\n", cpu, cpu * 1e6 / audioSeconds);
    std::printf("speed: %.0fx real time on one core (goal: 1000x)\n", audioSeconds / cpu);
    return 0;
}
