#pragma once

#include "platform/Error.h"

#include <QString>

namespace kestrelune {

// A failure reported by the media libraries: what was being done and their own explanation of why it failed.
class MediaError : public Error {
public:
    // `code` is the media libraries' negative error number.
    MediaError(const QString &operation, int code);
    explicit MediaError(QString description);

    // Zero when the failure was found by our own checks rather than reported by the libraries.
    [[nodiscard]] int code() const { return m_code; }
    // The operating system's error number (errno) the libraries passed on, such as ENOSPC; zero for
    // their own errors and our checks.
    [[nodiscard]] int systemError() const;
    [[nodiscard]] QString errorDescription() const override { return m_description; }

private:
    int m_code = 0;
    QString m_description;
};

} // namespace kestrelune
