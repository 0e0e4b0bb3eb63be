#pragma once

#include <QFile>
#include <QString>

#include <optional>
#include <sys/stat.h>

namespace kestrelune::test {

// Sets the process's umask for the object's lifetime. The umask is process-wide: the threads a test
// starts create their files under it too.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask)
        : m_previous(::umask(mask))
    {
    }
    ~ScopedUmask() { ::umask(m_previous); }
    ScopedUmask(const ScopedUmask &) = delete;
    ScopedUmask &operator=(const ScopedUmask &) = delete;

private:
    mode_t m_previous;
};

// The permission bits of what is at the path itself (a symbolic link is not followed), or nothing
// when there is nothing there.
[[nodiscard]] inline std::optional<int> permissionBits(const QString &path)
{
    struct stat status { };
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        return std::nullopt;
    }
    return int(status.st_mode & 07777);
}

} // namespace kestrelune::test
