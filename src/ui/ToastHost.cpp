/*
 * Turns the changes of one toast queue into a moving stack of cards. On every change signal sync
 * matches the queue with m_cards by id: it creates cards for new toasts, marks missing ones as
 * leaving and gives queued ones a new target depth. animate moves a card's depth and presence over
 * time and requests repaints, and paintEvent derives each card's place from those two numbers
 * alone. The card widgets stay hidden and serve as the source of a cached picture. A card outlives
 * its toast, because it is removed when its slide-out finishes.
 */
#include "ui/ToastHost.h"

#include "ui/ToastCardView.h"

#include <QAbstractButton>
#include <QChildEvent>
#include <QEasingCurve>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrelune {
namespace {

// A spring with a response of 0.3 s and a damping fraction of 0.88, from rest to its target: it
// settles to within a thousandth in about 0.35 s, with a barely visible overshoot.
constexpr int springDuration = 350;

// Maps the share of the duration to the share of the way, as the underdamped spring equation gives
// it. It starts at 0 with no speed and moves fast early: halfway through, at 0.175 s, about 93
// percent of the distance is covered.
qreal springProgress(qreal progress)
{
    // The formula approaches 1 without landing on it, so the end is pinned to make the last frame
    // exact.
    if (progress >= 1) {
        return 1;
    }
    constexpr qreal response = 0.3;
    constexpr qreal damping = 0.88;
    const qreal omega = 2 * std::numbers::pi / response;
    const qreal dampedOmega = omega * std::sqrt(1 - damping * damping);
    const qreal time = progress * springDuration / 1000.0;
    return 1
        - std::exp(-damping * omega * time)
        * (std::cos(dampedOmega * time) + damping * omega / dampedOmega * std::sin(dampedOmega * time));
}

// Between the listed depths the values move in straight lines, as the animated values do.
qreal opacityAt(qreal depth)
{
    // The spring can carry a depth slightly below 0 on its way to the front; such a card is simply
    // opaque.
    if (depth <= 0) {
        return 1.0;
    }
    if (depth < 1) {
        return 1.0 - 0.28 * depth;
    }
    // Depth 1 gives 0.72 and depth 2 gives 0.5. A card pushed out of a full queue heads for depth
    // 3 and 0.28 while its presence fades it out as well.
    return 0.72 - 0.22 * (depth - 1);
}

struct Insets {
    int top = 0;
    int trailing = 0;
    int bottom = 0;
};

} // namespace

// The state of one drawn card. The view is a child widget of the host, and the animations are
// children of the host too, so the raw pointers here do not own them in the C++ sense. An
// animation pointer is null whenever that value is at rest, which isAnimating relies on.
struct ToastHost::Card {
    QUuid id;
    QWidget *view = nullptr;
    QImage image;
    qreal depth = 0;
    qreal presence = 0;
    bool leaving = false;
    QVariantAnimation *depthAnimation = nullptr;
    QVariantAnimation *presenceAnimation = nullptr;
};

ToastHost::ToastHost(ToastViewModel &toastViewModel, Corner corner, QWidget *parent)
    : QWidget(parent)
    , m_toastViewModel(toastViewModel)
    , m_corner(corner)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    if (parent != nullptr) {
        parent->installEventFilter(this);
        fitToParent();
    }
    // Each host listens to its own queue's signal. sync is not called from here because it can
    // reach makeView, which is still pure virtual while this constructor runs.
    connect(&m_toastViewModel,
        corner == Corner::topTrailing ? &ToastViewModel::topToastsChanged : &ToastViewModel::bottomToastsChanged, this,
        &ToastHost::sync);
}

// Defined here, where Card is complete, because destroying the unique_ptr entries needs the full
// type and the header only declares it.
ToastHost::~ToastHost() = default;

const QList<ToastPayload> &ToastHost::queue() const
{
    return m_corner == Corner::topTrailing ? m_toastViewModel.topToasts() : m_toastViewModel.bottomToasts();
}

void ToastHost::sync()
{
    const QList<ToastPayload> &toasts = queue();
    for (const auto &card : m_cards) {
        const bool queued = std::any_of(
            toasts.begin(), toasts.end(), [&card](const ToastPayload &toast) { return toast.id == card->id; });
        // The leaving flag keeps later syncs from restarting the slide-out. The entry stays in
        // m_cards until the animation finishes, so nothing is erased during this loop.
        if (!queued && !card->leaving) {
            card->leaving = true;
            animate(*card, card->presenceAnimation, &Card::presence, 0, true);
        }
    }
    for (qsizetype index = 0; index < toasts.size(); ++index) {
        const ToastPayload &toast = toasts[index];
        // The queue runs oldest first, so depth counts back from its end: of three toasts, index 0
        // gets depth 2 and index 2 gets depth 0.
        const auto depth = static_cast<qreal>(toasts.size() - 1 - index);
        auto found
            = std::find_if(m_cards.begin(), m_cards.end(), [&toast](const auto &card) { return card->id == toast.id; });
        if (found == m_cards.end()) {
            auto card = std::make_unique<Card>();
            card->id = toast.id;
            card->view = makeView(toast);
            // Hidden explicitly, or the view would appear as an ordinary child when the host is
            // shown. The host paints its picture instead.
            card->view->hide();
            // A new card starts at its final depth and slides in by presence alone; the depth call
            // below then finds nothing to move.
            card->depth = depth;
            m_cards.push_back(std::move(card));
            // push_back may reallocate the vector, so the iterator is taken anew.
            found = std::prev(m_cards.end());
            animate(**found, (*found)->presenceAnimation, &Card::presence, 1, false);
        }
        animate(**found, (*found)->depthAnimation, &Card::depth, depth, false);
    }
    // Drawing order: cards sliding out first, then the queue oldest to newest.
    const auto rank = [&toasts](const Card &card) -> qsizetype {
        if (card.leaving) {
            return -1;
        }
        for (qsizetype index = 0; index < toasts.size(); ++index) {
            if (toasts[index].id == card.id) {
                return index;
            }
        }
        return -1;
    };
    // Stability matters for the leaving cards, which share rank -1 and so keep their order among
    // themselves.
    std::stable_sort(m_cards.begin(), m_cards.end(),
        [&rank](const auto &left, const auto &right) { return rank(*left) < rank(*right); });
    update();
}

// Starts one value of a card on its way to a target, replacing a run already under way. The new
// run begins at the current value, so an interrupted move continues from where the card stands
// instead of jumping.
void ToastHost::animate(
    Card &card, QVariantAnimation *&animation, qreal Card::*value, qreal target, bool removeWhenDone)
{
    if (animation != nullptr) {
        // Stopping does not emit finished, so a replaced slide-out or slide-in does not run its
        // end handler.
        animation->stop();
        animation->deleteLater();
        animation = nullptr;
    }
    // qFuzzyCompare is relative and useless near 0, hence the shift by 1. A removal must run even
    // when there is no distance to cover, as for a toast dismissed before its first frame with
    // presence still 0, because the finished handler is what deletes the card.
    if (qFuzzyCompare(card.*value + 1, target + 1) && !removeWhenDone) {
        card.*value = target;
        return;
    }
    animation = new QVariantAnimation(this);
    QEasingCurve spring;
    spring.setCustomType(&springProgress);
    animation->setEasingCurve(spring);
    animation->setDuration(springDuration);
    animation->setStartValue(card.*value);
    animation->setEndValue(target);
    // The handlers hold the id and look the card up each time, since the card may have been erased
    // by its other animation before they run.
    const QUuid id = card.id;
    const auto cardOf = [this, id]() -> Card * {
        const auto found
            = std::find_if(m_cards.begin(), m_cards.end(), [&id](const auto &card) { return card->id == id; });
        return found == m_cards.end() ? nullptr : found->get();
    };
    connect(animation, &QVariantAnimation::valueChanged, this, [this, cardOf, value](const QVariant &current) {
        if (Card *card = cardOf()) {
            card->*value = current.toReal();
            update();
        }
    });
    connect(animation, &QVariantAnimation::finished, this, [this, cardOf, value, target, removeWhenDone] {
        Card *card = cardOf();
        if (card == nullptr) {
            return;
        }
        // The field is found again through the looked-up card. The animation parameter was a
        // reference valid during the call to animate, so the lambda does not capture it.
        card->*value = target;
        (value == &Card::depth ? card->depthAnimation : card->presenceAnimation)->deleteLater();
        (value == &Card::depth ? card->depthAnimation : card->presenceAnimation) = nullptr;
        if (removeWhenDone) {
            delete card->view;
            // The depth may still be moving when the slide-out ends. Its animation belongs to the
            // host and would otherwise keep running for a card that no longer exists.
            if (card->depthAnimation != nullptr) {
                card->depthAnimation->stop();
                card->depthAnimation->deleteLater();
            }
            // This destroys the card, so the pointer must not be used after it.
            std::erase_if(m_cards, [card](const auto &entry) { return entry.get() == card; });
        }
        update();
    });
    animation->start();
}

// Derives the whole placement from depth and presence. At depth 2 the scale is 0.93, the opacity
// 0.5 and the offset 14 pixels, downwards in the top stack and upwards in the bottom one. Presence
// is clamped for the opacity because the spring overshoots 1, but is reported as it is.
ToastCardPlacement ToastHost::placementOf(const Card &card) const
{
    const qreal direction = m_corner == Corner::topTrailing ? 1.0 : -1.0;
    return ToastCardPlacement {
        .id = card.id,
        .depth = card.depth,
        .scale = 1 - 0.035 * card.depth,
        .verticalOffset = direction * 7 * card.depth,
        .opacity = opacityAt(card.depth) * std::clamp(card.presence, 0.0, 1.0),
        .presence = card.presence,
    };
}

QList<ToastCardPlacement> ToastHost::placements() const
{
    QList<ToastCardPlacement> result;
    for (const auto &card : m_cards) {
        result.append(placementOf(*card));
    }
    return result;
}

bool ToastHost::isAnimating() const
{
    return std::any_of(m_cards.begin(), m_cards.end(),
        [](const auto &card) { return card->depthAnimation != nullptr || card->presenceAnimation != nullptr; });
}

// The card is drawn once into a picture, which then takes the depth's scale and opacity as a whole.
const QImage &ToastHost::imageOf(Card &card)
{
    const qreal ratio = devicePixelRatioF();
    // A picture is redrawn when it was dropped or when the window moved to a screen with another
    // pixel ratio.
    if (card.image.isNull() || !qFuzzyCompare(card.image.devicePixelRatio(), ratio)) {
        card.view->setPalette(palette());
        card.view->ensurePolished();
        QImage image(card.view->size() * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        // Without the window background flag the picture stays transparent around the card.
        card.view->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        card.image = std::move(image);
    }
    return card.image;
}

void ToastHost::paintEvent(QPaintEvent *)
{
    if (m_cards.empty()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const bool top = m_corner == Corner::topTrailing;
    const Insets insets = top ? Insets { .top = 12, .trailing = 6 } : Insets { .trailing = 12, .bottom = 12 };
    // The anchor is the point where the front card's corner rests.
    const QPointF anchor(
        width() - insets.trailing, top ? clearTop(insets.top, insets.trailing) : height() - insets.bottom);
    for (const auto &card : m_cards) {
        const ToastCardPlacement placement = placementOf(*card);
        const QImage &image = imageOf(*card);
        const QSizeF size = image.deviceIndependentSize();
        // At presence 0 the card is moved by its full picture width plus the inset, 272 + 6 = 278
        // in the top corner, which puts even the shadow's room beyond the host's edge.
        const qreal slide = (1 - std::clamp(card->presence, 0.0, 1.0)) * (size.width() + insets.trailing);
        painter.save();
        painter.setOpacity(placement.opacity);
        painter.translate(anchor.x() + slide, anchor.y() + placement.verticalOffset);
        // Scaling comes after the translation, so a card shrinks towards the anchor and the stack
        // stays aligned at the trailing edge.
        painter.scale(placement.scale, placement.scale);
        const int margin = ToastCardView::shadowMargin;
        // The corner of the card, not of its shadow's room, sits on the anchor.
        const QPointF corner
            = top ? QPointF(-size.width() + margin, -margin) : QPointF(-size.width() + margin, -size.height() + margin);
        painter.drawImage(corner, image);
        painter.restore();
    }
}

// Finds the highest free band for the stack in the host's coordinates, starting at the inset and
// stepping below every button it meets.
qreal ToastHost::clearTop(int inset, int trailing)
{
    QSizeF stack;
    for (const auto &card : m_cards) {
        stack = stack.expandedTo(imageOf(*card).deviceIndependentSize());
    }
    // Room is reserved for a full stack whatever the present count, so the number of cards does
    // not shift it: a 43-pixel card asks for 43 + 7 * 2 = 57.
    const int margin = ToastCardView::shadowMargin;
    // The card without its shadow's room, and the older cards standing out below it.
    stack = QSizeF(stack.width() - 2 * margin, stack.height() - 2 * margin + 7 * (ToastViewModel::maxToastCount - 1));
    QWidget *content = parentWidget();
    if (content == nullptr) {
        return inset;
    }
    QList<QRectF> controls;
    for (QAbstractButton *control : content->findChildren<QAbstractButton *>()) {
        // Skips buttons that are hidden, in another window, or inside the host's own cards.
        if (!control->isVisible() || control->window() != content->window() || isAncestorOf(control)) {
            continue;
        }
        // Only the part its containers leave on screen: a row scrolled away covers nothing.
        QRect shown(control->mapTo(content, QPoint()), control->size());
        for (QWidget *container = control->parentWidget(); container != nullptr && container != content;
             container = container->parentWidget()) {
            shown &= QRect(container->mapTo(content, QPoint()), container->size());
        }
        if (!shown.isEmpty()) {
            controls.append(QRectF(shown.translated(-pos())));
        }
    }
    QRectF band(width() - trailing - stack.width(), inset, stack.width(), stack.height());
    // A move may push the band onto a button checked earlier, so the pass repeats until nothing
    // moves. Each move goes downwards, which ends the loop. With an inset of 12, a button ending
    // at 40 puts the band at 52.
    for (bool moved = true; moved;) {
        moved = false;
        for (const QRectF &control : std::as_const(controls)) {
            if (band.intersects(control)) {
                band.moveTop(control.bottom() + inset);
                moved = true;
            }
        }
        // Where no room is free of controls the stack keeps its corner.
        if (band.bottom() > height()) {
            return inset;
        }
    }
    return band.top();
}

void ToastHost::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange) {
        for (const auto &card : m_cards) {
            // The pictures hold the old palette's colours; imageOf draws them afresh at the next
            // paint.
            card->image = QImage();
        }
        update();
    }
    QWidget::changeEvent(event);
}

bool ToastHost::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize) {
            fitToParent();
        } else if (event->type() == QEvent::ChildAdded) {
            // Content added later would otherwise be stacked above the toasts.
            if (static_cast<QChildEvent *>(event)->child() != this) {
                raise();
            }
        }
    }
    // The parent's events are only observed here, so they go on to the parent as usual.
    return QWidget::eventFilter(watched, event);
}

// Needs a parent: the constructor checks for one, and the event filter gets here only for events
// of the parent itself.
void ToastHost::fitToParent()
{
    setGeometry(parentWidget()->rect());
    raise();
}

TopToastHost::TopToastHost(ToastViewModel &toastViewModel, QWidget *parent)
    : ToastHost(toastViewModel, Corner::topTrailing, parent)
{
    // A child created after its parent is on screen stays hidden until it is shown explicitly.
    show();
}

// The host becomes the view's parent and so deletes it at the latest with itself; normally the
// finished slide-out deletes it sooner.
QWidget *TopToastHost::makeView(const ToastPayload &payload)
{
    return new TopToastView(payload, this);
}

BottomToastHost::BottomToastHost(ToastViewModel &toastViewModel, QWidget *parent)
    : ToastHost(toastViewModel, Corner::bottomTrailing, parent)
{
    show();
}

QWidget *BottomToastHost::makeView(const ToastPayload &payload)
{
    return new ToastCardView(payload, this);
}

} // namespace kestrelune
