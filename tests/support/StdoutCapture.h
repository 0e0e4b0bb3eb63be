#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

namespace kestrelune::test {

// Catches what this process writes to its real standard output (file descriptor 1), so tests see
// the client's diagnostic lines exactly as a user would.
class StdoutCapture {
public:
    StdoutCapture()
        : m_file(std::tmpfile())
    {
        if (m_file == nullptr) {
            throw std::runtime_error("no temporary file for the standard output");
        }
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        ::dup2(::fileno(m_file), STDOUT_FILENO);
    }

    ~StdoutCapture()
    {
        restore();
        std::fclose(m_file);
    }

    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    // The lines written so far, without the test framework's own messages.
    [[nodiscard]] QStringList lines()
    {
        restore();
        std::rewind(m_file);
        QByteArray bytes;
        char buffer[4096];
        for (std::size_t read = 0; (read = std::fread(buffer, 1, sizeof buffer, m_file)) > 0;) {
            bytes.append(buffer, static_cast<qsizetype>(read));
        }
        QStringList result;
        if (bytes.isEmpty()) {
            return result;
        }
        if (bytes.endsWith('\n')) {
            bytes.chop(1);
        }
        for (const QByteArray &line : bytes.split('\n')) {
            const QString text = QString::fromUtf8(line);
            if (!text.startsWith(QLatin1String("QWARN")) && !text.startsWith(QLatin1String("QDEBUG"))
                && !text.startsWith(QLatin1String("QINFO"))) {
                result.append(text);
            }
        }
        return result;
    }

private:
    void restore()
    {
        if (m_saved >= 0) {
            std::fflush(stdout);
            ::dup2(m_saved, STDOUT_FILENO);
            ::close(m_saved);
            m_saved = -1;
        }
    }

    std::FILE *m_file;
    int m_saved = -1;
};

} // namespace kestrelune::test
