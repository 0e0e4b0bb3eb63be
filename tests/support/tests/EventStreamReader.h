#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

class QNetworkReply;

namespace kestrelune::test {

struct ServerSentEvent {
    QByteArray event;
    QByteArray data;

    bool operator==(const ServerSentEvent &) const = default;
};

// Collects the complete events of a text/event-stream reply as they arrive, so tests can assert on
// each frame before the stream ends.
class EventStreamReader : public QObject {
public:
    explicit EventStreamReader(QNetworkReply *reply);

    [[nodiscard]] const QList<ServerSentEvent> &events() const { return m_events; }

private:
    void readAvailable();

    QNetworkReply *m_reply;
    QByteArray m_buffer;
    QList<ServerSentEvent> m_events;
};

} // namespace kestrelune::test
