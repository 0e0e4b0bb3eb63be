#pragma once

#include "platform/network/BoundedReplyBody.h"

#include <QCache>
#include <QImage>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

class QNetworkDiskCache;
class QNetworkReply;

namespace kestrelune {

// Downloads images and keeps them by cache key, in memory and in a folder on disk, so the same key
// is fetched once: the shared store behind every remote image. Only https addresses are fetched
// (plain http only from this machine); anything else is refused without a request. At most one
// download runs per key. Main thread only.
class RemoteImageLoader : public QObject {
    Q_OBJECT

public:
    struct Options {
        qint64 diskCacheBytes = 100LL * 1024 * 1024;
        qint64 memoryCacheBytes = 64LL * 1024 * 1024;
        // A larger body is abandoned: no picture shown at this size needs more.
        qint64 maximumImageBytes = 20LL * 1024 * 1024;
        // How long a stored image is used before it is fetched again.
        std::chrono::hours diskLifetime { 24 * 7 };
        std::chrono::milliseconds transferTimeout { 30000 };
    };

    // `cacheFolder` is made owner-only on first use; profile photos are personal.
    explicit RemoteImageLoader(const QString &cacheFolder, QObject *parent = nullptr);
    RemoteImageLoader(const QString &cacheFolder, Options options, QObject *parent = nullptr);
    ~RemoteImageLoader() override;

    // The image of the key when memory or disk holds it. Otherwise starts the download of `url` for
    // the key (unless one is already running or the address is refused) and gives nothing; the outcome
    // arrives as imageLoaded or imageFailed.
    [[nodiscard]] std::optional<QImage> image(const QUrl &url, const QString &cacheKey);
    [[nodiscard]] bool isLoading(const QString &cacheKey) const { return m_inFlight.contains(cacheKey); }

Q_SIGNALS:
    void imageLoaded(const QString &cacheKey, const QImage &image);
    void imageFailed(const QString &cacheKey);

private:
    [[nodiscard]] std::optional<QImage> fromDisk(const QString &cacheKey);
    void store(const QString &cacheKey, const QByteArray &bytes, const QImage &image);
    void remember(const QString &cacheKey, const QImage &image);
    void finish(QNetworkReply *reply, const QString &cacheKey, BoundedReplyBody body);

    Options m_options;
    QNetworkAccessManager m_network;
    QNetworkDiskCache *m_diskCache;
    QCache<QString, QImage> m_memory;
    QSet<QString> m_inFlight;
};

} // namespace kestrelune
