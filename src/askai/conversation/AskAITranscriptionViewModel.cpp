/*
 * Runs one spoken question at a time: asks for the microphone, opens the transcription connection
 * and then starts the capture, in that order. The capture thread puts its buffers into the
 * mutex-guarded m_capturedAudio and posts one queued call; the main thread takes them over,
 * converts and sends them, and meters the last one. Text comes back as events that extend the
 * committed text or replace the partial one. Because a start suspends twice, startRecording and
 * the event handler compare the session number they began with to m_session and drop out when a
 * newer start or abandonSession has changed it.
 */
#include "askai/conversation/AskAITranscriptionViewModel.h"

#include "dictation/AVCaptureDictationAudioController.h"
#include "dictation/DictationAudioStreamer.h"
#include "dictation/SonioxDictationService.h"
#include "foundation/Cancellation.h"
#include "platform/media/AudioConverter.h"
#include "platform/media/AudioPCMBuffer.h"
#include "recording/DictationAudioCapturing.h"
#include "recording/PermissionManagerV2.h"
#include "transcription/PCMAudioBuffer.h"
#include "transcription/TranscriptionEvent.h"

#include <QMetaObject>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

using namespace Qt::StringLiterals;

namespace kestrelune {

namespace {

// The same three values m_waveformSamples begins with in the header, so a later session opens with
// the same picture as the first. updateMeters takes one sample away for each it adds, so the
// length set here is the length the waveform keeps.
const QList<double> initialWaveform { 0.2, 0.35, 0.22 };

// The first channel's sum of squares, four samples at a time, in single precision. `stride` steps
// over the other channels of an interleaved buffer.
template <typename Sample>
float sumOfSquares(std::span<const Sample> samples, std::size_t frames, std::size_t stride, float scale)
{
    float sum = 0;
    std::size_t frame = 0;
    // Ten frames make two rounds of four here and leave two for the loop below. With two
    // interleaved channels the stride is 2, so the indices read are 0, 2, 4, 6 and so on; the span
    // must reach index (frames - 1) * stride.
    for (; frame + 4 <= frames; frame += 4) {
        const float a = float(samples[frame * stride]) * scale;
        const float b = float(samples[(frame + 1) * stride]) * scale;
        const float c = float(samples[(frame + 2) * stride]) * scale;
        const float d = float(samples[(frame + 3) * stride]) * scale;
        sum += a * a + b * b + c * c + d * d;
    }
    for (; frame < frames; ++frame) {
        const float value = float(samples[frame * stride]) * scale;
        sum += value * value;
    }
    return sum;
}

} // namespace

AskAITranscriptionViewModel::Dependencies AskAITranscriptionViewModel::Dependencies::resolve(
    ServiceContainer &container, PermissionManagerV2 *permissionManager)
{
    Dependencies dependencies;
    dependencies.transcriptionService
        = SonioxDictationService::create(SonioxDictationService::Dependencies::fromContainer(container));
    // The capture dependencies are taken from the container now and kept in the lambda, so making
    // a microphone source later doesn't need the container any more.
    dependencies.makeAudioCapture
        = [captureDependencies = AVCaptureDictationAudioController::Dependencies::fromContainer(container)] {
              return std::make_unique<AVCaptureDictationAudioController>(
                  AVCaptureDictationAudioController::DeviceSelection::systemDefault, AppLogCategory::dictation,
                  u"Ask AI"_s, captureDependencies);
          };
    dependencies.permissionManager = permissionManager;
    return dependencies;
}

AskAITranscriptionViewModel::AskAITranscriptionViewModel(QObject *parent)
    : AskAITranscriptionViewModel(Dependencies {}, parent)
{
}

// The recorder gets its factory from m_dependencies, because the parameter has been moved from by
// then. This relies on m_dependencies being declared before m_recorder in the class: members are
// built in declaration order.
AskAITranscriptionViewModel::AskAITranscriptionViewModel(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
    , m_recorder(std::make_unique<DictationAudioStreamer>(nullptr, nullptr, m_dependencies.makeAudioCapture))
{
}

AskAITranscriptionViewModel::~AskAITranscriptionViewModel()
{
    // Comes first because the capture's handler posts to this model from another thread and must
    // have made its last call before any member is destroyed.
    m_recorder->stop();
    if (m_dependencies.transcriptionService) {
        m_dependencies.transcriptionService->prepareForNewSession();
    }
}

// Changes the flag only; startRecording and stopRecording move the capture itself. As in the
// setters below, the value is stored before the signal goes out, so a slot that reads it back sees
// the new one, and setting an equal value emits nothing.
void AskAITranscriptionViewModel::setRecording(bool value)
{
    if (m_isRecording != value) {
        m_isRecording = value;
        Q_EMIT stateChanged();
    }
}

void AskAITranscriptionViewModel::setStoppingTransciption(bool value)
{
    if (m_isStoppingTransciption != value) {
        m_isStoppingTransciption = value;
        Q_EMIT stateChanged();
    }
}

void AskAITranscriptionViewModel::setMicrophonePermission(bool value)
{
    if (m_hasMicrophonePermission != value) {
        m_hasMicrophonePermission = value;
        Q_EMIT stateChanged();
    }
}

void AskAITranscriptionViewModel::setCommittedTranscript(const QString &text)
{
    if (m_committedTranscript != text) {
        m_committedTranscript = text;
        Q_EMIT transcriptChanged();
    }
}

void AskAITranscriptionViewModel::setPartialTranscript(const QString &text)
{
    if (m_partialTranscript != text) {
        m_partialTranscript = text;
        Q_EMIT transcriptChanged();
    }
}

void AskAITranscriptionViewModel::setAudioLevel(double level)
{
    if (m_audioLevel != level) {
        m_audioLevel = level;
        Q_EMIT audioLevelChanged();
    }
}

// Asks the recorder and not m_isRecording, as the two differ for a moment: the recorder runs just
// before the flag is set in startRecording, and still runs when stopRecording has cleared it.
bool AskAITranscriptionViewModel::isCapturing() const
{
    return m_recorder->isRunning();
}

// Joins the two texts without a separator, so a space between them has to be part of the texts
// themselves; only the outer ends are trimmed.
QString AskAITranscriptionViewModel::fullTranscript() const
{
    return (m_committedTranscript + m_partialTranscript).trimmed();
}

// Any status but denied counts as allowed, whereas startRecording later sets the flag from the
// outcome of an actual request. Without a permission manager or a service the answer is refused.
void AskAITranscriptionViewModel::refreshMicrophonePermission()
{
    const PermissionManagerV2 *permissionManager = m_dependencies.permissionManager;
    // Linux never leaves the microphone undecided: only a failed check refuses it.
    setMicrophonePermission(permissionManager != nullptr && m_dependencies.transcriptionService
        && permissionManager->audioPermission() != PermissionManagerV2::PermissionStatus::denied);
}

QCoro::Task<bool> AskAITranscriptionViewModel::requestMicrophoneAccess()
{
    // A tracked copy of the pointer, since the manager may be destroyed while the request waits.
    // After the wait only this local is used and no member, so the rest doesn't depend on the
    // model still being there.
    const QPointer<PermissionManagerV2> permissionManager = m_dependencies.permissionManager;
    if (!permissionManager || !m_dependencies.transcriptionService) {
        co_return false;
    }
    const bool granted = co_await permissionManager->requestPermission(PermissionManagerV2::PermissionKind::microphone);
    if (permissionManager) {
        permissionManager->setAudioPermission(
            granted ? PermissionManagerV2::PermissionStatus::granted : PermissionManagerV2::PermissionStatus::denied);
    }
    co_return granted;
}

QCoro::Task<void> AskAITranscriptionViewModel::startRecording()
{
    // A start during a stop would take over the connection that still finishes the last question.
    if (m_isRecording || m_isStarting || m_isStoppingTransciption) {
        co_return;
    }
    // Set before the first wait, so a second call made meanwhile returns at the check above. Every
    // way out from here has to clear it, directly or through abandonSession, unless the session
    // has already changed.
    m_isStarting = true;
    const quint64 session = ++m_session;
    const QPointer<AskAITranscriptionViewModel> self(this);
    auto requesting = requestMicrophoneAccess();
    const bool granted = co_await std::move(requesting);
    // The order matters: m_session may be read only once self is known to be alive. Example: a
    // first start is session 1, cancelling it makes 2 and a new start 3; when the first one
    // resumes it finds 3 instead of 1 and leaves the new session alone.
    if (!self || session != m_session) {
        co_return;
    }
    setMicrophonePermission(granted);
    if (!granted) {
        m_isStarting = false;
        co_return;
    }

    // The old text goes only once the microphone is granted, so a refused start keeps the last
    // transcript.
    setCommittedTranscript(QString());
    setPartialTranscript(QString());
    setAudioLevel(0.5);
    m_waveformSamples = initialWaveform;
    // Emitted by hand because the waveform was replaced as well, and setAudioLevel stays silent
    // when the level was 0.5 already.
    Q_EMIT audioLevelChanged();
    resetConverter();
    dropCapturedAudio();

    const std::shared_ptr<SonioxDictationService> service = m_dependencies.transcriptionService;
    service->prepareForNewSession();
    // The handler holds a guarded pointer and its session number, because the service is shared
    // and may still hold the handler after the model has gone or moved on to another session.
    SonioxDictationService::EventHandler handler = [self, session](const TranscriptionEvent &event) {
        if (self) {
            self->handleTranscriptionEvent(event, session);
        }
    };
    bool connected = true;
    try {
        auto connecting = service->connect(std::move(handler));
        co_await std::move(connecting);
    } catch (const std::exception &) {
        // The service has reported the failure as an error event; this model shows none.
        connected = false;
    }
    // Checked before the failure is handled: a start that was cancelled while connecting must not
    // call abandonSession, which would end whatever session runs now.
    if (!self || session != m_session) {
        co_return;
    }
    if (!connected) {
        // Changes m_session too, so the cleanup that an error event queued for this session finds
        // another number and does nothing.
        abandonSession();
        co_return;
    }

    // The capture stops (and waits for its thread) before this model goes, so `this` outlives every
    // call of the handler; the queued delivery is dropped with the model.
    const std::shared_ptr<CapturedAudio> captured = m_capturedAudio;
    auto onAudioBuffer = [this, captured](const std::shared_ptr<AudioPCMBuffer> &buffer) {
        bool post = false;
        {
            const std::lock_guard lock(captured->mutex);
            captured->buffers.push_back(buffer);
            // Only the buffer that finds the flag unset posts a delivery. If three buffers arrive
            // while the main thread is busy, the first posts, the other two just join the deque,
            // and one call takes all three.
            post = !std::exchange(captured->isDeliveryPosted, true);
        }
        if (post) {
            QMetaObject::invokeMethod(
                this, [this] { takeCapturedAudio(); }, Qt::QueuedConnection);
        }
    };
    try {
        m_recorder->start(std::move(onAudioBuffer));
    } catch (const std::exception &) {
        abandonSession();
        co_return;
    }
    m_isStarting = false;
    setRecording(true);
}

QCoro::Task<QString> AskAITranscriptionViewModel::stopRecording()
{
    // Also the way out while another stop is under way, as that one has cleared the flag already:
    // the caller then gets the text as it stands and doesn't wait.
    if (!m_isRecording) {
        co_return fullTranscript();
    }
    const QPointer<AskAITranscriptionViewModel> self(this);
    // Raised before m_isRecording falls, so that a slot run by either signal never finds both
    // flags down, which would let startRecording through in the middle of a stop.
    setStoppingTransciption(true);
    setRecording(false);
    m_recorder->stop();
    // What the capture delivered before it stopped still belongs to the question.
    takeCapturedAudio();
    // m_session stays the same through the stop, so text committed while the connection closes
    // still passes handleTranscriptionEvent and is part of the result.
    if (const std::shared_ptr<SonioxDictationService> service = m_dependencies.transcriptionService) {
        auto disconnecting = service->disconnect();
        co_await std::move(disconnecting);
        if (!self) {
            co_return QString();
        }
    }
    // Read before the stopping flag falls, since its signal may run a slot that starts a new
    // question and with it clears the text.
    const QString text = fullTranscript();
    setStoppingTransciption(false);
    resetConverter();
    co_return text;
}

QCoro::Task<void> AskAITranscriptionViewModel::cancelRecording()
{
    const QPointer<AskAITranscriptionViewModel> self(this);
    // A start under way has no question to finish, so it is abandoned at once and the suspended
    // startRecording leaves when it resumes. Otherwise the ordinary stop runs to its end first,
    // because text that arrives during it would refill what is cleared below.
    if (m_isStarting) {
        abandonSession();
    } else {
        auto stopping = stopRecording();
        co_await std::move(stopping);
        if (!self) {
            co_return;
        }
    }
    setCommittedTranscript(QString());
    setPartialTranscript(QString());
    setAudioLevel(0);
}

void AskAITranscriptionViewModel::abandonSession()
{
    // Comes first, so that an event arriving during the steps below already counts as late and a
    // suspended start won't go on.
    ++m_session;
    m_isStarting = false;
    m_recorder->stop();
    dropCapturedAudio();
    setRecording(false);
    resetConverter();
    if (const std::shared_ptr<SonioxDictationService> service = m_dependencies.transcriptionService) {
        // Not awaited: the callers, one of them a plain queued lambda, don't wait for the
        // connection to close.
        startDetached(service->disconnect());
    }
}

void AskAITranscriptionViewModel::handleTranscriptionEvent(const TranscriptionEvent &event, quint64 session)
{
    if (session != m_session) {
        return;
    }
    // A partial text replaces the one before, while a committed one is appended and empties the
    // partial. With "Hello " committed, the partials "wor" and "world" and then the committed
    // "world" leave "Hello world" and no partial. The variants with a speaker are treated alike;
    // only their text is used.
    if (const auto *partial = event.as<TranscriptionEvent::PartialTranscript>()) {
        setPartialTranscript(partial->text);
    } else if (const auto *partialWithSpeaker = event.as<TranscriptionEvent::PartialTranscriptWithSpeaker>()) {
        setPartialTranscript(partialWithSpeaker->text);
    } else if (const auto *committed = event.as<TranscriptionEvent::CommittedTranscript>()) {
        setCommittedTranscript(m_committedTranscript + committed->text);
        setPartialTranscript(QString());
    } else if (const auto *committedWithSpeaker = event.as<TranscriptionEvent::CommittedTranscriptWithSpeaker>()) {
        setCommittedTranscript(m_committedTranscript + committedWithSpeaker->text);
        setPartialTranscript(QString());
    } else if (event.as<TranscriptionEvent::FinishedStream>() != nullptr) {
        setPartialTranscript(QString());
    } else if (event.as<TranscriptionEvent::Error>() != nullptr) {
        // Left running, the microphone would go on recording behind a screen that shows it stopped.
        // Ended from the event loop, outside the service's own delivery.
        QMetaObject::invokeMethod(
            this,
            [this, session] {
                // Checked again because the session may have ended or been replaced before the
                // event loop got here. During a stop neither flag is set, so an error then leaves
                // the ending to stopRecording.
                if (session == m_session && (m_isRecording || m_isStarting)) {
                    abandonSession();
                }
            },
            Qt::QueuedConnection);
    }
}

void AskAITranscriptionViewModel::takeCapturedAudio()
{
    std::deque<std::shared_ptr<AudioPCMBuffer>> buffers;
    {
        const std::lock_guard lock(m_capturedAudio->mutex);
        // Swapping keeps the lock short: the capture thread can add buffers again while these are
        // converted and sent. The flag is cleared under the same lock, so a buffer added
        // afterwards posts a new delivery and none is left lying.
        buffers.swap(m_capturedAudio->buffers);
        m_capturedAudio->isDeliveryPosted = false;
    }
    // Happens when stopRecording or dropCapturedAudio emptied the deque before a queued delivery
    // ran. It also keeps back() below from being called on an empty deque.
    if (buffers.empty()) {
        return;
    }
    // Used without a null check: buffers come only from a capture, and startRecording gets that
    // far only when requestMicrophoneAccess has found a service.
    const std::shared_ptr<SonioxDictationService> service = m_dependencies.transcriptionService;
    for (const std::shared_ptr<AudioPCMBuffer> &buffer : buffers) {
        if (const auto converted = convertForTranscription(buffer)) {
            service->sendAudio(transcriptionPayload(*converted));
        }
    }
    // The icon shows how loud it is now; the levels of buffers that waited are of no use any more.
    updateMeters(computeAudioLevel(*buffers.back()));
}

void AskAITranscriptionViewModel::dropCapturedAudio()
{
    // Leaves isDeliveryPosted as it is: a delivery already queued still runs, takes what is there
    // by then and clears the flag itself.
    const std::lock_guard lock(m_capturedAudio->mutex);
    m_capturedAudio->buffers.clear();
}

void AskAITranscriptionViewModel::resetConverter()
{
    // The converter and the format it was built for go together, as convertForTranscription
    // compares them to decide whether it can be used again.
    m_transcriptionConverter.reset();
    m_transcriptionConverterSourceFormat.reset();
}

AudioFormat AskAITranscriptionViewModel::transcriptionTargetFormat()
{
    return AudioFormat { AudioCommonFormat::int16, 16'000, 1, true };
}

std::optional<quint32> AskAITranscriptionViewModel::transcriptionOutputCapacity(quint32 frameLength, double sampleRate)
{
    if (!std::isfinite(sampleRate) || sampleRate <= 0) {
        return std::nullopt;
    }
    // Computed in double so that the product can't overflow 32 bits. 4800 frames at 48 kHz give
    // 1600 + 32 = 1632; 10 frames give 3 + 32 = 35, which the minimum below raises to 64.
    const double frames = std::floor(double(frameLength) * transcriptionTargetFormat().sampleRate / sampleRate) + 32;
    if (frames > double(std::numeric_limits<quint32>::max())) {
        return std::nullopt;
    }
    return std::max<quint32>(quint32(frames), 64);
}

double AskAITranscriptionViewModel::computeAudioLevel(const AudioPCMBuffer &buffer)
{
    const quint32 frames = buffer.frameLength();
    if (frames == 0) {
        return 0;
    }
    const AudioFormat &format = buffer.format();
    // Planar buffers keep each channel apart, so the first is read with step 1; interleaved ones
    // need a step over the other channels.
    const std::size_t stride = format.interleaved ? format.channelCount : 1;
    float sum = 0;
    switch (format.commonFormat) {
    case AudioCommonFormat::float32:
        sum = sumOfSquares(buffer.samples<float>(0), frames, stride, 1.0F);
        break;
    case AudioCommonFormat::int16:
        sum = sumOfSquares(buffer.samples<qint16>(0), frames, stride, 1.0F / 32767.0F);
        break;
    case AudioCommonFormat::float64:
    case AudioCommonFormat::int32:
        return 0;
    }
    const double rms = std::sqrt(double(sum) / double(frames));
    // The floor of 0.0001 keeps log10 away from zero and stands for -80 dB, which is below the
    // range and so ends as 0. An RMS of 0.1 is -20 dB, x is 46 / 66 = 0.697, and the curve gives
    // 0.755 * 1.12, about 0.85.
    const double decibels = 20 * std::log10(std::max(rms, 0.0001));
    const double x = (decibels + 66) / 66;
    // The inner max matters, since a negative base with a fractional exponent gives NaN. The
    // factor 1.12 makes the level reach 1 at about -9 dB, and the outer min holds it there.
    return std::min(std::pow(std::max(x, 0.0), 0.78) * 1.12, 1.0);
}

void AskAITranscriptionViewModel::updateMeters(double level)
{
    setAudioLevel(level);
    // Each new sample is 70% of the level and 30% of the sample before. From 0.2, 0.35, 0.22 a
    // level of 0.5 gives 0.35 + 0.066 = 0.416, and the list becomes 0.35, 0.22, 0.416. It is read
    // before removeFirst, which could take the last sample of a list of one.
    const double previous = m_waveformSamples.isEmpty() ? 0.06 : m_waveformSamples.constLast() * 0.3;
    if (!m_waveformSamples.isEmpty()) {
        m_waveformSamples.removeFirst();
    }
    m_waveformSamples.append(level * 0.7 + previous);
    Q_EMIT audioLevelChanged();
}

std::shared_ptr<AudioPCMBuffer> AskAITranscriptionViewModel::convertForTranscription(
    const std::shared_ptr<AudioPCMBuffer> &buffer)
{
    const AudioFormat target = transcriptionTargetFormat();
    const AudioFormat &format = buffer->format();
    if (format == target) {
        return buffer;
    }
    // The converter is kept from buffer to buffer and rebuilt only when the input format changes.
    // If none could be created the pointer stays null, so the next buffer tries again.
    const bool needsConverter = !m_transcriptionConverter || !m_transcriptionConverterSourceFormat
        || m_transcriptionConverterSourceFormat->sampleRate != format.sampleRate
        || m_transcriptionConverterSourceFormat->commonFormat != format.commonFormat
        || m_transcriptionConverterSourceFormat->channelCount != format.channelCount
        || m_transcriptionConverterSourceFormat->interleaved != format.interleaved;
    if (needsConverter) {
        m_transcriptionConverterSourceFormat = format;
        m_transcriptionConverter = AudioConverter::create(format, target);
    }
    const std::optional<quint32> capacity = transcriptionOutputCapacity(buffer->frameLength(), format.sampleRate);
    if (!m_transcriptionConverter || !capacity) {
        return nullptr;
    }
    auto output = std::make_shared<AudioPCMBuffer>(target, *capacity);
    if (!m_transcriptionConverter->convert(*buffer, *output) || output->frameLength() == 0) {
        return nullptr;
    }
    return output;
}

} // namespace kestrelune
