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

void FileManager::revealFolder(const QString &folder, std::function<void()> failed) const
{
    show(QStringLiteral("ShowFolders"), folder, QUrl::fromLocalFile(folder), std::move(failed));
}

void FileManager::revealItem(const QString &file, std::function<void()> failed) const
{
    show(QStringLiteral("ShowItems"), file, QUrl::fromLocalFile(QFileInfo(file).absolutePath()), std::move(failed));
}

void FileManager::show(
    const QString &method, const QString &path, const QUrl &fallback, std::function<void()> failed) const
{
    // The URL handler tells only whether it found a program to start; why not, it prints to the
    // terminal, where the user never looks.
    auto openFallback = [fallback, failed = std::move(failed)] {
        if (!QDesktopServices::openUrl(fallback) && failed) {
            failed();
        }
    };
    if (!m_bus.isConnected()) {
        openFallback();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, serviceName, method);
    // The second argument is the startup notification id; there is none to pass on.
    call << QStringList { QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) } << QString();
    // Asynchronous, as the service may first have to be started by the bus; no viewer service (or
    // one that fails) falls back to the URL handler.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
        [openFallback = std::move(openFallback)](QDBusPendingCallWatcher *done) {
            if (done->isError()) {
                openFallback();
            }
            done->deleteLater();
        });
}

} // namespace kestrelune
