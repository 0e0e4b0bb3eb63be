#include "foundation/APIClientProtocol.h"

#include "model/CreateRecordingResponse.h"
#include "model/RecordingDetail.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace kestrelune {

QCoro::Task<void> detail::runOnWorkerThread(std::function<void()> work)
{
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> done = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)] {
        try {
            work();
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    co_await done;
}

QCoro::Task<PaginatedRecordingsResponse> APIClientProtocol::fetchRecordings(
    int page, std::optional<QStringList> tags, std::optional<int> type, CancellationToken cancellation)
{
    co_return co_await requestList<PaginatedRecordingsResponse>(
        recordingsPath(page, tags, type), std::move(cancellation), pageAnswerLimit);
}

QCoro::Task<QList<RecordingDetail>> APIClientProtocol::fetchAllRecordings(CancellationToken cancellation)
{
    co_return co_await requestList<QList<RecordingDetail>>(u"/recordings/all"_s, std::move(cancellation));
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
