#include "platform/network/BoundedReplyBody.h"

#include <QByteArrayList>
#include <QNetworkReply>
#include <QPointer>

namespace kestrelune {

void limitReadAhead(QNetworkReply *reply)
{
    // Qt tells its network thread through a signal that the reply connects only once its request has
    // started, and the network thread applies it only to the exchange under way. So the size is set
    // now, which reaches a request that started at once; again from the event loop, which reaches a
    // request with a body, started there; and again with every head that arrives, which reaches an
    // exchange sent anew (a redirect followed, a request repeated on a fresh connection) before its
    // body is read far.
    const auto limit = [reply] { reply->setReadBufferSize(replyReadAheadBytes); };
    limit();
    QMetaObject::invokeMethod(reply, limit, Qt::QueuedConnection);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, limit);
}

struct BoundedReplyBody::State {
    QPointer<QNetworkReply> reply;
    qint64 maximumSize = 0;
    Sink sink;
    // Kept in the pieces they came in: joined once at the end, never copied as the body grows.
    QByteArrayList pieces;
    qint64 size = 0;
    bool exceeded = false;
    bool sinkFailed = false;

    void stop()
    {
        pieces.clear();
        if (reply) {
            reply->abort();
        }
    }

    void refuseBeyondLimit(qint64 announcedOrReceived)
    {
        if (announcedOrReceived <= maximumSize || exceeded) {
            return;
        }
        exceeded = true;
        stop();
    }

    void receive(QByteArray bytes)
    {
        if (exceeded || sinkFailed || bytes.isEmpty()) {
            return;
        }
        size += bytes.size();
        refuseBeyondLimit(size);
        if (exceeded) {
            return;
        }
        if (!sink) {
            pieces.append(std::move(bytes));
        } else if (!sink(bytes)) {
            sinkFailed = true;
            stop();
        }
    }
};

BoundedReplyBody::BoundedReplyBody(QNetworkReply *reply, qint64 maximumSize, Sink sink)
    : m_state(std::make_shared<State>())
{
    m_state->reply = reply;
    m_state->maximumSize = maximumSize;
    m_state->sink = std::move(sink);
    limitReadAhead(reply);
    // The reply, deleted later, may outlive this object: the state is shared with the connections.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [state = m_state, reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid()) {
            state->refuseBeyondLimit(length.toLongLong());
        }
    });
    QObject::connect(
        reply, &QNetworkReply::readyRead, reply, [state = m_state, reply] { state->receive(reply->readAll()); });
}

void DeleteReplyLater::operator()(QNetworkReply *reply) const
{
    reply->deleteLater();
}

bool BoundedReplyBody::exceededLimit() const
{
    return m_state->exceeded;
}

bool BoundedReplyBody::sinkFailed() const
{
    return m_state->sinkFailed;
}

void BoundedReplyBody::finish()
{
    if (m_state->reply && m_state->reply->isOpen()) {
        m_state->receive(m_state->reply->readAll());
    }
}

QByteArray BoundedReplyBody::take()
{
    finish();
    return std::exchange(m_state->pieces, {}).join();
}

} // namespace kestrelune
