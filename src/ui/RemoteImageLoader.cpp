#include "ui/RemoteImageLoader.h"

#include "foundation/ServiceAddressRule.h"
#include "platform/files/OwnerOnlyFiles.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QImageReader>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// The disk cache files entries by address; an image's entry is filed under an address made from its
// cache key, so two addresses with one key share it and the key never shows in a file name.
QUrl diskKey(const QString &cacheKey)
{
    return QUrl(u"kestrelune-image://cache/"_s
        + QString::fromLatin1(QCryptographicHash::hash(cacheKey.toUtf8(), QCryptographicHash::Sha256).toHex()));
}

std::optional<QImage> decode(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) {
        return std::nullopt;
    }
    return image;
}

qint64 costOf(const QImage &image)
{
    return std::max<qint64>(1, image.sizeInBytes());
}

} // namespace

RemoteImageLoader::RemoteImageLoader(const QString &cacheFolder, QObject *parent)
    : RemoteImageLoader(cacheFolder, Options {}, parent)
{
}

RemoteImageLoader::RemoteImageLoader(const QString &cacheFolder, Options options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_diskCache(new QNetworkDiskCache(this))
    , m_memory(m_options.memoryCacheBytes)
{
    // Without its folder the loader still works, from memory only.
    if (ownerOnly::makeFolder(cacheFolder)) {
        m_diskCache->setCacheDirectory(cacheFolder);
        m_diskCache->setMaximumCacheSize(m_options.diskCacheBytes);
    }
    m_network.setTransferTimeout(static_cast<int>(m_options.transferTimeout.count()));
    // A redirect must stay on an allowed address as well.
    m_network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

RemoteImageLoader::~RemoteImageLoader() = default;

std::optional<QImage> RemoteImageLoader::image(const QUrl &url, const QString &cacheKey)
{
    if (const QImage *held = m_memory.object(cacheKey)) {
        return *held;
    }
    if (auto stored = fromDisk(cacheKey)) {
        remember(cacheKey, *stored);
        return stored;
    }
    if (m_inFlight.contains(cacheKey)) {
        return std::nullopt;
    }
    if (!isAllowedRemoteURL(url)) {
        return std::nullopt;
    }
    QNetworkRequest request(url);
    // The store below is keyed by the cache key, not by what the HTTP cache would file.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    QNetworkReply *reply = m_network.get(request);
    m_inFlight.insert(cacheKey);
    const BoundedReplyBody body(reply, m_options.maximumImageBytes);
    connect(reply, &QNetworkReply::finished, this, [this, reply, cacheKey, body] { finish(reply, cacheKey, body); });
    return std::nullopt;
}

void RemoteImageLoader::finish(QNetworkReply *reply, const QString &cacheKey, BoundedReplyBody body)
{
    reply->deleteLater();
    m_inFlight.remove(cacheKey);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray bytes = body.take();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300 || body.exceededLimit()) {
        Q_EMIT imageFailed(cacheKey);
        return;
    }
    const std::optional<QImage> image = decode(bytes);
    if (!image) {
        Q_EMIT imageFailed(cacheKey);
        return;
    }
    store(cacheKey, bytes, *image);
    Q_EMIT imageLoaded(cacheKey, *image);
}

std::optional<QImage> RemoteImageLoader::fromDisk(const QString &cacheKey)
{
    if (m_diskCache->cacheDirectory().isEmpty()) {
        return std::nullopt;
    }
    const QUrl key = diskKey(cacheKey);
    const QNetworkCacheMetaData metaData = m_diskCache->metaData(key);
    if (!metaData.isValid()) {
        return std::nullopt;
    }
    if (metaData.expirationDate().isValid() && metaData.expirationDate() < QDateTime::currentDateTimeUtc()) {
        m_diskCache->remove(key);
        return std::nullopt;
    }
    const std::unique_ptr<QIODevice> data(m_diskCache->data(key));
    if (!data) {
        return std::nullopt;
    }
    auto image = decode(data->readAll());
    if (!image) {
        m_diskCache->remove(key);
    }
    return image;
}

void RemoteImageLoader::store(const QString &cacheKey, const QByteArray &bytes, const QImage &image)
{
    remember(cacheKey, image);
    if (m_diskCache->cacheDirectory().isEmpty()) {
        return;
    }
    QNetworkCacheMetaData metaData;
    metaData.setUrl(diskKey(cacheKey));
    metaData.setSaveToDisk(true);
    metaData.setLastModified(QDateTime::currentDateTimeUtc());
    metaData.setExpirationDate(QDateTime::currentDateTimeUtc().addSecs(
        std::chrono::duration_cast<std::chrono::seconds>(m_options.diskLifetime).count()));
    if (QIODevice *device = m_diskCache->prepare(metaData)) {
        if (device->write(bytes) == bytes.size()) {
            m_diskCache->insert(device);
        } else {
            m_diskCache->remove(metaData.url());
        }
    }
}

void RemoteImageLoader::remember(const QString &cacheKey, const QImage &image)
{
    m_memory.insert(cacheKey, new QImage(image), costOf(image));
}

} // namespace kestrelune
