#include "ui/PaneMotion.h"

#include <QPainter>
#include <QVariantAnimation>

using namespace Qt::Literals::StringLiterals;

namespace kestrelune {

namespace {

const QString presenceAnimationName = u"presence"_s;

QVariantAnimation *makePresenceAnimation(QObject *parent, const PaneTransition &transition, qreal from, qreal to)
{
    auto *animation = new QVariantAnimation(parent);
    animation->setObjectName(presenceAnimationName);
    animation->setDuration(static_cast<int>(transition.duration.count()));
    animation->setEasingCurve(easeOutCurve());
    animation->setStartValue(from);
    animation->setEndValue(to);
    return animation;
}

QVariantAnimation *runningPresenceAnimation(const QObject *owner)
{
    for (QVariantAnimation *animation :
        owner->findChildren<QVariantAnimation *>(presenceAnimationName, Qt::FindDirectChildrenOnly)) {
        if (animation->state() == QAbstractAnimation::Running) {
            return animation;
        }
    }
    return nullptr;
}

void stopPresenceAnimations(const QObject *owner)
{
    for (QVariantAnimation *animation :
        owner->findChildren<QVariantAnimation *>(presenceAnimationName, Qt::FindDirectChildrenOnly)) {
        animation->stop();
        animation->deleteLater();
    }
}

} // namespace

QEasingCurve easeOutCurve()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

PresenceEffect::PresenceEffect(const PaneTransition &transition, QObject *parent)
    : QGraphicsEffect(parent)
    , m_transition(transition)
{
}

void PresenceEffect::setPresence(qreal presence)
{
    if (qFuzzyCompare(presence + 1, m_presence + 1)) {
        return;
    }
    m_presence = presence;
    update();
}

QRectF PresenceEffect::boundingRectFor(const QRectF &rect) const
{
    // The farthest the pane is drawn from its place: where it starts.
    const QPointF centre = rect.center();
    const qreal scale = m_transition.startScale;
    const QRectF start(centre.x() - rect.width() * scale / 2,
        centre.y() - rect.height() * scale / 2 + m_transition.travel, rect.width() * scale, rect.height() * scale);
    return rect.united(start);
}

void PresenceEffect::draw(QPainter *painter)
{
    if (m_presence <= 0) {
        return;
    }
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    if (pixmap.isNull()) {
        return;
    }
    const QPointF centre = sourceBoundingRect(Qt::LogicalCoordinates).center();
    const qreal scale = m_transition.startScale + (1 - m_transition.startScale) * m_presence;
    painter->save();
    painter->setOpacity(painter->opacity() * m_presence);
    painter->translate(0, m_transition.travel * (1 - m_presence));
    if (scale != 1) {
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->translate(centre);
        painter->scale(scale, scale);
        painter->translate(-centre);
    }
    painter->drawPixmap(offset, pixmap);
    painter->restore();
}

// What a pane showed when it went, fading away as its transition says; it takes no clicks.
class PaneMotion::LeavingPicture final : public QWidget {
public:
    LeavingPicture(QWidget &host, QWidget *pane, QPixmap picture, const PaneTransition &transition, qreal from)
        : QWidget(&host)
        , m_pane(pane)
        , m_picture(std::move(picture))
        , m_effect(new PresenceEffect(transition, this))
        , m_animation(makePresenceAnimation(this, transition, from, 0.0))
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        m_effect->setPresence(from);
        setGraphicsEffect(m_effect);
        connect(m_animation, &QVariantAnimation::valueChanged, m_effect,
            [this](const QVariant &value) { m_effect->setPresence(value.toReal()); });
        connect(m_animation, &QVariantAnimation::finished, this, &QObject::deleteLater);
    }

    // The pane it pictures, when that pane may come back from where the picture stands.
    [[nodiscard]] const QWidget *pane() const { return m_pane; }
    [[nodiscard]] qreal presence() const { return m_effect->presence(); }
    [[nodiscard]] QVariantAnimation *animation() const { return m_animation; }
    void start() { m_animation->start(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawPixmap(0, 0, m_picture);
    }

private:
    QPointer<QWidget> m_pane;
    QPixmap m_picture;
    PresenceEffect *m_effect;
    QVariantAnimation *m_animation;
};

PaneMotion::PaneMotion(QWidget &host)
    : QObject(&host)
    , m_host(&host)
{
}

void PaneMotion::setShown(QWidget *pane, bool shown, const std::optional<PaneTransition> &transition)
{
    if (pane == nullptr) {
        return;
    }
    // A pane added while its screen shows is shown by its layout a moment later unless told otherwise.
    const bool decided = pane->testAttribute(Qt::WA_WState_ExplicitShowHide);
    const bool hidden = !decided || pane->isHidden();
    if (!transition) {
        settle(pane);
        if (!decided || pane->isHidden() == shown) {
            pane->setVisible(shown);
        }
        return;
    }
    if (shown) {
        if (!hidden) {
            return;
        }
        LeavingPicture *picture = pictureOf(pane);
        const qreal from = picture != nullptr ? picture->presence() : 0.0;
        delete picture;
        appear(pane, *transition, from);
        return;
    }
    if (hidden) {
        if (!decided) {
            pane->setVisible(false);
        }
        return;
    }
    leave(pane, *transition, true);
}

void PaneMotion::crossFade(QWidget *pane, const PaneTransition &transition)
{
    if (pane == nullptr || !pane->isVisible()) {
        return;
    }
    leave(pane, transition, false);
    appear(pane, transition, 0.0);
}

QVariantAnimation *PaneMotion::animation(const QWidget *pane) const
{
    if (pane == nullptr) {
        return nullptr;
    }
    if (QVariantAnimation *coming = runningPresenceAnimation(pane)) {
        return coming;
    }
    const LeavingPicture *picture = pictureOf(pane);
    return picture != nullptr && picture->animation()->state() == QAbstractAnimation::Running ? picture->animation()
                                                                                              : nullptr;
}

QList<QWidget *> PaneMotion::leavingPictures() const
{
    QList<QWidget *> pictures;
    for (const QPointer<LeavingPicture> &picture : m_pictures) {
        if (picture && picture->animation()->state() == QAbstractAnimation::Running) {
            pictures.append(picture);
        }
    }
    return pictures;
}

void PaneMotion::appear(QWidget *pane, const PaneTransition &transition, qreal from)
{
    stopPresenceAnimations(pane);
    auto *effect = new PresenceEffect(transition);
    effect->setPresence(from);
    pane->setGraphicsEffect(effect);
    QVariantAnimation *animation = makePresenceAnimation(pane, transition, from, 1.0);
    connect(animation, &QVariantAnimation::valueChanged, effect,
        [effect](const QVariant &value) { effect->setPresence(value.toReal()); });
    connect(animation, &QVariantAnimation::finished, this, [this, pane = QPointer(pane)] {
        if (pane) {
            settle(pane);
        }
    });
    pane->setVisible(true);
    animation->start();
}

void PaneMotion::leave(QWidget *pane, const PaneTransition &transition, bool resumable)
{
    const qreal from = presenceOf(pane);
    settle(pane);
    if (m_host && from > 0) {
        auto *picture = new LeavingPicture(*m_host, resumable ? pane : nullptr, pane->grab(), transition, from);
        picture->setGeometry(QRect(pane->mapTo(m_host.data(), QPoint(0, 0)), pane->size()));
        picture->show();
        picture->raise();
        picture->start();
        m_pictures.removeIf([](const QPointer<LeavingPicture> &gone) { return gone.isNull(); });
        m_pictures.append(picture);
    }
    if (resumable) {
        pane->setVisible(false);
    }
}

qreal PaneMotion::presenceOf(const QWidget *pane) const
{
    if (QVariantAnimation *coming = runningPresenceAnimation(pane)) {
        return coming->currentValue().toReal();
    }
    if (const auto *effect = qobject_cast<const PresenceEffect *>(pane->graphicsEffect())) {
        return effect->presence();
    }
    return 1.0;
}

PaneMotion::LeavingPicture *PaneMotion::pictureOf(const QWidget *pane) const
{
    for (const QPointer<LeavingPicture> &picture : m_pictures) {
        if (picture && picture->pane() == pane && picture->animation()->state() == QAbstractAnimation::Running) {
            return picture;
        }
    }
    return nullptr;
}

void PaneMotion::settle(QWidget *pane)
{
    stopPresenceAnimations(pane);
    if (qobject_cast<PresenceEffect *>(pane->graphicsEffect()) != nullptr) {
        pane->setGraphicsEffect(nullptr);
    }
    delete pictureOf(pane);
}

} // namespace kestrelune
