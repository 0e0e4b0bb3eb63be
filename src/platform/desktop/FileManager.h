#pragma once

#include <QDBusConnection>
#include <QString>
#include <QUrl>

namespace kestrelune {

// Shows folders and files in the desktop's file viewer: the org.freedesktop.FileManager1 service
// when the bus has one, else the folder opened through the desktop's URL handler.
class FileManager {
public:
    explicit FileManager(QDBusConnection bus = QDBusConnection::sessionBus());

    // Opens a window on the folder with nothing selected.
    void revealFolder(const QString &folder) const;
    // Opens a window on the file's folder with the file selected.
    void revealItem(const QString &file) const;

private:
    void show(const QString &method, const QString &path, const QUrl &fallback) const;

    QDBusConnection m_bus;
};

} // namespace kestrelune
