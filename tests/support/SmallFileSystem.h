#pragma once

#include <QObject>
#include <QString>
#include <QTemporaryDir>

namespace kestrelune::test {

// A tmpfs of its own size mounted over a fresh temporary folder, unmounted on destruction: a real
// disk that fills. Mounting needs root, or the root of a user namespace (the child process of
// `runsWithSmallDisk`).
class SmallFileSystem {
public:
    explicit SmallFileSystem(const QString &size);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    [[nodiscard]] bool isMounted() const { return m_mounted; }
    // Why mounting failed.
    [[nodiscard]] QString errorString() const { return m_error; }
    [[nodiscard]] QString filePath(const QString &name) const { return m_dir.filePath(name); }
    // Takes all but about `bytes` of the room left with a file at the top of the disk, as a user's
    // files fill it; false when that file could not be written.
    bool leaveFree(qint64 bytes);

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    QString m_error;
    int m_fillings = 0;
};

// True where this process may mount a small file system: as root, or as the child this starts.
// Elsewhere it runs the current test function of `test` again in a child inside a user and mount
// namespace of its own, whose root may mount, and checks that it passed; or skips when the system
// allows no such namespace. A test function returns at once when this is false.
[[nodiscard]] bool runsWithSmallDisk(const QObject &test);

} // namespace kestrelune::test
