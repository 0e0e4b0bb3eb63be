#pragma once

#include <QString>

#include <exception>
#include <string>

namespace kestrelune {

// A local file that an upload needed could not be read; nothing was sent.
class FileReadError : public std::exception {
public:
    FileReadError(QString fileName, QString reason)
        : m_fileName(std::move(fileName))
        , m_reason(std::move(reason))
        , m_what(errorDescription().toStdString())
    {
    }

    [[nodiscard]] QString fileName() const { return m_fileName; }
    [[nodiscard]] QString errorDescription() const
    {
        return QStringLiteral("The file “%1” could not be read: %2").arg(m_fileName, m_reason);
    }
    [[nodiscard]] const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_fileName;
    QString m_reason;
    std::string m_what;
};

} // namespace kestrelune
