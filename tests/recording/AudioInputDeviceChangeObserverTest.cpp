#include "recording/AudioInputDeviceChangeObserver.h"
#include "platform/audio/PulseContext.h"
#include "support/PrivatePulseServer.h"
#include "support/TestMain.h"

#include <QTest>
#include <QThread>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

class AudioInputDeviceChangeObserverTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        if (!pulseServicesAvailable()) {
            QSKIP("the test services' PulseAudio is not running (PULSE_SERVER unset)");
        }
        m_server = std::make_unique<PrivatePulseServer>();
        QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
        m_context = PulseContext::create(m_server->address());
    }

    void cleanup()
    {
        m_context.reset();
        m_server.reset();
    }

    void callsTheHandlerOnTheMainThreadForDevicesAndTheDefaultOnly()
    {
        const auto first = m_server->loadPipeSource(u"first"_s, m_server->folder() + u"/first.fifo"_s, 1, {});
        QVERIFY(first);
        // Chosen, so the server keeps it as default when another source comes.
        QVERIFY(m_server->pactl({ u"set-default-source"_s, u"first"_s }));
        int calls = 0;
        bool onMainThread = true;
        const auto observer = AudioInputDeviceChangeObserver::startObserving(
            [&] {
                onMainThread = onMainThread && QThread::currentThread() == thread();
                ++calls;
            },
            m_context);

        QVERIFY(m_server->loadPipeSource(u"second"_s, m_server->folder() + u"/second.fifo"_s, 1, {}));
        QTRY_COMPARE(calls, 1);
        QVERIFY(m_server->pactl({ u"set-default-source"_s, u"second"_s }));
        QTRY_COMPARE(calls, 2);

        // A volume change is no device change. The server reports in order, so the removal's one call
        // arriving alone shows that the volume change called nothing.
        QVERIFY(m_server->pactl({ u"set-source-volume"_s, u"second"_s, u"50%"_s }));
        QVERIFY(m_server->unloadModule(*first));
        QTRY_COMPARE(calls, 3);
        QTest::qWait(50);
        QCOMPARE(calls, 3);
        QVERIFY(onMainThread);
    }

    void handlerIsNotCalledOnceTheObserverIsGone()
    {
        int goneCalls = 0;
        int witnessCalls = 0;
        auto observer = AudioInputDeviceChangeObserver::startObserving([&] { ++goneCalls; }, m_context);
        const auto witness = AudioInputDeviceChangeObserver::startObserving([&] { ++witnessCalls; }, m_context);

        // Removed while the server's report of the new device may already be on its way.
        QVERIFY(m_server->loadPipeSource(u"late"_s, m_server->folder() + u"/late.fifo"_s, 1, {}));
        observer.reset();
        QTRY_VERIFY(witnessCalls >= 1);
        const int before = witnessCalls;
        QVERIFY(m_server->loadPipeSource(u"later"_s, m_server->folder() + u"/later.fifo"_s, 1, {}));
        QTRY_VERIFY(witnessCalls > before);
        QCOMPARE(goneCalls, 0);
    }

private:
    std::unique_ptr<PrivatePulseServer> m_server;
    std::shared_ptr<PulseContext> m_context;
};

KESTRELUNE_TEST_CLASS(AudioInputDeviceChangeObserverTest)
#include "AudioInputDeviceChangeObserverTest.moc"
