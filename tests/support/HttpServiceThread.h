#pragma once

#include "loopback/FakeHttpService.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <QUrl>

#include <functional>
#include <memory>

namespace kestrelune::test {

// A loopback HTTP fake on a thread of its own, as a real server is another process: the main thread
// then carries the client alone, and the fake sends as fast as the connection takes its bytes.
class HttpServiceThread {
public:
    // `setUp` runs on the service's thread before any request can arrive; it adds the routes. Port 0
    // takes an ephemeral port; a fixed one serves a client whose addresses were given it beforehand.
    explicit HttpServiceThread(const std::function<void(FakeHttpService &)> &setUp, quint16 port = 0);
    ~HttpServiceThread();

    HttpServiceThread(const HttpServiceThread &) = delete;
    HttpServiceThread &operator=(const HttpServiceThread &) = delete;

    [[nodiscard]] QUrl url(const QString &pathAndQuery) const { return m_baseUrl.resolved(QUrl(pathAndQuery)); }
    [[nodiscard]] QString apiRoot() const { return m_baseUrl.toString() + QStringLiteral("/api"); }

    // Runs `work` on the service's thread and waits for it; anything it throws comes back here.
    void run(const std::function<void(FakeHttpService &)> &work) const;
    [[nodiscard]] int openConnectionCount() const;

private:
    void onServiceThread(const std::function<void()> &work) const;

    QThread m_thread;
    // Lives on the service's thread: queued calls run there through it.
    std::unique_ptr<QObject> m_context;
    // Made and destroyed on the service's thread, where its sockets belong.
    std::unique_ptr<FakeHttpService> m_service;
    QUrl m_baseUrl;
};

} // namespace kestrelune::test
