#pragma once

#include <QByteArray>

namespace kestrelune {

// The request method every service hands to the REST client. The order of the cases is part of
// the contract (callers elsewhere code them 0 to 4). `delete` is a keyword, hence `delete_`.
enum class HTTPMethod { get, post, put, patch, delete_ };

// The text sent as the request's method.
[[nodiscard]] inline QByteArray rawValue(HTTPMethod method)
{
    switch (method) {
    case HTTPMethod::get:
        return QByteArrayLiteral("GET");
    case HTTPMethod::post:
        return QByteArrayLiteral("POST");
    case HTTPMethod::put:
        return QByteArrayLiteral("PUT");
    case HTTPMethod::patch:
        return QByteArrayLiteral("PATCH");
    case HTTPMethod::delete_:
        return QByteArrayLiteral("DELETE");
    }
    return QByteArrayLiteral("GET");
}

} // namespace kestrelune
