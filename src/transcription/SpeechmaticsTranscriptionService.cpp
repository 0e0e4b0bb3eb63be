#include "transcription/SpeechmaticsTranscriptionService.h"

#include "foundation/AppInfo.h"
#include "foundation/ConnectivityMonitor.h"
#include "foundation/JSONDecoding.h"
#include "platform/Error.h"
#include "transcription/RealtimeClientError.h"
#include "transcription/RealtimeSocketError.h"
#include "transcription/RealtimeWebSocketTask.h"
#include "transcription/SpeechmaticsAuthService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace kestrelune {

std::shared_ptr<SpeechmaticsTranscriptionService> SpeechmaticsTranscriptionService::create(
    std::shared_ptr<SpeechmaticsAuthService> speechmaticsAuthService, QUrl endpoint, Settings settings)
{
    return std::shared_ptr<SpeechmaticsTranscriptionService>(new SpeechmaticsTranscriptionService(
        std::move(speechmaticsAuthService), std::move(endpoint), std::move(settings)));
}

QUrl SpeechmaticsTranscriptionService::configuredEndpoint(const AppInfo &info)
{
    return QUrl(info.string(appinfokey::speechmaticsURL).value_or(QString()));
}

SpeechmaticsTranscriptionService::SpeechmaticsTranscriptionService(
    std::shared_ptr<SpeechmaticsAuthService> speechmaticsAuthService, QUrl endpoint, Settings settings)
    : m_speechmaticsAuthService(std::move(speechmaticsAuthService))
    , m_endpoint(std::move(endpoint))
    , m_settings(std::move(settings))
{
}

SpeechmaticsTranscriptionService::~SpeechmaticsTranscriptionService() = default;

std::optional<QUrl> SpeechmaticsTranscriptionService::connectionURL(const QUrl &endpoint, const QString &token)
{
    const QString scheme = endpoint.scheme().toLower();
    if (!endpoint.isValid() || endpoint.host().isEmpty()
        || !(scheme == u"wss"_s || (scheme == u"ws"_s && isLoopbackHost(endpoint.host())))) {
        return std::nullopt;
    }
    QUrl url = endpoint;
    url.setPath(u"/v2"_s);
    // Encoded as one query value, so a token can never add items or change the path.
    url.setQuery(u"jwt="_s + QString::fromLatin1(QUrl::toPercentEncoding(token)));
    return url;
}

QCoro::Task<void> SpeechmaticsTranscriptionService::connect(EventHandler handler)
{
    const auto self = shared_from_this();
    m_transcriptionCallback = std::move(handler);
    std::exception_ptr failure;
    try {
        auto fetching = m_speechmaticsAuthService->fetchToken();
        const SpeechmaticsTokenResponse response = co_await std::move(fetching);
        m_authToken = response.token;
        if (response.token.isEmpty()) {
            throw RealtimeClientError(u"SpeechmaticsAuth"_s, 401, u"Failed to obtain Token"_s);
        }
        co_await connectWebSocket();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        emitEvent({ TranscriptionEvent::Error { u"Connection failed: "_s + describeError(failure) } });
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> SpeechmaticsTranscriptionService::connectWebSocket()
{
    const std::optional<QUrl> url = connectionURL(m_endpoint, m_authToken.value_or(QString()));
    if (!url) {
        throw RealtimeClientError(u"InvalidURL"_s, 400, u"The URL is not valid."_s);
    }
    QNetworkRequest request(*url);
    request.setTransferTimeout(60'000);
    m_webSocketTask = std::make_unique<RealtimeWebSocketTask>(request, m_authToken.value_or(QString()));
    m_connection = CancellationToken {};
    // The handlers run only while this client exists.
    m_webSocketTask->readEachMessage(
        weak_from_this(), [this](const QString &text) { handleMessage(text); },
        [this](const RealtimeSocketError &error) {
            emitEvent({ TranscriptionEvent::Error { u"Connection lost: "_s + error.errorDescription() } });
        });

    co_await sleepFor(m_settings.startRecognitionDelay, m_connection);
    sendStartRecognition();
}

void SpeechmaticsTranscriptionService::sendStartRecognition()
{
    sendJSON(QJsonObject {
        { u"message"_s, u"StartRecognition"_s },
        { u"audio_format"_s,
            QJsonObject { { u"type"_s, u"raw"_s }, { u"encoding"_s, u"pcm_s16le"_s }, { u"sample_rate"_s, 16000 } } },
        { u"transcription_config"_s,
            QJsonObject {
                { u"language"_s, m_settings.language },
                { u"diarization"_s, u"channel"_s },
                { u"channel_diarization_labels"_s, QJsonArray::fromStringList(m_settings.channelLabels) },
                { u"enable_partials"_s, true },
                { u"max_delay"_s, 1.0 },
            } },
    });
}

void SpeechmaticsTranscriptionService::sendJSON(const QJsonObject &message)
{
    if (!m_webSocketTask) {
        return;
    }
    const QString text = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
    if (const std::optional<RealtimeSocketError> error = m_webSocketTask->sendText(text)) {
        emitEvent({ TranscriptionEvent::Error { u"Send failed: "_s + error->errorDescription() } });
    }
}

void SpeechmaticsTranscriptionService::sendAudio(const QByteArray &audio)
{
    if (m_webSocketTask) {
        // Audio that cannot go out is dropped; the connection's end reaches the handler anyway.
        (void)m_webSocketTask->sendBinary(audio);
    }
}

void SpeechmaticsTranscriptionService::handleMessage(const QString &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject()) {
        return;
    }
    const QJsonObject message = document.object();
    const std::optional<QString> type = stringMember(message, u"message");
    if (!type) {
        return;
    }
    if (*type == u"RecognitionStarted") {
        m_isRecognitionStarted = true;
        if (const auto sessionId = stringMember(message, u"id")) {
            emitEvent({ TranscriptionEvent::SessionStarted { *sessionId } });
        }
    } else if (*type == u"AddPartialTranscript" || *type == u"AddTranscript") {
        const QJsonValue metadata = message.value(u"metadata");
        const std::optional<QString> transcript
            = metadata.isObject() ? stringMember(metadata.toObject(), u"transcript") : std::nullopt;
        const std::optional<QString> channel = stringMember(message, u"channel");
        if (!transcript || !channel || transcript->isEmpty()) {
            return;
        }
        const qint64 speaker = *channel == u"Microphone" ? 0 : 1;
        if (*type == u"AddPartialTranscript") {
            emitEvent({ TranscriptionEvent::PartialTranscriptWithSpeaker { *transcript, speaker } });
        } else {
            emitEvent({ TranscriptionEvent::CommittedTranscriptWithSpeaker {
                *transcript, speaker, std::nullopt, std::nullopt } });
        }
    } else if (*type == u"Error") {
        if (const auto reason = stringMember(message, u"reason")) {
            emitEvent({ TranscriptionEvent::Error { *reason } });
        }
    } else if (*type == u"EndOfTranscript") {
        emitEvent({ TranscriptionEvent::CommittedTranscript { QString() } });
    }
}

QCoro::Task<void> SpeechmaticsTranscriptionService::disconnect()
{
    m_connection.cancel();
    m_webSocketTask.reset();
    m_isRecognitionStarted = false;
    co_return;
}

void SpeechmaticsTranscriptionService::emitEvent(TranscriptionEvent event)
{
    if (m_transcriptionCallback) {
        m_transcriptionCallback(event);
    }
}

} // namespace kestrelune
