/*
 * Opens a recording stream on the shared server connection and passes its samples to a handler,
 * either piece by piece or gathered into larger blocks. open() runs on the caller's thread and
 * waits under the main loop's lock until the stream is ready; from then on the callbacks run on
 * the loop's thread, with that lock held. Data goes from handleReadable() through take() straight
 * to the handler, or into a buffer that handOnHeld() empties once enough frames are there, when
 * the hold timer fires, or when the stream is destroyed. The lock guards the buffers, the timer
 * and its armed flag.
 */
#include "platform/audio/PulseRecordStream.h"

#include "platform/audio/PulseLibrary.h"

#include <algorithm>
#include <type_traits>
#include <variant>
#include <vector>

namespace kestrelune {
namespace {

// The source's own channel count, so no channel is mixed away before anyone looks at it.
std::optional<int> channelsOfSource(PulseContext &context, const QString &sourceName)
{
    QString name = sourceName;
    if (name.isEmpty()) {
        const auto server = context.serverInfo();
        if (!server) {
            return std::nullopt;
        }
        // The source list holds real names only, so an empty name must first become the default
        // source's name.
        name = server->defaultSourceName;
    }
    const auto sources = context.sources();
    if (!sources) {
        return std::nullopt;
    }
    const auto found = std::ranges::find(*sources, name, &PulseSourceInfo::name);
    if (found == sources->end()) {
        return std::nullopt;
    }
    return found->channels;
}

} // namespace

PulseRecordStream::PulseRecordStream(
    std::shared_ptr<PulseContext> context, SamplesHandler onSamples, EndHandler onEnd, EventHandler onEvent)
    : m_context(std::move(context))
    , m_onSamples(std::move(onSamples))
    , m_onEnd(std::move(onEnd))
    , m_onEvent(std::move(onEvent))
{
}

std::unique_ptr<PulseRecordStream> PulseRecordStream::open(std::shared_ptr<PulseContext> context, Options options,
    SamplesHandler onSamples, EndHandler onEnd, EventHandler onEvent)
{
    const bool hasSamplesHandler = std::visit([](const auto &handler) { return bool(handler); }, onSamples);
    // open() waits for the loop's thread to report progress, so calling it on that thread would
    // wait forever.
    if (!context || !context->m_loop || pulse::pa_threaded_mainloop_in_thread(context->m_loop) != 0
        || !hasSamplesHandler) {
        return nullptr;
    }
    int channels = options.channels;
    if (channels <= 0) {
        const auto sourceChannels = channelsOfSource(*context, options.sourceName);
        if (!sourceChannels) {
            return nullptr;
        }
        channels = *sourceChannels;
    }
    // The handler's sample type picks the format, in native byte order, so take() can read the
    // bytes as that type without converting.
    const pa_sample_format_t format
        = std::holds_alternative<FloatSamplesHandler>(onSamples) ? PA_SAMPLE_FLOAT32NE : PA_SAMPLE_S16NE;
    // The field is eight bits wide: unclamped, 258 channels would wrap to 2 and pass as valid.
    // Zero survives the clamp and fails the check below.
    const pa_sample_spec spec { format, options.sampleRate,
        static_cast<uint8_t>(std::clamp(channels, 0, int(PA_CHANNELS_MAX))) };
    if (pulse::pa_sample_spec_valid(&spec) == 0) {
        return nullptr;
    }

    std::unique_ptr<PulseRecordStream> stream(
        new PulseRecordStream(context, std::move(onSamples), std::move(onEnd), std::move(onEvent)));
    stream->m_holdLimit = options.fragment;
    // Milliseconds to frames, rounded down: 48000 Hz and 20 ms give 960. Zero turns gathering off.
    // The 64-bit product avoids overflow.
    stream->m_gatheringFrames
        = static_cast<size_t>(std::max<qint64>(0, qint64(options.sampleRate) * options.gathering.count() / 1000));
    pa_threaded_mainloop *loop = context->m_loop;
    // Declared after the stream, so an early return releases the lock before the stream's
    // destructor takes it again.
    PulseContext::LoopLock lock(loop);
    if (!context->connectLocked()) {
        return nullptr;
    }
    const QByteArray name = options.streamName.toUtf8();
    stream->m_stream
        = pulse::pa_stream_new(context->m_context, name.isEmpty() ? "Recording" : name.constData(), &spec, nullptr);
    if (!stream->m_stream) {
        return nullptr;
    }
    if (stream->m_gatheringFrames > 0) {
        pa_mainloop_api *api = pulse::pa_threaded_mainloop_get_api(loop);
        // Made disarmed; the first piece held back arms it.
        stream->m_holdTimer = api->time_new(
            api, nullptr,
            [](pa_mainloop_api *, pa_time_event *, const timeval *, void *userdata) {
                static_cast<PulseRecordStream *>(userdata)->handOnHeld();
            },
            stream.get());
    }
    // The callbacks are set before connecting, so that handleState() sees the stream become ready.
    // They hold a raw pointer, which stays valid when the unique_ptr is moved and is cleared in
    // the destructor.
    pulse::pa_stream_set_state_callback(
        stream->m_stream,
        [](pa_stream *, void *userdata) { static_cast<PulseRecordStream *>(userdata)->handleState(); }, stream.get());
    pulse::pa_stream_set_read_callback(
        stream->m_stream,
        [](pa_stream *, size_t, void *userdata) { static_cast<PulseRecordStream *>(userdata)->handleReadable(); },
        stream.get());
    pulse::pa_stream_set_suspended_callback(
        stream->m_stream,
        [](pa_stream *, void *userdata) { static_cast<PulseRecordStream *>(userdata)->handleSuspended(); },
        stream.get());
    pulse::pa_stream_set_moved_callback(
        stream->m_stream,
        [](pa_stream *, void *userdata) { static_cast<PulseRecordStream *>(userdata)->handleMoved(); }, stream.get());

    pa_buffer_attr attributes {};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = static_cast<uint32_t>(-1);
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.minreq = static_cast<uint32_t>(-1);
    // Only this and maxlength matter for recording. For 20 ms of mono float at 48000 Hz it is 960
    // × 4 = 3840 bytes.
    attributes.fragsize = static_cast<uint32_t>(
        pulse::pa_usec_to_bytes(static_cast<pa_usec_t>(std::chrono::microseconds(options.fragment).count()), &spec));
    auto flags = PA_STREAM_ADJUST_LATENCY;
    if (!options.sourceName.isEmpty()) {
        // A source asked for by name is kept; a stream on the default source may be moved by the
        // server.
        flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
    }
    const QByteArray device = options.sourceName.toUtf8();
    if (pulse::pa_stream_connect_record(
            stream->m_stream, options.sourceName.isEmpty() ? nullptr : device.constData(), &attributes, flags)
        < 0) {
        return nullptr;
    }
    for (;;) {
        const pa_stream_state_t state = pulse::pa_stream_get_state(stream->m_stream);
        if (state == PA_STREAM_READY) {
            break;
        }
        if (!PA_STREAM_IS_GOOD(state)) {
            return nullptr;
        }
        // Waiting releases the lock so the callbacks can run. Other users of the shared loop may
        // signal too, so the state is read afresh after each wake-up.
        pulse::pa_threaded_mainloop_wait(loop);
    }
    // Only a stream that was handed out reports its end.
    stream->m_wasReady = true;
    // Asked of the stream, since the options' name is empty when the default source was wanted.
    stream->m_sourceName = QString::fromUtf8(pulse::pa_stream_get_device_name(stream->m_stream));
    return stream;
}

PulseRecordStream::~PulseRecordStream()
{
    // The timer is made only after the stream, so without a stream there is nothing to free.
    if (!m_stream) {
        return;
    }
    PulseContext::LoopLock lock(m_context->m_loop);
    // Callbacks go first: disconnecting changes the state, which would otherwise report an end or
    // reach a destroyed object.
    pulse::pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pulse::pa_stream_set_read_callback(m_stream, nullptr, nullptr);
    pulse::pa_stream_set_suspended_callback(m_stream, nullptr, nullptr);
    pulse::pa_stream_set_moved_callback(m_stream, nullptr, nullptr);
    pulse::pa_stream_disconnect(m_stream);
    pulse::pa_stream_unref(m_stream);
    // What the server delivered reaches the handler even when the stream closes mid-gathering. A
    // handler that breaks its promise not to throw loses that piece; the stream still closes.
    try {
        // Runs the handler on the destroying thread with the lock held, and disarms the timer
        // before it is freed.
        handOnHeld();
    } catch (...) {
    }
    if (m_holdTimer) {
        pa_mainloop_api *api = pulse::pa_threaded_mainloop_get_api(m_context->m_loop);
        api->time_free(m_holdTimer);
    }
}

void PulseRecordStream::handleState()
{
    const pa_stream_state_t state = pulse::pa_stream_get_state(m_stream);
    if (state == PA_STREAM_READY) {
        // Set here rather than in open(): data may be delivered before open() wakes up.
        const pa_sample_spec *spec = pulse::pa_stream_get_sample_spec(m_stream);
        m_channels = spec->channels;
        m_sampleRate = spec->rate;
    } else if (!PA_STREAM_IS_GOOD(state) && std::exchange(m_wasReady, false) && m_onEnd) {
        // The exchange in the condition lets the end out once, and not for a failure during
        // open(), which returns null instead.
        const int code = pulse::pa_context_errno(pulse::pa_stream_get_context(m_stream));
        m_onEnd(End { code, QString::fromUtf8(pulse::pa_strerror(code)) });
    }
    // Wakes open(), which waits for the state to change.
    pulse::pa_threaded_mainloop_signal(m_context->m_loop, 0);
}

void PulseRecordStream::handleReadable()
{
    const void *data = nullptr;
    size_t bytes = 0;
    while (pulse::pa_stream_peek(m_stream, &data, &bytes) == 0 && bytes > 0) {
        // No data with a size is a hole in the stream: nothing to hand on.
        if (data && m_channels > 0) {
            std::visit([this, data, bytes](const auto &handler) { take(handler, data, bytes); }, m_onSamples);
        }
        // Holes must be dropped as well, or the next peek would return the same one. The data
        // pointer is invalid after this.
        pulse::pa_stream_drop(m_stream);
    }
    // Also keeps the division below from dividing by zero.
    if (m_gatheringFrames == 0 || m_channels <= 0) {
        return;
    }
    // What one wake-up brought goes on in one piece, when it is enough.
    const size_t heldFrames = (m_heldFloats.size() + m_heldInt16s.size()) / static_cast<size_t>(m_channels);
    if (heldFrames >= m_gatheringFrames) {
        handOnHeld();
    } else if (heldFrames > 0 && !m_holdTimerArmed) {
        // Armed once per gathering; later pieces don't push the deadline back.
        m_holdTimerArmed = true;
        pulse::pa_context_rttime_restart(pulse::pa_stream_get_context(m_stream), m_holdTimer,
            pulse::pa_rtclock_now() + static_cast<pa_usec_t>(m_holdLimit.count()));
    }
}

template <typename Sample>
void PulseRecordStream::take(
    const std::function<void(std::span<const Sample>, int)> &handler, const void *data, size_t bytes)
{
    const auto channels = static_cast<size_t>(m_channels);
    // Counts whole frames: 3840 bytes of stereo float are 3840 / 8 = 480 frames, or 960 samples.
    const size_t frames = bytes / (sizeof(Sample) * channels);
    const std::span piece(static_cast<const Sample *>(data), frames * channels);
    if (m_gatheringFrames == 0) {
        handler(piece, m_channels);
        return;
    }
    std::vector<Sample> &waiting = held<Sample>();
    // Copied, because the server's memory is given up as soon as handleReadable() drops the piece.
    waiting.insert(waiting.end(), piece.begin(), piece.end());
}

template <typename Sample> std::vector<Sample> &PulseRecordStream::held()
{
    // Must be resolved at compile time, as the branches return different types.
    if constexpr (std::is_same_v<Sample, float>) {
        return m_heldFloats;
    } else {
        return m_heldInt16s;
    }
}

void PulseRecordStream::handOnHeld()
{
    // A null time disarms the timer. Clearing the flag lets the next piece held back arm it again,
    // also when the timer itself led here.
    if (std::exchange(m_holdTimerArmed, false)) {
        pulse::pa_threaded_mainloop_get_api(m_context->m_loop)->time_restart(m_holdTimer, nullptr);
    }
    std::visit([this](const auto &handler) { handOnHeld(handler); }, m_onSamples);
}

template <typename Sample>
void PulseRecordStream::handOnHeld(const std::function<void(std::span<const Sample>, int)> &handler)
{
    std::vector<Sample> &waiting = held<Sample>();
    if (waiting.empty()) {
        return;
    }
    // The span points into the buffer cleared below, so the handler must copy what it wants to
    // keep.
    handler(std::span<const Sample>(waiting), m_channels);
    // The capacity stays for the next gathering.
    waiting.clear();
}

void PulseRecordStream::handleSuspended()
{
    if (m_onEvent) {
        // The query gives 1, 0 or a negative error, hence the comparison with zero.
        m_onEvent(pulse::pa_stream_is_suspended(m_stream) > 0 ? Event::suspended : Event::resumed);
    }
}

void PulseRecordStream::handleMoved()
{
    // Concerns streams on the default source, as open() forbids moving the others.
    if (m_onEvent) {
        m_onEvent(Event::moved);
    }
}

} // namespace kestrelune
