#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

namespace kestrelune {

// The analytics service's HTTP capture API: events queued during one pass of the event loop go out
// together as one POST of <host>/batch/ carrying the project token. Until a user is identified events
// belong to an anonymous id and ask the service not to build a person profile for it. Delivery is
// not observed and nothing is retried. Lives on the thread that made it.
class AnalyticsClient : public QObject {
    Q_OBJECT

public:
    // Only an https host, or plain http to a loopback host, is used; with any other host, or an empty
    // token, nothing is ever sent.
    AnalyticsClient(QString projectToken, const QUrl &host, QObject *parent = nullptr);

    [[nodiscard]] static bool isAcceptableHost(const QUrl &host);

    void capture(const QString &event, const QJsonObject &properties);
    // Later events belong to distinctId; the person gets personProperties.
    void identify(const QString &distinctId, const QJsonObject &personProperties);
    // Later events belong to a new anonymous id.
    void reset();

    [[nodiscard]] QString distinctId() const { return m_distinctId; }
    [[nodiscard]] bool isIdentified() const { return m_identified; }

private:
    void enqueue(const QString &event, QJsonObject properties);
    void sendBatch();

    QString m_projectToken;
    QUrl m_batchURL;
    QString m_distinctId;
    bool m_identified = false;
    QJsonArray m_pending;
    QTimer m_sendTimer;
    QNetworkAccessManager m_network;
};

} // namespace kestrelune
