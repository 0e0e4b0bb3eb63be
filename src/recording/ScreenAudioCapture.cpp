/*
 * Plays the default output's monitor stream into a file and a handler, using three threads. The
 * server's client thread copies a delivery, stamps it with a capture time and queues it; the
 * capture's audio thread takes it off the queue, cuts the pauses out, calls the handler and then
 * writes the file; the main thread opens, replaces and ends streams. The latter two share state
 * under one mutex and the queue has a second one, and no path holds both at once. Stream
 * generations tell a buffer or end notice of a replaced stream from a current one, and capture
 * generations stop a coroutine begun for an earlier capture. Ending a capture depends on order:
 * the stream first, then the queue, then the file.
 */
#include "recording/ScreenAudioCapture.h"

#include "foundation/AppLogger.h"
#include "platform/audio/PulseRecordStream.h"
#include "platform/audio/StreamCaptureClock.h"
#include "platform/media/AudioPCMBuffer.h"
#include "recording/AudioFileWriter.h"
#include "recording/RecordingPauses.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <span>
#include <thread>

#include <pthread.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace kestrelune {
namespace {

// An output's monitor delivers at the pace of the output, which another application may have made
// fast: pieces shorter than this are gathered before they are handed to the audio thread.
constexpr auto streamGathering = 40ms;

// The monitor of the server's default output; nothing when there is no default output or it has no
// monitor. Blocks on the server: not on the main thread.
std::optional<QString> defaultMonitorSourceName(PulseContext &context)
{
    const auto server = context.serverInfo();
    if (!server || server->defaultSinkName.isEmpty()) {
        return std::nullopt;
    }
    const auto sinks = context.sinks();
    if (!sinks) {
        return std::nullopt;
    }
    // The sinks are asked for after the server info, so the default sink may be missing from the
    // list by now; that counts as no monitor.
    const auto found = std::ranges::find(*sinks, server->defaultSinkName, &PulseSinkInfo::name);
    if (found == sinks->end() || found->monitorSourceName.isEmpty()) {
        return std::nullopt;
    }
    return found->monitorSourceName;
}

// Runs blocking work on the thread pool and resumes the awaiting coroutine on its own thread with the
// result or the work's exception. The work holds its own references: it may finish after the caller
// has gone.
template <typename Result> QCoro::Task<Result> runOffMainThread(std::function<Result()> work)
{
    // One of the two is set by the time the work is done. The optional lets Result be a type
    // without a default constructor.
    struct Outcome {
        std::optional<Result> result;
        std::exception_ptr failure;
    };
    auto outcome = std::make_shared<Outcome>();
    // A QPromise can only be moved; held by a shared pointer, it can sit in a lambda that is
    // copyable and outlive the awaiting coroutine.
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> done = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, outcome, work = std::move(work)] {
        try {
            outcome->result.emplace(work());
        } catch (...) {
            outcome->failure = std::current_exception();
        }
        // Finished only after the outcome is stored, on both the result and the exception path:
        // this is what resumes the coroutine, which then reads the outcome without a lock.
        promise->finish();
    });
    co_await done;
    if (outcome->failure) {
        std::rethrow_exception(outcome->failure);
    }
    co_return std::move(*outcome->result);
}

} // namespace

ScreenAudioError::ScreenAudioError(Kind kind, QString message)
    : m_kind(kind)
    , m_message(std::move(message))
{
}

ScreenAudioError ScreenAudioError::streamError(QString message)
{
    return ScreenAudioError(Kind::streamError, std::move(message));
}

ScreenAudioError ScreenAudioError::noDisplay()
{
    return ScreenAudioError(Kind::noDisplay, {});
}

ScreenAudioError ScreenAudioError::notCapturing()
{
    return ScreenAudioError(Kind::notCapturing, {});
}

ScreenAudioError ScreenAudioError::alreadyCapturing()
{
    return ScreenAudioError(Kind::alreadyCapturing, {});
}

QString ScreenAudioError::errorDescription() const
{
    switch (m_kind) {
    case Kind::streamError:
        return u"Stream error: "_s + m_message;
    case Kind::noDisplay:
        return u"The default output has no monitor to record from"_s;
    case Kind::notCapturing:
        return u"No system audio capture in progress"_s;
    case Kind::alreadyCapturing:
        return u"System audio capture already in progress"_s;
    }
    return {};
}

// An empty optional compares unequal to builtIn, so an unknown device leaves the sound in the
// file: output builtIn with input unknown gives !(true && false), which is true. Only builtIn on
// both sides gives false.
EchoPrevention EchoPrevention::fromRoute(
    std::optional<AudioTransportType> output, std::optional<AudioTransportType> input)
{
    EchoPrevention prevention;
    prevention.isBuiltInOutput = output == AudioTransportType::builtIn;
    prevention.isBuiltInMic = input == AudioTransportType::builtIn;
    prevention.shouldRecordSystemAudio = !(prevention.isBuiltInOutput && prevention.isBuiltInMic);
    return prevention;
}

// What the main thread shares with the server's client thread, which copies each delivery into a
// buffer and queues it, and with the capture's audio thread, which hands it on and writes it.
struct ScreenAudioCapture::Shared {
    // The generation travels with the buffer because a stream can be replaced while its buffers
    // still wait; it is checked when the buffer is handled, not when it is queued.
    struct Pending {
        quint64 streamGeneration = 0;
        std::shared_ptr<AudioPCMBuffer> buffer;
    };

    explicit Shared(std::shared_ptr<AppLogger> logger)
        : appLogger(std::move(logger))
        , worker([this] { run(); })
    {
    }

    // The flag is set under the lock so the worker cannot miss it between testing its condition
    // and going to sleep. Buffers still queued are dropped, so whoever needs them calls drain()
    // first. The worker uses a plain this, hence the join before the members go.
    ~Shared()
    {
        {
            const std::lock_guard guard(queueLock);
            stopping = true;
        }
        queueChanged.notify_all();
        worker.join();
    }

    Shared(const Shared &) = delete;
    Shared &operator=(const Shared &) = delete;

    // The server's client thread: copy the samples out, queue them, nothing more.
    void enqueue(quint64 streamGeneration, std::span<const float> interleaved, int channels)
    {
        // Less than one whole frame is ignored. Below, the division drops an incomplete last frame
        // too: 9600 stereo samples make 4800 frames, which is 100 ms at 48 kHz, and so would 9601.
        if (channels <= 0 || interleaved.size() < std::size_t(channels)) {
            return;
        }
        const auto frames = quint32(interleaved.size() / std::size_t(channels));
        std::shared_ptr<AudioPCMBuffer> buffer;
        try {
            buffer = std::make_shared<AudioPCMBuffer>(
                AudioFormat { AudioCommonFormat::float32, captureSampleRate, quint32(channels), false }, frames);
        } catch (const std::exception &error) {
            // The exception ends here, on the client's thread, and costs this one delivery; the
            // stream goes on.
            appLogger->log(u"System audio buffer conversion failed"_s, AppLogCategory::recording, AppLogLevel::error,
                { { u"error"_s, describeError(error) } });
            return;
        }
        buffer->setFrameLength(frames);
        // Taken before the copy and before the wait for the queue's lock, so that neither shifts
        // the capture time worked out from it.
        const auto arrived = std::chrono::steady_clock::now();
        for (int channel = 0; channel < channels; ++channel) {
            const std::span<float> plane = buffer->samples<float>(quint32(channel));
            for (quint32 frame = 0; frame < frames; ++frame) {
                // From interleaved samples to one plane per channel: with two channels, frame 3 of
                // channel 1 comes from index 3 * 2 + 1 = 7.
                plane[frame] = interleaved[std::size_t(frame) * std::size_t(channels) + std::size_t(channel)];
            }
        }
        bool wasEmpty = false;
        {
            const std::lock_guard guard(queueLock);
            // The clock follows a single stream. The first delivery of another generation starts a
            // new clock from its own arrival, so the timing of the earlier stream does not carry
            // over.
            if (!streamClock || clockedStream != streamGeneration) {
                streamClock.emplace(captureSampleRate, arrived);
                clockedStream = streamGeneration;
            }
            buffer->setCaptureTime(streamClock->take(frames, arrived));
            wasEmpty = queue.empty();
            queue.push_back(Pending { streamGeneration, std::move(buffer) });
        }
        // The audio thread waits only on an empty queue: otherwise it is awake already.
        if (wasEmpty) {
            queueChanged.notify_all();
        }
    }

    // Returns once every buffer queued so far has been handled.
    void drain()
    {
        // Both conditions are needed, as run() takes a buffer off the queue before handling it: an
        // empty queue alone may still leave one in hand. Calling this from a handler would wait
        // forever, since handling stays true until that handler returns.
        std::unique_lock guard(queueLock);
        queueChanged.wait(guard, [this] { return queue.empty() && !handling; });
    }

    void run()
    {
        // Linux allows a thread name 15 characters plus the terminator; this one has 14, and a
        // longer one would be refused.
        pthread_setname_np(pthread_self(), "kestrelune-sys");
        for (;;) {
            Pending next;
            {
                std::unique_lock guard(queueLock);
                queueChanged.wait(guard, [this] { return stopping || !queue.empty(); });
                // Stopping wins over a queue that still holds buffers.
                if (stopping) {
                    return;
                }
                next = std::move(queue.front());
                queue.pop_front();
                // Set in the same locked step as the removal, so drain() and pause() cannot see a
                // moment when the buffer is neither queued nor in hand.
                handling = true;
            }
            processAudioBuffer(next);
            {
                const std::lock_guard guard(queueLock);
                handling = false;
            }
            // Wakes drain() and pause(), which wait for handling to fall.
            queueChanged.notify_all();
        }
    }

    // Works in three steps: under the lock it decides what of the buffer counts and copies the
    // handler, without the lock it calls the handler, and under the lock again it writes. The
    // parts are cut once and used for both, so a pause that begins in between cannot make the two
    // differ.
    void processAudioBuffer(const Pending &pending)
    {
        BufferHandler handler;
        std::vector<std::shared_ptr<AudioPCMBuffer>> parts;
        {
            const std::lock_guard guard(lock);
            if (pending.streamGeneration != acceptedStream) {
                return;
            }
            parts = pauses.keptParts(pending.buffer);
            if (parts.empty()) {
                return;
            }
            handler = onAudioBuffer;
        }
        // Called without the lock, which is not recursive: a handler may thus use the getters and
        // setters that take it, and a slow one does not hold up the main thread there.
        if (handler) {
            for (const std::shared_ptr<AudioPCMBuffer> &part : parts) {
                handler(part);
            }
        }
        // The write holds the lock, so a stop never closes the file under it. A buffer handed on is
        // written too, so the file and the handler always see the same length.
        WriteFailureHandler failureHandler;
        std::exception_ptr failure;
        {
            const std::lock_guard guard(lock);
            // The capture may have been reset while the handler ran, and the file closed with it.
            if (!systemAudioFile) {
                return;
            }
            try {
                for (const std::shared_ptr<AudioPCMBuffer> &part : parts) {
                    // Silence of the same length instead of skipping the part keeps later sound at
                    // its proper place in the file.
                    systemAudioFile->write(echoPrevention.shouldRecordSystemAudio ? *part : makeSilentBuffer(*part));
                }
            } catch (const std::exception &error) {
                // Once per file: a full disk would otherwise log every buffer.
                if (!reportedWriteFailure) {
                    reportedWriteFailure = true;
                    appLogger->log(u"System audio write error"_s, AppLogCategory::recording, AppLogLevel::error,
                        { { u"error"_s, describeError(error) } });
                }
                // Only the log entry is limited to one per file; the failure handler is told of
                // each buffer that fails. The remaining parts of this buffer are not tried.
                failure = std::current_exception();
                failureHandler = onWriteFailure;
            }
        }
        // Outside the lock for the same reason as the buffer handler.
        if (failure && failureHandler) {
            failureHandler(failure);
        }
    }

    // Under the lock. Reused while the format stays and the buffers fit; it is made silent and never
    // written to, so only its length changes.
    const AudioPCMBuffer &makeSilentBuffer(const AudioPCMBuffer &buffer)
    {
        // With a capacity of 4800 frames, a following buffer of 3000 only shortens the length,
        // while one of 6000 makes a new silent buffer. The reference returned holds until the next
        // call or closeFile().
        if (!emptyAudioBuffer || emptyAudioBuffer->format() != buffer.format()
            || emptyAudioBuffer->frameCapacity() < buffer.frameLength()) {
            emptyAudioBuffer = std::make_unique<AudioPCMBuffer>(buffer.format(), buffer.frameCapacity());
        }
        emptyAudioBuffer->setFrameLength(buffer.frameLength());
        return *emptyAudioBuffer;
    }

    // File and generation change in one locked step, before the stream is opened, so its very
    // first buffer already finds the file. Runs on a pool thread.
    void installFile(std::unique_ptr<AudioFileWriting> file, quint64 streamGeneration)
    {
        const std::lock_guard guard(lock);
        systemAudioFile = std::move(file);
        reportedWriteFailure = false;
        acceptedStream = streamGeneration;
    }

    void accept(quint64 streamGeneration)
    {
        const std::lock_guard guard(lock);
        acceptedStream = streamGeneration;
    }

    // Needs no wait: buffers are cut by capture time, so one captured during the pause is still
    // left out when it is handled after the resume.
    void resume(std::chrono::steady_clock::time_point at)
    {
        const std::lock_guard guard(lock);
        pauses.resume(at);
    }

    // Returns once the buffer in hand, if it was let through before the pause, has been handed on
    // and written: from then on nothing captured after the pause's moment reaches the handler or the
    // file until a resume.
    void pause(std::chrono::steady_clock::time_point at)
    {
        {
            // The pause is noted before the wait. A buffer examined later sees it, and only the
            // one in hand may have been let through without it. Queued buffers need no waiting
            // for, as they are cut when their turn comes. Like drain(), this must not be called
            // from a handler.
            const std::lock_guard guard(lock);
            pauses.pause(at);
        }
        std::unique_lock guard(queueLock);
        queueChanged.wait(guard, [this] { return !handling; });
    }

    void closeFile()
    {
        const std::lock_guard guard(lock);
        // Generations start at 1, so 0 matches none and whatever is still queued is dropped. The
        // whole method may be repeated: without a file it only clears state.
        acceptedStream = 0;
        if (systemAudioFile) {
            systemAudioFile->close();
            systemAudioFile.reset();
        }
        emptyAudioBuffer.reset();
        pauses.clear();
    }

    const std::shared_ptr<AppLogger> appLogger;

    // Guards the fields from here to acceptedStream. It is held during file writes, so taking it
    // on the main thread can wait for the disk.
    mutable std::mutex lock;
    std::unique_ptr<AudioFileWriting> systemAudioFile;
    std::unique_ptr<AudioPCMBuffer> emptyAudioBuffer;
    // Of the running capture.
    RecordingPauses pauses;
    bool reportedWriteFailure = false;
    BufferHandler onAudioBuffer;
    WriteFailureHandler onWriteFailure;
    EchoPrevention echoPrevention;
    // Buffers of any other stream (one replaced, or one not yet installed) are dropped; 0 takes none.
    quint64 acceptedStream = 0;

    std::mutex queueLock;
    // Shared by waiters with different conditions (the worker, drain() and pause()), so it is
    // notified with notify_all: notify_one could wake the wrong one.
    std::condition_variable queueChanged;
    std::deque<Pending> queue;
    // True from the removal of a buffer from the queue until its handler and its write are done.
    bool handling = false;
    bool stopping = false;
    // When the samples of the stream whose samples came last were captured.
    std::optional<StreamCaptureClock> streamClock;
    quint64 clockedStream = 0;
    // Must stay the last member: members are initialised in order of declaration, and run() uses
    // the locks, the queue and the flags as soon as the thread starts.
    std::thread worker;
};

// Carries a new stream from the pool thread to the main thread. Until installStream() takes it, it
// owns the stream, so dropping it ends the stream.
struct ScreenAudioCapture::OpenedStream {
    std::unique_ptr<PulseRecordStream> stream;
    QString monitorSourceName;
    quint64 generation = 0;
};

ScreenAudioCapture::ScreenAudioCapture(Dependencies dependencies)
    : m_appLogger(std::move(dependencies.appLogger))
    , m_pulseContext(dependencies.pulseContext ? std::move(dependencies.pulseContext) : PulseContext::shared())
    , m_deviceDetector(m_pulseContext)
    , m_maxStreamRecoveryAttempts(dependencies.maxStreamRecoveryAttempts)
    , m_streamRecoveryDelay(dependencies.streamRecoveryDelay)
    , m_shared(std::make_shared<Shared>(m_appLogger))
{
    // Subscribed before the route is first read, so that a change between the two is not lost.
    m_deviceSubscription
        = m_pulseContext->subscribe([this](const PulseChange &change) { defaultDeviceListener(change); });
    updateEchoPrevention();
}

ScreenAudioCapture::~ScreenAudioCapture()
{
    // Cancelled first, so no device change starts new work during teardown. Coroutines and queued
    // end notices still pending find m_lifetime expired and leave the object alone.
    m_deviceSubscription.cancel();
    resetCaptureState();
}

ScreenAudioCapture::BufferHandler ScreenAudioCapture::onAudioBuffer() const
{
    const std::lock_guard guard(m_shared->lock);
    return m_shared->onAudioBuffer;
}

// Counts from the next buffer on; one already in hand goes to the handler copied for it.
void ScreenAudioCapture::setOnAudioBuffer(BufferHandler handler)
{
    const std::lock_guard guard(m_shared->lock);
    m_shared->onAudioBuffer = std::move(handler);
}

void ScreenAudioCapture::setOnWriteFailure(WriteFailureHandler handler)
{
    const std::lock_guard guard(m_shared->lock);
    m_shared->onWriteFailure = std::move(handler);
}

bool ScreenAudioCapture::isPaused() const
{
    const std::lock_guard guard(m_shared->lock);
    return m_shared->pauses.isPaused();
}

EchoPrevention ScreenAudioCapture::echoPrevention() const
{
    const std::lock_guard guard(m_shared->lock);
    return m_shared->echoPrevention;
}

QCoro::Task<ScreenAudioCapture::OpenedStream> ScreenAudioCapture::openMonitorStream(
    std::optional<QString> filePath, bool acceptAtOnce)
{
    // Numbered on the main thread before the work begins, because the sample and end handlers
    // carry the number from the start.
    const quint64 generation = ++m_lastStreamGeneration;
    PulseRecordStream::EndHandler onEnd
        = [alive = std::weak_ptr(m_lifetime), self = this, generation](const PulseRecordStream::End &end) {
              QCoreApplication *application = QCoreApplication::instance();
              if (!application) {
                  return;
              }
              // Checked on the main thread, where the capture ends its life.
              QMetaObject::invokeMethod(
                  application,
                  [alive, self, generation, error = end.errorDescription] {
                      if (!alive.expired()) {
                          self->handleStreamStop(generation, error);
                      }
                  },
                  Qt::QueuedConnection);
          };
    // Captures the shared state and the context but not this, as the capture may be destroyed
    // while the pool thread is still opening.
    std::function<OpenedStream()> work = [context = m_pulseContext, shared = m_shared, filePath, acceptAtOnce,
                                             generation, onEnd = std::move(onEnd)]() {
        const auto monitor = defaultMonitorSourceName(*context);
        if (!monitor) {
            throw ScreenAudioError::noDisplay();
        }
        // A start installs its file and a recovery accepts the new generation before opening, so
        // both keep the first samples. A change of output does neither: the old stream goes on
        // counting until installStream().
        if (filePath) {
            shared->installFile(
                std::make_unique<AudioFileWriter>(*filePath, captureSampleRate, captureChannelCount), generation);
        } else if (acceptAtOnce) {
            shared->accept(generation);
        }
        PulseRecordStream::Options options;
        options.sourceName = *monitor;
        options.sampleRate = quint32(captureSampleRate);
        options.channels = int(captureChannelCount);
        options.fragment = streamFragment;
        options.gathering = streamGathering;
        options.streamName = u"System audio"_s;
        OpenedStream opened;
        opened.stream = PulseRecordStream::open(context, options,
            PulseRecordStream::FloatSamplesHandler([shared, generation](std::span<const float> samples, int channels) {
                shared->enqueue(generation, samples, channels);
            }),
            onEnd);
        if (!opened.stream) {
            // Nothing of a failed start stays behind: its file goes too.
            if (filePath) {
                shared->closeFile();
                QFile::remove(*filePath);
            }
            throw ScreenAudioError::streamError(u"Failed to create stream"_s);
        }
        opened.monitorSourceName = *monitor;
        opened.generation = generation;
        return opened;
    };
    auto opening = runOffMainThread(std::move(work));
    co_return co_await std::move(opening);
}

void ScreenAudioCapture::installStream(OpenedStream opened)
{
    // The replaced stream ends before the new one's samples count, so no stretch is written twice.
    m_stream = std::move(opened.stream);
    m_monitorSourceName = opened.monitorSourceName;
    m_streamGeneration = opened.generation;
    // Buffers of the replaced stream that are still queued are dropped from here on. For a stream
    // accepted before it was opened, this sets the same number again.
    m_shared->accept(opened.generation);
}

QCoro::Task<void> ScreenAudioCapture::startCapture(QString path)
{
    if (m_isCapturing || m_isStarting) {
        throw ScreenAudioError::alreadyCapturing();
    }
    // Covers the wait for the stream, when m_isCapturing is still false: a second start in that
    // time is refused.
    m_isStarting = true;
    const std::weak_ptr<int> alive = m_lifetime;
    std::exception_ptr failure;
    OpenedStream opened;
    try {
        auto opening = openMonitorStream(path, true);
        opened = co_await std::move(opening);
    } catch (...) {
        failure = std::current_exception();
    }
    // Comes before any use of a member, since the object may be gone. The opened stream then ends
    // with this frame.
    if (alive.expired()) {
        throw ScreenAudioError::notCapturing();
    }
    m_isStarting = false;
    if (failure) {
        resetCaptureState();
        std::rethrow_exception(failure);
    }
    ++m_captureGeneration;
    // The reset that ended the previous capture cancelled its token, so this capture needs a new
    // one.
    m_recoveryCancellation = CancellationToken();
    m_isCapturing = true;
    m_isRecoveringStream = false;
    m_streamRecoveryAttempts = 0;
    installStream(std::move(opened));
}

QCoro::Task<void> ScreenAudioCapture::stopCapture()
{
    // A capture between two streams of a recovery is stopped too, so the recovery opens none for it.
    if (!m_isCapturing) {
        throw ScreenAudioError::notCapturing();
    }
    // What the stream delivered up to here still reaches the handler and the file.
    m_stream.reset();
    // Between ending the stream and the reset: earlier, more buffers could still arrive; later,
    // closeFile() would have made the queued ones be dropped. This blocks the main thread, so a
    // handler must not wait for that thread.
    m_shared->drain();
    resetCaptureState();
    co_return;
}

void ScreenAudioCapture::pauseCapture(std::chrono::steady_clock::time_point at)
{
    if (!m_isCapturing) {
        throw ScreenAudioError::notCapturing();
    }
    m_shared->pause(at);
}

void ScreenAudioCapture::resumeCapture(std::chrono::steady_clock::time_point at)
{
    if (!m_isCapturing) {
        throw ScreenAudioError::notCapturing();
    }
    m_shared->resume(at);
}

// Shared by the stop, a failed start, a recovery that gives up and the destructor, and harmless
// when nothing runs. m_lastStreamGeneration is left alone, so numbers do not repeat and a late
// notice of an old stream cannot match a new one.
void ScreenAudioCapture::resetCaptureState()
{
    m_recoveryCancellation.cancel();
    ++m_captureGeneration;
    m_stream.reset();
    m_monitorSourceName.clear();
    m_streamGeneration = 0;
    m_isCapturing = false;
    m_isRecoveringStream = false;
    // followDefaultSink() leaves without clearing these when it finds its capture over; cleared
    // here, they do not block the next capture's follower.
    m_isFollowingDefaultSink = false;
    m_defaultSinkChangedAgain = false;
    m_streamRecoveryAttempts = 0;
    m_shared->closeFile();
}

void ScreenAudioCapture::handleStreamStop(quint64 streamGeneration, const QString &error)
{
    // The notice was queued from another thread, so its stream may have been replaced or ended
    // meanwhile.
    if (!m_stream || streamGeneration != m_streamGeneration) {
        return;
    }
    m_appLogger->log(u"System audio stream stopped with an error"_s, AppLogCategory::recording, AppLogLevel::error,
        { { u"error"_s, error } });
    if (m_isCapturing && !m_isRecoveringStream) {
        startDetached(recoverStream(m_captureGeneration));
    }
}

// Tries until a stream opens or the attempts are used up. With a limit of 3, the count goes 1, 2,
// 3 with one delay before each attempt; the third failure meets 3 >= 3 and ends the capture,
// closing the file. A success sets the count back to 0, so a later break gets all its attempts. A
// limit of 0 ends the capture at once.
QCoro::Task<void> ScreenAudioCapture::recoverStream(quint64 captureGeneration)
{
    const std::weak_ptr<int> alive = m_lifetime;
    // A copy, because the member is replaced by the next start and this wait must stay tied to the
    // capture it began for.
    const CancellationToken cancellation = m_recoveryCancellation;
    for (;;) {
        if (!m_isCapturing || captureGeneration != m_captureGeneration) {
            co_return;
        }
        if (m_streamRecoveryAttempts >= m_maxStreamRecoveryAttempts) {
            resetCaptureState();
            co_return;
        }
        m_isRecoveringStream = true;
        ++m_streamRecoveryAttempts;
        std::exception_ptr failure;
        try {
            auto wait = sleepFor(m_streamRecoveryDelay, cancellation);
            co_await std::move(wait);
            // A stop during the wait has ended this capture: no stream may be opened for it any more.
            if (alive.expired() || captureGeneration != m_captureGeneration) {
                co_return;
            }
            auto restart = restartStream(captureGeneration);
            co_await std::move(restart);
        } catch (...) {
            failure = std::current_exception();
        }
        // Also reached when the wait or the opening threw. After a stop, the flags and the count
        // may already belong to a newer capture, so they are not touched.
        if (alive.expired() || captureGeneration != m_captureGeneration) {
            co_return;
        }
        // Nothing is awaited between here and the next round setting it again, so no second
        // recovery can start in the gap.
        m_isRecoveringStream = false;
        if (!failure) {
            m_streamRecoveryAttempts = 0;
            co_return;
        }
        m_appLogger->log(u"System audio stream recovery failed"_s, AppLogCategory::recording, AppLogLevel::error,
            { { u"attempt"_s, QString::number(m_streamRecoveryAttempts) }, { u"error"_s, describeError(failure) } });
        if (m_streamRecoveryAttempts >= m_maxStreamRecoveryAttempts) {
            resetCaptureState();
            co_return;
        }
    }
}

QCoro::Task<void> ScreenAudioCapture::restartStream(quint64 captureGeneration)
{
    const std::weak_ptr<int> alive = m_lifetime;
    // Unlike a change of output, the old stream has broken off and is dropped before the new one
    // opens. A failed opening throws through to recoverStream(), which counts it.
    m_stream.reset();
    m_monitorSourceName.clear();
    m_streamGeneration = 0;
    auto opening = openMonitorStream(std::nullopt, true);
    OpenedStream opened = co_await std::move(opening);
    // Stopped while the stream opened: the new stream goes with this frame.
    if (alive.expired() || captureGeneration != m_captureGeneration) {
        co_return;
    }
    installStream(std::move(opened));
}

QCoro::Task<void> ScreenAudioCapture::followDefaultSink()
{
    if (!m_isCapturing || !m_stream || m_isRecoveringStream) {
        co_return;
    }
    // Changes during an opening are folded into one more round. If the default goes to B and,
    // while B opens, to C, the flag makes the loop look up the default again and end on C.
    if (m_isFollowingDefaultSink) {
        m_defaultSinkChangedAgain = true;
        co_return;
    }
    const std::weak_ptr<int> alive = m_lifetime;
    const quint64 captureGeneration = m_captureGeneration;
    m_isFollowingDefaultSink = true;
    do {
        m_defaultSinkChangedAgain = false;
        // Compared after the wait: if a recovery has dropped or replaced the stream by then, the
        // one opened here is discarded.
        const quint64 replacedStream = m_streamGeneration;
        std::exception_ptr failure;
        OpenedStream opened;
        try {
            // Not accepted yet, so while the old stream still records, the new one's samples are
            // dropped and no sound is written twice.
            auto opening = openMonitorStream(std::nullopt, false);
            opened = co_await std::move(opening);
        } catch (...) {
            failure = std::current_exception();
        }
        if (alive.expired() || captureGeneration != m_captureGeneration) {
            co_return;
        }
        if (failure) {
            // The stream keeps recording the output it had.
            m_appLogger->log(u"System audio could not follow the default output"_s, AppLogCategory::recording,
                AppLogLevel::error, { { u"error"_s, describeError(failure) } });
        } else if (m_stream && replacedStream == m_streamGeneration
            && opened.monitorSourceName != m_monitorSourceName) {
            installStream(std::move(opened));
        }
    } while (m_defaultSinkChangedAgain && m_stream && !m_isRecoveringStream);
    m_isFollowingDefaultSink = false;
}

void ScreenAudioCapture::updateEchoPrevention()
{
    // The route is read before the lock is taken, so the audio thread waits for no more than the
    // assignment.
    const EchoPrevention prevention
        = EchoPrevention::fromRoute(m_deviceDetector.defaultDeviceTransportType(DefaultAudioDevice::output),
            m_deviceDetector.defaultDeviceTransportType(DefaultAudioDevice::input));
    const std::lock_guard guard(m_shared->lock);
    m_shared->echoPrevention = prevention;
}

void ScreenAudioCapture::defaultDeviceListener(const PulseChange &change)
{
    switch (change.kind) {
    case PulseChange::Kind::defaultSinkChanged:
        updateEchoPrevention();
        // Only a new default sink moves the stream; the other two changes can alter just the
        // route, and with it whether the file gets sound or silence.
        startDetached(followDefaultSink());
        break;
    case PulseChange::Kind::defaultSourceChanged:
    case PulseChange::Kind::connectionEstablished:
        updateEchoPrevention();
        break;
    default:
        break;
    }
}

} // namespace kestrelune
