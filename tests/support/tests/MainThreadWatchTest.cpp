#include "support/MainThreadWatch.h"
#include "support/TestMain.h"

#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <ctime>
#include <semaphore>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

using namespace kestrelune::test;
using namespace std::chrono_literals;

namespace {

std::chrono::nanoseconds threadProcessorTime()
{
    timespec time {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

// Keeps the calling thread on a processor for `duration` of its own processor time, however long that
// takes on a loaded machine.
void runFor(std::chrono::nanoseconds duration)
{
    const auto until = threadProcessorTime() + duration;
    while (threadProcessorTime() < until) { }
}

void keepOnFirstProcessor(std::thread &thread)
{
    cpu_set_t processors;
    CPU_ZERO(&processors);
    CPU_SET(0, &processors);
    pthread_setaffinity_np(thread.native_handle(), sizeof(processors), &processors);
}

// A thread that does a short piece of work on a processor that many busy threads share,
// as a worker of the application does on a loaded machine: it takes many times its own work to finish.
class CrowdedWorker {
public:
    CrowdedWorker()
    {
        for (int i = 0; i < crowd; ++i) {
            m_crowd.emplace_back([this] {
                while (!m_done.load()) { }
            });
            keepOnFirstProcessor(m_crowd.back());
        }
        m_worker = std::thread([this] {
            runFor(20ms);
            m_finished.release();
        });
        keepOnFirstProcessor(m_worker);
    }
    ~CrowdedWorker()
    {
        m_done = true;
        m_worker.join();
        for (auto &thread : m_crowd) {
            thread.join();
        }
    }
    CrowdedWorker(const CrowdedWorker &) = delete;
    CrowdedWorker &operator=(const CrowdedWorker &) = delete;

    // Blocks until the worker's work is done.
    void waitForIt()
    {
        m_finished.acquire();
        m_done = true;
    }

private:
    static constexpr int crowd = 12;

    std::binary_semaphore m_finished { 0 };
    std::atomic<bool> m_done = false;
    std::vector<std::thread> m_crowd;
    std::thread m_worker;
};

} // namespace

class MainThreadWatchTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Work that keeps the main thread on a processor is a stall however loaded the machine is.
    void workOnTheMainThreadIsAStall()
    {
        MainThreadWatch watch;
        QTimer::singleShot(0, [] { runFor(150ms); });
        QTRY_VERIFY(watch.longestStall() >= 140ms);
    }

    // The main thread waiting for a worker that waits for a processor is the machine's load.
    void waitingOnAThreadThatWaitsForAProcessorIsNoStall()
    {
        MainThreadWatch watch;
        bool waited = false;
        QTimer::singleShot(0, [&waited] {
            CrowdedWorker holder;
            holder.waitForIt();
            waited = true;
        });
        QTRY_VERIFY(waited);
        QVERIFY2(watch.longestStall() < 100ms, qPrintable(QString::number(watch.longestStall().count())));
    }
};

KESTRELUNE_TEST_CLASS(MainThreadWatchTest)

#include "MainThreadWatchTest.moc"
