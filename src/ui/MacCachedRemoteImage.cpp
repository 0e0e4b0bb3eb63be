/*
 * Draws a picture fetched through a shared loader, and an avatar that falls back to a badge with
 * an initial. The image view builds its placeholder in its constructor, then asks the loader for
 * the picture; one already held appears at once, while one that arrives later by signal fades in.
 * Both routes end in showImage, which hides the placeholder and repaints. The avatar hands the
 * image view its badge as placeholder when the address parses, and otherwise shows the badge
 * directly.
 */
#include "ui/MacCachedRemoteImage.h"

#include "ui/DisplayFont.h"
#include "ui/RemoteImageLoader.h"
#include "ui/SemanticColors.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <QVariantAnimation>

#include <cmath>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// The grey badge with the initial; its rounded shape is its own.
class InitialsBadge final : public QWidget {
public:
    InitialsBadge(QString initial, qreal fontSize, QFont::Weight weight, qreal cornerRadius, QWidget *parent)
        : QWidget(parent)
        , m_initial(std::move(initial))
        , m_font(systemFont(fontSize, weight))
        , m_cornerRadius(cornerRadius)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setAccessibleName(m_initial);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Colours are looked up at each paint and not kept, whereas the font is fixed at
        // construction.
        const SemanticColors colors = SemanticColors::of(*this);
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(colors.gray, 0.2));
        painter.drawRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
        painter.setFont(m_font);
        painter.setPen(colors.secondaryLabel);
        painter.drawText(rect(), Qt::AlignCenter, m_initial);
    }

private:
    QString m_initial;
    QFont m_font;
    qreal m_cornerRadius;
};

} // namespace

MacCachedRemoteImage::MacCachedRemoteImage(std::shared_ptr<RemoteImageLoader> loader, std::optional<QUrl> url,
    std::optional<QString> cacheKey, ContentMode contentMode, const PlaceholderFactory &placeholder, QWidget *parent)
    : QWidget(parent)
    , m_loader(std::move(loader))
    , m_url(std::move(url))
    , m_cacheKey(std::move(cacheKey))
    , m_contentMode(contentMode)
    , m_placeholder(placeholder ? placeholder() : nullptr)
{
    setAttribute(Qt::WA_TranslucentBackground);
    if (m_placeholder != nullptr) {
        m_placeholder->setParent(this);
        m_placeholder->setGeometry(rect());
    }
    const std::optional<QString> key = imageSource();
    // Without a key or a loader nothing is connected, so the placeholder stays. A key exists only
    // when m_url does, which the dereference of m_url below relies on.
    if (!key || !m_loader) {
        return;
    }
    // Connected before the loader is asked, so a signal sent from then on is not missed. The
    // loader is shared and may announce other pictures, hence the comparison of keys.
    connect(m_loader.get(), &RemoteImageLoader::imageLoaded, this, [this](const QString &loaded, const QImage &image) {
        if (loaded == imageSource()) {
            showImage(image, true);
        }
    });
    if (auto held = m_loader->image(*m_url, *key)) {
        showImage(*held, false);
    }
}

MacCachedRemoteImage::~MacCachedRemoteImage() = default;

std::optional<QString> MacCachedRemoteImage::imageSource() const
{
    // A cache key alone does not count: without an address there is nothing to load.
    if (!m_url) {
        return std::nullopt;
    }
    return m_cacheKey ? *m_cacheKey : m_url->toString(QUrl::FullyEncoded);
}

void MacCachedRemoteImage::setCornerRadius(std::optional<qreal> radius)
{
    m_cornerRadius = radius;
    update();
}

void MacCachedRemoteImage::showImage(const QImage &image, bool fade)
{
    m_image = image;
    if (m_placeholder != nullptr) {
        m_placeholder->hide();
    }
    if (!fade) {
        m_opacity = 1;
        update();
        return;
    }
    // Starts from transparent and replaces an earlier fade, so two animations never write
    // m_opacity at once. Deleting the null pointer does nothing the first time.
    m_opacity = 0;
    delete m_fade;
    m_fade = new QVariantAnimation(this);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    m_fade->setDuration(fadeInDuration);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_opacity = value.toReal();
        update();
    });
    m_fade->start();
}

void MacCachedRemoteImage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_placeholder != nullptr) {
        m_placeholder->setGeometry(rect());
    }
}

void MacCachedRemoteImage::paintEvent(QPaintEvent *)
{
    if (m_image.isNull()) {
        return;
    }
    const QRectF bounds = rect();
    const QSizeF natural = m_image.size();
    // For a 400x200 picture in a 100x100 view, fill gives 200x100 with its left edge at -50, and
    // fit gives 100x50 with its top at 25.
    const QSizeF placed = natural.scaled(
        bounds.size(), m_contentMode == ContentMode::fill ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    QRectF target(QPointF(0, 0), placed);
    target.moveCenter(bounds.center());

    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.setOpacity(m_opacity);
    const qreal ratio = devicePixelRatioF();
    // Scaled to device pixels to stay sharp on dense screens: 200x100 at ratio 2 becomes 400x200.
    // The proportions are already settled in `placed`.
    const QImage scaled = m_image.scaled((placed * ratio).toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // A brush carries the picture so the rounded edge is antialiased, which a clip path is not.
    QBrush picture(scaled);
    // A texture starts at the widget's origin and repeats, so it is shrunk back to logical size
    // and then moved to the target's corner.
    QTransform placement;
    placement.translate(target.left(), target.top());
    placement.scale(1 / ratio, 1 / ratio);
    picture.setTransform(placement);
    painter.setPen(Qt::NoPen);
    painter.setBrush(picture);
    // Rounding applies to the visible part of the picture, so with fit the corners follow the
    // picture and not the view.
    const QRectF visible = target.intersected(bounds);
    const qreal radius = m_cornerRadius.value_or(0);
    painter.drawRoundedRect(visible, radius, radius);
}

MacUserAvatar::MacUserAvatar(std::shared_ptr<RemoteImageLoader> loader, QString name, QString fallback,
    std::optional<QString> photoURLString, qreal size, std::optional<qreal> cornerRadius,
    QFont::Weight initialFontWeight, QWidget *parent)
    : QWidget(parent)
    , m_name(std::move(name))
    , m_fallback(std::move(fallback))
    , m_size(size)
    , m_cornerRadius(cornerRadius)
    , m_initialFontWeight(initialFontWeight)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // A fractional size rounds up to whole pixels, 32.5 to 33, while the radius and font still
    // derive from 32.5.
    const int side = static_cast<int>(std::ceil(size));
    setFixedSize(side, side);
    setAccessibleName(m_name.trimmed().isEmpty() ? m_fallback : m_name.trimmed());
    if (const auto url = photoURL(photoURLString)) {
        // The factory runs inside this constructor call, before m_remoteImage is assigned, so it
        // may use only members set in the initializer list.
        m_remoteImage = new MacCachedRemoteImage(
            std::move(loader), url, photoURLString, MacCachedRemoteImage::ContentMode::fill,
            [this] { return makeInitialsBadge(); }, this);
        // The parameter hides the method of the same name; the method supplies the default radius.
        m_remoteImage->setCornerRadius(this->cornerRadius());
        m_remoteImage->setGeometry(rect());
    } else {
        makeInitialsBadge()->setParent(this);
        m_initialsBadge->setGeometry(rect());
    }
}

QString MacUserAvatar::avatarInitial(const QString &name, const QString &fallback)
{
    const QString trimmed = name.trimmed();
    const QString &source = trimmed.isEmpty() ? fallback : trimmed;
    if (source.isEmpty()) {
        return u"?"_s;
    }
    // Cutting at a grapheme boundary keeps a letter together with its combining accents.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, source);
    const qsizetype end = graphemes.toNextBoundary();
    return source.left(end > 0 ? end : source.size()).toUpper();
}

qreal MacUserAvatar::initialFontSize(qreal size)
{
    // Sizes 20, 32 and 40 give 9, 12.16 and 14.
    return std::max(9.0, std::min(size * 0.38, 14.0));
}

std::optional<QUrl> MacUserAvatar::photoURL(const std::optional<QString> &photoURLString)
{
    if (!photoURLString || photoURLString->isEmpty()) {
        return std::nullopt;
    }
    const QUrl url(*photoURLString, QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

qreal MacUserAvatar::cornerRadius() const
{
    return m_cornerRadius.value_or(m_size * 0.5);
}

QWidget *MacUserAvatar::makeInitialsBadge()
{
    // The badge has no parent yet; the caller must give it one. It is also remembered here, so
    // initialsBadge() finds it in either case.
    m_initialsBadge = new InitialsBadge(
        avatarInitial(m_name, m_fallback), initialFontSize(m_size), m_initialFontWeight, cornerRadius(), nullptr);
    return m_initialsBadge;
}

void MacUserAvatar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The photo view is checked first because a badge exists then too, but as its child, which it
    // resizes itself.
    if (m_remoteImage != nullptr) {
        m_remoteImage->setGeometry(rect());
    } else if (m_initialsBadge != nullptr) {
        m_initialsBadge->setGeometry(rect());
    }
}

} // namespace kestrelune
