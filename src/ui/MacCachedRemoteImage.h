#pragma once

#include <QFont>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVariantAnimation;

namespace kestrelune {

class RemoteImageLoader;

// An image from an address, kept by a cache key in the shared loader, with the caller's placeholder
// shown until it is there (and for good when there is no address or the download fails). The image
// fades in over 0.18 s and keeps its proportions: `fit` shows all of it, `fill` covers the view and
// crops the overflow. An optional corner radius clips the picture with smooth edges.
class MacCachedRemoteImage : public QWidget {
    Q_OBJECT

public:
    enum class ContentMode { fit, fill };
    using PlaceholderFactory = std::function<QWidget *()>;

    static constexpr int fadeInDuration = 180;

    // Without a cache key the address itself (its full text) is the key.
    MacCachedRemoteImage(std::shared_ptr<RemoteImageLoader> loader, std::optional<QUrl> url,
        std::optional<QString> cacheKey, ContentMode contentMode, const PlaceholderFactory &placeholder,
        QWidget *parent = nullptr);
    ~MacCachedRemoteImage() override;

    // The key the image is asked for under; absent without an address.
    [[nodiscard]] std::optional<QString> imageSource() const;
    [[nodiscard]] ContentMode contentMode() const { return m_contentMode; }
    [[nodiscard]] QWidget *placeholder() const { return m_placeholder; }
    [[nodiscard]] bool hasImage() const { return !m_image.isNull(); }
    [[nodiscard]] const QImage &image() const { return m_image; }
    [[nodiscard]] qreal imageOpacity() const { return m_opacity; }

    void setCornerRadius(std::optional<qreal> radius);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void showImage(const QImage &image, bool fade);

    std::shared_ptr<RemoteImageLoader> m_loader;
    std::optional<QUrl> m_url;
    std::optional<QString> m_cacheKey;
    ContentMode m_contentMode;
    QWidget *m_placeholder;
    QImage m_image;
    qreal m_opacity = 0;
    std::optional<qreal> m_cornerRadius;
    QVariantAnimation *m_fade = nullptr;
};

// A person's profile photo, or, without one, a grey badge with the first letter of the name, in a
// square of `size` clipped to a rounded rectangle (a circle unless a corner radius is given).
class MacUserAvatar : public QWidget {
    Q_OBJECT

public:
    MacUserAvatar(std::shared_ptr<RemoteImageLoader> loader, QString name, QString fallback,
        std::optional<QString> photoURLString, qreal size, std::optional<qreal> cornerRadius = std::nullopt,
        QFont::Weight initialFontWeight = QFont::Medium, QWidget *parent = nullptr);

    // The first user-perceived character of the trimmed name, else of `fallback`, upper-cased; "?"
    // when both are blank.
    [[nodiscard]] static QString avatarInitial(const QString &name, const QString &fallback);
    // The initial's size: 0.38 of the avatar's, at least 9 and at most 14.
    [[nodiscard]] static qreal initialFontSize(qreal size);
    // The photo's address when it parses as one, else nothing (no download is tried).
    [[nodiscard]] static std::optional<QUrl> photoURL(const std::optional<QString> &photoURLString);

    [[nodiscard]] qreal cornerRadius() const;
    // The photo view when there is an address; its placeholder is the initials badge.
    [[nodiscard]] MacCachedRemoteImage *remoteImage() const { return m_remoteImage; }
    [[nodiscard]] QWidget *initialsBadge() const { return m_initialsBadge; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    [[nodiscard]] QWidget *makeInitialsBadge();

    QString m_name;
    QString m_fallback;
    qreal m_size;
    std::optional<qreal> m_cornerRadius;
    QFont::Weight m_initialFontWeight;
    MacCachedRemoteImage *m_remoteImage = nullptr;
    QWidget *m_initialsBadge = nullptr;
};

} // namespace kestrelune
