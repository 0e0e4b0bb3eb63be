#pragma once

#include "notes/MacNotesDetailShareController.h"

#include <QWidget>

class QAbstractButton;
class QPainter;

#include <optional>

namespace kestrelune {

class Spinner;
class ShareSegmentButton;

// The two-segment capsule in a note's header: the left segment opens the share popover and shows how
// the note is shared, the right one copies the note's link and shows the progress of that copy. Each
// segment is a button of its own: it takes keyboard focus, Space presses it, and it has its own
// accessible name.
class MacNotesDetailShareControl : public QWidget {
    Q_OBJECT

public:
    static constexpr int controlHeight = 36;
    static constexpr int outerRadius = 18;
    static constexpr int innerRadius = 4;
    static constexpr int shareButtonHorizontalPadding = 18;
    static constexpr int loaderIconSize = 10;
    static constexpr int segmentSpacing = 2;

    enum class Segment { share, link };

    explicit MacNotesDetailShareControl(QWidget *parent = nullptr);

    [[nodiscard]] MacNotesDetailShareLinkStatus status() const { return m_status; }
    void setStatus(MacNotesDetailShareLinkStatus status);
    [[nodiscard]] MacNotesDetailShareDisplayState displayState() const { return m_displayState; }
    void setDisplayState(MacNotesDetailShareDisplayState state);
    // The share popover is shown: the share segment stays highlighted.
    void setShareActive(bool active);
    [[nodiscard]] std::optional<Segment> hoveredSegment() const { return m_hoveredSegment; }

    [[nodiscard]] QRect shareSegmentRect() const;
    [[nodiscard]] QRect linkSegmentRect() const;
    [[nodiscard]] QString shareText() const;
    [[nodiscard]] QString linkAccessibleName() const;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QAbstractButton *shareButton() const;
    [[nodiscard]] QAbstractButton *linkButton() const;

Q_SIGNALS:
    void shareRequested();
    void copyPublicLinkRequested();

private:
    friend class ShareSegmentButton;

    void paintSegment(QPainter &painter, Segment segment, bool hasFocus) const;
    void setHovered(Segment segment, bool hovered);
    void refresh();

    MacNotesDetailShareLinkStatus m_status = MacNotesDetailShareLinkStatus::idle;
    MacNotesDetailShareDisplayState m_displayState = MacNotesDetailShareDisplayState::unknown;
    bool m_isShareActive = false;
    std::optional<Segment> m_hoveredSegment;
    Spinner *m_spinner;
    ShareSegmentButton *m_shareButton;
    ShareSegmentButton *m_linkButton;
};

} // namespace kestrelune
