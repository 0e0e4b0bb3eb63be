#include "support/FloodingAnswer.h"

#include <QFile>

namespace kestrelune::test {

FloodingAnswer::FloodingAnswer(char filler, QByteArray contentType, int status, QByteArray opening)
{
    const QByteArray piece(64 * 1024, filler);
    // Runs on the service's thread, once per chunk the connection is ready for; `written` counts
    // this connection's body so far, the shared count every connection's.
    m_response = HttpResponse::generated(
        [opening = std::move(opening), piece, sent = m_sent](qint64 written) {
            const QByteArray chunk = written == 0 && !opening.isEmpty() ? opening
                : written < total                                       ? piece
                                                                        : QByteArray();
            sent->fetch_add(chunk.size());
            return chunk;
        },
        std::move(contentType));
    m_response.status = status;
    m_response.delay = headStart;
}

qint64 FloodingAnswer::inFlight()
{
    constexpr qint64 allowance = 16LL * 1024 * 1024;
    qint64 sendBuffer = 4LL * 1024 * 1024;
    // "minimum default maximum", in bytes.
    QFile limits(QStringLiteral("/proc/sys/net/ipv4/tcp_wmem"));
    if (limits.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> fields = limits.readAll().simplified().split(' ');
        bool valid = false;
        const qint64 largest = fields.size() == 3 ? fields.at(2).toLongLong(&valid) : 0;
        if (valid) {
            sendBuffer = largest;
        }
    }
    return sendBuffer + allowance;
}

} // namespace kestrelune::test
