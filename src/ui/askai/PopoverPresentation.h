#pragma once

#include "ui/Binding.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>
#include <variant>

namespace kestrelune {

// Where a popover is attached to its anchor: a rectangle in the anchor's coordinates, or a point
// given as fractions of the anchor's size.
using PopoverAttachmentAnchor = std::variant<QRect, QPointF>;

// The anchor's whole bounds (the empty rectangle stands for them, whatever size the anchor takes).
[[nodiscard]] PopoverAttachmentAnchor defaultPopoverAttachmentAnchor();

// The attachment rectangle on the screen for an anchor of that global rectangle.
[[nodiscard]] QRect popoverAttachmentRect(const PopoverAttachmentAnchor &anchor, const QRect &anchorGlobalRect);

// The window of a popover whose content has the size, with its arrow on the edge of the attachment
// rectangle (below it for the bottom edge, above it for the top one, beside it for the others),
// centred on that edge and kept inside the view it belongs to, else inside the anchor's window (along
// each axis the popover fits in them; an empty view stands for the window), and on the screen; the
// side flips when the popover would not fit there. Gives the frame and the edge of the attachment the
// arrow ends up on.
struct PopoverPlacement {
    QRect frame;
    Qt::Edge arrowEdge = Qt::BottomEdge;

    bool operator==(const PopoverPlacement &) const = default;
};
[[nodiscard]] PopoverPlacement placePopover(const QRect &attachment, QSize contentSize, Qt::Edge arrowEdge,
    const QRect &screen, const QRect &window, const QRect &view = {});

// How far the arrow reaches out of the popover, and the border around the content.
inline constexpr int popoverArrowHeight = 9;
inline constexpr int popoverContentMargin = 0;

class PopoverWindow;

// A popover attached to a control: shown while the caller's flag reads true, closed (and the flag
// written false) when the user dismisses it by clicking outside or pressing Escape. The content is
// built afresh each time the popover is shown or updated. It cannot be torn off into a window.
class PopoverPresentation : public QObject {
    Q_OBJECT

public:
    PopoverPresentation(QWidget &anchor, Binding<bool> isPresented, PopoverAttachmentAnchor attachmentAnchor,
        std::optional<Qt::Edge> arrowEdge, std::function<QWidget *()> content);
    ~PopoverPresentation() override;

    // Reads the flag again: opens, rebuilds or closes the popover to match it.
    void update();
    // Keeps the popover inside that view where it fits there, not only inside the anchor's window: a
    // panel's popover then never spills over the content beside the panel.
    void keepInside(QWidget &view) { m_view = &view; }

    [[nodiscard]] bool isShown() const;
    // The popover's window while it is shown.
    [[nodiscard]] QWidget *window() const;
    // The edge the arrow is on: the caller's, top when none was given.
    [[nodiscard]] Qt::Edge arrowEdge() const { return m_arrowEdge; }

private:
    void show();
    void dismissedByUser();

    QPointer<QWidget> m_anchor;
    Binding<bool> m_isPresented;
    PopoverAttachmentAnchor m_attachmentAnchor;
    Qt::Edge m_arrowEdge;
    std::function<QWidget *()> m_content;
    QPointer<QWidget> m_view;
    QPointer<PopoverWindow> m_window;
};

// Attaches a popover to the anchor; the presentation lives as long as the anchor. Call `update` on it
// whenever the flag changes.
PopoverPresentation *presentPopover(QWidget &anchor, Binding<bool> isPresented,
    PopoverAttachmentAnchor attachmentAnchor, std::optional<Qt::Edge> arrowEdge, std::function<QWidget *()> content);

} // namespace kestrelune
