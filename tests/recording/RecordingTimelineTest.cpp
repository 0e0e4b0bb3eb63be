#include "ToneFiles.h"
#include "recording/AudioMixer.h"
#include "recording/MicrophoneRecorder.h"
#include "recording/RecordingEngine.h"
#include "recording/ScreenAudioCapture.h"
#include "support/CaptureTestRig.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"
#include "transcription/PCMAudioBuffer.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double systemToneFrequency = 250;
// How far what the microphone heard may sit from where it belongs in the note: the two captures'
// deliveries, taken apart by a loaded machine.
constexpr double placementTolerance = 0.06;
// How far the microphone may move from the system audio over a pause, or over all of them: both
// sources keep the same sound, cut at the same moments, and only the estimates of when each one's
// samples were captured differ.
constexpr double pauseTolerance = 0.02;

// The engine records without a live transcript here; it still wants a pipeline to hold.
class IdlePipeline final : public TransciptionService {
public:
    [[nodiscard]] EventHandler onTranscriptionEvent() const override { return m_handler; }
    void setOnTranscriptionEvent(EventHandler handler) override { m_handler = std::move(handler); }
    QCoro::Task<void> start() override { co_return; }
    QCoro::Task<void> stop() override { co_return; }
    void appendAudioBuffer(const PCMAudioBuffer &, StreamType) override { }

private:
    EventHandler m_handler;
};

// A raised-cosine window of the length, which keeps a tone's level from leaking into its neighbours'.
std::vector<double> taperOf(std::size_t length)
{
    std::vector<double> taper(length);
    for (std::size_t index = 0; index < length; ++index) {
        taper[index] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(index) / double(length - 1));
    }
    return taper;
}

// A stretch of the microphone's clock, in seconds since its steps began.
struct ClockSpan {
    double from = 0;
    double to = 0;
};

// What a note holds, window by window: the microphone's step heard in each (its second on the steps'
// clock) and the level of the system audio's tone.
class NoteListening {
public:
    static constexpr double window = 0.04;
    static constexpr double hop = 0.01;

    explicit NoteListening(const QString &path)
        : m_audio(decodeFile(path))
    {
        const auto length = std::size_t(window * m_audio.sampleRate);
        const std::vector<double> taper = taperOf(length);
        std::vector<double> frequencies;
        for (int step = 0; step < PipeToneWriter::distinctSteps; ++step) {
            frequencies.push_back(PipeToneWriter::stepFrequency(step));
        }
        frequencies.push_back(systemToneFrequency);
        const std::span<const float> samples(m_audio.channels.front());
        const auto hopFrames = std::size_t(hop * m_audio.sampleRate);
        for (std::size_t start = 0; start + length <= samples.size(); start += hopFrames) {
            const std::span<const float> stretch = samples.subspan(start, length);
            std::vector<double> levels;
            for (const double frequency : frequencies) {
                levels.push_back(levelOf(stretch, taper, frequency / m_audio.sampleRate));
            }
            const auto loudest = std::ranges::max_element(levels.begin(), levels.end() - 1);
            m_steps.push_back({ int(loudest - levels.begin()), *loudest });
            m_systemLevels.push_back(levels.back());
        }
        std::vector<double> stepLevels;
        for (const Step &step : m_steps) {
            stepLevels.push_back(step.level);
        }
        std::ranges::sort(stepLevels);
        // The microphone sounds for most of the note: what is quieter than half its usual level is not it.
        m_heardLevel = stepLevels.empty() ? 0 : stepLevels[stepLevels.size() * 3 / 4] / 2;
    }

    [[nodiscard]] double seconds() const { return m_audio.seconds(); }
    [[nodiscard]] std::size_t windows() const { return m_steps.size(); }
    [[nodiscard]] double middleOf(std::size_t index) const { return double(index) * hop + window / 2; }
    // The step the microphone sounds in the window, nothing when it is silent there.
    [[nodiscard]] std::optional<int> stepAt(std::size_t index) const
    {
        return m_steps[index].level >= m_heardLevel ? std::optional(m_steps[index].step) : std::nullopt;
    }
    [[nodiscard]] double systemLevelAt(std::size_t index) const { return m_systemLevels[index]; }

private:
    struct Step {
        int step = 0;
        double level = 0;
    };

    // The amplitude of a tone of the frequency (in cycles per sample) in the tapered samples.
    static double levelOf(std::span<const float> samples, const std::vector<double> &taper, double frequency)
    {
        const double angle = 2 * std::numbers::pi * frequency;
        double sine = 0;
        double cosine = 0;
        for (std::size_t index = 0; index < samples.size(); ++index) {
            const double sample = samples[index] * taper[index];
            sine += sample * std::sin(angle * double(index));
            cosine += sample * std::cos(angle * double(index));
        }
        // The taper keeps half of a tone's energy: twice the sum over its length is the tone's amplitude.
        return 4 * std::hypot(sine, cosine) / double(samples.size());
    }

    DecodedAudio m_audio;
    std::vector<Step> m_steps;
    std::vector<double> m_systemLevels;
    double m_heardLevel = 0;
};

// The system audio of the pause rows: in its left channel a tone whose pitch changes every quarter of a
// second, going round a cycle of pitches, so where a stretch of it sits can be told in either source
// from its pitch; its right channel is silent, so the note's right channel holds the microphone alone.
class SharedSteps {
public:
    static constexpr double stepSeconds = 0.25;
    static constexpr int distinctSteps = 16;

    // Where one step gives way to the next: seconds into the samples, and the step that begins there.
    struct Change {
        double at = 0;
        int step = 0;
    };

    [[nodiscard]] static double frequency(int step) { return 600 + 150 * step; }

    [[nodiscard]] static std::vector<float> stereoSamples(double seconds, double amplitude)
    {
        const auto frames = std::size_t(seconds * sampleRate);
        std::vector<float> samples(frames * 2);
        double phase = 0;
        for (std::size_t frame = 0; frame < frames; ++frame) {
            const auto step = int(double(frame) / sampleRate / stepSeconds) % distinctSteps;
            phase += 2 * std::numbers::pi * frequency(step) / sampleRate;
            samples[frame * 2] = float(amplitude * std::sin(phase));
        }
        return samples;
    }

    [[nodiscard]] static std::vector<Change> changes(std::span<const float> samples, double rate)
    {
        const auto length = std::size_t(window * rate);
        const auto hopFrames = std::size_t(hop * rate);
        const std::vector<double> taper = taperOf(length);
        struct Heard {
            int step = 0;
            double level = 0;
        };
        std::vector<Heard> heard;
        for (std::size_t start = 0; start + length <= samples.size(); start += hopFrames) {
            Heard loudest;
            for (int step = 0; step < distinctSteps; ++step) {
                const double level = levelOf(samples.subspan(start, length), taper, frequency(step) / rate);
                if (level > loudest.level) {
                    loudest = { step, level };
                }
            }
            heard.push_back(loudest);
        }
        std::vector<double> levels;
        for (const Heard &each : heard) {
            levels.push_back(each.level);
        }
        std::ranges::sort(levels);
        // The steps sound for most of the audio: what is quieter than half their usual level is not them.
        const double heardLevel = levels.empty() ? 0 : levels[levels.size() * 3 / 4] / 2;
        std::vector<Change> found;
        std::optional<std::size_t> previous;
        for (std::size_t index = 0; index < heard.size(); ++index) {
            if (heard[index].level < heardLevel) {
                previous.reset();
                continue;
            }
            if (previous && index - *previous <= 4
                && heard[index].step == (heard[*previous].step + 1) % distinctSteps) {
                const double middles = double(index + *previous) * hop + window;
                found.push_back({ middles / 2, heard[index].step });
            }
            previous = index;
        }
        return found;
    }

private:
    static constexpr double sampleRate = 48'000;
    static constexpr double window = 0.02;
    static constexpr double hop = 0.005;

    // The amplitude of a tone of the frequency (in cycles per sample) in the tapered samples.
    static double levelOf(std::span<const float> samples, const std::vector<double> &taper, double frequency)
    {
        const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency);
        double last = 0;
        double beforeLast = 0;
        for (std::size_t index = 0; index < samples.size(); ++index) {
            const double next = samples[index] * taper[index] + coefficient * last - beforeLast;
            beforeLast = last;
            last = next;
        }
        const double power = last * last + beforeLast * beforeLast - coefficient * last * beforeLast;
        return 4 * std::sqrt(std::max(0.0, power)) / double(samples.size());
    }
};

// When the recording ran, was paused and heard no microphone, in seconds of the clock.
struct RecordingSchedule {
    double started = 0;
    double stopped = 0;
    QList<ClockSpan> pauses;
    QList<ClockSpan> outages;

    // The second of the clock a moment of the capture files or the note was heard at: the pauses left out.
    [[nodiscard]] double heardAt(double recorded) const
    {
        double at = started + recorded;
        for (const ClockSpan &pause : pauses) {
            if (at >= pause.from) {
                at += pause.to - pause.from;
            }
        }
        return at;
    }

    // The stretches the microphone was recorded for, one after the other: a pause or an outage ends each.
    [[nodiscard]] QList<ClockSpan> heardStretches() const
    {
        std::vector<double> edges { started, stopped };
        for (const ClockSpan &span : pauses + outages) {
            edges.push_back(span.from);
            edges.push_back(span.to);
        }
        std::ranges::sort(edges);
        const auto inAny = [](const QList<ClockSpan> &spans, double at) {
            return std::ranges::any_of(spans, [at](const ClockSpan &span) { return at > span.from && at < span.to; });
        };
        QList<ClockSpan> stretches;
        for (std::size_t index = 0; index + 1 < edges.size(); ++index) {
            const double middle = (edges[index] + edges[index + 1]) / 2;
            if (edges[index] < started || edges[index + 1] > stopped || inAny(pauses, middle)
                || inAny(outages, middle)) {
                continue;
            }
            if (!stretches.isEmpty() && stretches.back().to == edges[index]) {
                stretches.back().to = edges[index + 1];
            } else {
                stretches.append({ edges[index], edges[index + 1] });
            }
        }
        return stretches;
    }
};

// In each stretch the microphone was recorded for after the first, it sits from the system audio in
// `audio` as it did in the first, before any pause: the median of where each step begins in the one
// less where it begins in the other.
void expectSourcesAlike(const QString &audio, std::span<const float> microphone, std::span<const float> system,
    double rate, const RecordingSchedule &schedule)
{
    const std::vector<SharedSteps::Change> heard = SharedSteps::changes(microphone, rate);
    const std::vector<SharedSteps::Change> played = SharedSteps::changes(system, rate);
    // Away from the stretch's edges, where a step may be cut short.
    constexpr double margin = 0.3;
    const QList<ClockSpan> stretches = schedule.heardStretches();
    std::optional<double> before;
    std::optional<double> previous;
    for (const ClockSpan &stretch : stretches) {
        std::vector<double> within;
        for (const SharedSteps::Change &change : heard) {
            const double at = schedule.heardAt(change.at);
            if (at < stretch.from + margin || at > stretch.to - margin) {
                continue;
            }
            std::optional<double> nearest;
            for (const SharedSteps::Change &other : played) {
                if (other.step == change.step && std::abs(other.at - change.at) < 1
                    && (!nearest || std::abs(other.at - change.at) < std::abs(*nearest))) {
                    nearest = change.at - other.at;
                }
            }
            if (nearest) {
                within.push_back(*nearest);
            }
        }
        QVERIFY2(within.size() >= 3,
            qPrintable(u"the %1 holds too little of both sources from %2 s to %3 s of the recording"_s.arg(audio)
                           .arg(stretch.from - schedule.started, 0, 'f', 2)
                           .arg(stretch.to - schedule.started, 0, 'f', 2)));
        std::ranges::sort(within);
        const double offset = within[within.size() / 2];
        if (!before) {
            before = offset;
            previous = offset;
            continue;
        }
        QVERIFY2(std::abs(offset - *previous) <= pauseTolerance && std::abs(offset - *before) <= pauseTolerance,
            qPrintable(u"in the %1, from %2 s of the recording on, the microphone sits %3 ms from the system audio, "
                       "%4 ms before and %5 ms before the first pause"_s.arg(audio)
                           .arg(stretch.from - schedule.started, 0, 'f', 2)
                           .arg(offset * 1000, 0, 'f', 0)
                           .arg(*previous * 1000, 0, 'f', 0)
                           .arg(*before * 1000, 0, 'f', 0)));
        previous = offset;
    }
}

} // namespace

Q_DECLARE_METATYPE(ClockSpan)

// The real engine on a private sound server whose microphone is unplugged and plugged in again while
// it records: the microphone hears a tone whose pitch changes every second, the system audio another
// tone, and the note mixed from the capture files by the real mixer tells where each second went.
class RecordingTimelineTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<CaptureTestRig> m_rig;
    std::unique_ptr<PipeToneWriter> m_microphone;
    std::unique_ptr<QProcess> m_systemTone;
    std::optional<quint32> m_microphoneModule;
    std::shared_ptr<MicrophoneRecorder> m_micRecorder;
    std::shared_ptr<ScreenAudioCapture> m_screenCapture;
    std::unique_ptr<RecordingEngine> m_engine;
    Clock::time_point m_origin;
    std::optional<bool> m_microphoneAvailable;

    // How far the output has rendered ahead of what it has played, in seconds; a day when unknown.
    [[nodiscard]] double outputLead() const
    {
        const QString sinks = m_rig->server.pactl({ u"list"_s, u"sinks"_s }).value_or(QString());
        const QRegularExpressionMatch latency
            = QRegularExpression(u"^\\s*Latency: (\\d+) usec"_s, QRegularExpression::MultilineOption).match(sinks);
        return latency.hasMatch() ? latency.captured(1).toDouble() / 1e6 : 86'400;
    }

    [[nodiscard]] QString recordingPath() const { return m_rig->folder.filePath(u"recording-1/audio.m4a"_s); }
    [[nodiscard]] double clock() const { return std::chrono::duration<double>(Clock::now() - m_origin).count(); }

    void makeEngine()
    {
        m_micRecorder = std::make_shared<MicrophoneRecorder>(m_rig->microphoneRecorderDependencies());
        m_screenCapture = std::make_shared<ScreenAudioCapture>(m_rig->systemAudioDependencies());
        RecordingEngine::Dependencies dependencies;
        dependencies.appLogger = m_rig->logger;
        dependencies.micRecorder = m_micRecorder;
        dependencies.screenCapture = m_screenCapture;
        dependencies.transcriptionService = std::make_shared<IdlePipeline>();
        m_engine = std::make_unique<RecordingEngine>(std::move(dependencies));
        m_engine->setOnMicrophoneAvailabilityChange([this](bool available) { m_microphoneAvailable = available; });
    }

    // The microphone and the output of the test as the default devices, the system audio playing
    // through the output as `play` starts it; returns once the output plays what it is given as it comes.
    void playSystemAudio(const std::function<std::unique_ptr<QProcess>()> &play)
    {
        QVERIFY(m_rig->setDefaultSource(u"builtin_mic"_s));
        QVERIFY(m_rig->server.setDefaultSink(u"usb_out"_s));
        m_rig->settle();
        m_systemTone = play();
        QVERIFY(m_systemTone);
        // A null sink with nothing to play renders seconds ahead, and its monitor hears nothing new until
        // that lead is spent; a real output plays what it is given as it comes.
        QTRY_VERIFY(outputLead() < 0.2);
    }

    // The microphone hears the steps through its own pipe, the system audio a steady tone.
    void hearSteppedMicrophone()
    {
        m_microphoneModule = m_rig->addPipeSource(u"builtin_mic"_s, u"Microphone"_s, u"pci"_s);
        QVERIFY(m_microphoneModule);
        playSystemAudio([this] { return m_rig->server.playTone(u"usb_out"_s, 120, systemToneFrequency, 0.3, 100); });
        if (QTest::currentTestFailed()) {
            return;
        }
        m_microphone
            = std::make_unique<PipeToneWriter>(m_rig->fifoOf(u"builtin_mic"_s), 1, PipeToneWriter::Signal::steps);
        m_origin = Clock::now();
        QVERIFY(m_microphone->startOnClock(m_origin, 0.3));
        makeEngine();
    }

    // The microphone hears the left channel of the output whose monitor is the system audio: one sound
    // reaches both sources at the same moment.
    std::optional<quint32> addOutputsMicrophone() const
    {
        return m_rig->server.loadModule(u"module-remap-source"_s,
            { u"source_name=builtin_mic"_s, u"master=usb_out.monitor"_s, u"channels=1"_s,
                u"master_channel_map=front-left"_s, u"channel_map=mono"_s,
                PrivatePulseServer::propertiesArgument(u"source_properties"_s,
                    { { u"device.description"_s, u"Microphone"_s }, { u"device.bus"_s, u"pci"_s } }) });
    }

    // Lets the recording run until the steps' clock reaches the second given.
    void recordUntil(double second) const
    {
        while (clock() < second) {
            QTest::qWait(10);
        }
    }

    // As unplugging: the microphone falls silent and its device goes; the clock's second it fell silent.
    double unplugMicrophone()
    {
        m_microphone.reset();
        const double silentFrom = clock();
        if (!m_rig->server.unloadModule(*m_microphoneModule)) {
            return -1;
        }
        m_microphoneModule.reset();
        return silentFrom;
    }

    // As plugging it in again: the device comes back and hears the steps from the clock's second returned.
    std::optional<double> plugMicrophoneIn()
    {
        m_microphoneModule = m_rig->addPipeSource(u"builtin_mic"_s, u"Microphone"_s, u"pci"_s);
        if (!m_microphoneModule) {
            return std::nullopt;
        }
        m_microphone
            = std::make_unique<PipeToneWriter>(m_rig->fifoOf(u"builtin_mic"_s), 1, PipeToneWriter::Signal::steps);
        const double heardFrom = clock();
        if (!m_microphone->startOnClock(m_origin, 0.3)) {
            return std::nullopt;
        }
        return heardFrom;
    }

    // Every second of the microphone sits in the note where it was heard, beside the system audio of
    // then, as before the first outage; the outages are silent on its side; it sounds whenever it was
    // plugged in, to `openEnd` seconds before the note's end; the system audio sounds throughout.
    static void expectTimeline(const NoteListening &note, const QList<ClockSpan> &outages, double openEnd)
    {
        QVERIFY2(note.windows() > 0, "the note holds no audio");
        // Where each second of the steps begins in the note, from the windows on either side of it.
        struct Boundary {
            int second = 0;
            double offset = 0;
        };
        std::vector<Boundary> boundaries;
        std::optional<std::pair<std::size_t, int>> previous;
        for (std::size_t index = 0; index < note.windows(); ++index) {
            const std::optional<int> step = note.stepAt(index);
            if (!step) {
                previous.reset();
                continue;
            }
            if (previous && previous->second + 1 == *step) {
                const double at = (note.middleOf(previous->first) + note.middleOf(index)) / 2;
                boundaries.push_back({ *step, *step - at });
            }
            previous = std::pair(index, *step);
        }
        // On a loaded machine the test microphone's first second came out up to 0.18 s short, about what
        // its pipe holds, before any outage; the placement is weighed from its second second on.
        constexpr int settledSecond = 2;
        std::erase_if(boundaries, [](const Boundary &boundary) { return boundary.second < settledSecond; });
        std::vector<double> early;
        for (const Boundary &boundary : boundaries) {
            if (boundary.second < outages.front().from) {
                early.push_back(boundary.offset);
            }
        }
        QVERIFY2(early.size() >= 2, "the note holds too little of the microphone before its first outage");
        std::ranges::sort(early);
        // The steps' clock at the note's start: before the first outage both sources sit as they were heard.
        const double start = early[early.size() / 2];
        for (const Boundary &boundary : boundaries) {
            QVERIFY2(std::abs(boundary.offset - start) <= placementTolerance,
                qPrintable(u"the microphone's second %1 begins at %2 s of the note instead of at %3 s, where it "
                           "was heard"_s.arg(boundary.second)
                               .arg(boundary.second - boundary.offset, 0, 'f', 3)
                               .arg(boundary.second - start, 0, 'f', 3)));
        }

        // A second of the clock the microphone was plugged in for all of, or unplugged for all of.
        const double margin = 0.1;
        const auto plugged = [&outages, margin](double at) {
            return std::ranges::none_of(outages,
                [at, margin](const ClockSpan &outage) { return at > outage.from - margin && at < outage.to + margin; });
        };
        const auto unplugged = [&outages, margin](double at) {
            return std::ranges::any_of(outages,
                [at, margin](const ClockSpan &outage) { return at > outage.from + margin && at < outage.to - margin; });
        };
        for (std::size_t index = 0; index < note.windows(); ++index) {
            const double at = note.middleOf(index);
            const double heardAt = at + start;
            const std::optional<int> step = note.stepAt(index);
            QVERIFY2(!unplugged(heardAt) || !step,
                qPrintable(
                    u"at %1 s of the note, while the microphone was gone, it sounds its second %2"_s.arg(at, 0, 'f', 2)
                        .arg(step.value_or(-1))));
            const double intoSecond = heardAt - std::floor(heardAt);
            const double edge = placementTolerance + NoteListening::window / 2;
            const bool nearStepChange = intoSecond < edge || intoSecond > 1 - edge;
            if (plugged(heardAt) && !nearStepChange && heardAt > settledSecond && at < note.seconds() - openEnd) {
                QVERIFY2(step == int(std::floor(heardAt)),
                    qPrintable(u"at %1 s of the note the microphone sounds %2 instead of its second %3, heard then"_s
                                   .arg(at, 0, 'f', 2)
                                   .arg(step ? u"its second "_s + QString::number(*step) : u"nothing"_s)
                                   .arg(int(std::floor(heardAt)))));
            }
        }

        // The system audio's tone sounds from start to end. The tone's player, starved on a loaded
        // machine, leaves holes in what the output plays, which the capture hears as they are: the
        // longest seen lasted a third of a second, while the loaded server took a microphone away. At
        // the end, the stop (or the copy a crash stands for) cuts off what the server had not yet
        // delivered, which a loaded machine holds back for up to half a second.
        std::vector<double> systemLevels;
        for (std::size_t index = 0; index < note.windows(); ++index) {
            systemLevels.push_back(note.systemLevelAt(index));
        }
        std::ranges::sort(systemLevels);
        const double systemLevel = systemLevels[systemLevels.size() / 2];
        QVERIFY2(systemLevel > 0.1, qPrintable(u"the system audio sounds at %1 only"_s.arg(systemLevel)));
        constexpr double longestStarvedPlayer = 0.6;
        constexpr double undeliveredAtTheEnd = 1.0;
        std::optional<double> missingSince;
        for (std::size_t index = 0; index < note.windows(); ++index) {
            const double at = note.middleOf(index);
            if (note.systemLevelAt(index) > systemLevel / 2 || at < 0.2) {
                QVERIFY2(!missingSince || at - *missingSince < longestStarvedPlayer,
                    qPrintable(u"from %1 s to %2 s of the note the system audio is missing"_s
                                   .arg(missingSince.value_or(0), 0, 'f', 2)
                                   .arg(at, 0, 'f', 2)));
                missingSince.reset();
                continue;
            }
            missingSince = missingSince.value_or(at);
        }
        QVERIFY2(!missingSince || note.seconds() - *missingSince < undeliveredAtTheEnd,
            qPrintable(u"from %1 s of the note to its end at %2 s the system audio is missing"_s
                           .arg(missingSince.value_or(0), 0, 'f', 2)
                           .arg(note.seconds(), 0, 'f', 2)));
    }

private Q_SLOTS:
    void init()
    {
        if (!pulseServicesAvailable()) {
            QSKIP("the test services do not run");
        }
        m_rig = std::make_unique<CaptureTestRig>();
        QVERIFY2(m_rig->start(), qPrintable(m_rig->errorString()));
        QVERIFY(m_rig->server.loadNullSink(u"usb_out"_s, { { u"device.bus"_s, u"usb"_s } }));
    }

    void cleanup()
    {
        m_engine.reset();
        m_micRecorder.reset();
        m_screenCapture.reset();
        m_microphone.reset();
        if (m_systemTone) {
            m_systemTone->kill();
            m_systemTone->waitForFinished();
            m_systemTone.reset();
        }
        m_rig.reset();
    }

    void aMicrophoneThatComesBackIsHeardWhereItWasHeard_data()
    {
        // The steps' seconds at which the microphone is unplugged and plugged in again, and at which
        // the recording stops.
        QTest::addColumn<QList<ClockSpan>>("outages");
        QTest::addColumn<double>("stopAt");
        QTest::newRow("one outage") << QList<ClockSpan> { { 3.2, 7.5 } } << 11.5;
        QTest::newRow("two outages") << QList<ClockSpan> { { 3.2, 5.8 }, { 8.4, 11.1 } } << 14.5;
    }

    // Both the note of a stopped recording and one recovered from the capture files a crash left,
    // mixed as the recovery mixes them.
    void aMicrophoneThatComesBackIsHeardWhereItWasHeard()
    {
        QFETCH(QList<ClockSpan>, outages);
        QFETCH(double, stopAt);
        hearSteppedMicrophone();
        if (QTest::currentTestFailed()) {
            return;
        }
        const double starting = clock();
        waitForTask(m_engine->startRecording(recordingPath(), false));
        const double started = clock();
        const RecordingEngine::CaptureFilePaths captures = RecordingEngine::captureFilePaths(recordingPath());

        QList<ClockSpan> heard;
        for (const ClockSpan &outage : outages) {
            recordUntil(outage.from);
            const double silentFrom = unplugMicrophone();
            QVERIFY(silentFrom > 0);
            QTRY_COMPARE(m_microphoneAvailable, std::optional(false));
            recordUntil(outage.to);
            const std::optional<double> heardFrom = plugMicrophoneIn();
            QVERIFY(heardFrom);
            QTRY_COMPARE(m_microphoneAvailable, std::optional(true));
            heard.append({ silentFrom, *heardFrom });
        }
        // What a crash would leave on the disk here, a while after the last return.
        recordUntil(heard.back().to + 1.5);
        const QDir crashed(m_rig->folder.filePath(u"crashed"_s));
        QVERIFY(QDir().mkpath(crashed.path()));
        QVERIFY(QFile::copy(captures.microphone, crashed.filePath(u"audio_microphone.caf"_s)));
        QVERIFY(QFile::copy(captures.system, crashed.filePath(u"audio_system.caf"_s)));

        recordUntil(stopAt);
        const double stopping = clock();
        waitForTask(m_engine->stopRecording());
        const double stopped = clock();

        AudioMixer mixer(m_rig->logger);
        waitForTask(mixer.mixAudio(captures.microphone, captures.system, recordingPath()));
        const NoteListening note(recordingPath());
        // The microphone stops a moment before the system audio, and the stop cuts off what the server
        // had not yet delivered, which a loaded machine holds back for up to half a second.
        expectTimeline(note, heard, 0.5);
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY2(note.seconds() > stopping - started - 0.3 && note.seconds() < stopped - starting + 0.1,
            qPrintable(u"the note lasts %1 s, the recording %2 to %3 s"_s.arg(note.seconds())
                           .arg(stopping - started)
                           .arg(stopped - starting)));

        const QString recovered = crashed.filePath(u"audio.m4a"_s);
        waitForTask(mixer.mixAudio(
            crashed.filePath(u"audio_microphone.caf"_s), crashed.filePath(u"audio_system.caf"_s), recovered));
        // The capture files are copied one after the other, each as far as its last delivery reached,
        // which a loaded machine holds back for up to half a second, as at the stop.
        expectTimeline(NoteListening(recovered), heard, 0.5);
    }
    void aPauseLeavesBothSourcesAlike_data()
    {
        // The seconds of the clock at which the recording is paused and resumed, at which the microphone
        // is unplugged and plugged in again, and at which the recording stops.
        QTest::addColumn<QList<ClockSpan>>("pauses");
        QTest::addColumn<QList<ClockSpan>>("outages");
        QTest::addColumn<double>("stopAt");
        // Pauses whose lengths are not whole tenths of a second: a cut by whole deliveries, which come a
        // tenth of a second or so apart, misses them by a different part of a delivery each time.
        QTest::newRow("one pause") << QList<ClockSpan> { { 3, 5.05 } } << QList<ClockSpan> {} << 8.0;
        QTest::newRow("four pauses") << QList<ClockSpan> { { 3, 5.05 }, { 7, 9.13 }, { 11.2, 13.27 }, { 15.1, 17.19 } }
                                     << QList<ClockSpan> {} << 19.5;
        QTest::newRow("a pause inside a microphone outage")
            << QList<ClockSpan> { { 4.5, 6.07 } } << QList<ClockSpan> { { 3.2, 7.5 } } << 11.5;
    }

    // One sound reaches both sources at once; after every resume, and after the microphone comes back,
    // each sits in the capture files and in the note as it did before the first pause.
    void aPauseLeavesBothSourcesAlike()
    {
        QFETCH(QList<ClockSpan>, pauses);
        QFETCH(QList<ClockSpan>, outages);
        QFETCH(double, stopAt);
        m_microphoneModule = addOutputsMicrophone();
        QVERIFY(m_microphoneModule);
        const std::vector<float> steps = SharedSteps::stereoSamples(stopAt + 10, 0.3);
        playSystemAudio([this, &steps] { return m_rig->server.playSamples(u"usb_out"_s, steps, 100); });
        if (QTest::currentTestFailed()) {
            return;
        }
        m_origin = Clock::now();
        makeEngine();

        waitForTask(m_engine->startRecording(recordingPath(), false));
        RecordingSchedule schedule;
        schedule.started = clock();
        // Each moment of the schedule in turn: what happens then, and where the moment it happened goes.
        struct Moment {
            double at = 0;
            std::function<void()> happen;
            double *happened = nullptr;
        };
        schedule.pauses = pauses;
        schedule.outages = outages;
        std::vector<Moment> moments;
        for (ClockSpan &pause : schedule.pauses) {
            moments.push_back({ pause.from, [this] { m_engine->pauseRecording(); }, &pause.from });
            moments.push_back({ pause.to, [this] { m_engine->resumeRecording(); }, &pause.to });
        }
        for (ClockSpan &outage : schedule.outages) {
            moments.push_back({ outage.from,
                [this] {
                    QVERIFY(m_rig->server.unloadModule(*m_microphoneModule));
                    QTRY_COMPARE(m_microphoneAvailable, std::optional(false));
                },
                &outage.from });
            moments.push_back({ outage.to,
                [this] {
                    m_microphoneModule = addOutputsMicrophone();
                    QVERIFY(m_microphoneModule);
                    QTRY_COMPARE(m_microphoneAvailable, std::optional(true));
                },
                &outage.to });
        }
        std::ranges::sort(moments, {}, &Moment::at);
        for (const Moment &moment : moments) {
            recordUntil(moment.at);
            *moment.happened = clock();
            moment.happen();
            if (QTest::currentTestFailed()) {
                return;
            }
        }
        recordUntil(stopAt);
        schedule.stopped = clock();
        waitForTask(m_engine->stopRecording());

        const RecordingEngine::CaptureFilePaths captures = RecordingEngine::captureFilePaths(recordingPath());
        {
            const DecodedAudio microphone = decodeFile(captures.microphone);
            const DecodedAudio system = decodeFile(captures.system);
            QCOMPARE(system.channels.size(), std::size_t(2));
            expectSourcesAlike(u"capture files"_s, microphone.channels.front(), system.channels.front(),
                microphone.sampleRate, schedule);
            if (QTest::currentTestFailed()) {
                return;
            }
        }
        AudioMixer mixer(m_rig->logger);
        waitForTask(mixer.mixAudio(captures.microphone, captures.system, recordingPath()));
        const DecodedAudio note = decodeFile(recordingPath());
        QCOMPARE(note.channels.size(), std::size_t(2));
        // The microphone sounds in both channels, the system audio in the left one only.
        std::vector<float> system(note.channels[0].size());
        std::ranges::transform(note.channels[0], note.channels[1], system.begin(), std::minus<>());
        expectSourcesAlike(u"note"_s, note.channels[1], system, note.sampleRate, schedule);
    }
};

KESTRELUNE_TEST_CLASS(RecordingTimelineTest)

#include "RecordingTimelineTest.moc"
