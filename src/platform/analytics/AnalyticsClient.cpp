#include "platform/analytics/AnalyticsClient.h"

#include "platform/network/BoundedReplyBody.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>

namespace kestrelune {
namespace {

constexpr int transferTimeoutMilliseconds = 30'000;
// The service answers a batch with a few bytes that nothing reads; a longer answer is broken.
constexpr qint64 batchAnswerLimit = 64 * 1024;

QString anonymousId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QUrl batchURL(const QUrl &host)
{
    QUrl url = host;
    QString path = url.path();
    while (path.endsWith(u'/')) {
        path.chop(1);
    }
    url.setPath(path + QStringLiteral("/batch/"));
    return url;
}

} // namespace

AnalyticsClient::AnalyticsClient(QString projectToken, const QUrl &host, QObject *parent)
    : QObject(parent)
    , m_projectToken(std::move(projectToken))
    , m_distinctId(anonymousId())
{
    if (isAcceptableHost(host)) {
        m_batchURL = batchURL(host);
    } else {
        qWarning("Analytics host refused (https, or http to a loopback host, is required); nothing will be sent");
    }
    m_sendTimer.setSingleShot(true);
    m_sendTimer.setInterval(0);
    connect(&m_sendTimer, &QTimer::timeout, this, &AnalyticsClient::sendBatch);
}

bool AnalyticsClient::isAcceptableHost(const QUrl &host)
{
    if (!host.isValid() || host.host().isEmpty()) {
        return false;
    }
    if (host.scheme() == u"https") {
        return true;
    }
    const QString name = host.host();
    return host.scheme() == u"http" && (name == u"localhost" || QHostAddress(name).isLoopback());
}

void AnalyticsClient::capture(const QString &event, const QJsonObject &properties)
{
    enqueue(event, properties);
}

void AnalyticsClient::identify(const QString &distinctId, const QJsonObject &personProperties)
{
    QJsonObject properties { { QStringLiteral("$set"), personProperties } };
    if (!m_identified) {
        // Links what the anonymous id did before sign-in to the person.
        properties.insert(QStringLiteral("$anon_distinct_id"), m_distinctId);
    }
    m_distinctId = distinctId;
    m_identified = true;
    enqueue(QStringLiteral("$identify"), properties);
}

void AnalyticsClient::reset()
{
    m_distinctId = anonymousId();
    m_identified = false;
}

void AnalyticsClient::enqueue(const QString &event, QJsonObject properties)
{
    if (m_projectToken.isEmpty() || !m_batchURL.isValid()) {
        return;
    }
    if (!m_identified) {
        properties.insert(QStringLiteral("$process_person_profile"), false);
    }
    m_pending.append(QJsonObject {
        { QStringLiteral("event"), event },
        { QStringLiteral("distinct_id"), m_distinctId },
        { QStringLiteral("properties"), properties },
        { QStringLiteral("timestamp"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) },
    });
    m_sendTimer.start();
}

void AnalyticsClient::sendBatch()
{
    if (m_pending.isEmpty()) {
        return;
    }
    const QJsonObject body {
        { QStringLiteral("api_key"), m_projectToken },
        { QStringLiteral("batch"), std::exchange(m_pending, {}) },
    };
    QNetworkRequest request(m_batchURL);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(transferTimeoutMilliseconds);
    QNetworkReply *reply = m_network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // Unread, an answer would still pile up in the reply until it ended.
    const BoundedReplyBody answer(reply, batchAnswerLimit);
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

} // namespace kestrelune
