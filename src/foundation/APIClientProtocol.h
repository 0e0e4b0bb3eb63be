#pragma once

#include "foundation/APIError.h"
#include "foundation/Cancellation.h"
#include "foundation/ClientDiagnostics.h"
#include "foundation/HTTPMethod.h"
#include "foundation/JSONDecoding.h"
#include "model/EmptyResponse.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QMap>
#include <QNetworkRequest>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace kestrelune {

struct PaginatedRecordingsResponse;
struct RecordingDetail;

// The most an ordinary answer may hold: one note with its transcript and creations stays far below.
inline constexpr qint64 ordinaryAnswerLimit = 8LL * 1024 * 1024;
// The most a list answer may hold: every note of an account with its transcript. Well above what
// large accounts send, well below what would exhaust memory while it decodes.
inline constexpr qint64 listAnswerLimit = 256LL * 1024 * 1024;
// The most one page of the notes list may hold. A page has twenty notes whatever the account's size,
// and twenty of the longest meetings with their transcripts and creations stay below a few MB: room
// several times over, and a bound that does not grow with the account as the copy of every note does.
inline constexpr qint64 pageAnswerLimit = 16LL * 1024 * 1024;

namespace detail {
// Runs `work` on the shared thread pool; the task resumes on the awaiting thread once `work` is
// done, throwing what it threw.
QCoro::Task<void> runOnWorkerThread(std::function<void()> work);
} // namespace detail

// Text fields of a multipart form, in the map's order.
using FormFields = QMap<QString, QString>;

// A request made ready but not sent: the streamed answer of Ask AI runs it on a session of its own.
struct PreparedRequest {
    QNetworkRequest request;
    QByteArray method;
    std::optional<QByteArray> body;

    bool operator==(const PreparedRequest &) const = default;
};

// The REST client as every service holds it. The typed operations are templates over the answer's
// record type; each runs one of the virtual exchanges below, which give the answer's body once its
// status has passed, and then decodes it here, so a fake only has to script bodies.
//
// Failures: `APIError` for everything the service or its answer gets wrong, an answer longer than
// the call accepts included (`ordinaryAnswerLimit`, `pageAnswerLimit`, `listAnswerLimit`);
// `TransportError` when the exchange itself fails (time-out, no connection, cancellation through the
// token).
class APIClientProtocol {
public:
    virtual ~APIClientProtocol() = default;

    // One JSON request. `parameters` go as the JSON body, or as the query for `get`; with
    // `usesSharedSession` false the request runs on a one-off session that fails fast.
    template <typename Response>
    QCoro::Task<Response> request(QString path, HTTPMethod method, std::optional<QJsonObject> parameters = std::nullopt,
        bool usesSharedSession = true, CancellationToken cancellation = {});

    // A multipart POST of text fields.
    template <typename Response>
    QCoro::Task<Response> uploadFormData(QString path, FormFields fields, CancellationToken cancellation = {});

    // A multipart POST of one file (under `fileFieldName`) and text fields.
    template <typename Response>
    QCoro::Task<Response> uploadFile(QString path, QByteArray fileData, QString fileName, QString mimeType,
        FormFields fields, QString fileFieldName, CancellationToken cancellation = {});

    // PUTs the local file to a presigned storage address, without the bearer token; deletes the
    // file after a successful upload when asked.
    virtual QCoro::Task<void> uploadToS3(QString presignedURL, QString filePath, QString contentType,
        bool deleteAfterUpload, CancellationToken cancellation = {})
        = 0;

    // A GET of one of the large list answers: up to `maximumAnswerSize` bytes, decoded on a worker
    // thread so that thousands of notes never stall the interface. The record comes back on the
    // calling thread.
    template <typename Response>
    QCoro::Task<Response> requestList(
        QString path, CancellationToken cancellation = {}, qint64 maximumAnswerSize = listAnswerLimit);

    // One page of the recordings list.
    QCoro::Task<PaginatedRecordingsResponse> fetchRecordings(int page, std::optional<QStringList> tags = std::nullopt,
        std::optional<int> type = std::nullopt, CancellationToken cancellation = {});
    // Every note of the account with its details.
    QCoro::Task<QList<RecordingDetail>> fetchAllRecordings(CancellationToken cancellation = {});

    // The path of one page of the recordings list, tags percent-encoded so that "&" or "#" in a tag
    // cannot change the query; type 1 asks for memos, 2 for meetings, anything else for all.
    [[nodiscard]] static QString recordingsPath(
        int page, const std::optional<QStringList> &tags, std::optional<int> type);

    // The request of a streamed answer (event stream), prepared but not sent.
    [[nodiscard]] virtual QCoro::Task<PreparedRequest> streamRequest(
        QString path, HTTPMethod method, std::optional<QJsonObject> parameters) const = 0;

    // The exchanges under the typed operations. The multipart answers are ordinary ones.
    virtual QCoro::Task<QByteArray> requestBody(QString path, HTTPMethod method, std::optional<QJsonObject> parameters,
        bool usesSharedSession, qint64 maximumAnswerSize, CancellationToken cancellation)
        = 0;
    virtual QCoro::Task<QByteArray> formDataBody(QString path, FormFields fields, CancellationToken cancellation) = 0;
    virtual QCoro::Task<QByteArray> fileUploadBody(QString path, QByteArray fileData, QString fileName,
        QString mimeType, FormFields fields, QString fileFieldName, CancellationToken cancellation)
        = 0;

private:
    template <typename Response>
    [[nodiscard]] static Response decodeAnswer(
        const QByteArray &body, void (*printFailure)(const DecodingError &, const QByteArray &));
};

// Nothing after the first co_await touches `this`: the client may be released while an exchange
// is under way, and the exchange keeps its own session alive.
template <typename Response>
QCoro::Task<Response> APIClientProtocol::request(QString path, HTTPMethod method, std::optional<QJsonObject> parameters,
    bool usesSharedSession, CancellationToken cancellation)
{
    const QByteArray body = co_await requestBody(std::move(path), method, std::move(parameters), usesSharedSession,
        ordinaryAnswerLimit, std::move(cancellation));
    if constexpr (std::is_same_v<Response, EmptyResponse>) {
        if (body.isEmpty()) {
            co_return EmptyResponse {};
        }
    }
    co_return decodeAnswer<Response>(body, &ClientDiagnostics::printRequestFailure);
}

template <typename Response>
QCoro::Task<Response> APIClientProtocol::requestList(
    QString path, CancellationToken cancellation, qint64 maximumAnswerSize)
{
    QByteArray body = co_await requestBody(
        std::move(path), HTTPMethod::get, std::nullopt, true, maximumAnswerSize, std::move(cancellation));
    const auto decoded = std::make_shared<std::optional<Response>>();
    // The body goes along, so the worker, not this thread, lets go of its megabytes.
    auto decoding = detail::runOnWorkerThread([body = std::move(body), decoded] {
        decoded->emplace(decodeAnswer<Response>(body, &ClientDiagnostics::printRequestFailure));
    });
    co_await std::move(decoding);
    co_return std::move(**decoded);
}

template <typename Response>
QCoro::Task<Response> APIClientProtocol::uploadFormData(QString path, FormFields fields, CancellationToken cancellation)
{
    const QByteArray body = co_await formDataBody(std::move(path), std::move(fields), std::move(cancellation));
    co_return decodeAnswer<Response>(body, &ClientDiagnostics::printFormDataFailure);
}

template <typename Response>
QCoro::Task<Response> APIClientProtocol::uploadFile(QString path, QByteArray fileData, QString fileName,
    QString mimeType, FormFields fields, QString fileFieldName, CancellationToken cancellation)
{
    const QByteArray body = co_await fileUploadBody(std::move(path), std::move(fileData), std::move(fileName),
        std::move(mimeType), std::move(fields), std::move(fileFieldName), std::move(cancellation));
    co_return decodeAnswer<Response>(body, &ClientDiagnostics::printFileUploadFailure);
}

template <typename Response>
Response APIClientProtocol::decodeAnswer(
    const QByteArray &body, void (*printFailure)(const DecodingError &, const QByteArray &))
{
    try {
        return decodeJSON<Response>(body);
    } catch (const DecodingError &error) {
        printFailure(error, body);
        throw APIError::decodingError();
    }
}

} // namespace kestrelune
