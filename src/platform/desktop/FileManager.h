#pragma once

#include <QDBusConnection>
#include <QString>
#include <QUrl>

#include <functional>

namespace kestrelune {

// Shows folders and files in the desktop's file viewer: the org.freedesktop.FileManager1 service
// when the bus has one, else the folder opened through the desktop's URL handler. `failed` runs on
// the main thread when neither could open it (no viewer service and no program for folders), which
// only the caller can then tell the user about.
class FileManager {
public:
    explicit FileManager(QDBusConnection bus = QDBusConnection::sessionBus());

    // Opens a window on the folder with nothing selected.
    void revealFolder(const QString &folder, std::function<void()> failed = {}) const;
    // Opens a window on the file's folder with the file selected.
    void revealItem(const QString &file, std::function<void()> failed = {}) const;

private:
    void show(const QString &method, const QString &path, const QUrl &fallback, std::function<void()> failed) const;

    QDBusConnection m_bus;
};

} // namespace kestrelune
