#include "transcription/RealtimeTranscriptionService.h"

#include "foundation/AppInfo.h"
#include "foundation/ClientDiagnostics.h"
#include "foundation/ConnectivityMonitor.h"
#include "foundation/JSONDecoding.h"
#include "platform/Error.h"
#include "transcription/RealtimeClientError.h"
#include "transcription/RealtimeSocketError.h"
#include "transcription/RealtimeWebSocketTask.h"
#include "transcription/ScribeAuthService.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace kestrelune {

std::shared_ptr<RealtimeTranscriptionService> RealtimeTranscriptionService::create(
    std::shared_ptr<ScribeAuthService> scribeAuthService, QString modelId, QUrl endpoint)
{
    return std::shared_ptr<RealtimeTranscriptionService>(
        new RealtimeTranscriptionService(std::move(scribeAuthService), std::move(modelId), std::move(endpoint)));
}

QUrl RealtimeTranscriptionService::configuredEndpoint(const AppInfo &info)
{
    return QUrl(info.string(appinfokey::scribeURL).value_or(QString()));
}

RealtimeTranscriptionService::RealtimeTranscriptionService(
    std::shared_ptr<ScribeAuthService> scribeAuthService, QString modelId, QUrl endpoint)
    : m_scribeAuthService(std::move(scribeAuthService))
    , m_modelId(std::move(modelId))
    , m_endpoint(std::move(endpoint))
{
}

RealtimeTranscriptionService::~RealtimeTranscriptionService() = default;

std::optional<QUrl> RealtimeTranscriptionService::connectionURL(
    const QUrl &endpoint, const QString &modelId, const std::optional<QString> &token)
{
    const QString scheme = endpoint.scheme().toLower();
    if (!endpoint.isValid() || endpoint.host().isEmpty()
        || !(scheme == u"wss"_s || (scheme == u"ws"_s && isLoopbackHost(endpoint.host())))) {
        return std::nullopt;
    }
    QUrl url = endpoint;
    url.setPath(u"/v1/speech-to-text/realtime"_s);
    QUrlQuery query;
    query.addQueryItem(u"model_id"_s, modelId);
    query.addQueryItem(u"audio_format"_s, u"pcm_16000"_s);
    query.addQueryItem(u"token"_s, token.value_or(QString()));
    query.addQueryItem(u"commit_strategy"_s, u"vad"_s);
    url.setQuery(query);
    if (!token) {
        // An item without a value is written as the bare key.
        url.setQuery(url.query().replace(u"token=&"_s, u"token&"_s));
    }
    return url;
}

QCoro::Task<void> RealtimeTranscriptionService::connect(EventHandler handler)
{
    const auto self = shared_from_this();
    m_transcriptionCallback = std::move(handler);
    std::exception_ptr failure;
    try {
        auto fetching = m_scribeAuthService->fetchToken();
        const ScribeTokenResponse response = co_await std::move(fetching);
        if (response.status.toLower() != u"success" || response.token.isEmpty()) {
            throw RealtimeClientError(u"ScribeAuth"_s, 401, u"Failed to obtain scribe token"_s);
        }
        m_scribeToken = response.token;
        openWebSocket();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        emitEvent({ TranscriptionEvent::Error { u"Connection failed: "_s + describeError(failure) } });
        std::rethrow_exception(failure);
    }
}

void RealtimeTranscriptionService::openWebSocket()
{
    const std::optional<QUrl> url = connectionURL(m_endpoint, m_modelId, m_scribeToken);
    if (!url) {
        throw RealtimeClientError(u"InvalidURL"_s, 400, u"The URL is not valid."_s);
    }
    QNetworkRequest request(*url);
    request.setTransferTimeout(60'000);
    m_webSocketTask = std::make_unique<RealtimeWebSocketTask>(request, m_scribeToken.value_or(QString()));
    // The handlers run only while this client exists.
    m_webSocketTask->readEachMessage(
        weak_from_this(), [this](const QString &text) { handleMessage(text); },
        [this](const RealtimeSocketError &error) {
            emitEvent({ TranscriptionEvent::Error { u"Connection lost: "_s + error.errorDescription() } });
        });
}

void RealtimeTranscriptionService::handleMessage(const QString &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject()) {
        return;
    }
    const QJsonObject message = document.object();
    const std::optional<QString> type = stringMember(message, u"message_type");
    if (!type) {
        return;
    }
    if (*type == u"session_started") {
        if (const auto sessionId = stringMember(message, u"session_id")) {
            emitEvent({ TranscriptionEvent::SessionStarted { *sessionId } });
        }
    } else if (*type == u"partial_transcript") {
        if (const auto partial = stringMember(message, u"text")) {
            emitEvent({ TranscriptionEvent::PartialTranscript { *partial } });
        }
    } else if (*type == u"committed_transcript") {
        if (const auto committed = stringMember(message, u"text")) {
            emitEvent({ TranscriptionEvent::CommittedTranscript { *committed } });
        }
    } else if (*type == u"scribe_error") {
        if (const auto error = stringMember(message, u"error")) {
            emitEvent({ TranscriptionEvent::Error { *error } });
        }
    } else {
        ClientDiagnostics::printLine(u"⚠️ Unknown message type: "_s + *type);
    }
}

QCoro::Task<void> RealtimeTranscriptionService::disconnect()
{
    m_webSocketTask.reset();
    co_return;
}

void RealtimeTranscriptionService::emitEvent(TranscriptionEvent event)
{
    if (m_transcriptionCallback) {
        m_transcriptionCallback(event);
    }
}

} // namespace kestrelune
