#include "platform/desktop/FileManager.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>

namespace kestrelune {
namespace {

const QString serviceName = QStringLiteral("org.freedesktop.FileManager1");
const QString objectPath = QStringLiteral("/org/freedesktop/FileManager1");

} // namespace

FileManager::FileManager(QDBusConnection bus)
    : m_bus(std::move(bus))
{
}

void FileManager::revealFolder(const QString &folder) const
{
    show(QStringLiteral("ShowFolders"), folder, QUrl::fromLocalFile(folder));
}

void FileManager::revealItem(const QString &file) const
{
    show(QStringLiteral("ShowItems"), file, QUrl::fromLocalFile(QFileInfo(file).absolutePath()));
}

void FileManager::show(const QString &method, const QString &path, const QUrl &fallback) const
{
    if (!m_bus.isConnected()) {
        QDesktopServices::openUrl(fallback);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, serviceName, method);
    // The second argument is the startup notification id; there is none to pass on.
    call << QStringList { QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) } << QString();
    // Asynchronous, as the service may first have to be started by the bus; no viewer service (or
    // one that fails) falls back to the URL handler.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [fallback](QDBusPendingCallWatcher *done) {
        if (done->isError()) {
            QDesktopServices::openUrl(fallback);
        }
        done->deleteLater();
    });
}

} // namespace kestrelune
