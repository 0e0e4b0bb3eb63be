#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace kestrelune::test {

// A tmpfs of its own size mounted over a fresh temporary folder, unmounted on destruction: a real
// disk that fills. Mounting needs root, or the root of a user namespace (the child process of
// `runsWithSmallDisk`).
class SmallFileSystem {
public:
    // With `maxFiles`, the file system holds at most that many files and folders (itself included).
    explicit SmallFileSystem(const QString &size, int maxFiles = 0);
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
    // Gives back the room `leaveFree` took, as a user who deletes files does; false when it could not.
    bool giveBackRoom();
    // Makes empty files, or removes those it made, until exactly `count` more files or folders can be
    // made; false when it could not.
    bool leaveFreeFiles(int count);

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    QString m_error;
    int m_fillings = 0;
    int m_slots = 0;
};

// An ext4 file system in an image of its own, loop-mounted over a fresh temporary folder with
// errors=remount-ro: a real disk that turns read-only once it reports an error, as a failing drive
// does. Unmounted, and its image removed, on destruction. Needs root.
class FailingDisk {
public:
    // `formatOptions` go to mkfs.ext4 (a block size, say).
    explicit FailingDisk(const QString &size, const QStringList &formatOptions = {});
    ~FailingDisk();
    FailingDisk(const FailingDisk &) = delete;
    FailingDisk &operator=(const FailingDisk &) = delete;

    [[nodiscard]] bool isMounted() const { return !m_device.isEmpty(); }
    // Why mounting or remounting failed.
    [[nodiscard]] QString errorString() const { return m_error; }
    [[nodiscard]] QString filePath(const QString &name) const;
    // As SmallFileSystem's: all but about `bytes` of the room left taken by a file, and given back.
    bool leaveFree(qint64 bytes);
    bool giveBackRoom();
    // Has the file system report an error, which it answers by turning read-only: every write fails
    // from then on: with EROFS, or with EIO where the system was still writing its cache to it. False when the report
    // could not be made or was not answered.
    bool turnReadOnly();
    // Unmounts and mounts the image again, so that what is read comes from the disk rather than from
    // the system's cache. False when it did not come back.
    bool remount();

private:
    bool mount();
    void unmount();

    QTemporaryDir m_dir;
    QString m_device;
    QString m_error;
    int m_fillings = 0;
};

// True where this process may mount a small file system: as root, or as the child this starts.
// Elsewhere it runs the current test function of `test` again in a child inside a user and mount
// namespace of its own, whose root may mount, and checks that it passed; or skips when the system
// allows no such namespace. A test function returns at once when this is false.
[[nodiscard]] bool runsWithSmallDisk(const QObject &test);

} // namespace kestrelune::test
