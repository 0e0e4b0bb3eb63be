#include "platform/network/BoundedReplyBody.h"

#include <QNetworkReply>
#include <QPointer>

#include <algorithm>
#include <limits>
#include <utility>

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

namespace {

// A list of thousands of notes is many megabytes. Read from the reply in one go, and joined from its
// pieces at the end, it held the thread for a hundred milliseconds and more; a slice per turn of the
// event loop, read straight onto the end of the body, never holds it for long.
constexpr qint64 bodySlice = 256 * 1024;

} // namespace

struct BoundedReplyBody::State {
    QPointer<QNetworkReply> reply;
    qint64 maximumSize = 0;
    Sink sink;
    QByteArray body;
    qint64 size = 0;
    bool exceeded = false;
    bool sinkFailed = false;
    bool sliceQueued = false;
    bool roomUpToLimit = false;

    void stop()
    {
        body = {};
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

    void makeRoomFor(qint64 announced)
    {
        // Room for all of an announced body, so it is never copied to grow; only within a limit the
        // caller set, as the length is the other side's word.
        if (!sink && maximumSize < std::numeric_limits<qint64>::max() && announced <= maximumSize) {
            body.reserve(announced);
        }
    }

    // A body whose length was not announced grew a step at a time, and every step past the room it
    // had copied it whole into fresh memory: the last of them held the thread for tens of
    // milliseconds. Once such a body passes a slice it is given room up to its limit at once; pages
    // never written take no memory, and `take` hands back only what was filled.
    void makeRoomToGrow(qint64 wanted)
    {
        if (sink || roomUpToLimit || maximumSize == std::numeric_limits<qint64>::max()
            || body.size() + wanted <= body.capacity() || body.size() < bodySlice) {
            return;
        }
        body.reserve(maximumSize);
        roomUpToLimit = true;
    }

    // Takes in up to a slice of what the reply holds; true while it holds more.
    bool readSlice()
    {
        if (!reply || !reply->isOpen() || exceeded || sinkFailed) {
            return false;
        }
        const qint64 available = reply->bytesAvailable();
        if (available <= 0) {
            return false;
        }
        refuseBeyondLimit(size + available);
        if (exceeded) {
            return false;
        }
        const qint64 wanted = std::min(available, bodySlice);
        if (sink) {
            const QByteArray piece = reply->read(wanted);
            size += piece.size();
            if (!sink(piece)) {
                sinkFailed = true;
                stop();
                return false;
            }
        } else {
            makeRoomToGrow(wanted);
            const qsizetype end = body.size();
            body.resize(end + wanted);
            const qint64 read = std::max<qint64>(reply->read(body.data() + end, wanted), 0);
            body.resize(end + read);
            size += read;
        }
        return reply && reply->isOpen() && reply->bytesAvailable() > 0;
    }

    // One slice now and the rest a slice per turn of the event loop: the reply says readyRead only
    // for bytes that are new.
    static void readOnTurns(const std::shared_ptr<State> &state)
    {
        state->sliceQueued = false;
        if (state->readSlice() && !state->sliceQueued) {
            state->sliceQueued = true;
            QMetaObject::invokeMethod(
                state->reply, [state] { readOnTurns(state); }, Qt::QueuedConnection);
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
            state->makeRoomFor(length.toLongLong());
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [state = m_state] {
        if (!state->sliceQueued) {
            State::readOnTurns(state);
        }
    });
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
    while (m_state->readSlice()) { }
}

bool BoundedReplyBody::finishSlice()
{
    return m_state->readSlice();
}

QByteArray BoundedReplyBody::take()
{
    finish();
    if (m_state->roomUpToLimit) {
        // Shrinks where it lies: nothing is copied.
        m_state->body.squeeze();
    }
    return std::exchange(m_state->body, {});
}

} // namespace kestrelune
