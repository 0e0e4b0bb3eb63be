/*
 * Shows caller-supplied content in a popup window with an arrow, beside an anchor widget, for as
 * long as a bound flag is true. A presentation object reads the flag on update and either closes
 * its window or builds a fresh one. Building works in global coordinates: the anchor becomes an
 * attachment rectangle, the placement step picks a side and a frame, and the window derives its
 * margins, geometry, mask and outline from that result. A dismissal by the user travels back from
 * the window's close event through a callback that sets the flag to false, while a close by the
 * presentation drops the callback first and leaves the flag alone.
 */
#include "ui/askai/PopoverPresentation.h"

#include "ui/SemanticColors.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

namespace kestrelune {

namespace {

constexpr int popoverCornerRadius = 10;
// Half the base of the arrow. Together with the corner radius it keeps the tip at least 20 from
// the ends of the body's side.
constexpr int arrowHalfWidth = 10;
// Space kept between the popover and the screen's edges.
constexpr int screenMargin = 4;

Qt::Edge opposite(Qt::Edge edge)
{
    switch (edge) {
    case Qt::TopEdge:
        return Qt::BottomEdge;
    case Qt::BottomEdge:
        return Qt::TopEdge;
    case Qt::LeftEdge:
        return Qt::RightEdge;
    case Qt::RightEdge:
        return Qt::LeftEdge;
    }
    return edge;
}

bool isVertical(Qt::Edge edge)
{
    return edge == Qt::TopEdge || edge == Qt::BottomEdge;
}

// Puts the frame against the given side of the attachment, without a gap, and centres it along the
// other axis. Only that other axis is held inside the allowed area; along the first the frame may
// run out of it, which is what the caller tests for.
QRect frameBeside(const QRect &attachment, QSize size, Qt::Edge edge, const QRect &allowed)
{
    QRect frame(QPoint(0, 0), size);
    switch (edge) {
    case Qt::BottomEdge:
        // QRect::bottom() is the last row inside, so an attachment at 100 with height 20 ends at
        // 119 and the frame starts at 120.
        frame.moveTop(attachment.bottom() + 1);
        break;
    case Qt::TopEdge:
        frame.moveBottom(attachment.top() - 1);
        break;
    case Qt::LeftEdge:
        frame.moveRight(attachment.left() - 1);
        break;
    case Qt::RightEdge:
        frame.moveLeft(attachment.right() + 1);
        break;
    }
    if (isVertical(edge)) {
        const int left = attachment.left() + attachment.width() / 2 - size.width() / 2;
        // With an allowed area from 4 to 1003 and a width of 200, left stays between 4 and 804.
        // The inner max keeps the upper bound from dropping below the lower one, which std::clamp
        // requires; a popover wider than the area starts at its left edge.
        frame.moveLeft(std::clamp(left, allowed.left(), std::max(allowed.left(), allowed.right() + 1 - size.width())));
    } else {
        const int top = attachment.top() + attachment.height() / 2 - size.height() / 2;
        frame.moveTop(std::clamp(top, allowed.top(), std::max(allowed.top(), allowed.bottom() + 1 - size.height())));
    }
    return frame;
}

// Where a popover of that size may lie: along each axis, inside the innermost of the view and the
// window it fits in there, so that it never reaches past the panel or the window it belongs to; on
// the screen where it fits in neither. All keep a margin.
QRect allowedArea(const QRect &screen, const QRect &window, const QRect &view, QSize size)
{
    const auto inset
        = [](const QRect &area) { return area.adjusted(screenMargin, screenMargin, -screenMargin, -screenMargin); };
    QRect allowed = inset(screen);
    const QRect inWindow = inset(window.intersected(screen));
    const QRect inView = view.isEmpty() ? QRect() : inset(view.intersected(window).intersected(screen));
    // The view comes last so that it overrides the window, separately on each axis. A 300 by 400
    // popover in a 320 by 300 view and an 800 by 600 window, both after the inset, takes its
    // horizontal limits from the view and its vertical ones from the window.
    for (const QRect &area : { inWindow, inView }) {
        if (area.isEmpty()) {
            continue;
        }
        if (area.width() >= size.width()) {
            allowed.setLeft(area.left());
            allowed.setRight(area.right());
        }
        if (area.height() >= size.height()) {
            allowed.setTop(area.top());
            allowed.setBottom(area.bottom());
        }
    }
    return allowed;
}

} // namespace

// The outline of the popover, drawn over its content so that content reaching the edges leaves it
// whole.
class PopoverBorder final : public QWidget {
public:
    explicit PopoverBorder(QWidget *parent)
        : QWidget(parent)
    {
        // The outline covers the whole window, so without this it would take the clicks meant for
        // the content below it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    // Asked again at each paint, so the outline follows the current size and placement.
    std::function<QPainterPath()> shape;

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!shape) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(withOpacity(SemanticColors::of(*this).primary, 0.14), 1));
        painter.drawPath(shape());
    }
};

// The popover's window: a rounded surface on the window background with an arrow pointing at the
// attachment, holding the caller's content. The window is opaque and takes its shape from a mask,
// so that it looks the same with a compositor and without one, where translucent pixels would show
// dark.
class PopoverWindow final : public QWidget {
public:
    PopoverWindow(QWidget *content, QWidget *anchor)
        : QWidget(anchor, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
    {
        // Closing destroys the window, and the content with it, so a window is never shown a
        // second time.
        setAttribute(Qt::WA_DeleteOnClose);
        // The popover takes the anchor's appearance.
        setAttribute(Qt::WA_WindowPropagation);
        auto *layout = new QVBoxLayout(this);
        layout->setSpacing(0);
        // The layout makes the content a child of this window, which owns it from here on.
        layout->addWidget(content);
        m_content = content;
        auto *border = new PopoverBorder(this);
        border->shape = [this] { return bubble(); };
        m_border = border;
    }

    std::function<void()> onDismiss;

    // Everything here depends on the order: the margins need the side that was finally chosen, and
    // the bubble for the mask reads the stored placement, the attachment and the new geometry.
    void place(const QRect &attachment, Qt::Edge arrowEdge, const QRect &window, const QRect &view)
    {
        const QRect screen = screenFor(attachment);
        const QSize contentSize = m_content->sizeHint().expandedTo(m_content->minimumSizeHint());
        m_placement = placePopover(attachment, contentSize, arrowEdge, screen, window, view);
        m_attachment = attachment;
        // The content sits away from the side of the arrow.
        const int a = popoverArrowHeight;
        const int m = popoverContentMargin;
        // The edge names the side of the attachment on which the popover lies, so the arrow is on
        // the opposite side of the window: below the attachment, the extra margin goes to the top.
        switch (m_placement.arrowEdge) {
        case Qt::BottomEdge:
            layout()->setContentsMargins(m, a + m, m, m);
            break;
        case Qt::TopEdge:
            layout()->setContentsMargins(m, m, m, a + m);
            break;
        case Qt::LeftEdge:
            layout()->setContentsMargins(m, m, a + m, m);
            break;
        case Qt::RightEdge:
            layout()->setContentsMargins(a + m, m, m, m);
            break;
        }
        // Must come before the mask, whose shape is computed from the window's rect.
        setGeometry(m_placement.frame);
        // Every pixel the outline touches stays in: the mask's edge runs along the outside of the
        // outline, not through its middle.
        setMask(QRegion(bubble(0).toFillPolygon().toPolygon()));
    }

    void closeQuietly()
    {
        // Cleared before closing, because close() runs the close event at once and that would
        // report a dismissal.
        onDismiss = nullptr;
        close();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The mask cuts the shape; within it the surface is opaque to its edge.
        QPainter painter(this);
        painter.fillRect(rect(), SemanticColors::of(*this).windowBackground);
    }

    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // The outline is not in the layout, so it is sized by hand, and raised to stay above the
        // content.
        m_border->setGeometry(rect());
        m_border->raise();
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape) {
            close();
            return;
        }
        QWidget::keyPressEvent(event);
    }

    void closeEvent(QCloseEvent *event) override
    {
        QWidget::closeEvent(event);
        if (onDismiss) {
            // The member is emptied before the call, so a callback that leads to another close of
            // this window cannot run twice.
            std::exchange(onDismiss, nullptr)();
        }
    }

private:
    [[nodiscard]] static QRect screenFor(const QRect &attachment)
    {
        const QScreen *screen = QGuiApplication::screenAt(attachment.center());
        // No screen holds the centre when the attachment lies outside them all. Without even a
        // primary screen, a 4000 by 4000 area around the attachment stands in.
        if (screen == nullptr) {
            screen = QGuiApplication::primaryScreen();
        }
        return screen != nullptr ? screen->availableGeometry()
                                 : QRect(attachment.center() - QPoint(2000, 2000), QSize(4000, 4000));
    }

    // The surface and its arrow, whose tip points at the middle of the attachment's edge; `inset`
    // from the window's edges (half a pixel puts a one-pixel outline on the outermost pixels).
public:
    [[nodiscard]] QPainterPath bubble(double inset = 0.5) const
    {
        const QRectF whole = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
        const double a = popoverArrowHeight;
        QRectF body = whole;
        // The attachment is in global coordinates; subtracting the frame's corner brings its
        // centre into the window's own.
        const QPointF attachmentCentre = QPointF(m_attachment.center()) - QPointF(m_placement.frame.topLeft());
        QPolygonF arrow;
        switch (m_placement.arrowEdge) {
        case Qt::BottomEdge: {
            body.setTop(whole.top() + a);
            // Keeps the base of the arrow off the rounded corners. In a window 200 wide with an
            // inset of 0.5, x stays between 20.5 and 179.5, so an attachment centred at 5 gets its
            // tip at 20.5. The bounds stay in order only for a body at least 40 wide.
            const double x = std::clamp(attachmentCentre.x(), body.left() + popoverCornerRadius + arrowHalfWidth,
                body.right() - popoverCornerRadius - arrowHalfWidth);
            // The base reaches one pixel into the body, so that the two shapes overlap and unite
            // into one.
            arrow << QPointF(x - arrowHalfWidth, body.top() + 1) << QPointF(x, whole.top())
                  << QPointF(x + arrowHalfWidth, body.top() + 1);
            break;
        }
        case Qt::TopEdge: {
            body.setBottom(whole.bottom() - a);
            const double x = std::clamp(attachmentCentre.x(), body.left() + popoverCornerRadius + arrowHalfWidth,
                body.right() - popoverCornerRadius - arrowHalfWidth);
            arrow << QPointF(x - arrowHalfWidth, body.bottom() - 1) << QPointF(x, whole.bottom())
                  << QPointF(x + arrowHalfWidth, body.bottom() - 1);
            break;
        }
        case Qt::LeftEdge: {
            body.setRight(whole.right() - a);
            const double y = std::clamp(attachmentCentre.y(), body.top() + popoverCornerRadius + arrowHalfWidth,
                body.bottom() - popoverCornerRadius - arrowHalfWidth);
            arrow << QPointF(body.right() - 1, y - arrowHalfWidth) << QPointF(whole.right(), y)
                  << QPointF(body.right() - 1, y + arrowHalfWidth);
            break;
        }
        case Qt::RightEdge: {
            body.setLeft(whole.left() + a);
            const double y = std::clamp(attachmentCentre.y(), body.top() + popoverCornerRadius + arrowHalfWidth,
                body.bottom() - popoverCornerRadius - arrowHalfWidth);
            arrow << QPointF(body.left() + 1, y - arrowHalfWidth) << QPointF(whole.left(), y)
                  << QPointF(body.left() + 1, y + arrowHalfWidth);
            break;
        }
        }
        QPainterPath path;
        path.addRoundedRect(body, popoverCornerRadius, popoverCornerRadius);
        QPainterPath tip;
        tip.addPolygon(arrow);
        tip.closeSubpath();
        // Uniting removes the line where the arrow meets the body, which would otherwise be drawn
        // across the outline.
        return path.united(tip);
    }

private:
    QWidget *m_content = nullptr;
    QWidget *m_border = nullptr;
    PopoverPlacement m_placement;
    // In global coordinates, as given to place.
    QRect m_attachment;
};

PopoverAttachmentAnchor defaultPopoverAttachmentAnchor()
{
    // A null rectangle stands for the whole anchor when the attachment is resolved.
    return QRect();
}

QRect popoverAttachmentRect(const PopoverAttachmentAnchor &anchor, const QRect &anchorGlobalRect)
{
    if (const auto *point = std::get_if<QPointF>(&anchor)) {
        // The point is a fraction of the anchor's size: (0.5, 1) on a 200 by 40 anchor at (100,
        // 50) gives (200, 90), as a one-pixel rectangle.
        const QPoint at = anchorGlobalRect.topLeft()
            + QPoint(static_cast<int>(std::lround(point->x() * anchorGlobalRect.width())),
                static_cast<int>(std::lround(point->y() * anchorGlobalRect.height())));
        return { at, QSize(1, 1) };
    }
    const auto &rect = std::get<QRect>(anchor);
    // Any other rectangle is relative to the anchor's top left corner.
    return rect.isNull() ? anchorGlobalRect : rect.translated(anchorGlobalRect.topLeft());
}

PopoverPlacement placePopover(const QRect &attachment, QSize contentSize, Qt::Edge arrowEdge, const QRect &screen,
    const QRect &window, const QRect &view)
{
    QSize size = contentSize + QSize(2 * popoverContentMargin, 2 * popoverContentMargin);
    // The arrow adds to the size only along its own axis. The opposite side has the same axis, so
    // one size serves both attempts.
    if (isVertical(arrowEdge)) {
        size.rheight() += popoverArrowHeight;
    } else {
        size.rwidth() += popoverArrowHeight;
    }
    const QRect allowed = allowedArea(screen, window, view, size);
    const QRect wanted = frameBeside(attachment, size, arrowEdge, allowed);
    if (allowed.contains(wanted)) {
        return { wanted, arrowEdge };
    }
    // A popover 120 high below an attachment at 700 with height 30 would cover 730 to 849; if the
    // area ends at 763 it moves above, to 580 to 699.
    const QRect flipped = frameBeside(attachment, size, opposite(arrowEdge), allowed);
    if (allowed.contains(flipped)) {
        return { flipped, opposite(arrowEdge) };
    }
    // Neither side has room, so the requested one is kept and the frame may reach past the allowed
    // area.
    return { wanted, arrowEdge };
}

// The anchor owns the presentation as its QObject parent. Without a given edge the popover goes
// above the attachment. Nothing appears until update is called.
PopoverPresentation::PopoverPresentation(QWidget &anchor, Binding<bool> isPresented,
    PopoverAttachmentAnchor attachmentAnchor, std::optional<Qt::Edge> arrowEdge, std::function<QWidget *()> content)
    : QObject(&anchor)
    , m_anchor(&anchor)
    , m_isPresented(std::move(isPresented))
    , m_attachmentAnchor(attachmentAnchor)
    , m_arrowEdge(arrowEdge.value_or(Qt::TopEdge))
    , m_content(std::move(content))
{
}

PopoverPresentation::~PopoverPresentation()
{
    if (m_window) {
        m_window->closeQuietly();
    }
}

// Called while the flag is true and a popover is open, this replaces the window, which renews both
// its content and its position.
void PopoverPresentation::update()
{
    if (!m_isPresented.get()) {
        if (m_window) {
            m_window->closeQuietly();
        }
        return;
    }
    show();
}

bool PopoverPresentation::isShown() const
{
    return m_window != nullptr && m_window->isVisible();
}

QWidget *PopoverPresentation::window() const
{
    return m_window;
}

void PopoverPresentation::show()
{
    // With a hidden anchor the flag stays true, so a later update can still show the popover.
    if (!m_anchor || !m_anchor->isVisible()) {
        return;
    }
    if (m_window) {
        m_window->closeQuietly();
    }
    // The content function runs for every window and has to return a new widget each time, since
    // the previous one goes with its window.
    auto *window = new PopoverWindow(m_content(), m_anchor);
    window->onDismiss = [this] { dismissedByUser(); };
    const QRect anchorRect(m_anchor->mapToGlobal(QPoint(0, 0)), m_anchor->size());
    // Without a view the rectangle is null, and only the window and the screen limit the
    // placement.
    const QRect view = m_view ? QRect(m_view->mapToGlobal(QPoint(0, 0)), m_view->size()) : QRect();
    window->place(
        popoverAttachmentRect(m_attachmentAnchor, anchorRect), m_arrowEdge, m_anchor->window()->geometry(), view);
    m_window = window;
    window->show();
}

void PopoverPresentation::dismissedByUser()
{
    // Skips the write when the flag is already false, so the binding is not set needlessly.
    if (m_isPresented.get()) {
        m_isPresented.set(false);
    }
}

// The result belongs to the anchor, so the caller does not delete it, and has to call update to
// follow the flag.
PopoverPresentation *presentPopover(QWidget &anchor, Binding<bool> isPresented,
    PopoverAttachmentAnchor attachmentAnchor, std::optional<Qt::Edge> arrowEdge, std::function<QWidget *()> content)
{
    return new PopoverPresentation(anchor, std::move(isPresented), attachmentAnchor, arrowEdge, std::move(content));
}

} // namespace kestrelune
