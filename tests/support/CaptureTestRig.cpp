/*
 * Collects what a capture hands over and builds the services a capture runs on. A BufferCollector
 * shares one mutex-guarded state with the handlers it gives out, so a capture thread appends while
 * the test thread reads copies. The rig's constructor makes the settings and the logger; start()
 * adds the sound-server client and the device list. The dependency bundles copy those pointers as
 * they are at the call, so ask for them after a successful start(). Source changes go straight to
 * the server, and settle() lets the client catch up before a test looks at the outcome.
 */
#include "support/CaptureTestRig.h"

#include "foundation/AppLogger.h"
#include "foundation/UserDefaults.h"
#include "platform/audio/PulseContext.h"
#include "platform/media/AudioPCMBuffer.h"
#include "recording/AudioInputDeviceProvider.h"
#include "recording/MicrophoneSettingsStore.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

using namespace Qt::StringLiterals;

namespace kestrelune::test {

DictationAudioCapturing::BufferHandler BufferCollector::handler() const
{
    // The lambda owns a share of the state rather than pointing at the collector, so a buffer that
    // comes after the collector is gone still lands somewhere valid. The main thread is looked up
    // here, once, so a QCoreApplication must exist when handler() is called.
    return [state = m_state, mainThread = QCoreApplication::instance()->thread()](
               const std::shared_ptr<AudioPCMBuffer> &buffer) {
        const std::lock_guard lock(state->mutex);
        ++state->buffers;
        if (!state->formats.contains(buffer->format())) {
            state->formats.append(buffer->format());
        }
        // One buffer on the main thread turns this false for good. It starts out true, so a test
        // should also check bufferCount(): with no buffers at all the answer is still true.
        state->offMainThread = state->offMainThread && QThread::currentThread() != mainThread;
        // Buffers in other formats are counted and their format is noted, but they add no samples,
        // so frameCount() can stay at 0 while bufferCount() rises.
        if (buffer->format().commonFormat == AudioCommonFormat::int16) {
            const std::span<const qint16> samples = std::as_const(*buffer).samples<qint16>(0);
            state->samples.insert(state->samples.end(), samples.begin(), samples.end());
        }
    };
}

int BufferCollector::bufferCount() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->buffers;
}

qint64 BufferCollector::frameCount() const
{
    const std::lock_guard lock(m_state->mutex);
    return qint64(m_state->samples.size());
}

QList<AudioFormat> BufferCollector::formats() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->formats;
}

bool BufferCollector::allOffMainThread() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->offMainThread;
}

std::vector<qint16> BufferCollector::samples() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->samples;
}

double BufferCollector::recentLevel(std::size_t sampleCount) const
{
    const std::lock_guard lock(m_state->mutex);
    // The cap keeps the unsigned subtraction below from wrapping: with 1,000 samples kept and
    // 4,800 asked for, count is 1,000 and the loop starts at 0. An empty collector returns early,
    // as 0 / 0 would give NaN.
    const std::size_t count = std::min(sampleCount, m_state->samples.size());
    if (count == 0) {
        return 0;
    }
    double sum = 0;
    for (std::size_t i = m_state->samples.size() - count; i < m_state->samples.size(); ++i) {
        // Full scale is 32,768, so a steady 16,384 becomes 0.5, adds 0.25 per sample and comes out
        // as a level of 0.5.
        const double sample = m_state->samples[i] / 32'768.0;
        sum += sample * sample;
    }
    return std::sqrt(sum / double(count));
}

CaptureTestRig::CaptureTestRig()
{
    defaults = std::make_shared<UserDefaults>(folder.filePath(u"defaults.json"_s));
    settings
        = std::make_shared<MicrophoneSettingsStore>(defaults, u"mac_dictation_microphone_uid"_s, u"system_default"_s);
    AppLogger::Options options;
    options.logsFolder = folder.filePath(u"Logs"_s);
    options.subsystem = u"test.kestrelune"_s;
    options.systemLog = systemLog;
    logger = std::make_shared<AppLogger>(std::move(options));
}

CaptureTestRig::~CaptureTestRig() = default;

bool CaptureTestRig::start()
{
    // On failure context and provider stay null.
    if (!server.start()) {
        return false;
    }
    context = PulseContext::create(server.address());
    provider = std::make_shared<AudioInputDeviceProvider>(context);
    return true;
}

AVCaptureDictationAudioController::Dependencies CaptureTestRig::dependencies() const
{
    return { logger, settings, provider, context };
}

std::unique_ptr<AVCaptureDictationAudioController> CaptureTestRig::makeController(
    AVCaptureDictationAudioController::DeviceSelection selection, const QString &logName) const
{
    return std::make_unique<AVCaptureDictationAudioController>(
        selection, AppLogCategory::dictation, logName, dependencies());
}

MicrophoneRecorder::Dependencies CaptureTestRig::microphoneRecorderDependencies() const
{
    MicrophoneRecorder::Dependencies microphone;
    microphone.appLogger = logger;
    // dependencies() is evaluated now, not when the factory runs: a factory made before start()
    // would keep a null provider and context even after the server is up.
    microphone.audioCaptureFactory = [capture = dependencies()] {
        return AVCaptureDictationAudioController::makeRecordingMicrophoneCapture(capture);
    };
    return microphone;
}

ScreenAudioCapture::Dependencies CaptureTestRig::systemAudioDependencies() const
{
    ScreenAudioCapture::Dependencies systemAudio;
    systemAudio.appLogger = logger;
    systemAudio.pulseContext = context;
    return systemAudio;
}

std::optional<quint32> CaptureTestRig::addPipeSource(
    const QString &name, const QString &description, const QString &bus, int channels, int sampleRate)
{
    QList<std::pair<QString, QString>> properties { { u"device.description"_s, description } };
    // Without a bus the property is left out altogether rather than sent empty.
    if (!bus.isEmpty()) {
        properties.append({ u"device.bus"_s, bus });
    }
    return server.loadPipeSource(name, fifoOf(name), channels, properties, sampleRate);
}

QString CaptureTestRig::fifoOf(const QString &name) const
{
    return server.folder() + u'/' + name + u".fifo"_s;
}

bool CaptureTestRig::setDefaultSource(const QString &name)
{
    return server.pactl({ u"set-default-source"_s, name }).has_value();
}

void CaptureTestRig::settle() const
{
    // A change reaches the client before the answer to any later question; the client then asks for
    // the defaults itself, which the second question waits out.
    (void)context->serverInfo();
    (void)context->serverInfo();
}

QList<SystemLogRecord> CaptureTestRig::logged(const QString &message) const
{
    logger->flush();
    return systemLog->recordsWithMessage(message);
}

} // namespace kestrelune::test
