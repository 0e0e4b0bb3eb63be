#include "transcription/RealtimeSocketError.h"

#include "foundation/Cancellation.h"

#include <QLocale>
#include <QRegularExpression>
#include <QUrl>
#include <QWebSocketProtocol>

using namespace Qt::StringLiterals;

namespace kestrelune {

RealtimeSocketError::RealtimeSocketError(Kind kind, QString domain, int code, QString description, QString detail)
    : m_kind(kind)
    , m_domain(std::move(domain))
    , m_code(code)
    , m_description(std::move(description))
    , m_detail(std::move(detail))
{
}

RealtimeSocketError RealtimeSocketError::invalidURL()
{
    // An error without user info describes itself by its domain and code.
    return RealtimeSocketError(
        Kind::invalidURL, u"InvalidURL"_s, 400, u"The operation couldn\u2019t be completed. (InvalidURL error 400.)"_s);
}

RealtimeSocketError RealtimeSocketError::notConnected()
{
    return RealtimeSocketError(Kind::notConnected, u"Soniox"_s, -1, u"WebSocket is not connected"_s);
}

RealtimeSocketError RealtimeSocketError::cancelled()
{
    return RealtimeSocketError(Kind::cancelled, u"WebSocket"_s, cancelledCode, u"cancelled"_s);
}

RealtimeSocketError RealtimeSocketError::timedOut()
{
    return RealtimeSocketError(Kind::timedOut, u"WebSocket"_s, timedOutCode, u"The request timed out."_s);
}

RealtimeSocketError RealtimeSocketError::messageTooLarge(qint64 limitBytes)
{
    return RealtimeSocketError(Kind::messageTooLarge, u"WebSocket"_s, QWebSocketProtocol::CloseCodeTooMuchData,
        u"The connection was closed because a message was larger than %1."_s.arg(
            QLocale::c().formattedDataSize(limitBytes, 0, QLocale::DataSizeTraditionalFormat)));
}

RealtimeSocketError RealtimeSocketError::failed(int code, const QString &description, const QString &detail)
{
    return RealtimeSocketError(Kind::failed, u"WebSocket"_s, code, description, detail);
}

QString redactConnectionSecrets(const QString &text, const QString &secret)
{
    static const QRegularExpression addressQuery(
        u"((?:wss?|https?)://[^\\s?#\"'<>]*)[?#][^\\s\"'<>]*"_s, QRegularExpression::CaseInsensitiveOption);
    QString redacted = text;
    redacted.replace(addressQuery, u"\\1"_s);
    if (!secret.isEmpty()) {
        redacted.replace(QString::fromLatin1(QUrl::toPercentEncoding(secret)), u"<redacted>"_s, Qt::CaseInsensitive);
        redacted.replace(secret, u"<redacted>"_s);
    }
    return redacted;
}

bool isCancellation(const std::exception_ptr &failure)
{
    if (!failure) {
        return false;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const CancelledError &) {
        return true;
    } catch (const RealtimeSocketError &error) {
        return error.kind() == RealtimeSocketError::Kind::cancelled;
    } catch (...) {
        return false;
    }
}

} // namespace kestrelune
