#include "ui/OverlayScrollerScrollView.h"

#include <QEvent>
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

} // namespace

OverlayScrollerScrollView::OverlayScrollerScrollView(
    Qt::Orientations axes, bool showsIndicators, QWidget *content, QWidget *parent)
    : QScrollArea(parent)
    , m_axes(axes)
    , m_showsIndicators(showsIndicators)
    , m_overlayStyle(std::make_unique<OverlayScrollerStyle>())
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(false);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setStyle(m_overlayStyle.get());
    horizontalScrollBar()->setStyle(m_overlayStyle.get());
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

// The scroll bars go with the base class, after the style they use; hand them a lasting one first.
OverlayScrollerScrollView::~OverlayScrollerScrollView()
{
    verticalScrollBar()->setStyle(nullptr);
    horizontalScrollBar()->setStyle(nullptr);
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

void OverlayScrollerScrollView::configureEnclosingScrollView()
{
    const auto policy = [this](Qt::Orientation axis) {
        return m_showsIndicators && m_axes.testFlag(axis) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    };
    setVerticalScrollBarPolicy(policy(Qt::Vertical));
    setHorizontalScrollBarPolicy(policy(Qt::Horizontal));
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
    const QSize wanted = content->sizeHint().expandedTo(content->minimumSizeHint());
    const int width = m_axes.testFlag(Qt::Horizontal) ? std::max(view.width(), wanted.width()) : view.width();
    int height = view.height();
    if (m_axes.testFlag(Qt::Vertical)) {
        const int forWidth = content->hasHeightForWidth() ? content->heightForWidth(width) : wanted.height();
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
