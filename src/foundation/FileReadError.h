#pragma once

#include "platform/Error.h"

#include <QString>

namespace kestrelune {

// A local file that an upload needed could not be read; nothing was sent.
class FileReadError : public Error {
public:
    FileReadError(QString fileName, QString reason)
        : m_fileName(std::move(fileName))
        , m_reason(std::move(reason))
    {
    }

    [[nodiscard]] QString fileName() const { return m_fileName; }
    [[nodiscard]] QString errorDescription() const override
    {
        return QStringLiteral("The file “%1” could not be read: %2").arg(m_fileName, m_reason);
    }

private:
    QString m_fileName;
    QString m_reason;
};

} // namespace kestrelune
