#pragma once

#include "loopback/FakeHttpService.h"

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <memory>

namespace kestrelune::test {

// An answer of 400 MB, made as the client takes it, as a broken proxy or a hostile server sends it
// far faster than anyone reads it: `opening`, then pieces of `filler` without a line end. It counts the
// body bytes the fake hands to its connections, so a test can tell how far a client let the answer
// come before it hung up, whatever the machine's pace. Copies share one count.
class FloodingAnswer {
public:
    static constexpr qint64 total = 400LL * 1024 * 1024;
    // The most a loopback connection holds beyond what its client has taken in. Most of it waits in
    // the fake's send buffer, which the kernel grows up to its largest TCP send buffer (4 MB unless
    // tuned); the allowance on top covers the fake's write-ahead, the receive queue that the sender's
    // pace keeps short, and the read-ahead Qt's network thread is held to (together under 1 MB when
    // measured), and what that thread reads before the hold reaches it, which on a machine busy
    // enough to keep the main thread waiting was seen near 13 MB. A client that hangs up once it
    // passes its limit has been sent at most its limit and this; one that reads on is sent all of
    // `total`.
    [[nodiscard]] static qint64 inFlight();

    // How long a test waits for the fake to see the client hang up. The client's abort reaches the socket
    // through Qt's network thread, which a loaded machine keeps waiting for seconds; a client that never
    // hangs up is caught by what it was sent, not by this wait.
    static constexpr int hangUpPatienceMs = 30'000;

    // How long the fake waits before it answers. Qt lets a client limit how far its network thread reads
    // ahead only once the request has started, and the limit travels to that thread behind the start;
    // a main thread taken off the CPU for a whole round trip in between lets the answer in first, and
    // that thread then reads a burst without looking at its events until the sender pauses. A
    // machine loaded by the whole suite did that now and then; the wait keeps the tests about the
    // client's limits, not about the scheduler.
    static constexpr std::chrono::milliseconds headStart { 250 };

    explicit FloodingAnswer(char filler, QByteArray contentType = {}, int status = 200, QByteArray opening = {});

    [[nodiscard]] const HttpResponse &response() const { return m_response; }
    // Final once the connections that carried the answer are closed.
    [[nodiscard]] qint64 bytesSent() const { return m_sent->load(); }

private:
    HttpResponse m_response;
    std::shared_ptr<std::atomic<qint64>> m_sent = std::make_shared<std::atomic<qint64>>(0);
};

} // namespace kestrelune::test
