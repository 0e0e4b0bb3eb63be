#include "foundation/APIClientProtocol.h"

#include "model/CreateRecordingResponse.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace kestrelune {

QCoro::Task<PaginatedRecordingsResponse> APIClientProtocol::fetchRecordings(
    int page, std::optional<QStringList> tags, std::optional<int> type, CancellationToken cancellation)
{
    co_return co_await request<PaginatedRecordingsResponse>(
        recordingsPath(page, tags, type), HTTPMethod::get, std::nullopt, true, std::move(cancellation));
}

QString APIClientProtocol::recordingsPath(int page, const std::optional<QStringList> &tags, std::optional<int> type)
{
    QString path = u"/recordings?page="_s + QString::number(page);
    if (tags && !tags->isEmpty()) {
        QStringList entries;
        for (const QString &tag : *tags) {
            entries.append(u"tags[]="_s + QString::fromLatin1(QUrl::toPercentEncoding(tag)));
        }
        path += u'&' + entries.join(u'&');
    }
    if (type == 1) {
        path += u"&type=memo"_s;
    } else if (type == 2) {
        path += u"&type=meeting"_s;
    }
    return path;
}

} // namespace kestrelune
