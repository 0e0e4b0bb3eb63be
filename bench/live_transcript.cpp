// A two-hour meeting of four speakers as the live transcript sees it: 3,000 transcript events, one
// every 2.4 s of recording, two partial events before each committed one. Timed: the main thread's
// work per event, from the handler to the broadcast of the visible turns and, for committed events,
// the hand-over of the recovery copy (written on its own worker). Goal: under 0.2 ms median, flat
// from the first minutes to the last.
#include "InstantAPIClient.h"
#include "NullDatabase.h"
#include "Samples.h"
#include "foundation/AppInfo.h"
#include "foundation/AppLogger.h"
#include "foundation/PostHogAnalytics.h"
#include "foundation/SystemLogWriter.h"
#include "foundation/UserDefaults.h"
#include "recording/AudioMixer.h"
#include "recording/RecordingEngine.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/RecordingRecoveryStore.h"
#include "recordings/RecordingService.h"
#include "recordings/RecordingUsageEventBus.h"
#include "recordings/RecordingsDBRepository.h"
#include "recordings/RecordingsRepository.h"
#include "recordingsession/RecordingViewModel.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace kestrelune;
using kestrelune::bench::InstantAPIClient;
using kestrelune::bench::NullDatabase;
using namespace Qt::StringLiterals;

using kestrelune::bench::percentile;

namespace {

// At 2.4 s of recording per event, 3,000 events make 7,200 s, the two hours of the meeting;
// changing this count also changes the minutes each slice stands for.
constexpr int eventCount = 3000;
// Twenty-four ticks cover the 2.4 s between two events, so one tick stands for 0.1 s of recording.
constexpr int ticksPerEvent = 24;
// Six slices of 3,000 events hold 500 events each, which is 1,200 s or 20 minutes. The report
// below writes that 20 as a literal, so the three constants and that literal have to change
// together.
constexpr int sliceCount = 6;

// Starts at once and records nothing: the bench feeds the transcript itself.
class SilentEngine final : public RecordingEngineProtocol {
public:
    // These coroutines finish without suspending, so starting the recording never waits for audio
    // hardware or a transcription connection on the engine's side.
    QCoro::Task<void> startRecording(QString, bool) override { co_return; }
    QCoro::Task<void> stopRecording() override { co_return; }
    QCoro::Task<void> waitForTranscriptionFinalization() override { co_return; }
    void pauseRecording() override { }
    void resumeRecording() override { }
    // The handlers are dropped here, so the engine can't deliver an event of its own; the
    // transcript events come from the direct calls in main.
    void setOnTranscriptionEvent(TransciptionService::EventHandler) override { }
    void setOnAudioBuffer(AudioBufferHandler) override { }
    void setOnCaptureFailure(CaptureFailureHandler) override { }
    void setOnMicrophoneAvailabilityChange(MicrophoneAvailabilityHandler) override { }
};

// Drops each record it is given, so the cost of a real system log stays out of the timings.
class SilentSystemLog final : public SystemLogWriter {
public:
    void write(const SystemLogRecord &) override { }
};

} // namespace

int main(int argc, char **argv)
{
    // Locals are destroyed in reverse order: the temporary folder, declared before the logger,
    // stores and controller, is removed after they are gone.
    QCoreApplication application(argc, argv);
    QTemporaryDir folder;
    AppLogger::Options logOptions;
    logOptions.logsFolder = folder.filePath(u"Logs"_s);
    logOptions.systemLog = std::make_shared<SilentSystemLog>();
    const auto logger = std::make_shared<AppLogger>(std::move(logOptions));
    const auto api = std::make_shared<InstantAPIClient>();
    // The reply is in place before the client is handed to the service and the repository, so
    // starting the recording finds a recording with an id.
    api->body = R"({"recording":{"id":"rec-bench","duration":0,"created_at":"2024-06-01T12:00:00Z"}})";
    // One session store is shared by the service, the repository and the view model, as is the
    // recovery store by the service and the view model. Separate instances would leave them with
    // different ideas of the current recording.
    const auto sessions = std::make_shared<ActiveRecordingSessionStore>();
    const auto recovery = std::make_shared<RecordingRecoveryStore>(folder.filePath(u"RecordingRecovery"_s),
        std::make_shared<AudioMixer>(logger), [] { return std::optional<qint64>(7); });
    RecordingService::Dependencies serviceDependencies;
    serviceDependencies.apiClient = api;
    serviceDependencies.recordingRecoveryStore = recovery;
    serviceDependencies.activeRecordingSessionStore = sessions;
    serviceDependencies.recordingUsageEventBus = std::make_shared<RecordingUsageEventBus>();
    serviceDependencies.appLogger = logger;
    const auto service = std::make_shared<RecordingService>(std::move(serviceDependencies));
    RecordingsRepository::Dependencies repositoryDependencies;
    repositoryDependencies.apiClient = api;
    repositoryDependencies.recordingService = service;
    repositoryDependencies.dbRepository = std::make_shared<NullDatabase>();
    repositoryDependencies.activeRecordingSessionStore = sessions;
    const auto defaults = std::make_shared<UserDefaults>(folder.filePath(u"defaults.json"_s));

    RecordingViewModel::Dependencies dependencies;
    dependencies.recordingsRepository = std::make_shared<RecordingsRepository>(std::move(repositoryDependencies));
    dependencies.recordingService = service;
    dependencies.appLogger = logger;
    dependencies.postHogAnalytics = std::make_shared<PostHogAnalytics>(std::nullopt, defaults, AppInfo::main());
    dependencies.recordingRecoveryStore = recovery;
    dependencies.activeRecordingSessionStore = sessions;
    dependencies.recordingEngine = std::make_shared<SilentEngine>();
    dependencies.userDefaults = defaults;
    dependencies.loginManager = std::make_shared<LoginManager>();
    RecordingViewModel controller(dependencies);
    // Both waits run before the first event: the recording has to be started and its blank
    // recording dealt with, so that this start-up work doesn't land inside a timed step.
    QCoro::waitFor(controller.startRecording(std::nullopt, std::nullopt));
    QCoro::waitFor(controller.blankRecordingFinished());
    // The loop below sends the ticks itself. With the real timer stopped, the duration follows the
    // simulated meeting and not the few moments the bench takes.
    controller.stopDurationTimer();
    // A view that keeps the latest list, as the recording window does.
    qsizetype shownTurns = 0;
    // The callback writes to shownTurns by reference. The subscription is declared after both that
    // variable and the controller, so it is destroyed before either. Storing just the size keeps
    // the view's own share of the timed work tiny.
    const Subscription view = controller.transcriptionSegmentsSubject().subscribe(
        [&shownTurns](const QList<TranscriptionSegment> &segments) { shownTurns = segments.size(); });

    const QStringList words { u"so"_s, u"the"_s, u"quarterly"_s, u"numbers"_s, u"look"_s, u"fine"_s, u"but"_s, u"we"_s,
        u"should"_s, u"check"_s, u"the"_s, u"pipeline"_s };
    std::vector<double> samples;
    samples.reserve(eventCount);
    QString sentence;
    for (int event = 0; event < eventCount; ++event) {
        // Recording time moves on before the clock is read, so the 24 ticks are not part of the
        // sample.
        for (int tick = 0; tick < ticksPerEvent; ++tick) {
            controller.handleDurationTimerTick();
        }
        // Each speaker says four sentences in a row; every third event commits the sentence.
        const qint64 speaker = (event / 12) % 4 + 1;
        // Events 0 and 1 are partial and event 2 commits, then the pattern repeats. Speakers
        // change every 12 events, a multiple of three, so a sentence never spans two speakers:
        // events 0 to 11 belong to speaker 1, 12 to 23 to speaker 2, and 48 returns to speaker 1.
        const bool commits = event % 3 == 2;
        // Each event carries the whole sentence so far, not just the new word: event 0 sends "
        // so", event 1 " so the" and event 2 commits " so the quarterly".
        sentence += u' ' + words.at(event % words.size());
        const auto start = std::chrono::steady_clock::now();
        if (commits) {
            controller.handleCommittedTranscript(sentence, speaker, std::nullopt, std::nullopt);
        } else {
            controller.handlePartialTranscript(sentence, speaker);
        }
        // The clock is read while the argument is evaluated, before push_back runs, so storing the
        // sample isn't counted.
        samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (commits) {
            sentence.clear();
        }
    }
    // The last recovery copy may still be on its way to disk; without this wait the file size
    // printed next could be that of an earlier copy.
    controller.waitForTranscriptSnapshot();

    // The recovery directory is asked for while the session still exists, so this report has to
    // come before the reset at the end. QFile reports a size of 0 if the file isn't there.
    std::printf("%d events over %.0f s of recording, %lld turns, transcript file %lld bytes\n", eventCount,
        controller.recordingDuration(), static_cast<long long>(shownTurns),
        static_cast<long long>(
            QFile(controller.currentRecoveryDirectory()->toLocalFile() + u"/transcript-segments.json"_s).size()));
    std::printf("per event on the main thread: median %.1f us, p95 %.1f us, max %.1f us\n", percentile(samples, 0.5),
        percentile(samples, 0.95), percentile(samples, 1.0));
    // Part 1, for example, takes samples 500 to 999 and is printed as minutes 20-40. Comparing the
    // slices shows whether an event gets dearer as the transcript grows, which the overall median
    // would hide.
    const std::size_t slice = samples.size() / sliceCount;
    for (int part = 0; part < sliceCount; ++part) {
        const std::vector<double> window(
            samples.begin() + std::ptrdiff_t(part * slice), samples.begin() + std::ptrdiff_t((part + 1) * slice));
        std::printf("  minutes %3d-%3d: median %.1f us\n", part * 20, (part + 1) * 20, percentile(window, 0.5));
    }
    controller.resetRecordingSession();
    // Samples are in microseconds, so 200.0 is the 0.2 ms goal. The slices are printed for reading
    // and don't affect the exit code.
    return bench::passesGoal(percentile(samples, 0.5) < 200.0) ? 0 : 1;
}
