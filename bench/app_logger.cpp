// Caller-side cost of AppLogger::log from four threads at once, and the time the worker takes to
// write everything to the day file (system log included, as in the application).
// Argument: calls per thread (default 25,000).
#include "foundation/AppLogger.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace kestrelune;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int threadCount = 4;

double microseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::micro>(duration).count();
}

// Counts newlines over the files directly in the folder; a file that cannot be opened adds
// nothing.
qsizetype lineCount(const QString &folder)
{
    qsizetype lines = 0;
    for (const QString &name : QDir(folder).entryList(QDir::Files)) {
        QFile file(folder + u'/' + name);
        if (file.open(QIODevice::ReadOnly)) {
            lines += file.readAll().count('\n');
        }
    }
    return lines;
}

} // namespace

int main(int argc, char **argv)
{
    // At least one call, even for an argument atoi reads as 0, so the sorted durations below are
    // never empty.
    const int callsPerThread = argc > 1 ? std::max(1, std::atoi(argv[1])) : 25'000;
    QTemporaryDir folder;
    AppLogger::Options options;
    options.logsFolder = folder.path() + QStringLiteral("/Logs");
    options.subsystem = AppLogger::defaultSubsystem.toString();
    options.appVersionDescription = QStringLiteral("v1.0 (1)");
    AppLogger logger(options);
    // Whatever constructing the logger may have queued is written before the clock starts.
    logger.flush();

    const QString message = QStringLiteral("Chunk uploaded");
    const AppLogMetadata metadata {
        { QStringLiteral("recordingId"), QStringLiteral("4711") },
        { QStringLiteral("chunk"), QStringLiteral("12") },
        { QStringLiteral("bytes"), QStringLiteral("65536") },
    };

    // Sized before the threads start, so the outer vector never moves and each thread fills its
    // own element without a lock.
    std::vector<std::vector<Clock::duration>> perThread(threadCount);
    std::atomic<int> ready = 0;
    std::vector<std::thread> threads;
    // Taken before the threads exist, so the wall times below include creating them and their wait
    // for each other.
    const Clock::time_point start = Clock::now();
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            auto &durations = perThread[t];
            // Reserved before the thread reports ready, so no push_back reallocates between the
            // timed calls.
            durations.reserve(callsPerThread);
            ++ready;
            // Holds each thread until all four are up, so that their calls compete for the logger
            // from the first one on.
            while (ready.load() < threadCount) {
                std::this_thread::yield();
            }
            for (int i = 0; i < callsPerThread; ++i) {
                const Clock::time_point before = Clock::now();
                logger.log(message, AppLogCategory::recording, AppLogLevel::info, metadata);
                // The clock is read before push_back runs, so storing the duration is not part of
                // it.
                durations.push_back(Clock::now() - before);
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    const Clock::time_point callsDone = Clock::now();
    // The threads are joined by now, so this flush waits only for entries already logged, and its
    // length is the drain time.
    logger.flush();
    const Clock::time_point drained = Clock::now();

    std::vector<Clock::duration> all;
    for (const auto &durations : perThread) {
        all.insert(all.end(), durations.begin(), durations.end());
    }
    std::sort(all.begin(), all.end());
    // Needs the durations sorted. The index is rounded down: of 100,000 samples, 0.99 picks index
    // 98,999 and 0.5 picks 49,999.
    const auto percentile = [&](double fraction) {
        return microseconds(all[static_cast<size_t>(fraction * static_cast<double>(all.size() - 1))]);
    };

    std::printf("AppLogger::log, %d threads x %d calls\n", threadCount, callsPerThread);
    std::printf("  caller median   %8.3f us\n", percentile(0.5));
    std::printf("  caller p99      %8.3f us\n", percentile(0.99));
    std::printf("  caller max      %8.3f us\n", microseconds(all.back()));
    std::printf("  calls took      %8.1f ms (wall, all threads)\n", microseconds(callsDone - start) / 1000);
    std::printf(
        "  drain after     %8.1f ms (last call to everything written)\n", microseconds(drained - callsDone) / 1000);
    // Divides by the time in seconds: 100,000 entries in 500 ms print as 200,000 entries/s.
    std::printf("  total to file   %8.1f ms (%.0f entries/s)\n", microseconds(drained - start) / 1000,
        threadCount * callsPerThread / (microseconds(drained - start) / 1e6));
    const qsizetype written = lineCount(options.logsFolder);
    std::printf("  lines written   %8lld\n", static_cast<long long>(written));
    // The exit status checks the log itself, not its speed: one line per call, 100,000 by default,
    // and any lost or extra line makes the run fail.
    return written == threadCount * callsPerThread ? 0 : 1;
}
