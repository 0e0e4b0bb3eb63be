/*
 * Animates panes in and out by fading, scaling and moving them. A pane that comes in is drawn live
 * through a PresenceEffect whose presence runs up to 1; one that goes is hidden at once, and a
 * picture of it laid over the host runs down to 0 instead. Each direction starts from the presence
 * the other had reached, so a reversal halfway does not jump. settle ends whatever motion a pane
 * has and has to run before a new picture of it is taken.
 */
#include "ui/PaneMotion.h"

#include <QPainter>
#include <QTransform>
#include <QVariantAnimation>

using namespace Qt::Literals::StringLiterals;

namespace kestrelune {

namespace {

// The key by which a pane's own motion is found among its direct children, so that stopping it
// leaves animations with other names alone.
const QString presenceAnimationName = u"presence"_s;

QVariantAnimation *makePresenceAnimation(QObject *parent, const PaneTransition &transition, qreal from, qreal to)
{
    auto *animation = new QVariantAnimation(parent);
    animation->setObjectName(presenceAnimationName);
    // The full duration applies even to a run that starts partway, say from 0.4.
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
        // A stopped animation remains a child until its deferred deletion, so the name alone does
        // not tell that it is in progress.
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
        // Deferred because settle also runs from the animation's own finished signal, where
        // deleting it directly would destroy the sender while it is emitting.
        animation->deleteLater();
    }
}

// How present the pane is drawn now: 1 unless it is coming in.
qreal presenceOf(const QWidget *pane)
{
    if (QVariantAnimation *coming = runningPresenceAnimation(pane)) {
        return coming->currentValue().toReal();
    }
    if (const auto *effect = qobject_cast<const PresenceEffect *>(pane->graphicsEffect())) {
        return effect->presence();
    }
    return 1.0;
}

// The part of an area of the pane, in its coordinates, that its window can show: an editor may be far
// taller than the screen, and only this part is ever drawn in motion.
QRect shownPart(const QWidget &pane, const QRect &area)
{
    QRect shown = area;
    for (const QWidget *ancestor = pane.parentWidget(); ancestor != nullptr && !shown.isEmpty();
         ancestor = ancestor->parentWidget()) {
        // Each ancestor's rectangle, brought into the pane's coordinates, cuts the area further: a
        // pane 3000 high inside a view 800 high keeps at most 800 of it.
        shown &= QRect(pane.mapFrom(ancestor, QPoint(0, 0)), ancestor->size());
    }
    return shown;
}

// That part of the pane as it draws itself over whatever lies behind it: a grab would lay the
// window's background under it, which would then cover what comes in its place.
QPixmap imageOf(QWidget &pane, const QRect &part, qreal ratio)
{
    // At a ratio of 2 a part of 200 by 100 takes 400 by 200 pixels; with the ratio set before
    // rendering, the pane still paints in logical coordinates.
    QPixmap picture(part.size() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    pane.render(&picture, QPoint(), QRegion(part), QWidget::DrawChildren);
    return picture;
}

} // namespace

PresenceEffect::PresenceEffect(const PaneTransition &transition, QWidget &pane)
    : QGraphicsEffect(&pane)
    , m_transition(transition)
    , m_pane(&pane)
{
}

void PresenceEffect::setPresence(qreal presence)
{
    // qFuzzyCompare is relative and of no use next to 0, where a presence starts or ends, so both
    // sides are moved up by 1.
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
    // With a start scale of 0.96 and a travel of 10, a pane of 100 by 100 starts at 2 to 98 across
    // and 12 to 108 down, so the union is 100 by 108. Too small a rectangle here would leave parts
    // of the motion cut off or not repainted.
    return rect.united(start);
}

void PresenceEffect::draw(QPainter *painter)
{
    if (m_presence <= 0 || !m_pane) {
        return;
    }
    const QPointF centre = QRectF(m_pane->rect()).center();
    const qreal scale = m_transition.startScale + (1 - m_transition.startScale) * m_presence;
    QTransform motion;
    // The calls act on a point in reverse order: the centre goes to the origin, the scaling
    // happens there, and the result is moved back with what is left of the travel. At presence 1
    // this is the identity.
    motion.translate(centre.x(), centre.y() + m_transition.travel * (1 - m_presence));
    motion.scale(scale, scale);
    motion.translate(-centre.x(), -centre.y());
    // Only what lands where the window shows it is drawn, in one picture so that it fades as a whole.
    const QRect needed = motion.inverted()
                             .mapRect(QRectF(shownPart(*m_pane, boundingRectFor(m_pane->rect()).toAlignedRect())))
                             .toAlignedRect()
                             .intersected(m_pane->rect());
    if (needed.isEmpty()) {
        return;
    }
    const QPixmap picture = imageOf(*m_pane, needed, painter->device()->devicePixelRatio());
    painter->save();
    painter->setOpacity(painter->opacity() * m_presence);
    // Combined with the painter's transform rather than replacing it, since that one already
    // places the pane on the device.
    painter->setTransform(motion, true);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, scale != 1);
    painter->drawPixmap(needed.topLeft(), picture);
    painter->restore();
}

// What a pane showed when it went, fading away as its transition says; it takes no clicks.
class PaneMotion::LeavingPicture final : public QWidget {
public:
    LeavingPicture(QWidget &host, QWidget *pane, QPixmap picture, const PaneTransition &transition, qreal from)
        : QWidget(&host)
        , m_pane(pane)
        , m_picture(std::move(picture))
        , m_effect(new PresenceEffect(transition, *this))
        , m_animation(makePresenceAnimation(this, transition, from, 0.0))
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        // Set before the animation's first step, so that the first paint already has the starting
        // presence.
        m_effect->setPresence(from);
        setGraphicsEffect(m_effect);
        connect(m_animation, &QVariantAnimation::valueChanged, m_effect,
            [this](const QVariant &value) { m_effect->setPresence(value.toReal()); });
        // The picture owns its end: no one else has to delete it after a full fade, and the
        // guarded pointers in m_pictures then turn null.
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
    // A pane nobody has explicitly shown or hidden counts as hidden, so its first showing is
    // animated too.
    const bool hidden = !decided || pane->isHidden();
    if (!transition) {
        // Runs even when the visibility already matches, so that a motion still under way is cut
        // short.
        settle(pane);
        if (!decided || pane->isHidden() == shown) {
            pane->setVisible(shown);
        }
        return;
    }
    if (shown) {
        // Already shown or still coming in: a motion under way simply goes on.
        if (!hidden) {
            return;
        }
        LeavingPicture *picture = pictureOf(pane);
        // Read before the picture is deleted. If it had faded to 0.4, the pane comes back from 0.4
        // rather than from nothing.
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
    // The picture is taken during this call, so the pane's content has to change after it: the old
    // content then fades in the picture while the live pane comes in with the new. Leaving has to
    // come first, as appear would put the pane at presence 0.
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
    return picture != nullptr ? picture->animation() : nullptr;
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
    auto *effect = new PresenceEffect(transition, *pane);
    effect->setPresence(from);
    // The pane takes ownership of the effect and deletes the one it had, which also ends that
    // one's connection to its animation.
    pane->setGraphicsEffect(effect);
    QVariantAnimation *animation = makePresenceAnimation(pane, transition, from, 1.0);
    connect(animation, &QVariantAnimation::valueChanged, effect,
        [effect](const QVariant &value) { effect->setPresence(value.toReal()); });
    // Settling at the end takes the effect off, so that a pane at rest paints directly instead of
    // through a picture on each repaint. The pane may be gone by then, hence the guarded pointer.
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
    // Has to be read before settle, which removes the animation and the effect that hold it.
    const qreal from = presenceOf(pane);
    // Also keeps the effect out of the picture, which would otherwise be faded and scaled twice.
    settle(pane);
    const QRect shown = shownPart(*pane, pane->rect());
    // A pane at presence 0, or with no part in view, gets no picture and is just hidden.
    if (m_host && from > 0 && !shown.isEmpty()) {
        auto *picture = new LeavingPicture(
            *m_host, resumable ? pane : nullptr, imageOf(*pane, shown, pane->devicePixelRatioF()), transition, from);
        // mapTo needs the host to be an ancestor of the pane.
        picture->setGeometry(QRect(pane->mapTo(m_host.data(), shown.topLeft()), shown.size()));
        picture->show();
        picture->raise();
        picture->start();
        m_pictures.removeIf([](const QPointer<LeavingPicture> &gone) { return gone.isNull(); });
        m_pictures.append(picture);
    }
    if (resumable) {
        // Hidden now rather than when the fade ends, so isHidden tells setShown the state decided
        // on, even during the motion.
        pane->setVisible(false);
    }
}

PaneMotion::LeavingPicture *PaneMotion::pictureOf(const QWidget *pane) const
{
    for (const QPointer<LeavingPicture> &picture : m_pictures) {
        // A picture that has finished is passed over, as it is already waiting for its own
        // deletion.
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
    // Removes a picture the pane could have come back from; with none there is a null pointer,
    // which delete ignores.
    delete pictureOf(pane);
}

} // namespace kestrelune
