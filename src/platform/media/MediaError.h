#pragma once

#include <QString>

#include <exception>
#include <string>

namespace kestrelune {

// A failure reported by the media libraries: what was being done and their own explanation of why it failed.
class MediaError : public std::exception {
public:
    // `code` is the media libraries' negative error number.
    MediaError(const QString &operation, int code);
    explicit MediaError(QString description);

    // Zero when the failure was found by our own checks rather than reported by the libraries.
    [[nodiscard]] int code() const { return m_code; }
    [[nodiscard]] QString errorDescription() const { return m_description; }
    [[nodiscard]] const char *what() const noexcept override { return m_what.c_str(); }

private:
    int m_code = 0;
    QString m_description;
    std::string m_what;
};

} // namespace kestrelune
