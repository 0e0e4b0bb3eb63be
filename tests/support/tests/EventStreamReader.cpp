#include "EventStreamReader.h"

#include <QNetworkReply>

namespace kestrelune::test {

EventStreamReader::EventStreamReader(QNetworkReply *reply)
    : QObject(reply)
    , m_reply(reply)
{
    connect(reply, &QNetworkReply::readyRead, this, &EventStreamReader::readAvailable);
}

void EventStreamReader::readAvailable()
{
    m_buffer.append(m_reply->readAll());
    qsizetype end = m_buffer.indexOf("\n\n");
    while (end >= 0) {
        const QList<QByteArray> lines = m_buffer.left(end).split('\n');
        m_buffer.remove(0, end + 2);
        ServerSentEvent event;
        QList<QByteArray> data;
        for (const QByteArray &line : lines) {
            const qsizetype colon = line.indexOf(':');
            const QByteArray field = colon < 0 ? line : line.left(colon);
            QByteArray value = colon < 0 ? QByteArray() : line.mid(colon + 1);
            if (value.startsWith(' ')) {
                value.remove(0, 1);
            }
            if (field == "event") {
                event.event = value;
            } else if (field == "data") {
                data.append(value);
            }
        }
        // As in the event-stream format, a block without data lines dispatches nothing.
        if (!data.isEmpty()) {
            event.data = data.join('\n');
            m_events.append(event);
        }
        end = m_buffer.indexOf("\n\n");
    }
}

} // namespace kestrelune::test
