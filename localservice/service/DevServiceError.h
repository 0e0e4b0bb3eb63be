#pragma once

#include <QString>

#include <stdexcept>

namespace kestrelune::devservice {

// A request the local service cannot serve: its HTTP status and the message the app shows.
class DevServiceError : public std::runtime_error {
public:
    DevServiceError(int status, const QString &message)
        : std::runtime_error(message.toStdString())
        , m_status(status)
        , m_message(message)
    {
    }

    [[nodiscard]] int status() const { return m_status; }
    [[nodiscard]] QString errorDescription() const { return m_message; }

private:
    int m_status;
    QString m_message;
};

} // namespace kestrelune::devservice
