#pragma once

#include "foundation/APIClientProtocol.h"
#include "foundation/HTTPSession.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>

#include <functional>
#include <memory>
#include <optional>

namespace kestrelune {

// How long an answer of the REST API may take, whole, once it is due (see `HTTPSession::send`). The
// idle time-out alone lets an answer that sends a byte now and then hold its caller for the session's
// hour.
struct AnswerTimeouts {
    // JSON answers, multipart answers and the storage's answer to an upload.
    std::chrono::milliseconds ordinary { std::chrono::seconds(60) };
    // The list answers, which may hold every note of an account with its transcript.
    std::chrono::milliseconds list { std::chrono::minutes(5) };

    bool operator==(const AnswerTimeouts &) const = default;
};

// The one way to the service's REST API: prepares each request (address, method, headers with
// the bearer token, JSON body or query), runs it on its session, turns the status into an
// `APIError` and the body into the record the caller asks for. It also runs the multipart and
// presigned uploads. Nothing is retried or cached. Main thread only.
class APIClient final : public APIClientProtocol {
public:
    // Called anew for every request; gives the stored sign-in token, or nothing. The request waits
    // for its answer; when the provider fails, the request is not sent and its caller gets that failure.
    using TokenProvider = std::function<QCoro::Task<std::optional<QString>>()>;

    APIClient(QString baseURL, std::shared_ptr<HTTPSession> session, TokenProvider tokenProvider,
        AnswerTimeouts answerTimeouts = {});

    [[nodiscard]] const QString &baseURL() const { return m_baseURL; }
    [[nodiscard]] const std::shared_ptr<HTTPSession> &session() const { return m_session; }

    // "Accept", "User-Agent" and, when the provider gives a token, "Authorization".
    [[nodiscard]] QCoro::Task<QMap<QString, QString>> buildHeaders() const;

    // The body unchanged for a 2xx answer; otherwise the `APIError` the status and body call for.
    // Without a status the answer was not an HTTP response.
    [[nodiscard]] static QByteArray validateResponse(const QByteArray &data, std::optional<int> statusCode);

    // A multipart/form-data body: the file part (only when bytes, name and content type are all
    // given), one part per field, the closing line. Names and file names are escaped so that a
    // quote or a line break cannot end the header they stand in.
    [[nodiscard]] static QByteArray createMultipartBody(const QString &boundary,
        const std::optional<QByteArray> &fileData, const std::optional<QString> &fileName,
        const std::optional<QString> &mimeType, const FormFields &fields, const QString &fileFieldName);

    QCoro::Task<void> uploadToS3(QString presignedURL, QString filePath, QString contentType, bool deleteAfterUpload,
        CancellationToken cancellation = {}) override;
    [[nodiscard]] QCoro::Task<PreparedRequest> streamRequest(
        QString path, HTTPMethod method, std::optional<QJsonObject> parameters) const override;

    QCoro::Task<QByteArray> requestBody(QString path, HTTPMethod method, std::optional<QJsonObject> parameters,
        bool usesSharedSession, qint64 maximumAnswerSize, CancellationToken cancellation) override;
    QCoro::Task<QByteArray> formDataBody(QString path, FormFields fields, CancellationToken cancellation) override;
    QCoro::Task<QByteArray> fileUploadBody(QString path, QByteArray fileData, QString fileName, QString mimeType,
        FormFields fields, QString fileFieldName, CancellationToken cancellation) override;

private:
    // Address, time-out and common headers; `invalidURL` when base and path make no address (at
    // once), `unknown` when a header value holds a line break or NUL (the request is then never
    // sent). The provider is asked at once; nothing of the client is touched while it answers.
    [[nodiscard]] QCoro::Task<QNetworkRequest> prepareRequest(const QString &path) const;
    static QCoro::Task<QNetworkRequest> withHeaders(QNetworkRequest request, TokenProvider tokenProvider);
    static QCoro::Task<QMap<QString, QString>> headersWithToken(TokenProvider tokenProvider);
    QCoro::Task<QByteArray> postMultipart(
        QString path, QByteArray body, QString boundary, CancellationToken cancellation);

    QString m_baseURL;
    std::shared_ptr<HTTPSession> m_session;
    TokenProvider m_tokenProvider;
    AnswerTimeouts m_answerTimeouts;
};

// An id from the service or from disk as one path segment: percent-encoded so that "/", "?" or
// "#" cannot reshape the address. Empty, "." and ".." fail with `invalidURL`.
[[nodiscard]] QString pathSegment(const QString &id);

} // namespace kestrelune
