#include "platform/network/BoundedReplyBody.h"

#include <QByteArrayList>
#include <QNetworkReply>
#include <QPointer>

namespace kestrelune {

void limitReadAhead(QNetworkReply *reply)
{
    // Qt tells its network thread through a signal that the reply connects only once its request has
    // started, and a request with a body starts from the event loop: set now, the size reaches a
    // request that started at once; set again from the event loop, it reaches one that started there.
    reply->setReadBufferSize(replyReadAheadBytes);
    QMetaObject::invokeMethod(
        reply, [reply] { reply->setReadBufferSize(replyReadAheadBytes); }, Qt::QueuedConnection);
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
