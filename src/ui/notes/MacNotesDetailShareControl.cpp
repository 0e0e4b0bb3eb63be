#include "ui/notes/MacNotesDetailShareControl.h"

#include "ui/AssetColors.h"
#include "ui/SemanticColors.h"
#include "ui/Spinner.h"
#include "ui/SymbolImage.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// A rectangle whose left and right corners have their own radii.
QPainterPath segmentPath(const QRectF &rect, qreal left, qreal right)
{
    QPainterPath path;
    path.moveTo(rect.left() + left, rect.top());
    path.lineTo(rect.right() - right, rect.top());
    path.quadTo(rect.topRight(), QPointF(rect.right(), rect.top() + right));
    path.lineTo(rect.right(), rect.bottom() - right);
    path.quadTo(rect.bottomRight(), QPointF(rect.right() - right, rect.bottom()));
    path.lineTo(rect.left() + left, rect.bottom());
    path.quadTo(rect.bottomLeft(), QPointF(rect.left(), rect.bottom() - left));
    path.lineTo(rect.left(), rect.top() + left);
    path.quadTo(rect.topLeft(), QPointF(rect.left() + left, rect.top()));
    path.closeSubpath();
    return path;
}

QString shareSymbol(MacNotesDetailShareDisplayState state)
{
    switch (state) {
    case MacNotesDetailShareDisplayState::privateShared:
        return u"person.2"_s;
    case MacNotesDetailShareDisplayState::private_:
        return u"lock"_s;
    case MacNotesDetailShareDisplayState::public_:
    case MacNotesDetailShareDisplayState::publicShared:
        return u"globe"_s;
    case MacNotesDetailShareDisplayState::unknown:
        break;
    }
    return {};
}

QFont textFont(int pixelSize, QFont::Weight weight)
{
    QFont font;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

} // namespace

MacNotesDetailShareControl::MacNotesDetailShareControl(QWidget *parent)
    : QWidget(parent)
    , m_spinner(new Spinner(this))
{
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    connect(m_spinner, &Spinner::turned, this, qOverload<>(&QWidget::update));
    m_spinner->setRunning(true);
    refreshAccessibility();
}

void MacNotesDetailShareControl::setStatus(MacNotesDetailShareLinkStatus status)
{
    if (m_status == status) {
        return;
    }
    m_status = status;
    if (m_status == MacNotesDetailShareLinkStatus::loading && m_hoveredSegment == Segment::link) {
        m_hoveredSegment.reset();
    }
    m_spinner->setRunning(m_status == MacNotesDetailShareLinkStatus::loading
        || m_displayState == MacNotesDetailShareDisplayState::unknown);
    refreshAccessibility();
    update();
}

void MacNotesDetailShareControl::setDisplayState(MacNotesDetailShareDisplayState state)
{
    if (m_displayState == state) {
        return;
    }
    m_displayState = state;
    m_spinner->setRunning(m_status == MacNotesDetailShareLinkStatus::loading
        || m_displayState == MacNotesDetailShareDisplayState::unknown);
    updateGeometry();
    refreshAccessibility();
    update();
}

void MacNotesDetailShareControl::setShareActive(bool active)
{
    if (m_isShareActive != active) {
        m_isShareActive = active;
        update();
    }
}

QString MacNotesDetailShareControl::shareText() const
{
    return m_displayState == MacNotesDetailShareDisplayState::publicShared
            || m_displayState == MacNotesDetailShareDisplayState::privateShared
        ? u"Shared"_s
        : u"Share"_s;
}

QString MacNotesDetailShareControl::linkAccessibleName() const
{
    switch (m_status) {
    case MacNotesDetailShareLinkStatus::idle:
        break;
    case MacNotesDetailShareLinkStatus::loading:
        return u"Creating public link"_s;
    case MacNotesDetailShareLinkStatus::success:
        return u"Public link copied"_s;
    }
    return u"Copy public link"_s;
}

void MacNotesDetailShareControl::refreshAccessibility()
{
    setAccessibleName(shareText() + u", "_s + linkAccessibleName());
    setToolTip(
        m_displayState == MacNotesDetailShareDisplayState::unknown ? u"Loading share status"_s : linkAccessibleName());
}

QRect MacNotesDetailShareControl::shareSegmentRect() const
{
    const int iconWidth = m_displayState == MacNotesDetailShareDisplayState::unknown ? loaderIconSize : 16;
    const int spacing = m_displayState == MacNotesDetailShareDisplayState::unknown ? 8 : 4;
    const int textWidth = QFontMetrics(textFont(13, QFont::Medium)).horizontalAdvance(shareText());
    return { 0, 0, shareButtonHorizontalPadding * 2 + iconWidth + spacing + textWidth, controlHeight };
}

QRect MacNotesDetailShareControl::linkSegmentRect() const
{
    return { shareSegmentRect().right() + 1 + segmentSpacing, 0, controlHeight, controlHeight };
}

QSize MacNotesDetailShareControl::sizeHint() const
{
    return { linkSegmentRect().right() + 1, controlHeight };
}

void MacNotesDetailShareControl::updateHover(const QPoint &position)
{
    std::optional<Segment> hovered;
    if (shareSegmentRect().contains(position)) {
        hovered = Segment::share;
    } else if (linkSegmentRect().contains(position) && m_status != MacNotesDetailShareLinkStatus::loading) {
        hovered = Segment::link;
    }
    if (hovered != m_hoveredSegment) {
        m_hoveredSegment = hovered;
        update();
    }
}

void MacNotesDetailShareControl::mouseMoveEvent(QMouseEvent *event)
{
    updateHover(event->position().toPoint());
}

void MacNotesDetailShareControl::leaveEvent(QEvent *event)
{
    m_hoveredSegment.reset();
    update();
    QWidget::leaveEvent(event);
}

void MacNotesDetailShareControl::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const QPoint position = event->position().toPoint();
    if (shareSegmentRect().contains(position)) {
        m_hoveredSegment.reset();
        update();
        Q_EMIT shareRequested();
    } else if (linkSegmentRect().contains(position) && m_status != MacNotesDetailShareLinkStatus::loading) {
        m_hoveredSegment.reset();
        update();
        Q_EMIT copyPublicLinkRequested();
    }
}

void MacNotesDetailShareControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Appearance appearance = appearanceOf(palette());
    const SemanticColors colors = SemanticColors::of(*this);
    const bool shared = isShared(m_displayState);
    const QColor accent
        = shared ? assetcolors::accentGreenContrast().color(appearance) : assetcolors::gray0().color(appearance);
    const qreal ratio = devicePixelRatioF();

    const auto paintBackground = [&](const QRect &rect, qreal left, qreal right, bool highlighted) {
        const QPainterPath path = segmentPath(QRectF(rect), left, right);
        // A faint capsule on the window, tinted green while someone besides the owner can open the note.
        painter.fillPath(path, withOpacity(colors.primary, appearance == Appearance::dark ? 0.10 : 0.05));
        if (shared) {
            painter.fillPath(
                path, withOpacity(assetcolors::accentGreen().color(appearance), highlighted ? 0.24 : 0.14));
        }
        if (highlighted) {
            painter.fillPath(path, withOpacity(assetcolors::gray0().color(appearance), 0.12));
        }
    };

    const QRect share = shareSegmentRect();
    const QRect link = linkSegmentRect();
    paintBackground(share, outerRadius, innerRadius, m_isShareActive || m_hoveredSegment == Segment::share);
    paintBackground(link, innerRadius, outerRadius, m_hoveredSegment == Segment::link);

    // Share segment: icon (or spinner) and text, centred vertically.
    const bool unknown = m_displayState == MacNotesDetailShareDisplayState::unknown;
    int x = share.left() + shareButtonHorizontalPadding;
    if (unknown) {
        const QRectF spinnerRect(x, share.center().y() - loaderIconSize / 2.0 + 0.5, loaderIconSize, loaderIconSize);
        m_spinner->paint(painter, spinnerRect, accent);
        x += loaderIconSize + 8;
    } else {
        const QPixmap icon = renderSymbol(shareSymbol(m_displayState), QSize(13, 13), accent, ratio);
        painter.drawPixmap(QPointF(x + 3, share.center().y() - 6.5 + 0.5), icon);
        x += 16 + 4;
    }
    painter.setFont(textFont(13, QFont::Medium));
    painter.setPen(accent);
    painter.drawText(
        QRect(x, share.top(), share.right() - x, share.height()), Qt::AlignVCenter | Qt::AlignLeft, shareText());

    // Link segment.
    const QPointF centre = QRectF(link).center();
    switch (m_status) {
    case MacNotesDetailShareLinkStatus::idle: {
        const QPixmap icon = renderSymbol(u"link"_s, QSize(14, 14), accent, ratio);
        painter.drawPixmap(centre - QPointF(7, 7), icon);
        break;
    }
    case MacNotesDetailShareLinkStatus::loading:
        m_spinner->paint(painter, QRectF(centre - QPointF(6, 6), QSizeF(12, 12)), accent);
        break;
    case MacNotesDetailShareLinkStatus::success: {
        const QPixmap icon = renderSymbol(u"checkmark"_s, QSize(14, 14), accent, ratio);
        painter.drawPixmap(centre - QPointF(8, 7), icon);
        break;
    }
    }
}

} // namespace kestrelune
