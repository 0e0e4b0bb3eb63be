#pragma once

#include <QNetworkReply>
#include <QSignalSpy>

namespace kestrelune::test {

// Whether the reply finished within five seconds.
inline bool waitForFinished(QNetworkReply *reply)
{
    QSignalSpy finished(reply, &QNetworkReply::finished);
    return reply->isFinished() || finished.wait(5000);
}

inline int statusOf(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace kestrelune::test
