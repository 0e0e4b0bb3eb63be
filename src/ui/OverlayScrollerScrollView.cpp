#include "ui/OverlayScrollerScrollView.h"

#include "ui/KeyboardFocus.h"
#include "ui/MotionCurves.h"
#include "ui/SemanticColors.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QVariantAnimation>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// How much of one overlay scroll bar shows, and when: it shows while its content scrolls, while the
// pointer is over its edge of the scroll area and while its knob is held, and for a moment when the
// area appears with more than it holds; it fades out once left alone. Faded out, it lets the pointer
// through to the content beneath.
class OverlayScrollIndicator final : public QObject {
public:
    OverlayScrollIndicator(QScrollBar &bar, QAbstractScrollArea &area)
        : QObject(&bar)
        , m_bar(&bar)
        , m_area(&area)
        , m_fade(new QVariantAnimation(this))
    {
        m_fade->setStartValue(0.0);
        m_fade->setEndValue(1.0);
        m_fade->setDuration(OverlayScrollerScrollView::indicatorHoldMs + OverlayScrollerScrollView::indicatorFadeMs);
        connect(m_fade, &QVariantAnimation::valueChanged, this, [this] {
            if (m_fade->state() != QAbstractAnimation::Stopped) {
                setOpacity(opacityAfter(m_fade->currentTime()));
            }
        });
        connect(m_fade, &QVariantAnimation::finished, this, [this] { setOpacity(0); });
        connect(&bar, &QAbstractSlider::valueChanged, this, &OverlayScrollIndicator::reveal);
        // Content that comes to be more than the area holds is announced like an area that appears.
        connect(&bar, &QAbstractSlider::rangeChanged, this, [this] {
            // As the bar stands now: an axis that does not scroll has its range taken back at once.
            const bool scrolls = m_bar->maximum() > m_bar->minimum();
            if (scrolls && !m_scrolled && m_area->isVisible()) {
                reveal();
            }
            m_scrolled = scrolls;
        });
        connect(&bar, &QAbstractSlider::sliderPressed, this, &OverlayScrollIndicator::holdOrLetGo);
        connect(&bar, &QAbstractSlider::sliderReleased, this, &OverlayScrollIndicator::holdOrLetGo);
        m_scrolled = bar.maximum() > bar.minimum();
        area.installEventFilter(this);
        // Drawn partly transparent over the content, which is drawn beneath it on every repaint.
        bar.setAttribute(Qt::WA_OpaquePaintEvent, false);
        bar.setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    [[nodiscard]] double opacity() const { return m_opacity; }
    // The pointer over the bar's edge of the area or the knob held: the knob is drawn wide.
    [[nodiscard]] bool isHeld() const { return m_pointerAtEdge || m_bar->isSliderDown(); }
    [[nodiscard]] QVariantAnimation *fade() const { return m_fade; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_area) {
            // An area that appears with more than it holds says so at once.
            if (event->type() == QEvent::Show && m_bar->maximum() > m_bar->minimum()) {
                reveal();
            }
            // Only while the pointer is over the area are its moves followed, whichever of the
            // area's widgets they go to.
            if (event->type() == QEvent::Enter) {
                qApp->installEventFilter(this);
            } else if (event->type() == QEvent::Leave || event->type() == QEvent::Hide) {
                qApp->removeEventFilter(this);
                setPointerAtEdge(false);
            }
        }
        if (event->type() == QEvent::MouseMove) {
            const auto *widget = qobject_cast<QWidget *>(watched);
            if (widget != nullptr && (widget == m_area || m_area->isAncestorOf(widget))) {
                const QPoint at = m_area->mapFromGlobal(static_cast<QMouseEvent *>(event)->globalPosition().toPoint());
                setPointerAtEdge(edge().contains(at));
            }
        }
        return false;
    }

private:
    // Where the bar lies over the area; nothing while there is nothing to scroll.
    [[nodiscard]] QRect edge() const
    {
        if (!m_bar->isVisible() || m_bar->maximum() <= m_bar->minimum()) {
            return {};
        }
        return { m_bar->mapTo(m_area, QPoint(0, 0)), m_bar->size() };
    }

    [[nodiscard]] static double opacityAfter(int elapsedMs)
    {
        const int fading = elapsedMs - OverlayScrollerScrollView::indicatorHoldMs;
        if (fading <= 0) {
            return 1;
        }
        return 1
            - easeOutCurve().valueForProgress(
                std::min(1.0, double(fading) / OverlayScrollerScrollView::indicatorFadeMs));
    }

    void reveal()
    {
        setOpacity(1);
        m_fade->stop();
        if (!isHeld()) {
            m_fade->start();
        }
    }

    void holdOrLetGo()
    {
        if (isHeld()) {
            m_fade->stop();
            setOpacity(1);
        } else if (m_opacity > 0 && m_fade->state() == QAbstractAnimation::Stopped) {
            m_fade->start();
        }
    }

    void setPointerAtEdge(bool atEdge)
    {
        if (m_pointerAtEdge != atEdge) {
            m_pointerAtEdge = atEdge;
            holdOrLetGo();
            // The knob widens and narrows with it.
            m_bar->update();
        }
    }

    void setOpacity(double opacity)
    {
        if (m_opacity == opacity) {
            return;
        }
        m_opacity = opacity;
        m_bar->setAttribute(Qt::WA_TransparentForMouseEvents, opacity <= 0);
        m_bar->update();
    }

    QScrollBar *m_bar;
    QAbstractScrollArea *m_area;
    QVariantAnimation *m_fade;
    double m_opacity = 0;
    bool m_pointerAtEdge = false;
    // Whether the bar had anything to scroll when its range last changed.
    bool m_scrolled = false;
};

OverlayScrollIndicator *indicatorOf(const QScrollBar &bar)
{
    for (QObject *child : bar.children()) {
        if (auto *indicator = dynamic_cast<OverlayScrollIndicator *>(child)) {
            return indicator;
        }
    }
    return nullptr;
}

// Asking Fusion for transient scroll bars makes the scroll area lay its bars over the viewport
// instead of beside it; the bars are drawn here, as a knob along the trailing edge that widens while
// the pointer is over that edge, as much as their indicator shows.
class OverlayScrollerStyle final : public QProxyStyle {
public:
    static constexpr double thinKnob = 6;
    static constexpr double wideKnob = 10;
    static constexpr double edgeInset = 2;

    OverlayScrollerStyle()
        : QProxyStyle(QStyleFactory::create(u"Fusion"_s))
    {
    }

    int styleHint(
        StyleHint hint, const QStyleOption *option, const QWidget *widget, QStyleHintReturn *returnData) const override
    {
        if (hint == SH_ScrollBar_Transient) {
            return 1;
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
        const QWidget *widget) const override
    {
        const auto *bar = qobject_cast<const QScrollBar *>(widget);
        const auto *slider = qstyleoption_cast<const QStyleOptionSlider *>(option);
        const OverlayScrollIndicator *indicator
            = control == CC_ScrollBar && bar != nullptr ? indicatorOf(*bar) : nullptr;
        if (indicator == nullptr || slider == nullptr) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        if (indicator->opacity() <= 0 || slider->maximum <= slider->minimum) {
            return;
        }
        const bool horizontal = slider->orientation == Qt::Horizontal;
        const bool wide = indicator->isHeld();
        const double thickness = wide ? wideKnob : thinKnob;
        // Along the area's edge: the bottom for a horizontal bar, the trailing side for a vertical one.
        const QRectF whole(slider->rect);
        const double trackX = slider->direction == Qt::RightToLeft ? whole.left() + edgeInset
                                                                   : whole.right() + 1 - edgeInset - thickness;
        const QRectF track = horizontal
            ? QRectF(whole.left() + edgeInset, whole.bottom() + 1 - edgeInset - thickness,
                whole.width() - 2 * edgeInset, thickness)
            : QRectF(trackX, whole.top() + edgeInset, thickness, whole.height() - 2 * edgeInset);
        const QRectF knobSpan(subControlRect(CC_ScrollBar, slider, SC_ScrollBarSlider, widget));
        const QRectF knob = horizontal
            ? QRectF(knobSpan.left(), track.top(), knobSpan.width(), thickness).intersected(track)
            : QRectF(track.left(), knobSpan.top(), thickness, knobSpan.height()).intersected(track);
        const SemanticColors colors = SemanticColors::of(*bar);
        const double radius = thickness / 2;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setOpacity(indicator->opacity());
        painter->setPen(Qt::NoPen);
        if (wide) {
            painter->setBrush(withOpacity(colors.primary, 0.06));
            painter->drawRoundedRect(track, radius, radius);
        }
        painter->setBrush(withOpacity(colors.primary, wide ? 0.55 : 0.4));
        painter->drawRoundedRect(knob, radius, radius);
        painter->restore();
    }
};

// One for the whole application, so that it outlives every scroll bar that draws with it.
QStyle *overlayScrollerStyle()
{
    static QPointer<QStyle> style;
    if (style.isNull()) {
        style = new OverlayScrollerStyle;
        style->setParent(QCoreApplication::instance());
    }
    return style;
}

// Scrolls every scroll view that holds the control the keyboard has just reached so that the control
// and its ring show. QScrollArea does so only for Tab from within; the keyboard also comes in from
// outside, as when Tab comes round from the window's last stop. A content that takes the focus itself
// keeps what it shows in view on its own.
class KeyboardFocusFollower final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::FocusIn || !watched->isWidgetType()
            || !isKeyboardFocus(static_cast<QFocusEvent *>(event)->reason())) {
            return false;
        }
        auto *focused = static_cast<QWidget *>(watched);
        for (QWidget *ancestor = focused->parentWidget(); ancestor != nullptr && !ancestor->isWindow();
             ancestor = ancestor->parentWidget()) {
            auto *view = qobject_cast<OverlayScrollerScrollView *>(ancestor);
            if (view != nullptr && view->widget() != nullptr && view->widget()->isAncestorOf(focused)) {
                view->ensureWidgetVisible(focused);
            }
        }
        return false;
    }
};

void followKeyboardFocus()
{
    static QPointer<KeyboardFocusFollower> follower;
    if (follower.isNull()) {
        follower = new KeyboardFocusFollower(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(follower);
    }
}

} // namespace

OverlayScrollerScrollView::OverlayScrollerScrollView(
    Qt::Orientations axes, bool showsIndicators, QWidget *content, QWidget *parent)
    : QScrollArea(parent)
    , m_axes(axes)
    , m_showsIndicators(showsIndicators)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(false);
    viewport()->setAutoFillBackground(false);
    setWidget(content);
    content->setAutoFillBackground(false);
    content->installEventFilter(this);
    // Content that cannot shrink to the view along an axis that does not scroll is cut off there
    // rather than made scrollable.
    for (auto *bar : { verticalScrollBar(), horizontalScrollBar() }) {
        connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
            if (maximum > 0 && !m_axes.testFlag(bar->orientation())) {
                bar->setRange(0, 0);
            }
        });
    }
    configureEnclosingScrollView();
    followKeyboardFocus();
}

void OverlayScrollerScrollView::setAxes(Qt::Orientations axes)
{
    m_axes = axes;
    configureEnclosingScrollView();
}

void OverlayScrollerScrollView::setShowsIndicators(bool showsIndicators)
{
    m_showsIndicators = showsIndicators;
    configureEnclosingScrollView();
}

void OverlayScrollerScrollView::configureScrollBars(
    QAbstractScrollArea &area, Qt::Orientations axes, bool showsIndicators)
{
    const auto policy = [axes, showsIndicators](Qt::Orientation axis) {
        return showsIndicators && axes.testFlag(axis) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    };
    for (QScrollBar *bar : { area.verticalScrollBar(), area.horizontalScrollBar() }) {
        if (bar->style() != overlayScrollerStyle()) {
            bar->setStyle(overlayScrollerStyle());
        }
        if (indicatorOf(*bar) == nullptr) {
            new OverlayScrollIndicator(*bar, area);
        }
    }
    area.setVerticalScrollBarPolicy(policy(Qt::Vertical));
    area.setHorizontalScrollBarPolicy(policy(Qt::Horizontal));
}

QVariantAnimation *OverlayScrollerScrollView::indicatorFade(const QScrollBar &bar)
{
    const OverlayScrollIndicator *indicator = indicatorOf(bar);
    return indicator != nullptr ? indicator->fade() : nullptr;
}

void OverlayScrollerScrollView::configureEnclosingScrollView()
{
    configureScrollBars(*this, m_axes, m_showsIndicators);
    layOutContent();
    for (auto *bar : { verticalScrollBar(), horizontalScrollBar() }) {
        if (!m_axes.testFlag(bar->orientation())) {
            bar->setRange(0, 0);
        }
    }
}

// Along a scrolling axis the content has what it asks for (at least the view's extent); along the
// other it has exactly the view's extent, so that axis has nothing to scroll.
void OverlayScrollerScrollView::layOutContent()
{
    QWidget *content = widget();
    if (content == nullptr) {
        return;
    }
    const QSize view = viewport()->size();
    // Asked for only where it decides something: a content whose height follows its width lays all of
    // itself out again (at the width it would like) to answer it.
    const auto wanted = [content] { return content->sizeHint().expandedTo(content->minimumSizeHint()); };
    const int width = m_axes.testFlag(Qt::Horizontal) ? std::max(view.width(), wanted().width()) : view.width();
    int height = view.height();
    if (m_axes.testFlag(Qt::Vertical)) {
        const int forWidth = content->hasHeightForWidth() ? content->heightForWidth(width) : wanted().height();
        height = std::max(view.height(), forWidth);
    }
    content->resize(width, height);
}

void OverlayScrollerScrollView::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    layOutContent();
}

bool OverlayScrollerScrollView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        layOutContent();
    }
    return QScrollArea::eventFilter(watched, event);
}

} // namespace kestrelune
