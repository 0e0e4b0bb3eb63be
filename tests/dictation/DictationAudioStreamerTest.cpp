/*
 * Tests the streamer that passes buffers from an audio capture to a handler: start, stop, restart
 * for another microphone, and the one retry with a fresh capture after a failed start. Most tests
 * give it a ScriptedCapture, which notes every start, stop and tearDown in a shared
 * CaptureJournal, so the order of calls can be compared across the first capture and those the
 * factory makes. Three tests open real captures on PulseAudio and are skipped where it is not
 * running. Log records are checked as well, read through recordsOf() and logged().
 */
#include "dictation/DictationAudioStreamer.h"
#include "app/ServiceRegistrations.h"
#include "foundation/AppLogger.h"
#include "foundation/AppPaths.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "platform/media/AudioPCMBuffer.h"
#include "recording/MicrophoneSettingsStore.h"
#include "support/CaptureTestRig.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cmath>
#include <numbers>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

using CaptureError = AVCaptureDictationAudioController::CaptureError;

// What the scripted captures were asked to do, in order, across captures.
struct CaptureJournal {
    // Each entry is the capture's name, a dot and the call, for example "first.start", so entries
    // of different captures can be told apart in one list.
    QStringList calls;
    // Counts what the factories made and also numbers their captures: the first is "fresh1".
    int made = 0;
};

// A capture that fails its next starts as told and otherwise keeps the handler it was given, also
// after a stop, so a buffer can still come from it late.
class ScriptedCapture final : public DictationAudioCapturing {
public:
    ScriptedCapture(std::shared_ptr<CaptureJournal> journal, QString name, int failingStarts = 0)
        : m_journal(std::move(journal))
        , m_name(std::move(name))
        , m_failingStarts(failingStarts)
    {
    }

    // The call is noted before it can fail, so failed attempts show in the journal too. A failing
    // start uses up one of the planned failures and leaves any earlier handler in place.
    void start(BufferHandler onAudioBuffer) override
    {
        m_journal->calls.append(m_name + u".start"_s);
        if (m_failingStarts > 0) {
            --m_failingStarts;
            // The error carries the capture's name, which ends up in its description. That is how
            // a test tells whether the first or the fresh capture's error was raised.
            throw CaptureError::cannotAddInput(m_name);
        }
        m_handler = std::move(onAudioBuffer);
    }

    void stop() override { m_journal->calls.append(m_name + u".stop"_s); }
    void tearDown() override { m_journal->calls.append(m_name + u".tearDown"_s); }
    // Availability changes and capture gaps play no part in these tests, so both handlers are
    // dropped.
    void setOnInputAvailabilityChange(InputAvailabilityHandler) override { }
    void setOnCaptureGap(CaptureGapHandler) override { }

    // Plans failures for a capture that has already started well, which the constructor argument
    // cannot do. The restart test needs this.
    void failNextStarts(int count) { m_failingStarts = count; }
    // Calls the handler directly on the calling thread, so a test can check its counters right
    // afterwards. Before the first successful start there is no handler and the buffer is dropped.
    void deliver(const std::shared_ptr<AudioPCMBuffer> &buffer) const
    {
        if (m_handler) {
            m_handler(buffer);
        }
    }

private:
    std::shared_ptr<CaptureJournal> m_journal;
    QString m_name;
    int m_failingStarts;
    BufferHandler m_handler;
};

// Makes a buffer in the real capture's output format with one value in every sample of its first
// channel, so that a copy is easy to compare and buffers can be told apart.
std::shared_ptr<AudioPCMBuffer> capturedBuffer(qint16 value)
{
    auto buffer = std::make_shared<AudioPCMBuffer>(AVCaptureDictationAudioController::outputFormat(), 960);
    // The frame length is set apart from the size given to the constructor and says how many
    // frames count as filled, here all 960.
    buffer->setFrameLength(960);
    std::ranges::fill(buffer->samples<qint16>(0), value);
    return buffer;
}

} // namespace

class DictationAudioStreamerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Journal and recorder are new for each test, so call lists and record counts start empty. The
    // folder is shared by the whole class, which does no harm as logs are counted in the recorder.
    void init()
    {
        m_journal = std::make_shared<CaptureJournal>();
        m_systemLog = std::make_shared<RecordingSystemLog>();
        AppLogger::Options options;
        options.logsFolder = m_folder.filePath(u"Logs"_s);
        options.subsystem = u"test.kestrelune"_s;
        options.systemLog = m_systemLog;
        m_logger = std::make_shared<AppLogger>(std::move(options));
    }

    void startsTheCaptureAndHandsOnPrivateCopies()
    {
        // The streamer owns the capture behind first. The plain pointer is good only while the
        // streamer keeps that capture.
        auto [streamer, first] = makeStreamer(0);
        BufferCollector collector;
        streamer->start(collector.handler());

        QVERIFY(streamer->isRunning());
        // A tearDown comes before the start even on a capture that was never used, so each start
        // begins from a cleared capture.
        QCOMPARE(m_journal->calls, (QStringList { u"first.tearDown"_s, u"first.start"_s }));
        QCOMPARE(logged(u"Starting dictation audio streamer"_s), 1);
        QCOMPARE(logged(u"Dictation audio streamer started"_s), 1);

        std::shared_ptr<AudioPCMBuffer> received;
        streamer->stop();
        // Started again with another handler, which has to take the place of the collector's.
        streamer->start([&](const std::shared_ptr<AudioPCMBuffer> &buffer) { received = buffer; });
        const auto captured = capturedBuffer(1234);
        first->deliver(captured);
        QVERIFY(received);
        // A different object with equal format, length and samples: the handler gets a copy, so
        // what it holds is not changed when the capture reuses its own buffer.
        QVERIFY(received != captured);
        QCOMPARE(received->format(), captured->format());
        QCOMPARE(received->frameLength(), captured->frameLength());
        QVERIFY(std::ranges::equal(
            std::as_const(*received).samples<qint16>(0), std::as_const(*captured).samples<qint16>(0)));
    }

    // The running capture and its handler both have to survive a second start. Swapping the
    // handler would silently cut off whoever started first.
    void aSecondStartWhileStreamingChangesNothing()
    {
        auto [streamer, first] = makeStreamer(0);
        int firstBuffers = 0;
        int secondBuffers = 0;
        streamer->start([&](const std::shared_ptr<AudioPCMBuffer> &) { ++firstBuffers; });
        streamer->start([&](const std::shared_ptr<AudioPCMBuffer> &) { ++secondBuffers; });

        QCOMPARE(m_journal->calls, (QStringList { u"first.tearDown"_s, u"first.start"_s }));
        QCOMPARE(logged(u"Dictation audio streamer start ignored because capture is already running"_s), 1);
        first->deliver(capturedBuffer(1));
        // The buffer goes to the handler of the first start. The second one was dropped together
        // with its call.
        QCOMPARE(firstBuffers, 1);
        QCOMPARE(secondBuffers, 0);
    }

    // Spoken questions give the streamer no capture and no logger: the first start makes the capture,
    // which later starts keep.
    void withoutACaptureTheFirstStartMakesOne()
    {
        // The lambda holds its own reference to the journal, and the new capture gets another, so
        // neither depends on the test's member.
        DictationAudioStreamer streamer(nullptr, nullptr, [journal = m_journal] {
            ++journal->made;
            return std::make_unique<ScriptedCapture>(journal, u"fresh"_s + QString::number(journal->made));
        });
        // Construction alone must not call the factory. The capture is made only when a start
        // needs it.
        QCOMPARE(m_journal->made, 0);
        const auto handler = [](const std::shared_ptr<AudioPCMBuffer> &) {};
        streamer.start(handler);
        QVERIFY(streamer.isRunning());
        streamer.stop();
        QVERIFY(!streamer.isRunning());
        streamer.start(handler);
        QVERIFY(streamer.isRunning());
        QCOMPARE(m_journal->made, 1);
        // Read in pairs: the first start is tearDown and start, the stop is stop and tearDown, and
        // the second start is tearDown and start again. All of them name fresh1, so the capture
        // outlived the stop.
        QCOMPARE(m_journal->calls,
            (QStringList { u"fresh1.tearDown"_s, u"fresh1.start"_s, u"fresh1.stop"_s, u"fresh1.tearDown"_s,
                u"fresh1.tearDown"_s, u"fresh1.start"_s }));
    }

    // Having no factory and having one that returns null must end the same way, with the error for
    // a missing input device.
    void withoutAFactoryTheMicrophoneIsMissing_data()
    {
        QTest::addColumn<bool>("hasFactory");
        QTest::newRow("no factory") << false;
        QTest::newRow("a factory that makes none") << true;
    }

    void withoutAFactoryTheMicrophoneIsMissing()
    {
        QFETCH(bool, hasFactory);
        int asked = 0;
        // Stays empty in the row without a factory. The streamer has to check for that, since
        // calling an empty std::function throws an error of its own.
        DictationAudioStreamer::AudioCaptureFactory factory;
        if (hasFactory) {
            factory = [&asked]() -> std::unique_ptr<DictationAudioCapturing> {
                ++asked;
                return nullptr;
            };
        }
        DictationAudioStreamer streamer(m_logger, nullptr, std::move(factory));
        try {
            streamer.start([](const std::shared_ptr<AudioPCMBuffer> &) {});
            // Reached only if start() did not throw. QFAIL returns from the test, so a wrong
            // success cannot pass unnoticed.
            QFAIL("started without a capture");
        } catch (const CaptureError &error) {
            QCOMPARE(error.kind(), CaptureError::Kind::noInputDevice);
        }
        QVERIFY(!streamer.isRunning());
        // The first attempt and the retry each asked for a capture.
        QCOMPARE(asked, hasFactory ? 2 : 0);
        // Two attempts, but one final failure record.
        QCOMPARE(logged(u"Dictation audio streamer failed to start"_s), 1);
        streamer.stop();
        // The failed start left the streamer idle, so this stop has nothing to end and only leaves
        // a note in the log.
        QCOMPARE(logged(u"Dictation audio streamer stop ignored because capture is not running"_s), 1);
    }

    void callsThatDoNotApplyOnlyLog_data()
    {
        QTest::addColumn<bool>("startFirst");
        QTest::addColumn<bool>("restart");
        QTest::addColumn<QString>("message");
        QTest::addColumn<AppLogLevel>("level");
        QTest::newRow("stop while idle") << false << false
                                         << u"Dictation audio streamer stop ignored because capture is not running"_s
                                         << AppLogLevel::info;
        QTest::newRow("restart while idle")
            << false << true
            << u"Dictation audio streamer input-device restart ignored because capture is not running"_s
            << AppLogLevel::info;
        // A start with an empty handler succeeds, so this state can be reached. A restart has
        // nobody to hand buffers to and is refused as an error, where the calls made while idle
        // are only logged as info.
        QTest::newRow("restart while streaming without a handler")
            << true << true
            << u"Dictation audio streamer input-device restart ignored because no buffer handler is available"_s
            << AppLogLevel::error;
    }

    void callsThatDoNotApplyOnlyLog()
    {
        QFETCH(bool, startFirst);
        QFETCH(bool, restart);
        QFETCH(QString, message);
        QFETCH(AppLogLevel, level);

        auto [streamer, first] = makeStreamer(0);
        if (startFirst) {
            streamer->start({});
        }
        // Taken after the optional start, so that only the call under test can make a difference.
        const QStringList callsBefore = m_journal->calls;
        if (restart) {
            streamer->restartForPreferredInputDevice();
        } else {
            streamer->stop();
        }
        QCOMPARE(m_journal->calls, callsBefore);
        // The refused call must not change the state: streaming goes on if it was started, and an
        // idle streamer stays idle.
        QCOMPARE(streamer->isRunning(), startFirst);
        m_logger->flush();
        const auto records = m_systemLog->recordsWithMessage(message);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.front().level, level);
        QCOMPARE(records.front().category, AppLogCategory::dictation);
    }

    void aFailedStartIsRetriedOnceWithAFreshCapture()
    {
        if (!pulseServicesAvailable()) {
            QSKIP("the test services' PulseAudio is not running (PULSE_SERVER unset)");
        }
        CaptureTestRig rig;
        QVERIFY2(rig.start(), qPrintable(rig.errorString()));
        QVERIFY(rig.addPipeSource(u"mic"_s, u"Microphone"_s));
        // A real tone goes into the pipe behind the virtual microphone. Its amplitude, 0.3, is
        // what the level check further down is based on.
        PipeToneWriter writer(rig.fifoOf(u"mic"_s), 1);
        QVERIFY(writer.start(0.3));
        rig.settle();

        int made = 0;
        DictationAudioStreamer streamer(
            rig.logger, std::make_unique<ScriptedCapture>(m_journal, u"first"_s, 1), [&rig, &made] {
                ++made;
                return DictationAudioStreamer::makeDictationAudioCapture(rig.dependencies());
            });
        BufferCollector collector;
        streamer.start(collector.handler());

        QVERIFY(streamer.isRunning());
        QCOMPARE(made, 1);
        // After the failed start the first capture is stopped and torn down twice before it is
        // given up. The second attempt leaves no entry, because the real capture does not write to
        // this journal.
        QCOMPARE(m_journal->calls,
            (QStringList { u"first.tearDown"_s, u"first.start"_s, u"first.stop"_s, u"first.tearDown"_s, u"first.stop"_s,
                u"first.tearDown"_s }));
        // Polled, because audio arrives over time. The tolerance leaves room for measuring a level
        // from a short stretch of the tone.
        QTRY_VERIFY(std::abs(collector.recentLevel() - sineLevel(0.3)) < 0.03);
        const auto failed
            = rig.logged(u"Dictation audio streamer start failed; retrying with a fresh capture session"_s);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.front().level, AppLogLevel::error);
        // The retry record has to keep the reason for the first failure, since the start as a
        // whole succeeds and raises nothing.
        QCOMPARE(failed.front().metadata.value(u"error"_s), u"Cannot add dictation audio input device: first"_s);
        QCOMPARE(rig.logged(u"Recreating dictation audio capture session"_s).size(), 1);
        QCOMPARE(rig.logged(u"Dictation audio streamer started after fresh capture session retry"_s).size(), 1);
        // The fresh capture is the dictation one: it logs as "Dictation" under its category.
        QCOMPARE(rig.logged(u"Dictation AVCapture input device applied"_s).front().category, AppLogCategory::dictation);

        streamer.stop();
        QVERIFY(!streamer.isRunning());
        const qint64 atStop = collector.frameCount();
        // A second, independent capture on the same server. Once it has received more than 24,000
        // frames, audio has demonstrably kept flowing, so an unchanged count in the first
        // collector is due to the stop and not to a silent source.
        const auto witness = rig.makeController(AVCaptureDictationAudioController::DeviceSelection::systemDefault);
        BufferCollector witnessed;
        witness->start(witnessed.handler());
        QTRY_VERIFY(witnessed.frameCount() > 24'000);
        QCOMPARE(collector.frameCount(), atStop);
    }

    void whenBothAttemptsFailTheSecondErrorIsRaisedAndTheFreshCaptureKept()
    {
        // The first capture fails once, and so does each one the factory makes.
        auto [streamer, first] = makeStreamer(1, 1);
        int buffers = 0;
        const auto handler = [&](const std::shared_ptr<AudioPCMBuffer> &) { ++buffers; };
        try {
            streamer->start(handler);
            QFAIL("started although both captures failed");
        } catch (const CaptureError &error) {
            // The error names fresh1: the caller gets the failure of the last attempt, not that of
            // the first capture.
            QCOMPARE(error.errorDescription(), u"Cannot add dictation audio input device: fresh1"_s);
        }
        QVERIFY(!streamer->isRunning());
        QCOMPARE(m_journal->made, 1);
        const auto failed = recordsOf(u"Dictation audio streamer failed to start"_s);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.front().level, AppLogLevel::error);
        QCOMPARE(failed.front().metadata.value(u"error"_s), u"Cannot add dictation audio input device: fresh1"_s);

        // A later start uses the fresh capture, which now starts.
        m_journal->calls.clear();
        streamer->start(handler);
        QVERIFY(streamer->isRunning());
        QCOMPARE(m_journal->made, 1);
        // The one planned failure of fresh1 was used up by the retry, so it starts now. The count
        // of captures made stays at 1, which shows that the failed capture was kept and not
        // replaced once more.
        QCOMPARE(m_journal->calls, (QStringList { u"fresh1.tearDown"_s, u"fresh1.start"_s }));
    }

    // The numbers say how many of the next starts fail, for the capture in use and for the one the
    // factory makes. The call lists cover the restart only.
    void restartOpensTheCaptureAgainAndRetriesOnce_data()
    {
        QTest::addColumn<int>("failingStarts");
        QTest::addColumn<int>("freshFailingStarts");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QStringList>("calls");
        // A restart is stop, tearDown, start on the same capture. As the tearDown is part of
        // closing it, there is no second one before the start as there would be in a stop followed
        // by a start.
        QTest::newRow("first attempt") << 0 << 0 << u"Dictation audio streamer restarted for preferred input device"_s
                                       << QStringList { u"first.stop"_s, u"first.tearDown"_s, u"first.start"_s };
        // When the restart's own start fails, the capture is stopped and torn down twice more, and
        // then fresh1 is started without a tearDown, being new.
        QTest::newRow("fresh attempt")
            << 1 << 0 << u"Dictation audio streamer restarted with a fresh capture session for preferred input device"_s
            << QStringList { u"first.stop"_s, u"first.tearDown"_s, u"first.start"_s, u"first.stop"_s,
                   u"first.tearDown"_s, u"first.stop"_s, u"first.tearDown"_s, u"fresh1.start"_s };
        // As in the row before, but fresh1 fails too and is cleaned up in turn, which adds its
        // stop and tearDown at the end.
        QTest::newRow("both fail") << 1 << 1
                                   << u"Dictation audio streamer failed to restart for preferred input device"_s
                                   << QStringList { u"first.stop"_s, u"first.tearDown"_s, u"first.start"_s,
                                          u"first.stop"_s, u"first.tearDown"_s, u"first.stop"_s, u"first.tearDown"_s,
                                          u"fresh1.start"_s, u"fresh1.stop"_s, u"fresh1.tearDown"_s };
    }

    void restartOpensTheCaptureAgainAndRetriesOnce()
    {
        QFETCH(int, failingStarts);
        QFETCH(int, freshFailingStarts);
        QFETCH(QString, outcome);
        QFETCH(QStringList, calls);

        auto [streamer, first] = makeStreamer(0, freshFailingStarts);
        int buffers = 0;
        streamer->start([&](const std::shared_ptr<AudioPCMBuffer> &) { ++buffers; });
        // Set only after the first start has succeeded, so the failure hits the restart. Clearing
        // the journal then leaves just the restart's calls to compare.
        first->failNextStarts(failingStarts);
        m_journal->calls.clear();

        // With the values 1 and 0 the retry rescues the restart. Only 1 and 1 lets an error out.
        const bool bothFail = failingStarts > 0 && freshFailingStarts > 0;
        try {
            streamer->restartForPreferredInputDevice();
            // Reached when nothing was thrown, which is wrong if both attempts were to fail. The
            // check in the catch block covers the opposite case.
            QVERIFY(!bothFail);
        } catch (const CaptureError &error) {
            QVERIFY(bothFail);
            QCOMPARE(error.errorDescription(), u"Cannot add dictation audio input device: fresh1"_s);
        }
        QCOMPARE(m_journal->calls, calls);
        // After a restart that failed twice the streamer counts as stopped, even though it was
        // streaming before.
        QCOMPARE(streamer->isRunning(), !bothFail);
        QCOMPARE(recordsOf(u"Restarting dictation audio streamer for preferred input device"_s).size(), 1);
        QCOMPARE(recordsOf(outcome).size(), 1);
        QCOMPARE(recordsOf(u"Dictation audio streamer input-device restart failed; retrying with a fresh capture "
                           u"session"_s)
                     .size(),
            failingStarts);
        // Each clean-up says whether audio was running before it.
        const auto cleanUps = recordsOf(u"Cleaning up dictation audio streamer resources"_s);
        // The first clean-up belongs to the restart itself and finds audio running. The second
        // one, after the failed start, finds it already stopped.
        QCOMPARE(cleanUps.front().metadata.value(u"isRunning"_s), u"true"_s);
        if (failingStarts > 0) {
            QCOMPARE(cleanUps.at(1).metadata.value(u"isRunning"_s), u"false"_s);
        } else {
            // The handler was kept through the restart.
            first->deliver(capturedBuffer(1));
            QCOMPARE(buffers, 1);
        }
    }

    // Two microphones with clearly different tones, 0.1 and 0.6, make the level alone tell which
    // one is being captured.
    void aRestartAppliesTheChangedMicrophoneSetting()
    {
        if (!pulseServicesAvailable()) {
            QSKIP("the test services' PulseAudio is not running (PULSE_SERVER unset)");
        }
        CaptureTestRig rig;
        QVERIFY2(rig.start(), qPrintable(rig.errorString()));
        QVERIFY(rig.addPipeSource(u"quiet"_s, u"Quiet Microphone"_s));
        QVERIFY(rig.addPipeSource(u"loud"_s, u"Loud Microphone"_s));
        PipeToneWriter quiet(rig.fifoOf(u"quiet"_s), 1);
        QVERIFY(quiet.start(0.1));
        PipeToneWriter loud(rig.fifoOf(u"loud"_s), 1);
        QVERIFY(loud.start(0.6));
        // Chosen before the first start, because the capture picks its device when it is opened.
        rig.settings->setDictationMicrophoneUID(u"quiet"_s);
        rig.settle();

        // The factory makes the same kind of capture as the one passed in, so a retry would work
        // as well. The last check tells the two ways apart.
        DictationAudioStreamer streamer(rig.logger,
            DictationAudioStreamer::makeDictationAudioCapture(rig.dependencies()),
            [&rig] { return DictationAudioStreamer::makeDictationAudioCapture(rig.dependencies()); });
        BufferCollector collector;
        streamer.start(collector.handler());
        QTRY_VERIFY(std::abs(collector.recentLevel() - sineLevel(0.1)) < 0.02);

        // The setting is written first and the restart follows, which opens the capture again on
        // the new device while the collector's handler stays the same.
        rig.settings->setDictationMicrophoneUID(u"loud"_s);
        streamer.restartForPreferredInputDevice();
        QVERIFY(streamer.isRunning());
        QTRY_VERIFY(std::abs(collector.recentLevel() - sineLevel(0.6)) < 0.03);
        // This message is logged when the first attempt works, so the switch did not need a fresh
        // capture.
        QCOMPARE(rig.logged(u"Dictation audio streamer restarted for preferred input device"_s).size(), 1);
    }

    void buffersArrivingAfterStopAreNotHandedOn()
    {
        auto [streamer, first] = makeStreamer(0);
        int buffers = 0;
        streamer->start([&](const std::shared_ptr<AudioPCMBuffer> &) { ++buffers; });
        first->deliver(capturedBuffer(1));
        streamer->stop();
        // The scripted capture still has its handler after the stop, so this call really does
        // reach the streamer, which has to drop the buffer itself.
        first->deliver(capturedBuffer(2));

        QCOMPARE(buffers, 1);
        QVERIFY(!streamer->isRunning());
        // The first two entries, tearDown and start, belong to the start and are skipped.
        QCOMPARE(m_journal->calls.mid(2), (QStringList { u"first.stop"_s, u"first.tearDown"_s }));
        QCOMPARE(recordsOf(u"Stopping dictation audio streamer"_s).size(), 1);
        QCOMPARE(recordsOf(u"Dictation audio streamer stopped"_s).size(), 1);
    }

    // Unlike the other tests, this one builds the streamer from a service container, as registered
    // by registerServices(), and so checks that the dictation and the recording capture are each
    // set up with their own label and device selection.
    void theDictationMicrophoneComesFromTheRegisteredServices()
    {
        if (!pulseServicesAvailable()) {
            QSKIP("the test services' PulseAudio is not running (PULSE_SERVER unset)");
        }
        // Only reads the shared server: its default source, which the test services set up.
        const AppPaths paths(m_folder.filePath(u"data/Kestrelune"_s), m_folder.filePath(u"config/Kestrelune"_s));
        ServiceContainer container;
        registerServices(container, paths);
        // Has to come before the start, as the selection is read when the capture opens. It shows
        // up in the log as selection=system_default.
        container.resolve(servicekey::microphoneSettingsStore)->setDictationMicrophoneUID(u"system_default"_s);

        DictationAudioStreamer streamer(container);
        BufferCollector collector;
        streamer.start(collector.handler());
        QTRY_VERIFY(collector.frameCount() >= 4'800);
        streamer.stop();
        // A list with a single entry: every buffer came in the one output format.
        QCOMPARE(collector.formats(), QList { AVCaptureDictationAudioController::outputFormat() });

        // The same controller class in its recording role. It runs only after the streamer has
        // stopped, and its selection is expected under a different name in the log.
        const auto recording = AVCaptureDictationAudioController::makeRecordingMicrophoneCapture(
            AVCaptureDictationAudioController::Dependencies::fromContainer(container));
        BufferCollector recorded;
        recording->start(recorded.handler());
        QTRY_VERIFY(recorded.frameCount() >= 4'800);
        recording->stop();

        const auto logger = container.resolve(servicekey::appLogger);
        // The file is read directly, so records still waiting to be written have to be on disk
        // first.
        logger->flush();
        const QStringList files = QDir(paths.logsFolder()).entryList(QDir::Files);
        // Exactly one file is required, because the lines of both captures are looked for in
        // files.front().
        QCOMPARE(files.size(), 1);
        QFile file(paths.logsFolder() + u'/' + files.front());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString log = QString::fromUtf8(file.readAll());
        // The device name depends on the server, so the text before it and the selection after it
        // are looked for separately.
        QVERIFY2(log.contains(u"[Dictation] Configuring Dictation AVCapture input device | device_name="_s)
                && log.contains(u"selection=system_default"_s),
            qPrintable(log));
        QVERIFY2(log.contains(u"[Recording] Configuring Microphone AVCapture input device | device_name="_s)
                && log.contains(u"selection=recording_system_default"_s),
            qPrintable(log));
    }

private:
    // A streamer over a scripted capture "first"; its factory makes "fresh1", "fresh2" … that fail
    // their first `freshFailingStarts` starts.
    std::pair<std::unique_ptr<DictationAudioStreamer>, ScriptedCapture *> makeStreamer(
        int failingStarts, int freshFailingStarts = 0)
    {
        auto first = std::make_unique<ScriptedCapture>(m_journal, u"first"_s, failingStarts);
        // Taken before the move, which leaves first empty. Ownership passes to the streamer, and
        // the caller's pointer lasts only until that capture is replaced or the streamer is
        // destroyed.
        ScriptedCapture *firstCapture = first.get();
        auto streamer = std::make_unique<DictationAudioStreamer>(
            m_logger, std::move(first), [journal = m_journal, freshFailingStarts] {
                // Counted up before the name is built, so that the numbering starts at 1.
                ++journal->made;
                return std::make_unique<ScriptedCapture>(
                    journal, u"fresh"_s + QString::number(journal->made), freshFailingStarts);
            });
        return { std::move(streamer), firstCapture };
    }

    QList<SystemLogRecord> recordsOf(const QString &message) const
    {
        // Flushing first makes sure that messages logged just before the call are in the recorder
        // when it is searched.
        m_logger->flush();
        return m_systemLog->recordsWithMessage(message);
    }

    qsizetype logged(const QString &message) const { return recordsOf(message).size(); }

    QTemporaryDir m_folder;
    // Shared with the captures and factories, so the journal can still be read after a capture has
    // been replaced and destroyed.
    std::shared_ptr<CaptureJournal> m_journal;
    std::shared_ptr<RecordingSystemLog> m_systemLog;
    std::shared_ptr<AppLogger> m_logger;
};

KESTRELUNE_TEST_CLASS(DictationAudioStreamerTest)
#include "DictationAudioStreamerTest.moc"
