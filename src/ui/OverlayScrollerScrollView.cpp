#include "ui/OverlayScrollerScrollView.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleFactory>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// Fusion draws transient scroll bars as thin overlays that widen under the pointer and fade out when
// idle; asking for them makes the scroll area lay its bars over the viewport instead of beside it.
class OverlayScrollerStyle final : public QProxyStyle {
public:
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
    }
    area.setVerticalScrollBarPolicy(policy(Qt::Vertical));
    area.setHorizontalScrollBarPolicy(policy(Qt::Horizontal));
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
