#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace kestrelune {

// A failure of the alternative realtime clients, told as a domain, a code and a description:
// "InvalidURL" 400, "ScribeAuth" 401, "SpeechmaticsAuth" 401, "WebSocket" for a connection that
// failed to open.
class RealtimeClientError : public std::exception {
public:
    RealtimeClientError(QString domain, int code, QString description);

    [[nodiscard]] const QString &domain() const { return m_domain; }
    [[nodiscard]] int code() const { return m_code; }
    [[nodiscard]] QString errorDescription() const { return m_description; }
    [[nodiscard]] const char *what() const noexcept override { return m_what.constData(); }

    bool operator==(const RealtimeClientError &other) const
    {
        return m_domain == other.m_domain && m_code == other.m_code && m_description == other.m_description;
    }

private:
    QString m_domain;
    int m_code = 0;
    QString m_description;
    QByteArray m_what;
};

} // namespace kestrelune
