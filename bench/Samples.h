#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <vector>

namespace kestrelune::bench {

// The sample that `fraction` of the samples do not exceed: 0.95 the 95th percentile, 1 the worst.
inline double percentile(std::vector<double> samples, double fraction)
{
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, std::size_t(double(samples.size()) * fraction))];
}

// The middle sample; with an even count, halfway between the two middle ones.
inline double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    const std::size_t middle = samples.size() / 2;
    return samples.size() % 2 == 1 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2.0;
}

struct Figures {
    double median = 0;
    double p95 = 0;
    double worst = 0;
};

inline Figures figuresOf(const std::vector<double> &samples)
{
    return { median(samples), percentile(samples, 0.95), percentile(samples, 1.0) };
}

// Whether a run passes on its goal: when the goal is met, and always in a smoke run (KESTRELUNE_BENCH_SMOKE
// set), which only shows that the bench still runs to its figures; at its smallest size on a machine
// busy with the tests, the figures mean nothing.
inline bool passesGoal(bool goalMet)
{
    return goalMet || std::getenv("KESTRELUNE_BENCH_SMOKE") != nullptr;
}

inline double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace kestrelune::bench
