#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <functional>
#include <memory>

class QNetworkReply;

namespace kestrelune {

// How far Qt's network thread reads an answer ahead of its reader.
inline constexpr qint64 replyReadAheadBytes = 256 * 1024;

// Makes the network thread stop reading once `replyReadAheadBytes` of the reply wait unread, until the
// reader has taken some. Without it a server that sends faster than the reader's thread takes the bytes
// piles its whole answer into the reply before the reader hears of any of it, and so before any size
// limit could apply. A reply limited so must be read as it arrives: one left unread stalls.
void limitReadAhead(QNetworkReply *reply);

// Owns a reply and deletes it once control is back in the event loop. A coroutine awaiting a reply
// resumes inside the reply's finished signal, which an abort emits from inside the reply's own
// calls; deleting the reply on the spot would pull it from under them.
struct DeleteReplyLater {
    void operator()(QNetworkReply *reply) const;
};
using OwnedReply = std::unique_ptr<QNetworkReply, DeleteReplyLater>;

// A reply's body gathered as it arrives, up to a size. As soon as the announced length or the bytes
// received pass it, the reply is aborted and what was gathered is let go; own the reply as an
// `OwnedReply` then. Copies share one body. Use it on the reply's thread.
class BoundedReplyBody {
public:
    // Takes each piece of the body as it arrives, in order; false when it could not (a write that
    // failed), which aborts the reply.
    using Sink = std::function<bool(const QByteArray &piece)>;

    // With a sink every piece goes there as it arrives, and nothing is kept here.
    BoundedReplyBody(QNetworkReply *reply, qint64 maximumSize, Sink sink = {});

    [[nodiscard]] bool exceededLimit() const;
    [[nodiscard]] bool sinkFailed() const;
    // Once the reply has finished: takes in what it still holds.
    void finish();
    // Once the reply has finished: takes in up to a slice of what it still holds; true while it holds
    // more. A large body is taken in a slice per turn of the event loop so the thread is never held.
    [[nodiscard]] bool finishSlice();
    // What arrived, once the reply has finished; empty when the body passed the limit or went to a
    // sink.
    [[nodiscard]] QByteArray take();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace kestrelune
