#include "ui/notes/MacNotesDetailShareControl.h"

#include "ui/AssetColors.h"
#include "ui/SemanticColors.h"
#include "ui/Spinner.h"
#include "ui/SymbolImage.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QFontMetrics>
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

class ShareSegmentButton : public QAbstractButton {
public:
    ShareSegmentButton(MacNotesDetailShareControl *control, MacNotesDetailShareControl::Segment segment)
        : QAbstractButton(control)
        , m_control(control)
        , m_segment(segment)
    {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(-pos());
        m_control->paintSegment(painter, m_segment, hasFocus());
    }
    void enterEvent(QEnterEvent *event) override
    {
        m_control->setHovered(m_segment, true);
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent *event) override
    {
        m_control->setHovered(m_segment, false);
        QAbstractButton::leaveEvent(event);
    }

private:
    MacNotesDetailShareControl *m_control;
    MacNotesDetailShareControl::Segment m_segment;
};

MacNotesDetailShareControl::MacNotesDetailShareControl(QWidget *parent)
    : QWidget(parent)
    , m_spinner(new Spinner(this))
    , m_shareButton(new ShareSegmentButton(this, Segment::share))
    , m_linkButton(new ShareSegmentButton(this, Segment::link))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_spinner, &Spinner::turned, this, [this] {
        m_shareButton->update();
        m_linkButton->update();
    });
    connect(m_shareButton, &QAbstractButton::clicked, this, [this] {
        m_hoveredSegment.reset();
        refresh();
        Q_EMIT shareRequested();
    });
    connect(m_linkButton, &QAbstractButton::clicked, this, [this] {
        if (m_status == MacNotesDetailShareLinkStatus::loading) {
            return;
        }
        m_hoveredSegment.reset();
        refresh();
        Q_EMIT copyPublicLinkRequested();
    });
    refresh();
}

QAbstractButton *MacNotesDetailShareControl::shareButton() const
{
    return m_shareButton;
}

QAbstractButton *MacNotesDetailShareControl::linkButton() const
{
    return m_linkButton;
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
    refresh();
}

void MacNotesDetailShareControl::setDisplayState(MacNotesDetailShareDisplayState state)
{
    if (m_displayState == state) {
        return;
    }
    m_displayState = state;
    updateGeometry();
    refresh();
}

void MacNotesDetailShareControl::setShareActive(bool active)
{
    if (m_isShareActive != active) {
        m_isShareActive = active;
        refresh();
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

void MacNotesDetailShareControl::refresh()
{
    m_spinner->setRunning(m_status == MacNotesDetailShareLinkStatus::loading
        || m_displayState == MacNotesDetailShareDisplayState::unknown);
    m_shareButton->setGeometry(shareSegmentRect());
    m_linkButton->setGeometry(linkSegmentRect());
    m_linkButton->setEnabled(m_status != MacNotesDetailShareLinkStatus::loading);
    m_shareButton->setAccessibleName(
        m_displayState == MacNotesDetailShareDisplayState::unknown ? u"Loading share status"_s : shareText());
    m_linkButton->setAccessibleName(linkAccessibleName());
    m_linkButton->setToolTip(linkAccessibleName());
    setAccessibleName(u"Sharing"_s);
    m_shareButton->update();
    m_linkButton->update();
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

void MacNotesDetailShareControl::setHovered(Segment segment, bool hovered)
{
    if (hovered && !(segment == Segment::link && m_status == MacNotesDetailShareLinkStatus::loading)) {
        m_hoveredSegment = segment;
    } else if (m_hoveredSegment == segment) {
        m_hoveredSegment.reset();
    }
    refresh();
}

void MacNotesDetailShareControl::paintSegment(QPainter &painter, Segment segment, bool hasFocus) const
{
    const Appearance appearance = appearanceOf(palette());
    const SemanticColors colors = SemanticColors::of(*this);
    const bool shared = isShared(m_displayState);
    const QColor accent
        = shared ? assetcolors::accentGreenContrast().color(appearance) : assetcolors::gray0().color(appearance);
    const qreal ratio = painter.device()->devicePixelRatioF();
    const bool isShare = segment == Segment::share;
    const QRect rect = isShare ? shareSegmentRect() : linkSegmentRect();
    const bool highlighted
        = isShare ? m_isShareActive || m_hoveredSegment == Segment::share : m_hoveredSegment == Segment::link;

    const QPainterPath path
        = segmentPath(QRectF(rect), isShare ? outerRadius : innerRadius, isShare ? innerRadius : outerRadius);
    // A faint capsule on the window, tinted green while someone besides the owner can open the note.
    painter.fillPath(path, withOpacity(colors.primary, appearance == Appearance::dark ? 0.10 : 0.05));
    if (shared) {
        painter.fillPath(path, withOpacity(assetcolors::accentGreen().color(appearance), highlighted ? 0.24 : 0.14));
    }
    if (highlighted) {
        painter.fillPath(path, withOpacity(assetcolors::gray0().color(appearance), 0.12));
    }
    if (hasFocus) {
        painter.setPen(QPen(colors.blue, 2));
        painter.drawPath(segmentPath(QRectF(rect).adjusted(1, 1, -1, -1), isShare ? outerRadius - 1 : innerRadius,
            isShare ? innerRadius : outerRadius - 1));
    }

    if (isShare) {
        int x = rect.left() + shareButtonHorizontalPadding;
        if (m_displayState == MacNotesDetailShareDisplayState::unknown) {
            const QRectF spinnerRect(x, rect.center().y() - loaderIconSize / 2.0 + 0.5, loaderIconSize, loaderIconSize);
            m_spinner->paint(painter, spinnerRect, accent);
            x += loaderIconSize + 8;
        } else {
            const QPixmap icon = renderSymbol(shareSymbol(m_displayState), QSize(13, 13), accent, ratio);
            painter.drawPixmap(QPointF(x + 3, rect.center().y() - 6.5 + 0.5), icon);
            x += 16 + 4;
        }
        painter.setFont(textFont(13, QFont::Medium));
        painter.setPen(accent);
        painter.drawText(
            QRect(x, rect.top(), rect.right() - x, rect.height()), Qt::AlignVCenter | Qt::AlignLeft, shareText());
        return;
    }
    const QPointF centre = QRectF(rect).center();
    switch (m_status) {
    case MacNotesDetailShareLinkStatus::idle:
        painter.drawPixmap(centre - QPointF(7, 7), renderSymbol(u"link"_s, QSize(14, 14), accent, ratio));
        break;
    case MacNotesDetailShareLinkStatus::loading:
        m_spinner->paint(painter, QRectF(centre - QPointF(6, 6), QSizeF(12, 12)), accent);
        break;
    case MacNotesDetailShareLinkStatus::success:
        painter.drawPixmap(centre - QPointF(8, 7), renderSymbol(u"checkmark"_s, QSize(14, 14), accent, ratio));
        break;
    }
}

} // namespace kestrelune
