#include "recording/MicrophoneLevelMonitor.h"
#include "platform/audio/PulseContext.h"
#include "support/PrivatePulseServer.h"
#include "support/TestMain.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>
#include <numbers>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// The raw level of a sine of the given amplitude: its power is 20·log10(amplitude / √2) dBFS.
double levelOfSine(double amplitude)
{
    const auto power = static_cast<float>(20.0 * std::log10(amplitude / std::numbers::sqrt2));
    return MicrophoneLevelMonitor::levelFromChannelPowers(std::vector<float> { power });
}

} // namespace

class MicrophoneLevelMonitorTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void mapsTheLoudestChannelPowerToALevel_data()
    {
        QTest::addColumn<std::vector<float>>("powers");
        QTest::addColumn<double>("expected");
        QTest::newRow("-60 dB") << std::vector<float> { -60 } << 0.0;
        QTest::newRow("-52 dB") << std::vector<float> { -52 } << 0.0;
        QTest::newRow("-51 dB") << std::vector<float> { -51 } << 0.0158;
        QTest::newRow("-40 dB") << std::vector<float> { -40 } << 0.2145;
        QTest::newRow("-26 dB") << std::vector<float> { -26 } << 0.4830;
        QTest::newRow("-12 dB") << std::vector<float> { -12 } << 0.7592;
        QTest::newRow("-6 dB") << std::vector<float> { -6 } << 0.8792;
        QTest::newRow("-1 dB") << std::vector<float> { -1 } << 0.9798;
        QTest::newRow("0 dB") << std::vector<float> { 0 } << 1.0;
        QTest::newRow("+2 dB") << std::vector<float> { 2 } << 1.0;
        QTest::newRow("loudest channel wins") << std::vector<float> { -40, -12, -60 } << 0.7592;
        QTest::newRow("values that are not finite are dropped")
            << std::vector<float> { notANumber, infinity, -26, -infinity } << 0.4830;
        QTest::newRow("nothing finite") << std::vector<float> { notANumber, infinity, -infinity } << 0.0;
        QTest::newRow("no channel") << std::vector<float> {} << 0.0;
    }

    void mapsTheLoudestChannelPowerToALevel()
    {
        QFETCH(std::vector<float>, powers);
        QFETCH(double, expected);
        QVERIFY2(std::abs(MicrophoneLevelMonitor::levelFromChannelPowers(powers) - expected) < 0.00005,
            qPrintable(QString::number(MicrophoneLevelMonitor::levelFromChannelPowers(powers), 'f', 6)));
    }

    void smoothsRisingAndFallingDifferently_data()
    {
        QTest::addColumn<double>("current");
        QTest::addColumn<double>("raw");
        QTest::addColumn<double>("expected");
        QTest::newRow("rising from 0 to 1") << 0.0 << 1.0 << 0.82;
        QTest::newRow("falling towards silence") << 0.5 << 0.05 << 0.0725;
        QTest::newRow("falling") << 0.5 << 0.2 << 0.266;
        QTest::newRow("falling to just above the silence threshold") << 0.5 << 0.08 << 0.78 * 0.08 + 0.22 * 0.5;
        QTest::newRow("steady") << 0.3 << 0.3 << 0.3;
    }

    void smoothsRisingAndFallingDifferently()
    {
        QFETCH(double, current);
        QFETCH(double, raw);
        QFETCH(double, expected);
        QVERIFY(std::abs(MicrophoneLevelMonitor::smoothedLevel(current, raw) - expected) < 1e-12);
    }

    void measuresEachChannelsPower_data()
    {
        QTest::addColumn<std::vector<float>>("interleaved");
        QTest::addColumn<int>("channels");
        QTest::addColumn<std::vector<float>>("expected");
        QTest::newRow("full-scale square wave") << std::vector<float> { 1, -1, 1, -1 } << 1 << std::vector<float> { 0 };
        QTest::newRow("half scale") << std::vector<float> { 0.5F, -0.5F } << 1
                                    << std::vector<float> { static_cast<float>(20 * std::log10(0.5)) };
        QTest::newRow("silent and loud channel")
            << std::vector<float> { 0, 1, 0, -1 } << 2 << std::vector<float> { -infinity, 0 };
        QTest::newRow("an incomplete last frame is left out")
            << std::vector<float> { 0.1F, 1, 0.1F, 1, 0.9F } << 2 << std::vector<float> { -20, 0 };
    }

    void measuresEachChannelsPower()
    {
        QFETCH(std::vector<float>, interleaved);
        QFETCH(int, channels);
        QFETCH(std::vector<float>, expected);
        const std::vector<float> powers = MicrophoneLevelMonitor::channelPowers(interleaved, channels);
        QCOMPARE(powers.size(), expected.size());
        for (std::size_t i = 0; i < powers.size(); ++i) {
            if (std::isinf(expected[i])) {
                QCOMPARE(powers[i], expected[i]);
            } else {
                QVERIFY(std::abs(powers[i] - expected[i]) < 0.001F);
            }
        }
    }

    void metersAToneOnTheChosenMicrophone()
    {
        if (!startServer()) {
            return;
        }
        const QString fifo = m_server->folder() + u"/tone.fifo"_s;
        QVERIFY(m_server->loadPipeSource(u"tone_mic"_s, fifo, 2, {}));
        PipeToneWriter writer(fifo, 2);
        QVERIFY(writer.start(0.5));
        MicrophoneLevelMonitor monitor(m_context);

        monitor.startMonitoring(u"tone_mic"_s);
        QVERIFY(monitor.isMonitoring());
        QCOMPARE(monitor.currentUID(), std::optional(u"tone_mic"_s));
        const double expected = levelOfSine(0.5);
        QTRY_VERIFY2(std::abs(monitor.level() - expected) < 0.01, qPrintable(QString::number(monitor.level())));

        writer.setAmplitude(0);
        QTRY_VERIFY2(monitor.level() < 0.001, qPrintable(QString::number(monitor.level())));

        QSignalSpy levels(&monitor, &MicrophoneLevelMonitor::levelChanged);
        writer.setAmplitude(0.05);
        QTRY_VERIFY(std::abs(monitor.level() - levelOfSine(0.05)) < 0.01);
        monitor.stopMonitoring();
        QCOMPARE(monitor.level(), 0.0);
        QVERIFY(!monitor.isMonitoring());
        QCOMPARE(levels.last().first().toDouble(), 0.0);
        // Fragments of the stopped stream still on their way change nothing.
        QTest::qWait(60);
        QCOMPARE(monitor.level(), 0.0);
    }

    void restartsOnlyWhenTheDeviceChanges()
    {
        if (!startServer()) {
            return;
        }
        const QString fifo = m_server->folder() + u"/a.fifo"_s;
        QVERIFY(m_server->loadPipeSource(u"mic_a"_s, fifo, 1, {}));
        QVERIFY(m_server->loadPipeSource(u"mic_b"_s, m_server->folder() + u"/b.fifo"_s, 1, {}));
        PipeToneWriter writer(fifo, 1);
        QVERIFY(writer.start(0.5));
        MicrophoneLevelMonitor monitor(m_context);

        monitor.startMonitoring(u"mic_a"_s);
        const QString firstStream = recordStreams();
        QCOMPARE(firstStream.split(u'\n').size(), 1);
        QTRY_VERIFY(monitor.level() > 0.5);

        monitor.startMonitoring(u"mic_a"_s);
        QCOMPARE(recordStreams(), firstStream);
        QVERIFY(monitor.level() > 0.5);

        QSignalSpy levels(&monitor, &MicrophoneLevelMonitor::levelChanged);
        monitor.startMonitoring(u"mic_b"_s);
        QVERIFY(monitor.isMonitoring());
        QCOMPARE(monitor.currentUID(), std::optional(u"mic_b"_s));
        QVERIFY(!levels.isEmpty());
        QCOMPARE(levels.first().first().toDouble(), 0.0);
        const QString secondStream = recordStreams();
        QCOMPARE(secondStream.split(u'\n').size(), 1);
        QVERIFY(secondStream != firstStream);

        // The system default is a choice of its own.
        monitor.startMonitoring(std::nullopt);
        const QString defaultStream = recordStreams();
        QVERIFY(defaultStream != secondStream);
        monitor.startMonitoring(std::nullopt);
        QCOMPARE(recordStreams(), defaultStream);
    }

    void systemDefaultFollowsTheServersDefault()
    {
        if (!startServer()) {
            return;
        }
        QVERIFY(m_server->loadPipeSource(u"quiet"_s, m_server->folder() + u"/quiet.fifo"_s, 1, {}));
        const QString fifo = m_server->folder() + u"/loud.fifo"_s;
        QVERIFY(m_server->loadPipeSource(u"loud"_s, fifo, 1, {}));
        QVERIFY(m_server->pactl({ u"set-default-source"_s, u"quiet"_s }));
        PipeToneWriter writer(fifo, 1);
        QVERIFY(writer.start(0.5));
        MicrophoneLevelMonitor monitor(m_context);

        monitor.startMonitoring(std::nullopt);
        QVERIFY(monitor.isMonitoring());
        QCOMPARE(monitor.level(), 0.0);
        QVERIFY(m_server->pactl({ u"set-default-source"_s, u"loud"_s }));
        QTRY_VERIFY(monitor.level() > 0.5);
    }

    void staysIdleWithoutAUsableMicrophone()
    {
        if (!startServer()) {
            return;
        }
        MicrophoneLevelMonitor monitor(m_context);
        // Only the monitor of an output: no microphone at all.
        QVERIFY(m_server->loadNullSink(u"speakers"_s, {}));
        monitor.startMonitoring(std::nullopt);
        QVERIFY(!monitor.isMonitoring());
        QCOMPARE(monitor.currentUID(), std::nullopt);

        const auto module = m_server->loadPipeSource(u"mic"_s, m_server->folder() + u"/mic.fifo"_s, 1, {});
        QVERIFY(module);
        // A device that is not there leaves the meter idle, remembering what was asked for.
        monitor.startMonitoring(u"unplugged"_s);
        QVERIFY(!monitor.isMonitoring());
        QCOMPARE(monitor.currentUID(), std::optional(u"unplugged"_s));
        QCOMPARE(monitor.level(), 0.0);

        // A metered device that goes away leaves the meter idle; the next start tries again.
        monitor.startMonitoring(u"mic"_s);
        QVERIFY(monitor.isMonitoring());
        QVERIFY(m_server->unloadModule(*module));
        QTRY_VERIFY(!monitor.isMonitoring());
        QCOMPARE(monitor.level(), 0.0);
        QVERIFY(m_server->loadPipeSource(u"mic"_s, m_server->folder() + u"/mic.fifo"_s, 1, {}));
        monitor.startMonitoring(u"mic"_s);
        QVERIFY(monitor.isMonitoring());
    }

    void cleanup()
    {
        m_context.reset();
        m_server.reset();
    }

private:
    // Skips or fails the test when it gives false; the test then returns.
    [[nodiscard]] bool startServer()
    {
        if (!pulseServicesAvailable()) {
            QTest::qSkip("the test services' PulseAudio is not running (PULSE_SERVER unset)", __FILE__, __LINE__);
            return false;
        }
        m_server = std::make_unique<PrivatePulseServer>();
        if (!m_server->start()) {
            QTest::qFail(qPrintable(m_server->errorString()), __FILE__, __LINE__);
            return false;
        }
        m_context = PulseContext::create(m_server->address());
        return true;
    }

    // One line per record stream of the server, with the stream's index, which a restart changes.
    QString recordStreams() const
    {
        return m_server->pactl({ u"list"_s, u"short"_s, u"source-outputs"_s }).value_or(u"pactl failed"_s);
    }

    std::unique_ptr<PrivatePulseServer> m_server;
    std::shared_ptr<PulseContext> m_context;
};

KESTRELUNE_TEST_CLASS(MicrophoneLevelMonitorTest)
#include "MicrophoneLevelMonitorTest.moc"
