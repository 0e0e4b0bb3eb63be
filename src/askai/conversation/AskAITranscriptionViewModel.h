#pragma once

#include "platform/media/AudioFormat.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrelune {

class AudioConverter;
class AudioPCMBuffer;
class DictationAudioCapturing;
class DictationAudioStreamer;
class PermissionManagerV2;
class ServiceContainer;
class SonioxDictationService;
struct TranscriptionEvent;

// The voice input of an Ask AI screen: records the microphone, meters its level for the icon,
// converts the audio to 16 kHz mono 16-bit and streams it to a connection of its own to the
// dictation transcription, and keeps the committed and partial text that comes back. The screen
// copies the text into its composer while recording and takes the final text from stopRecording.
// An error of the connection ends both the capture and the connection. Main thread only; the
// capture hands its buffers over from its own thread.
class AskAITranscriptionViewModel : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        // This model's own connection; never the dictation's.
        std::shared_ptr<SonioxDictationService> transcriptionService;
        // A microphone source that hands over 16-bit buffers; asked for one at the first start, and for a
        // fresh one when a start fails.
        std::function<std::unique_ptr<DictationAudioCapturing>()> makeAudioCapture;
        // Checks and publishes whether the microphone may be used; without it the microphone counts
        // as refused.
        QPointer<PermissionManagerV2> permissionManager;

        // A new connection over the container's REST client, user defaults and proxy root, and the
        // system default input through the container's microphone services.
        [[nodiscard]] static Dependencies resolve(ServiceContainer &container, PermissionManagerV2 *permissionManager);
    };

    // Without a microphone: nothing can be recorded and the microphone answers as refused.
    explicit AskAITranscriptionViewModel(QObject *parent = nullptr);
    explicit AskAITranscriptionViewModel(Dependencies dependencies, QObject *parent = nullptr);
    // Ends a running capture; the connection closes with the service.
    ~AskAITranscriptionViewModel() override;

    [[nodiscard]] bool isRecording() const { return m_isRecording; }
    void setRecording(bool value);
    // Spelled as the screen's other parts know it.
    [[nodiscard]] bool isStoppingTransciption() const { return m_isStoppingTransciption; }
    void setStoppingTransciption(bool value);
    [[nodiscard]] bool hasMicrophonePermission() const { return m_hasMicrophonePermission; }
    void setMicrophonePermission(bool value);
    [[nodiscard]] const QString &committedTranscript() const { return m_committedTranscript; }
    void setCommittedTranscript(const QString &text);
    [[nodiscard]] const QString &partialTranscript() const { return m_partialTranscript; }
    void setPartialTranscript(const QString &text);
    // From 0 to 1.
    [[nodiscard]] double audioLevel() const { return m_audioLevel; }
    void setAudioLevel(double level);
    // Three smoothed recent levels, oldest first.
    [[nodiscard]] const QList<double> &waveformSamples() const { return m_waveformSamples; }
    // Whether the microphone is being recorded.
    [[nodiscard]] bool isCapturing() const;

    // The committed text followed by the partial one, trimmed.
    [[nodiscard]] QString fullTranscript() const;

    // Reads whether the microphone may be used for spoken questions.
    void refreshMicrophonePermission();
    // Starts a spoken question once the microphone is allowed, the connection is open and the
    // capture runs; nothing while one is being recorded, started or stopped. A failure leaves it
    // stopped.
    QCoro::Task<void> startRecording();
    // Ends the spoken question: the captured audio is sent, the connection finishes and the text is
    // given; while none is recorded, the text as it stands.
    QCoro::Task<QString> stopRecording();
    // Ends the spoken question, or the start under way, and drops its text; the level falls to 0.
    QCoro::Task<void> cancelRecording();

    // 16 kHz mono 16-bit interleaved: what the transcription takes.
    [[nodiscard]] static AudioFormat transcriptionTargetFormat();
    // The frames a converted buffer may hold: the input's length at 16 kHz plus 32, at least 64;
    // nothing for a rate that is not positive and finite or a size beyond 32 bits.
    [[nodiscard]] static std::optional<quint32> transcriptionOutputCapacity(quint32 frameLength, double sampleRate);
    // 0 for silence, 1 for full scale: the first channel's RMS in decibels mapped from -66 dB .. 0 dB.
    [[nodiscard]] static double computeAudioLevel(const AudioPCMBuffer &buffer);
    // The buffer itself when it is in the target format already; nothing when it cannot be converted
    // or gives no frames yet.
    [[nodiscard]] std::shared_ptr<AudioPCMBuffer> convertForTranscription(
        const std::shared_ptr<AudioPCMBuffer> &buffer);
    // The level and the waveform after one level.
    void updateMeters(double level);

Q_SIGNALS:
    void stateChanged();
    void transcriptChanged();
    void audioLevelChanged();

private:
    // Buffers from the capture thread, taken over by the main thread in one go however many came
    // meanwhile, so a busy main thread never falls behind by a queue of per-buffer tasks.
    struct CapturedAudio {
        std::mutex mutex;
        std::deque<std::shared_ptr<AudioPCMBuffer>> buffers;
        bool isDeliveryPosted = false;
    };

    QCoro::Task<bool> requestMicrophoneAccess();
    void handleTranscriptionEvent(const TranscriptionEvent &event, quint64 session);
    void takeCapturedAudio();
    void dropCapturedAudio();
    // Ends the session whatever state it is in: no capture, the connection closing, not recording.
    void abandonSession();
    void resetConverter();

    Dependencies m_dependencies;
    std::unique_ptr<DictationAudioStreamer> m_recorder;
    std::shared_ptr<CapturedAudio> m_capturedAudio = std::make_shared<CapturedAudio>();
    std::unique_ptr<AudioConverter> m_transcriptionConverter;
    std::optional<AudioFormat> m_transcriptionConverterSourceFormat;
    // Changes whenever a session begins or is abandoned, so late events and starts of an earlier one
    // are told apart.
    quint64 m_session = 0;
    bool m_isStarting = false;
    bool m_isRecording = false;
    bool m_isStoppingTransciption = false;
    bool m_hasMicrophonePermission = true;
    QString m_committedTranscript;
    QString m_partialTranscript;
    double m_audioLevel = 0.5;
    QList<double> m_waveformSamples { 0.2, 0.35, 0.22 };
};

} // namespace kestrelune
