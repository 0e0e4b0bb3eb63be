#include "dictation/AVCaptureDictationAudioController.h"

#include "foundation/AppLogger.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "platform/audio/PulseContext.h"
#include "platform/audio/PulseRecordStream.h"
#include "platform/audio/StreamCaptureClock.h"
#include "platform/media/AudioPCMBuffer.h"
#include "recording/AudioInputDeviceChangeObserver.h"
#include "recording/AudioInputDeviceProvider.h"
#include "recording/MicrophoneSettingsStore.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

#include <pthread.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace kestrelune {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double captureSampleRate = 48'000;

// The stream's fragment and gathering for each delivery. A recording's live transcript packs the
// microphone into 100 ms packets anyway, so fragments that long delay it little. A source that keeps
// to the fragment brings about half of it at each wake-up, which goes on at once; the smaller pieces
// of a source that does not are gathered.
struct DeliveryTimes {
    std::chrono::milliseconds fragment;
    std::chrono::milliseconds gathering;
};

constexpr DeliveryTimes deliveryTimes(AVCaptureDictationAudioController::Delivery delivery)
{
    switch (delivery) {
    case AVCaptureDictationAudioController::Delivery::prompt:
        break;
    case AVCaptureDictationAudioController::Delivery::batched:
        return { 100ms, 40ms };
    }
    return { 20ms, 0ms };
}

QString nilIfAbsent(const std::optional<QString> &value)
{
    return value.value_or(u"nil"_s);
}

// How long after its start a stream that follows a gap is listened to before the gap is told: long
// enough for samples that came without delay, short enough that the words after a device's return
// reach the live transcript soon.
constexpr auto streamSettling = std::chrono::milliseconds(500);

// The chunk as the handler gets it; nothing when it holds no whole mono frame or cannot be allocated.
std::shared_ptr<AudioPCMBuffer> makePCMBuffer(std::span<const qint16> samples, int channels)
{
    if (channels != 1 || samples.empty() || samples.size() > std::numeric_limits<quint32>::max()) {
        return nullptr;
    }
    try {
        const auto frames = static_cast<quint32>(samples.size());
        auto buffer = std::make_shared<AudioPCMBuffer>(AVCaptureDictationAudioController::outputFormat(), frames);
        buffer->setFrameLength(frames);
        std::memcpy(buffer->plane(0), samples.data(), samples.size_bytes());
        return buffer;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

} // namespace

AVCaptureDictationAudioController::CaptureError::CaptureError(Kind kind, QString deviceName)
    : m_kind(kind)
    , m_deviceName(std::move(deviceName))
{
}

AVCaptureDictationAudioController::CaptureError AVCaptureDictationAudioController::CaptureError::cannotAddInput(
    QString deviceName)
{
    return CaptureError(Kind::cannotAddInput, std::move(deviceName));
}

AVCaptureDictationAudioController::CaptureError AVCaptureDictationAudioController::CaptureError::noInputDevice()
{
    return CaptureError(Kind::noInputDevice, {});
}

AVCaptureDictationAudioController::CaptureError AVCaptureDictationAudioController::CaptureError::cannotAddOutput()
{
    return CaptureError(Kind::cannotAddOutput, {});
}

QString AVCaptureDictationAudioController::CaptureError::errorDescription() const
{
    switch (m_kind) {
    case Kind::cannotAddInput:
        return u"Cannot add dictation audio input device: "_s + m_deviceName;
    case Kind::noInputDevice:
        return u"No dictation audio input device is available"_s;
    case Kind::cannotAddOutput:
        return u"Cannot add dictation audio output"_s;
    }
    return {};
}

AVCaptureDictationAudioController::Dependencies AVCaptureDictationAudioController::Dependencies::fromContainer(
    ServiceContainer &container)
{
    Dependencies dependencies;
    dependencies.appLogger = container.resolve(servicekey::appLogger);
    dependencies.microphoneSettingsStore = container.resolve(servicekey::microphoneSettingsStore);
    dependencies.audioInputDeviceProvider = container.resolve(servicekey::audioInputDeviceProvider);
    dependencies.pulseContext = PulseContext::shared();
    return dependencies;
}

std::unique_ptr<DictationAudioCapturing> AVCaptureDictationAudioController::makeRecordingMicrophoneCapture(
    Dependencies dependencies)
{
    return std::make_unique<AVCaptureDictationAudioController>(DeviceSelection::systemDefault,
        AppLogCategory::recording, u"Microphone"_s, std::move(dependencies), Delivery::batched);
}

bool AVCaptureDictationAudioController::matches(const CaptureDevice &captureDevice, const AudioInputDevice &inputDevice)
{
    return captureDevice.uniqueID == inputDevice.uid
        || captureDevice.localizedName.compare(inputDevice.name, Qt::CaseInsensitive) == 0
        || inputDevice.name.contains(captureDevice.localizedName, Qt::CaseInsensitive)
        || captureDevice.localizedName.contains(inputDevice.name, Qt::CaseInsensitive);
}

AudioFormat AVCaptureDictationAudioController::outputFormat()
{
    return AudioFormat { AudioCommonFormat::int16, captureSampleRate, 1, true };
}

std::chrono::milliseconds AVCaptureDictationAudioController::fragment(Delivery delivery)
{
    return deliveryTimes(delivery).fragment;
}

std::optional<AVCaptureDictationAudioController::InputSelection> AVCaptureDictationAudioController::selectInputDevice(
    const SelectionInputs &inputs)
{
    const QList<CaptureDevice> &candidates = inputs.platformDevices.devices;
    const auto firstMatching = [&candidates](const AudioInputDevice &inputDevice) -> std::optional<CaptureDevice> {
        const auto found = std::ranges::find_if(
            candidates, [&inputDevice](const CaptureDevice &candidate) { return matches(candidate, inputDevice); });
        return found == candidates.end() ? std::nullopt : std::optional(*found);
    };

    const bool followsSystemDefault
        = inputs.deviceSelection == DeviceSelection::systemDefault || inputs.preferredUID == inputs.systemDefaultMarker;
    std::optional<CaptureDevice> chosen;
    if (followsSystemDefault) {
        chosen = inputs.platformDevices.defaultDevice;
    } else if (inputs.preferredUID) {
        chosen = inputs.platformDevices.device(*inputs.preferredUID);
        if (!chosen && inputs.preferredInputDevice) {
            chosen = firstMatching(*inputs.preferredInputDevice);
        }
    } else {
        if (inputs.builtInInputDevice) {
            chosen = firstMatching(*inputs.builtInInputDevice);
        }
        if (!chosen) {
            const auto builtIn
                = std::ranges::find(candidates, CaptureDeviceType::builtInMicrophone, &CaptureDevice::deviceType);
            if (builtIn != candidates.end()) {
                chosen = *builtIn;
            }
        }
    }
    if (!chosen) {
        chosen = inputs.platformDevices.defaultDevice;
    }
    if (!chosen && !candidates.isEmpty()) {
        chosen = candidates.front();
    }
    if (!chosen) {
        return std::nullopt;
    }

    QString selection;
    if (inputs.deviceSelection == DeviceSelection::systemDefault) {
        selection = u"recording_system_default"_s;
    } else if (inputs.preferredUID == inputs.systemDefaultMarker) {
        selection = u"system_default"_s;
    } else if (inputs.preferredUID) {
        selection
            = chosen->uniqueID == *inputs.preferredUID ? u"settings_preferred"_s : u"settings_preferred_fallback"_s;
    } else {
        const auto &builtIn = inputs.builtInInputDevice;
        const bool isRecommended = builtIn
            && (chosen->uniqueID == builtIn->uid
                || chosen->localizedName.compare(builtIn->name, Qt::CaseInsensitive) == 0);
        selection = isRecommended ? u"recommended_builtin"_s : u"recommended_builtin_fallback"_s;
    }
    const bool namesPreferredDevice
        = inputs.preferredUID != inputs.systemDefaultMarker && inputs.preferredInputDevice.has_value();
    const AppLogMetadata metadata {
        { u"selection"_s, selection },
        { u"selected_uid"_s, nilIfAbsent(inputs.preferredUID) },
        { u"selected_name"_s, namesPreferredDevice ? inputs.preferredInputDevice->name : u"nil"_s },
        { u"device_name"_s, chosen->localizedName },
        { u"device_uid"_s, chosen->uniqueID },
        { u"device_type"_s, captureDeviceTypeIdentifier(chosen->deviceType) },
    };
    return InputSelection { *chosen, metadata };
}

// Everything the controller shares with the server's events and its output thread, which hold it
// weakly or end before it does.
class AVCaptureDictationAudioController::Session : public std::enable_shared_from_this<Session> {
public:
    Session(DeviceSelection deviceSelection, AppLogCategory logCategory, QString logName, Dependencies dependencies,
        Delivery delivery)
        : m_deviceSelection(deviceSelection)
        , m_logCategory(logCategory)
        , m_logName(std::move(logName))
        , m_dependencies(std::move(dependencies))
        , m_deliveryTimes(deliveryTimes(delivery))
    {
    }

    ~Session()
    {
        {
            const std::lock_guard lock(m_sessionLock);
            m_isRunning = false;
            clearHandler();
            closeStream();
            m_inputDeviceChangeObserver.reset();
        }
        {
            const std::lock_guard lock(m_queueLock);
            m_queueStopping = true;
        }
        m_queueReady.notify_all();
        if (m_outputThread.joinable()) {
            m_outputThread.join();
        }
    }

    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    [[nodiscard]] DeviceSelection deviceSelection() const { return m_deviceSelection; }
    [[nodiscard]] bool isRunning() const { return m_isRunning; }

    void setOnInputAvailabilityChange(InputAvailabilityHandler handler)
    {
        const std::lock_guard lock(m_sessionLock);
        m_onInputAvailabilityChange = std::move(handler);
    }

    void setOnCaptureGap(CaptureGapHandler handler)
    {
        const std::lock_guard lock(m_deliveryLock);
        m_onCaptureGap = std::move(handler);
    }

    void start(BufferHandler onAudioBuffer)
    {
        const std::lock_guard lock(m_sessionLock);
        m_isInputLost = false;
        {
            const std::lock_guard queueLock(m_queueLock);
            m_streamTiming.reset();
        }
        setHandler(std::move(onAudioBuffer));
        startOutputThread();
        if (!m_inputDeviceChangeObserver) {
            m_inputDeviceChangeObserver = AudioInputDeviceChangeObserver::startObserving(
                [weakSelf = weak_from_this()] {
                    if (const auto self = weakSelf.lock()) {
                        self->recoverSession(u"input_device_changed"_s);
                    }
                },
                m_dependencies.pulseContext);
        }
        configureSession();
        m_isRunning = true;
    }

    void stop()
    {
        const std::lock_guard lock(m_sessionLock);
        m_isRunning = false;
        clearHandler();
        closeStream();
        m_inputDeviceChangeObserver.reset();
    }

private:
    // `to` is where the stream after the gap began, as far as its first samples tell.
    struct CaptureGap {
        Clock::time_point from;
        Clock::time_point to;
        quint64 streamGeneration = 0;
    };

    struct PendingBuffer {
        quint64 handlerGeneration = 0;
        std::shared_ptr<AudioPCMBuffer> buffer;
        std::optional<CaptureGap> gapBefore;
    };

    // A stream of samples, and when it was opened.
    struct StreamMark {
        quint64 generation = 0;
        Clock::time_point opened;
    };

    // When the samples of one stream were captured.
    struct StreamTiming {
        quint64 streamGeneration = 0;
        StreamCaptureClock clock;
    };

    void log(const QString &message, AppLogLevel level, const AppLogMetadata &metadata = {}) const
    {
        m_dependencies.appLogger->log(message, m_logCategory, level, metadata);
    }

    // Under the delivery lock, so a delivery in progress ends before the handler changes; buffers
    // queued for an earlier handler are then recognised by their generation and dropped.
    void setHandler(BufferHandler onAudioBuffer)
    {
        const std::lock_guard lock(m_deliveryLock);
        m_onAudioBuffer = std::move(onAudioBuffer);
        ++m_handlerGeneration;
    }

    void clearHandler() { setHandler({}); }

    [[nodiscard]] bool hasHandler()
    {
        const std::lock_guard lock(m_deliveryLock);
        return bool(m_onAudioBuffer);
    }

    std::optional<InputSelection> resolveInputDevice() const
    {
        SelectionInputs inputs;
        inputs.deviceSelection = m_deviceSelection;
        inputs.preferredUID = m_dependencies.microphoneSettingsStore->selectedDictationMicrophoneUID();
        inputs.systemDefaultMarker = m_dependencies.microphoneSettingsStore->systemDefaultMicrophoneUID();
        inputs.platformDevices = CaptureDeviceList::discover(*m_dependencies.pulseContext);
        if (inputs.preferredUID && *inputs.preferredUID != inputs.systemDefaultMarker) {
            inputs.preferredInputDevice = m_dependencies.audioInputDeviceProvider->inputDevice(inputs.preferredUID);
        }
        if (!inputs.preferredUID && m_deviceSelection == DeviceSelection::dictationPreference) {
            inputs.builtInInputDevice = m_dependencies.audioInputDeviceProvider->builtInInputDevice();
        }
        return selectInputDevice(inputs);
    }

    // Under the session lock. The stream is the session's input and output at once: opening it on the
    // chosen source in the output format is what attaches both.
    void configureSession()
    {
        const auto selection = resolveInputDevice();
        if (!selection) {
            throw CaptureError::noInputDevice();
        }
        log(u"Configuring "_s + m_logName + u" AVCapture input device"_s, AppLogLevel::info, selection->metadata);

        closeStream();
        const quint64 generation = ++m_streamGeneration;
        const std::weak_ptr<Session> weakSelf = weak_from_this();
        PulseRecordStream::Options options;
        options.sourceName = selection->device.uniqueID;
        options.sampleRate = static_cast<quint32>(captureSampleRate);
        options.channels = 1;
        options.fragment = m_deliveryTimes.fragment;
        options.gathering = m_deliveryTimes.gathering;
        options.streamName = m_logName;
        m_stream = PulseRecordStream::open(
            m_dependencies.pulseContext, options,
            PulseRecordStream::Int16SamplesHandler(
                [this, stream = StreamMark { generation, Clock::now() }](
                    std::span<const qint16> samples, int channels) { enqueueCaptured(stream, samples, channels); }),
            [weakSelf, generation](const PulseRecordStream::End &end) {
                postToMainThread(weakSelf, [generation, end](Session &self) { self.handleStreamEnd(generation, end); });
            },
            [weakSelf, generation](PulseRecordStream::Event event) {
                postToMainThread(
                    weakSelf, [generation, event](Session &self) { self.handleStreamEvent(generation, event); });
            });
        if (!m_stream) {
            throw CaptureError::cannotAddInput(selection->device.localizedName);
        }
        log(m_logName + u" AVCapture input device applied"_s, AppLogLevel::info, selection->metadata);
    }

    void recoverSession(const QString &reason)
    {
        const std::lock_guard lock(m_sessionLock);
        if (!m_isRunning || !hasHandler()) {
            return;
        }
        if (reason == u"input_device_changed"_s && keepsItsSource()) {
            return;
        }
        log(u"Recovering "_s + m_logName + u" AVCapture session after device change"_s, AppLogLevel::info,
            { { u"reason"_s, reason } });
        closeStream();
        try {
            configureSession();
        } catch (const std::exception &error) {
            log(u"Failed to recover "_s + m_logName + u" AVCapture session after device change"_s, AppLogLevel::error,
                { { u"reason"_s, reason }, { u"error"_s, describeError(error) } });
            setInputLost(true);
            return;
        }
        log(u"Recovered "_s + m_logName + u" AVCapture session after device change"_s, AppLogLevel::info,
            { { u"reason"_s, reason } });
        setInputLost(false);
    }

    // Under the session lock. A change of the devices that leaves the stream on the source it would be
    // opened on anyway changes nothing for it, and opening it again would drop what the server still
    // held of it: a hole in the recording. A device that comes back is added and made the default, two
    // changes that a loaded machine may tell a second apart. A stream whose source went away in the
    // meantime has ended, and its end recovers the session.
    [[nodiscard]] bool keepsItsSource() const
    {
        if (!m_stream) {
            return false;
        }
        const auto selection = resolveInputDevice();
        return selection && selection->device.uniqueID == m_stream->sourceName();
    }

    // Under the session lock. Told from a later turn of the main thread's loop, outside the lock, so the
    // handler may reach into its owner as it likes; a change undone before then is still told, in order.
    void setInputLost(bool lost)
    {
        if (m_isInputLost == lost) {
            return;
        }
        m_isInputLost = lost;
        postToMainThread(weak_from_this(), [available = !lost](Session &self) {
            InputAvailabilityHandler handler;
            {
                const std::lock_guard lock(self.m_sessionLock);
                if (!self.m_isRunning) {
                    return;
                }
                handler = self.m_onInputAvailabilityChange;
            }
            if (handler) {
                handler(available);
            }
        });
    }

    // Called on the server's client thread: never blocks on the session, only queues.
    static void postToMainThread(const std::weak_ptr<Session> &weakSelf, std::function<void(Session &)> work)
    {
        QCoreApplication *application = QCoreApplication::instance();
        if (!application) {
            return;
        }
        QMetaObject::invokeMethod(
            application,
            [weakSelf, work = std::move(work)] {
                if (const auto self = weakSelf.lock()) {
                    work(*self);
                }
            },
            Qt::QueuedConnection);
    }

    // Under the session lock. What the stream still held back reaches the queue from here, on this
    // thread, captured a while before.
    void closeStream()
    {
        m_isClosingStream = true;
        m_stream.reset();
        m_isClosingStream = false;
    }

    // Events of a stream that has since been replaced or closed are dropped.
    [[nodiscard]] bool isCurrentStream(quint64 generation) const
    {
        return m_stream && generation == m_streamGeneration;
    }

    void handleStreamEnd(quint64 generation, const PulseRecordStream::End &end)
    {
        const std::lock_guard lock(m_sessionLock);
        if (!isCurrentStream(generation)) {
            return;
        }
        const bool hasError = end.errorCode != 0;
        log(m_logName + u" AVCapture session runtime error"_s, AppLogLevel::error,
            { { u"error"_s, hasError ? end.errorDescription : u"nil"_s },
                { u"code"_s, hasError ? QString::number(end.errorCode) : u"nil"_s } });
        recoverSession(u"session_runtime_error"_s);
    }

    // A suspended source is an interruption that its resumption ends; a move is one that nothing ends
    // here: a source that went away is already seen as a change of the devices.
    void handleStreamEvent(quint64 generation, PulseRecordStream::Event event)
    {
        const std::lock_guard lock(m_sessionLock);
        if (!isCurrentStream(generation)) {
            return;
        }
        switch (event) {
        case PulseRecordStream::Event::suspended:
            log(m_logName + u" AVCapture session interrupted"_s, AppLogLevel::info,
                { { u"name"_s, u"source_suspended"_s } });
            break;
        case PulseRecordStream::Event::moved:
            log(m_logName + u" AVCapture session interrupted"_s, AppLogLevel::info,
                { { u"name"_s, u"stream_moved"_s } });
            break;
        case PulseRecordStream::Event::resumed:
            recoverSession(u"session_interruption_ended"_s);
            break;
        }
    }

    // The server's client thread: copy the chunk out and queue it, nothing more.
    void enqueueCaptured(const StreamMark &stream, std::span<const qint16> samples, int channels)
    {
        const std::optional<Clock::time_point> arrived = m_isClosingStream ? std::nullopt : std::optional(Clock::now());
        auto buffer = makePCMBuffer(samples, channels);
        if (!buffer) {
            log(m_logName + u" AVCapture sample buffer conversion failed"_s, AppLogLevel::error);
            return;
        }
        bool wasEmpty = false;
        {
            const std::lock_guard lock(m_queueLock);
            wasEmpty = m_queue.empty();
            const std::optional<CaptureGap> gap = noteCaptured(stream, arrived, *buffer);
            m_queue.push_back(PendingBuffer { m_handlerGeneration, std::move(buffer), gap });
        }
        // The output thread waits only on an empty queue, or for the start of a stream to settle:
        // otherwise it is awake already.
        if (wasEmpty || m_settlingStream) {
            m_queueReady.notify_one();
        }
    }

    // Under the queue lock. The first samples of another stream than the last one's begin after the gap
    // that the change of stream left, in which nothing was captured (what the server still held of a
    // source that went away included). `arrived` is nothing for samples a closing stream hands on:
    // they follow what it gave before, or, when it gave nothing before, came soon after it opened.
    // The buffer learns when it was captured.
    std::optional<CaptureGap> noteCaptured(
        const StreamMark &stream, std::optional<Clock::time_point> arrived, AudioPCMBuffer &buffer)
    {
        std::optional<CaptureGap> gap;
        const qint64 frames = buffer.frameLength();
        if (!m_streamTiming || m_streamTiming->streamGeneration != stream.generation) {
            StreamCaptureClock clock(captureSampleRate, arrived.value_or(stream.opened));
            const Clock::time_point begun = arrived ? *arrived - clock.durationOf(frames) : stream.opened;
            if (m_streamTiming && begun > m_streamTiming->clock.capturedUntil()) {
                gap = CaptureGap { m_streamTiming->clock.capturedUntil(), begun, stream.generation };
            }
            m_streamTiming = StreamTiming { stream.generation, clock };
        }
        buffer.setCaptureTime(m_streamTiming->clock.take(frames, arrived));
        return gap;
    }

    // Under the session lock.
    void startOutputThread()
    {
        if (!m_outputThread.joinable()) {
            m_outputThread = std::thread([this] { runOutputQueue(); });
        }
    }

    void runOutputQueue()
    {
        pthread_setname_np(pthread_self(), "kestrelune-mic");
        for (;;) {
            PendingBuffer next;
            {
                std::unique_lock lock(m_queueLock);
                m_queueReady.wait(lock, [this] { return m_queueStopping || !m_queue.empty(); });
                if (m_queueStopping) {
                    return;
                }
                next = std::move(m_queue.front());
                m_queue.pop_front();
                if (next.gapBefore) {
                    next.gapBefore = settledGap(lock, *next.gapBefore);
                }
            }
            const std::lock_guard lock(m_deliveryLock);
            if (next.handlerGeneration == m_handlerGeneration && m_onAudioBuffer) {
                if (next.gapBefore && m_onCaptureGap) {
                    m_onCaptureGap(next.gapBefore->from, next.gapBefore->to);
                }
                m_onAudioBuffer(next.buffer);
            }
        }
    }

    // Under the queue lock, which the wait lets go meanwhile. The first samples of a stream that a
    // loaded machine handed on late put its start, and so the end of the gap before it, too late, and
    // everything the stream hears after it with it. The samples that come in while the stream settles
    // tell its start better, so the gap is told once they have come (or the stream has ended, or the
    // session with it); only then does the stream's sound go on, a moment later than it would have.
    std::optional<CaptureGap> settledGap(std::unique_lock<std::mutex> &lock, CaptureGap gap)
    {
        const auto isCurrent
            = [this, &gap] { return m_streamTiming && m_streamTiming->streamGeneration == gap.streamGeneration; };
        m_settlingStream = true;
        m_queueReady.wait_until(
            lock, gap.to + streamSettling, [this, &isCurrent] { return m_queueStopping || !isCurrent(); });
        m_settlingStream = false;
        if (isCurrent()) {
            gap.to = std::min(gap.to, m_streamTiming->clock.begun());
        }
        return gap.to > gap.from ? std::optional(gap) : std::nullopt;
    }

    const DeviceSelection m_deviceSelection;
    const AppLogCategory m_logCategory;
    const QString m_logName;
    const Dependencies m_dependencies;
    const DeliveryTimes m_deliveryTimes;

    // The session lock stands for the serial session queue: recursive, as start, stop, tearDown and
    // the recovery may run inside one another.
    std::recursive_mutex m_sessionLock;
    // Under the session lock.
    std::unique_ptr<PulseRecordStream> m_stream;
    quint64 m_streamGeneration = 0;
    std::unique_ptr<AudioInputDeviceChangeObserver> m_inputDeviceChangeObserver;
    std::thread m_outputThread;
    InputAvailabilityHandler m_onInputAvailabilityChange;
    // A recovery found no device to record since the last start or successful recovery.
    bool m_isInputLost = false;
    // Written under the session lock, read anywhere.
    std::atomic<bool> m_isRunning = false;
    // While the session lock closes the stream, for the samples it hands on meanwhile.
    std::atomic<bool> m_isClosingStream = false;

    // Held for each delivery, so no buffer reaches a handler after it has been replaced or dropped.
    std::mutex m_deliveryLock;
    BufferHandler m_onAudioBuffer;
    CaptureGapHandler m_onCaptureGap;
    // Written under the delivery lock; read on the client thread to stamp each queued buffer.
    std::atomic<quint64> m_handlerGeneration = 0;

    std::mutex m_queueLock;
    std::condition_variable m_queueReady;
    std::deque<PendingBuffer> m_queue;
    bool m_queueStopping = false;
    // While the output thread waits for the start of a stream to settle.
    bool m_settlingStream = false;
    // Of the stream whose samples came last since the start; under the queue lock.
    std::optional<StreamTiming> m_streamTiming;
};

AVCaptureDictationAudioController::AVCaptureDictationAudioController(DeviceSelection deviceSelection,
    AppLogCategory logCategory, QString logName, Dependencies dependencies, Delivery delivery)
    : m_session(
        std::make_shared<Session>(deviceSelection, logCategory, std::move(logName), std::move(dependencies), delivery))
{
}

AVCaptureDictationAudioController::~AVCaptureDictationAudioController()
{
    // The session itself may outlive this by a recovery already under way; stopped, it delivers nothing.
    m_session->stop();
}

void AVCaptureDictationAudioController::setOnInputAvailabilityChange(InputAvailabilityHandler handler)
{
    m_session->setOnInputAvailabilityChange(std::move(handler));
}

void AVCaptureDictationAudioController::setOnCaptureGap(CaptureGapHandler handler)
{
    m_session->setOnCaptureGap(std::move(handler));
}

void AVCaptureDictationAudioController::start(BufferHandler onAudioBuffer)
{
    m_session->start(std::move(onAudioBuffer));
}

void AVCaptureDictationAudioController::stop()
{
    m_session->stop();
}

void AVCaptureDictationAudioController::tearDown()
{
    m_session->stop();
}

AVCaptureDictationAudioController::DeviceSelection AVCaptureDictationAudioController::deviceSelection() const
{
    return m_session->deviceSelection();
}

bool AVCaptureDictationAudioController::isRunning() const
{
    return m_session->isRunning();
}

} // namespace kestrelune
