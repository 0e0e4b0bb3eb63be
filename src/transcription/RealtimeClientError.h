#pragma once

#include "platform/Error.h"

#include <QString>

namespace kestrelune {

// A failure of the alternative realtime clients, told as a domain, a code and a description:
// "InvalidURL" 400, "ScribeAuth" 401, "SpeechmaticsAuth" 401, "WebSocket" for a connection that
// failed to open.
class RealtimeClientError : public Error {
public:
    RealtimeClientError(QString domain, int code, QString description);

    [[nodiscard]] const QString &domain() const { return m_domain; }
    [[nodiscard]] int code() const { return m_code; }
    [[nodiscard]] QString errorDescription() const override { return m_description; }

    bool operator==(const RealtimeClientError &other) const
    {
        return m_domain == other.m_domain && m_code == other.m_code && m_description == other.m_description;
    }

private:
    QString m_domain;
    int m_code = 0;
    QString m_description;
};

} // namespace kestrelune
