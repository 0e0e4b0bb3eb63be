#include "foundation/APIClient.h"

#include "foundation/ClientDiagnostics.h"
#include "foundation/ErrorResponse.h"
#include "foundation/FileReadError.h"
#include "foundation/ServiceAddressRule.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

constexpr int requestTimeoutMilliseconds = 60'000;

bool hasOnlyFiniteNumbers(const QJsonValue &value)
{
    if (value.isDouble()) {
        return std::isfinite(value.toDouble());
    }
    if (value.isArray()) {
        const QJsonArray elements = value.toArray();
        return std::all_of(
            elements.begin(), elements.end(), [](const QJsonValue &e) { return hasOnlyFiniteNumbers(e); });
    }
    if (value.isObject()) {
        const QJsonObject members = value.toObject();
        return std::all_of(members.begin(), members.end(), [](const QJsonValue &m) { return hasOnlyFiniteNumbers(m); });
    }
    return true;
}

// JSON has no text for NaN or infinity; sending null in their place would change the request.
QByteArray serializeJSON(const QJsonObject &parameters)
{
    if (!hasOnlyFiniteNumbers(parameters)) {
        throw APIError::unknown({ QString(), 0, u"Invalid number value (not finite) in JSON write"_s });
    }
    return QJsonDocument(parameters).toJson(QJsonDocument::Compact);
}

// A parameter's plain text form for the query: texts unchanged, numbers in decimal, booleans as
// "true"/"false", lists and objects as compact JSON.
QString queryText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? u"true"_s : u"false"_s;
    case QJsonValue::Double:
        return value.toVariant().toString();
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return u"null"_s;
}

// Every character outside the unreserved set is percent-encoded, "+" and "&" included, so a
// value reaches the service exactly as given.
QString encodedQuery(const QJsonObject &parameters)
{
    QByteArrayList items;
    for (auto member = parameters.begin(); member != parameters.end(); ++member) {
        items.append(QUrl::toPercentEncoding(member.key()) + '=' + QUrl::toPercentEncoding(queryText(member.value())));
    }
    return QString::fromLatin1(items.join('&'));
}

// The escaping browsers apply to names in a multipart header: a quote or a line break would
// otherwise end the quoted name and let the text write header fields of its own.
QByteArray escapedHeaderName(const QString &name)
{
    QByteArray escaped = name.toUtf8();
    escaped.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return escaped;
}

QByteArray withoutLineBreaks(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    bytes.replace('\r', QByteArray()).replace('\n', QByteArray());
    return bytes;
}

// A CR or LF in a header value ends the field early and lets the rest be read as fields of its
// own; the network layer sends values as given, so such a request must not go out at all.
void refuseBrokenHeaderValues(const QNetworkRequest &request)
{
    for (const QByteArray &name : request.rawHeaderList()) {
        const QByteArray value = request.rawHeader(name);
        if (value.contains('\r') || value.contains('\n') || value.contains('\0')) {
            throw APIError::unknown({ QString(), 0,
                u"The request was not sent: its "_s + QString::fromLatin1(name)
                    + u" header holds a line break or a NUL character"_s });
        }
    }
}

QString newBoundary()
{
    return u"Boundary-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// The session stopped reading an answer past the call's limit; nothing of it is decoded.
void refuseOversizedAnswer(const HTTPResponse &response, qint64 limit)
{
    if (response.exceededSizeLimit) {
        throw APIError::answerTooLarge(limit);
    }
}

} // namespace

QString pathSegment(const QString &id)
{
    if (id.isEmpty() || id == u"."_s || id == u".."_s) {
        throw APIError::invalidURL();
    }
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

APIClient::APIClient(
    QString baseURL, std::shared_ptr<HTTPSession> session, TokenProvider tokenProvider, AnswerTimeouts answerTimeouts)
    : m_baseURL(std::move(baseURL))
    , m_session(std::move(session))
    , m_tokenProvider(std::move(tokenProvider))
    , m_answerTimeouts(answerTimeouts)
{
}

QCoro::Task<QMap<QString, QString>> APIClient::buildHeaders() const
{
    return headersWithToken(m_tokenProvider);
}

QCoro::Task<QMap<QString, QString>> APIClient::headersWithToken(TokenProvider tokenProvider)
{
    QMap<QString, QString> headers {
        { u"Accept"_s, u"application/json"_s },
        { u"User-Agent"_s, u"Kestrelune-iOS/1.0"_s },
    };
    if (!tokenProvider) {
        co_return headers;
    }
    // Awaited apart: g++ 12 mishandles an awaited value's lifetime inside a conditional expression.
    const std::optional<QString> token = co_await tokenProvider();
    if (token) {
        headers.insert(u"Authorization"_s, u"Bearer "_s + *token);
    }
    co_return headers;
}

QByteArray APIClient::validateResponse(const QByteArray &data, std::optional<int> statusCode)
{
    if (!statusCode) {
        throw APIError::networkError();
    }
    const int status = *statusCode;
    if (status >= 200 && status <= 299) {
        return data;
    }
    if (status == 401) {
        throw APIError::unauthorized();
    }
    if (status >= 400 && status <= 499) {
        const QString fallback = u"Request failed with status "_s + QString::number(status);
        ErrorResponse body;
        try {
            body = decodeJSON<ErrorResponse>(data);
        } catch (const DecodingError &) {
            throw APIError::serverError(fallback).withHttpStatus(status);
        }
        if (body.errors) {
            throw APIError::validationError(APIError::FieldErrors(*body.errors)).withHttpStatus(status);
        }
        throw APIError::serverError(body.message.value_or(fallback)).withHttpStatus(status);
    }
    if (status >= 500 && status <= 599) {
        throw APIError::serverError(u"Server error occurred"_s).withHttpStatus(status);
    }
    throw APIError::unknown(
        { QString(), status, u"The service answered with the unexpected status "_s + QString::number(status) });
}

QByteArray APIClient::createMultipartBody(const QString &boundary, const std::optional<QByteArray> &fileData,
    const std::optional<QString> &fileName, const std::optional<QString> &mimeType, const FormFields &fields,
    const QString &fileFieldName)
{
    const QByteArray delimiter = "--" + boundary.toUtf8() + "\r\n";
    QByteArray body;
    if (fileData && fileName && mimeType) {
        body.reserve(fileData->size() + 512);
        body += delimiter;
        body += "Content-Disposition: form-data; name=\"" + escapedHeaderName(fileFieldName) + "\"; filename=\""
            + escapedHeaderName(*fileName) + "\"\r\n";
        body += "Content-Type: " + withoutLineBreaks(*mimeType) + "\r\n\r\n";
        body += *fileData;
        body += "\r\n";
    }
    for (auto field = fields.begin(); field != fields.end(); ++field) {
        body += delimiter;
        body += "Content-Disposition: form-data; name=\"" + escapedHeaderName(field.key()) + "\"\r\n\r\n";
        body += field.value().toUtf8();
        body += "\r\n";
    }
    body += "--" + boundary.toUtf8() + "--\r\n";
    return body;
}

QCoro::Task<QNetworkRequest> APIClient::prepareRequest(const QString &path) const
{
    // Base and path are joined as plain text: no separator is added and nothing is encoded.
    const QUrl url(m_baseURL + path, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"https"_s && scheme != u"http"_s)) {
        throw APIError::invalidURL();
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(requestTimeoutMilliseconds);
    return withHeaders(request, m_tokenProvider);
}

QCoro::Task<QNetworkRequest> APIClient::withHeaders(QNetworkRequest request, TokenProvider tokenProvider)
{
    const auto headers = co_await headersWithToken(std::move(tokenProvider));
    for (auto header = headers.begin(); header != headers.end(); ++header) {
        request.setRawHeader(header.key().toLatin1(), header.value().toUtf8());
    }
    refuseBrokenHeaderValues(request);
    co_return request;
}

QCoro::Task<PreparedRequest> APIClient::streamRequest(
    QString path, HTTPMethod method, std::optional<QJsonObject> parameters) const
{
    // Awaited apart: g++ 12 miscompiles an awaited value inside a braced initializer.
    QNetworkRequest request = co_await prepareRequest(path);
    PreparedRequest prepared { request, rawValue(method), std::nullopt };
    prepared.request.setRawHeader("Content-Type", "application/json");
    prepared.request.setRawHeader("Accept", "text/event-stream");
    if (parameters && method != HTTPMethod::get) {
        prepared.body = serializeJSON(*parameters);
    }
    co_return prepared;
}

QCoro::Task<QByteArray> APIClient::requestBody(QString path, HTTPMethod method, std::optional<QJsonObject> parameters,
    bool usesSharedSession, qint64 maximumAnswerSize, CancellationToken cancellation)
{
    std::shared_ptr<HTTPSession> session = m_session;
    const auto answerTimeout
        = maximumAnswerSize > ordinaryAnswerLimit ? m_answerTimeouts.list : m_answerTimeouts.ordinary;
    QNetworkRequest request = co_await prepareRequest(path);
    std::optional<QByteArray> body;
    if (parameters && method != HTTPMethod::get) {
        request.setRawHeader("Content-Type", "application/json");
        body = serializeJSON(*parameters);
    } else if (parameters) {
        // The parameters replace any query the path carried.
        QUrl url = request.url();
        url.setQuery(encodedQuery(*parameters));
        if (url.isValid()) {
            request.setUrl(url);
        }
    }

    if (!usesSharedSession) {
        const auto oneOff = SessionConfiguration::oneOff();
        request.setTransferTimeout(static_cast<int>(oneOff.requestTimeout.count()));
        session = HTTPSession::create(oneOff);
    }
    const HTTPResponse response = co_await session->send(
        request, rawValue(method), body, std::move(cancellation), maximumAnswerSize, answerTimeout);
    refuseOversizedAnswer(response, maximumAnswerSize);
    co_return validateResponse(response.body, response.statusCode);
}

QCoro::Task<QByteArray> APIClient::formDataBody(QString path, FormFields fields, CancellationToken cancellation)
{
    const QString boundary = newBoundary();
    // Only text fields: the file part needs bytes, a name and a type, and none is given.
    QByteArray body = createMultipartBody(boundary, std::nullopt, std::nullopt, std::nullopt, fields, u"audio"_s);
    co_return co_await postMultipart(std::move(path), std::move(body), boundary, std::move(cancellation));
}

QCoro::Task<QByteArray> APIClient::fileUploadBody(QString path, QByteArray fileData, QString fileName, QString mimeType,
    FormFields fields, QString fileFieldName, CancellationToken cancellation)
{
    const QString boundary = newBoundary();
    QByteArray body = createMultipartBody(boundary, fileData, fileName, mimeType, fields, fileFieldName);
    co_return co_await postMultipart(std::move(path), std::move(body), boundary, std::move(cancellation));
}

QCoro::Task<QByteArray> APIClient::postMultipart(
    QString path, QByteArray body, QString boundary, CancellationToken cancellation)
{
    const auto session = m_session;
    const auto answerTimeout = m_answerTimeouts.ordinary;
    QNetworkRequest request = co_await prepareRequest(path);
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary.toUtf8());
    const HTTPResponse response = co_await session->send(
        request, "POST", std::move(body), std::move(cancellation), ordinaryAnswerLimit, answerTimeout);
    refuseOversizedAnswer(response, ordinaryAnswerLimit);
    co_return validateResponse(response.body, response.statusCode);
}

QCoro::Task<void> APIClient::uploadToS3(
    QString presignedURL, QString filePath, QString contentType, bool deleteAfterUpload, CancellationToken cancellation)
{
    const QUrl url(presignedURL, QUrl::StrictMode);
    if (!isAllowedRemoteURL(url)) {
        throw APIError::invalidURL();
    }
    // Only these two fields: the bearer token and the other common headers are for the service,
    // never for the storage address.
    QNetworkRequest request(url);
    request.setTransferTimeout(requestTimeoutMilliseconds);
    request.setRawHeader("Content-Type", withoutLineBreaks(contentType));
    request.setRawHeader("Connection", "Keep-Alive");

    // Streamed from disk as it goes out; the bytes sent are the file's bytes.
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileReadError(filePath, file.errorString());
    }
    request.setHeader(QNetworkRequest::ContentLengthHeader, file.size());

    const auto session = m_session;
    // Only the status counts here: a storage answer past the limit is left unread, not refused. The
    // file itself goes out at the link's pace, bounded by the idle time-out.
    const HTTPResponse response = co_await session->upload(
        request, "PUT", &file, std::move(cancellation), ordinaryAnswerLimit, m_answerTimeouts.ordinary);
    file.close();

    if (!response.statusCode) {
        throw APIError::networkError();
    }
    const int status = *response.statusCode;
    ClientDiagnostics::printLine(u"📤 S3 Upload Status: "_s + QString::number(status));
    if (status < 200 || status > 299) {
        throw APIError::serverError(u"S3 upload failed with status "_s + QString::number(status));
    }
    if (deleteAfterUpload) {
        // A file that cannot be removed does not undo a finished upload.
        QFile::remove(filePath);
    }
}

} // namespace kestrelune
