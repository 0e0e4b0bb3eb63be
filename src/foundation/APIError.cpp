#include "foundation/APIError.h"

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

constexpr QStringView answerSizeDomain = u"AnswerSize";

} // namespace

APIError::APIError(Kind kind)
    : m_kind(kind)
{
}

APIError APIError::serverError(const QString &message)
{
    APIError error(Kind::serverError);
    error.m_message = message;
    return error;
}

APIError APIError::validationError(const FieldErrors &errors)
{
    APIError error(Kind::validationError);
    error.m_errors = errors;
    return error;
}

APIError APIError::unknown(const UnderlyingError &underlying)
{
    APIError error(Kind::unknown);
    error.m_underlying = underlying;
    return error;
}

APIError APIError::withHttpStatus(int status) const
{
    APIError error = *this;
    error.m_httpStatus = status;
    return error;
}

APIError APIError::networkError()
{
    APIError error(Kind::networkError);
    return error;
}

APIError APIError::unauthorized()
{
    APIError error(Kind::unauthorized);
    return error;
}

APIError APIError::decodingError()
{
    APIError error(Kind::decodingError);
    return error;
}

APIError APIError::invalidURL()
{
    APIError error(Kind::invalidURL);
    return error;
}

APIError APIError::answerTooLarge(qint64 limit)
{
    return unknown({ answerSizeDomain.toString(), limit,
        u"The server's answer is larger than the "_s + QString::number(limit / (1024LL * 1024))
            + u" MB this request accepts."_s });
}

bool APIError::isAnswerTooLarge() const
{
    return m_kind == Kind::unknown && m_underlying.domain == answerSizeDomain;
}

QString APIError::errorDescription() const
{
    switch (m_kind) {
    case Kind::serverError:
        return m_message;
    case Kind::validationError:
        // The first message of the lists taken in the map's order; a field with an empty list
        // gives nothing, so a later field may supply the text.
        for (const QStringList &messages : m_errors) {
            if (!messages.isEmpty()) {
                return messages.first();
            }
        }
        return u"Validation failed"_s;
    case Kind::unknown:
        return m_underlying.description;
    case Kind::networkError:
        return u"Network connection error. Please check your internet."_s;
    case Kind::unauthorized:
        return u"Session expired. Please log in again."_s;
    case Kind::decodingError:
        return u"Failed to process server response."_s;
    case Kind::invalidURL:
        return u"Invalid request URL"_s;
    }
    return {};
}

} // namespace kestrelune
