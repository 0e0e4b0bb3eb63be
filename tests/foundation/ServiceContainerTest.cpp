#include "foundation/ServiceContainer.h"
#include "support/TestMain.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace kestrelune;
using namespace std::chrono_literals;

namespace {

struct Counter {
    int serial = 0;
};

struct Leaf {
    int serial = 0;
};

struct Middle {
    std::shared_ptr<Leaf> leaf;
};

struct Top {
    std::shared_ptr<Middle> middle;
    std::shared_ptr<Leaf> leaf;
};

constexpr ServiceKey<Counter> counterKey { "counter" };

template <typename Call> std::optional<ServiceContainerError::Kind> errorKindOf(Call &&call)
{
    try {
        call();
    } catch (const ServiceContainerError &error) {
        return error.kind();
    }
    return std::nullopt;
}

} // namespace

Q_DECLARE_METATYPE(ServiceLifetime)

class ServiceContainerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lifetimeDecidesWhetherInstancesAreShared_data()
    {
        QTest::addColumn<ServiceLifetime>("lifetime");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<int>("builds");
        QTest::newRow("one per process") << ServiceLifetime::onePerProcess << true << 1;
        QTest::newRow("new each time") << ServiceLifetime::newEachTime << false << 3;
    }

    void lifetimeDecidesWhetherInstancesAreShared()
    {
        QFETCH(ServiceLifetime, lifetime);
        QFETCH(bool, shared);
        QFETCH(int, builds);
        ServiceContainer container;
        int built = 0;
        container.registerService(
            counterKey, ServiceThread::any, [&] { return std::make_shared<Counter>(Counter { ++built }); }, lifetime);

        const auto first = container.resolve(counterKey);
        const auto second = container.resolve(counterKey);
        const auto third = container.resolve<Counter>("counter");
        QCOMPARE(first == second && second == third, shared);
        QCOMPARE(built, builds);
    }

    void newEachTimeIsTheDefaultLifetime()
    {
        ServiceContainer container;
        container.registerService(counterKey, ServiceThread::any, [] { return std::make_shared<Counter>(); });
        QVERIFY(container.resolve(counterKey) != container.resolve(counterKey));
    }

    void buildFunctionsResolveOtherKeys()
    {
        ServiceContainer container;
        int leavesBuilt = 0;
        container.registerService<Leaf>(
            "leaf", ServiceThread::any, [&] { return std::make_shared<Leaf>(Leaf { ++leavesBuilt }); },
            ServiceLifetime::onePerProcess);
        container.registerService<Middle>("middle", ServiceThread::any,
            [&] { return std::make_shared<Middle>(Middle { container.resolve<Leaf>("leaf") }); });
        container.registerService<Top>(
            "top", ServiceThread::any,
            [&] {
                auto middle = container.resolve<Middle>("middle");
                return std::make_shared<Top>(Top { middle, container.resolve<Leaf>("leaf") });
            },
            ServiceLifetime::onePerProcess);

        const auto top = container.resolve<Top>("top");
        QVERIFY(top->middle);
        QCOMPARE(top->middle->leaf, top->leaf);
        QCOMPARE(container.resolve<Top>("top"), top);
        QVERIFY(container.resolve<Middle>("middle") != top->middle);
        QCOMPARE(leavesBuilt, 1);
    }

    void concurrentFirstResolutionsBuildOnce()
    {
        ServiceContainer container;
        std::atomic<int> built = 0;
        container.registerService(
            counterKey, ServiceThread::any,
            [&] {
                ++built;
                // Widens the window in which the other threads arrive while the build is under way.
                std::this_thread::sleep_for(20ms);
                return std::make_shared<Counter>();
            },
            ServiceLifetime::onePerProcess);

        constexpr int threadCount = 8;
        std::vector<std::shared_ptr<Counter>> resolved(threadCount);
        std::atomic<int> ready = 0;
        std::vector<std::thread> threads;
        for (int i = 0; i < threadCount; ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                while (ready.load() < threadCount) {
                    std::this_thread::yield();
                }
                resolved[i] = container.resolve(counterKey);
            });
        }
        for (auto &thread : threads) {
            thread.join();
        }
        QCOMPARE(built.load(), 1);
        for (const auto &instance : resolved) {
            QCOMPARE(instance, resolved.front());
        }
    }

    // A slow build of one key must not hold up another thread resolving an unrelated key: the
    // logger is resolved from capture threads while the main thread builds its services.
    void slowBuildDoesNotBlockOtherKeys()
    {
        ServiceContainer container;
        std::mutex mutex;
        std::condition_variable changed;
        bool otherResolved = false;
        bool buildSawOther = false;
        container.registerService<Leaf>(
            "leaf", ServiceThread::any, [] { return std::make_shared<Leaf>(); }, ServiceLifetime::onePerProcess);
        container.registerService<Top>(
            "slow", ServiceThread::any,
            [&] {
                std::unique_lock lock(mutex);
                buildSawOther = changed.wait_for(lock, 5s, [&] { return otherResolved; });
                return std::make_shared<Top>();
            },
            ServiceLifetime::onePerProcess);

        std::thread slow([&] { static_cast<void>(container.resolve<Top>("slow")); });
        std::thread other([&] {
            static_cast<void>(container.resolve<Leaf>("leaf"));
            {
                const std::lock_guard lock(mutex);
                otherResolved = true;
            }
            changed.notify_all();
        });
        other.join();
        slow.join();
        QVERIFY(buildSawOther);
    }

    // A build that fails (the local database that cannot be opened) reports to its resolver instead of
    // ending the process, and the next resolution tries again.
    void buildErrorReachesResolverAndNothingIsStored()
    {
        ServiceContainer container;
        int attempts = 0;
        container.registerService(
            counterKey, ServiceThread::any,
            [&]() -> std::shared_ptr<Counter> {
                if (++attempts == 1) {
                    throw std::runtime_error("cannot open");
                }
                return std::make_shared<Counter>();
            },
            ServiceLifetime::onePerProcess);

        QVERIFY_THROWS_EXCEPTION(std::runtime_error, static_cast<void>(container.resolve(counterKey)));
        const auto instance = container.resolve(counterKey);
        QVERIFY(instance);
        QCOMPARE(container.resolve(counterKey), instance);
        QCOMPARE(attempts, 2);
    }

    void misuseIsReportedWithItsKind()
    {
        ServiceContainer container;
        container.registerService(counterKey, ServiceThread::any, [] { return std::make_shared<Counter>(); });
        container.registerService<Leaf>(
            "self", ServiceThread::any,
            [&] {
                static_cast<void>(container.resolve<Leaf>("self"));
                return std::make_shared<Leaf>();
            },
            ServiceLifetime::onePerProcess);

        QCOMPARE(errorKindOf([&] { static_cast<void>(container.resolve<Counter>("missing")); }),
            ServiceContainerError::Kind::notRegistered);
        QCOMPARE(errorKindOf([&] {
            container.registerService(counterKey, ServiceThread::any, [] { return std::make_shared<Counter>(); });
        }),
            ServiceContainerError::Kind::alreadyRegistered);
        QCOMPARE(errorKindOf([&] { static_cast<void>(container.resolve<Leaf>("counter")); }),
            ServiceContainerError::Kind::typeMismatch);
        QCOMPARE(errorKindOf([&] { static_cast<void>(container.resolve<Leaf>("self")); }),
            ServiceContainerError::Kind::cyclicResolution);
        // The failed resolution left no key marked as in progress.
        QCOMPARE(errorKindOf([&] { static_cast<void>(container.resolve<Leaf>("self")); }),
            ServiceContainerError::Kind::cyclicResolution);
        QVERIFY(container.isRegistered("counter"));
        QVERIFY(!container.isRegistered("missing"));

        try {
            static_cast<void>(container.resolve<Counter>("missing"));
        } catch (const ServiceContainerError &error) {
            QVERIFY(error.errorDescription().contains(QStringLiteral("\"missing\"")));
        }
    }

    void threadBindingOnlyLimitsMainKeys()
    {
        ServiceContainer container;
        container.registerService(
            counterKey, ServiceThread::main, [] { return std::make_shared<Counter>(); },
            ServiceLifetime::onePerProcess);
        container.registerService<Leaf>(
            "leaf", ServiceThread::any, [] { return std::make_shared<Leaf>(); }, ServiceLifetime::onePerProcess);

        QVERIFY(container.resolve(counterKey));
        auto fromWorker = std::async(std::launch::async, [&] { return container.resolve<Leaf>("leaf"); });
        QVERIFY(fromWorker.get());

#ifdef QT_NO_DEBUG
        QTest::ignoreMessage(
            QtWarningMsg, "Service \"counter\" is bound to the main thread but was resolved on another thread");
        auto offMain = std::async(std::launch::async, [&] { return container.resolve(counterKey); });
        QCOMPARE(offMain.get(), container.resolve(counterKey));
#endif
    }
};

KESTRELUNE_TEST_CLASS(ServiceContainerTest)

#include "ServiceContainerTest.moc"
