#pragma once

#include "platform/audio/PulseRecordStream.h"

#include <QMutex>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <span>
#include <vector>

namespace kestrelune::test {

// What a listener at the speakers hears: the monitor of the sound server's sink in slices of 10 ms,
// each loud or silent, with the tone's rising zero crossings counted. The slices count the sink's own
// time, which a loaded machine does not stretch.
class SpeakerListener {
public:
    static constexpr int slicesPerSecond = 100;

    bool start(const QString &server, const QString &sinkName)
    {
        using namespace Qt::StringLiterals;
        m_context = PulseContext::create(server);
        PulseRecordStream::Options options;
        options.sourceName = sinkName + u".monitor"_s;
        options.channels = 1;
        options.fragment = std::chrono::milliseconds(10);
        options.streamName = u"listener"_s;
        m_stream = PulseRecordStream::open(
            m_context, options, [this](std::span<const float> samples, int) { hear(samples); });
        return m_stream != nullptr;
    }

    // Slices heard so far.
    [[nodiscard]] qint64 now() const
    {
        const QMutexLocker lock(&m_mutex);
        return qint64(m_loud.size());
    }

    // The longest run of silent slices from `from` on.
    [[nodiscard]] qint64 longestSilenceSince(qint64 from) const
    {
        const QMutexLocker lock(&m_mutex);
        qint64 longest = 0;
        qint64 run = 0;
        for (auto slice = std::size_t(std::max<qint64>(from, 0)); slice < m_loud.size(); ++slice) {
            run = m_loud[slice] ? 0 : run + 1;
            longest = std::max(longest, run);
        }
        return longest;
    }

    // The first loud slice from `from` on, when there is one yet.
    [[nodiscard]] std::optional<qint64> firstLoudSince(qint64 from) const
    {
        const QMutexLocker lock(&m_mutex);
        const auto start = m_loud.begin() + std::clamp<qint64>(from, 0, qint64(m_loud.size()));
        const auto loud = std::find(start, m_loud.end(), true);
        return loud == m_loud.end() ? std::nullopt : std::optional(qint64(loud - m_loud.begin()));
    }

    // When the slice reached this process, on the steady clock.
    [[nodiscard]] std::chrono::steady_clock::time_point arrivalOf(qint64 slice) const
    {
        const QMutexLocker lock(&m_mutex);
        return m_arrivals.at(std::size_t(slice));
    }

    // Loud slices on end up to now.
    [[nodiscard]] qint64 soundingFor() const
    {
        const QMutexLocker lock(&m_mutex);
        const auto lastSilent = std::find(m_loud.rbegin(), m_loud.rend(), false);
        return qint64(lastSilent - m_loud.rbegin());
    }

    // The tone's frequency over the last `slices` slices, all of them loud; 0 when one is silent.
    [[nodiscard]] double frequencyOfTheLast(qint64 slices) const
    {
        const QMutexLocker lock(&m_mutex);
        if (slices <= 0 || qint64(m_loud.size()) < slices) {
            return 0;
        }
        qint64 crossings = 0;
        for (auto slice = m_loud.size() - std::size_t(slices); slice < m_loud.size(); ++slice) {
            if (!m_loud[slice]) {
                return 0;
            }
            crossings += m_crossings[slice];
        }
        return double(crossings) * slicesPerSecond / double(slices);
    }

private:
    // On the sound server's client thread.
    void hear(std::span<const float> samples)
    {
        const QMutexLocker lock(&m_mutex);
        for (const float sample : samples) {
            m_peak = std::max(m_peak, std::abs(sample));
            if (m_previous < 0 && sample >= 0) {
                ++m_crossingsInSlice;
            }
            m_previous = sample;
            if (++m_framesInSlice == framesPerSlice) {
                // The notes' tone peaks at a tenth of full scale.
                m_loud.push_back(m_peak > 0.02F);
                m_crossings.push_back(m_crossingsInSlice);
                m_arrivals.push_back(std::chrono::steady_clock::now());
                m_peak = 0;
                m_framesInSlice = 0;
                m_crossingsInSlice = 0;
            }
        }
    }

    static constexpr int framesPerSlice = 48'000 / slicesPerSecond;

    std::shared_ptr<PulseContext> m_context;
    std::unique_ptr<PulseRecordStream> m_stream;
    mutable QMutex m_mutex;
    std::vector<bool> m_loud;
    std::vector<int> m_crossings;
    std::vector<std::chrono::steady_clock::time_point> m_arrivals;
    float m_peak = 0;
    float m_previous = 0;
    int m_framesInSlice = 0;
    int m_crossingsInSlice = 0;
};

} // namespace kestrelune::test
