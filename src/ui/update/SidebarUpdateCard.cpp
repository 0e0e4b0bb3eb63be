/*
 * Draws a clickable card that offers an update which is ready to install, and starts the install
 * on a click or key press. The manager's state signal leads to refresh(), which renews the
 * accessible name and visibility and asks for a repaint; the texts are not stored but worked out
 * from the manager, or from the preview content, whenever they are needed. Pointer events run an
 * animation whose progress, from 0 to 1, blends the fill colour and the shadow strength in
 * paintEvent(). The manager is held by reference and must outlive the card.
 */
#include "ui/update/SidebarUpdateCard.h"

#include "ui/AssetColors.h"
#include "ui/KeyboardFocus.h"
#include "ui/SemanticColors.h"
#include "ui/SymbolImage.h"
#include "update/AppUpdateManager.h"

#include <QEasingCurve>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace kestrelune {
namespace {

constexpr qreal cardLeadingPadding = 14;
constexpr qreal cardTrailingPadding = 4;
constexpr qreal cardVerticalPadding = 12;
constexpr qreal textSpacing = 2;
constexpr qreal arrowFrame = 28;
constexpr int arrowSize = 13;
constexpr int minimumCardWidth = 160;
constexpr qreal shadowBlur = 10;
constexpr qreal cardShadowOffset = 3;
constexpr double plainShadowOpacity = 0.05;
constexpr double hoveredShadowOpacity = 0.1;

QFont cardTitleFont(const QFont &base)
{
    QFont font = base;
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont subtitleFont(const QFont &base)
{
    QFont font = base;
    font.setPixelSize(10);
    font.setWeight(QFont::Normal);
    return font;
}

qreal textColumnHeight(const QFont &base)
{
    return QFontMetricsF(cardTitleFont(base)).height() + textSpacing + QFontMetricsF(subtitleFont(base)).height();
}

// Linear in each channel, alpha included: a share of 0 gives `from`, 1 gives `to`, and 0.25 of the
// way from 0.2 to 0.6 gives 0.3.
QColor mixed(const QColor &from, const QColor &to, qreal share)
{
    return QColor::fromRgbF(static_cast<float>(from.redF() + (to.redF() - from.redF()) * share),
        static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * share),
        static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * share),
        static_cast<float>(from.alphaF() + (to.alphaF() - from.alphaF()) * share));
}

// A soft shadow: the card's shape in widening, ever fainter rings out to the blur radius, moved down.
void paintShadow(QPainter &painter, const QRectF &card, double opacity)
{
    constexpr int rings = 8;
    painter.save();
    painter.setPen(Qt::NoPen);
    const QRectF shadow = card.translated(0, cardShadowOffset);
    for (int ring = rings; ring >= 1; --ring) {
        // Ring 8 spreads 5 pixels and ring 1 only 0.625. With the 3 pixel offset the shadow ends 8
        // pixels below the card, inside the shadowMargin of 10; a larger blur or offset needs a
        // larger margin or is cut off.
        const qreal spread = shadowBlur / 2 * ring / rings;
        // The rings are filled shapes that overlap, so their alphas build up towards the card. At
        // opacity 0.05, ring 8 has 0.05 * 0.25 * 0.125, about 0.0016, and ring 1 has 0.0125.
        const double alpha = opacity * 2.0 / rings * (1.0 - static_cast<double>(ring - 1) / rings);
        painter.setBrush(QColor::fromRgbF(0, 0, 0, static_cast<float>(alpha)));
        painter.drawRoundedRect(shadow.adjusted(-spread, -spread, spread, spread),
            SidebarUpdateCard::cornerRadius + spread, SidebarUpdateCard::cornerRadius + spread);
    }
    painter.restore();
}

} // namespace

SidebarUpdateCard::SidebarUpdateCard(
    AppUpdateManager &updateManager, bool debugVisible, std::optional<PreviewContent> previewContent, QWidget *parent)
    : QWidget(parent)
    , m_updateManager(updateManager)
    , m_debugVisible(debugVisible)
    , m_previewContent(std::move(previewContent))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    // Reached with Tab but not by clicking, so a click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_hoverAnimation.setDuration(50);
    m_hoverAnimation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_hoverAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_hoverProgress = value.toReal();
        update();
    });
    connect(&m_updateManager, &AppUpdateManager::stateChanged, this, &SidebarUpdateCard::refresh);
    // The manager may already hold a ready update, for which no further signal need come.
    refresh();
}

// An install through the stored reply clears that reply first, which can make
// hasReadyToInstallUpdate() false; the check for a running install keeps the card up with its
// "Relaunching..." text.
bool SidebarUpdateCard::isCardVisible() const
{
    return m_previewContent.has_value() || m_debugVisible || m_updateManager.hasReadyToInstallUpdate()
        || m_updateManager.isInstallingUpdate();
}

QString SidebarUpdateCard::titleText() const
{
    if (m_previewContent) {
        return m_previewContent->title;
    }
    return m_updateManager.isInstallingUpdate() ? u"Relaunching..."_s : u"Relaunch to update"_s;
}

QString SidebarUpdateCard::subtitleText() const
{
    if (m_previewContent) {
        return m_previewContent->subtitle;
    }
    if (m_updateManager.isInstallingUpdate()) {
        return u"Applying update"_s;
    }
    const std::optional<AppcastItem> &update = m_updateManager.availableUpdate();
    return update ? versionLabel(update->displayVersion) : u"Ready to install"_s;
}

// Surrounding blanks go first: " 1.4.0 " becomes "v1.4.0", "v1.4.0" stays as it is, and a text of
// blanks alone counts as empty.
QString SidebarUpdateCard::versionLabel(const QString &displayVersion)
{
    const QString trimmed = displayVersion.trimmed();
    if (trimmed.isEmpty()) {
        return u"Ready to install"_s;
    }
    return trimmed.startsWith(u'v') ? trimmed : u"v"_s + trimmed;
}

// Preview content takes over completely: even without an action, the manager is left alone. A card
// shown only through debugVisible does nothing here while no update is ready.
void SidebarUpdateCard::performAction()
{
    if (m_previewContent) {
        if (m_previewContent->action) {
            m_previewContent->action();
        }
        return;
    }
    if (m_updateManager.hasReadyToInstallUpdate()) {
        m_updateManager.installUpdate();
    }
}

QSize SidebarUpdateCard::sizeHint() const
{
    return { 220 + 2 * shadowMargin, minimumSizeHint().height() };
}

// The taller of text column and arrow frame sets the height. With a column of 26 the arrow's 28
// wins: 28 + 24 padding + 20 shadow margin = 72, and the width is 160 + 20 = 180.
QSize SidebarUpdateCard::minimumSizeHint() const
{
    const qreal row = std::max(textColumnHeight(font()), arrowFrame);
    return { minimumCardWidth + 2 * shadowMargin,
        static_cast<int>(std::ceil(row + 2 * cardVerticalPadding)) + 2 * shadowMargin };
}

QRectF SidebarUpdateCard::cardRect() const
{
    return QRectF(rect()).adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
}

void SidebarUpdateCard::refresh()
{
    setAccessibleName(titleText() + u", "_s + subtitleText());
    setVisible(isCardVisible());
    update();
}

void SidebarUpdateCard::setHovered(bool hovered)
{
    // A repeated call must not restart a running animation.
    if (m_isHovered == hovered) {
        return;
    }
    m_isHovered = hovered;
    m_hoverAnimation.stop();
    // Starting from the progress drawn now avoids a jump: a pointer that leaves at 0.4 fades from
    // 0.4 to 0.
    m_hoverAnimation.setStartValue(m_hoverProgress);
    m_hoverAnimation.setEndValue(hovered ? 1.0 : 0.0);
    m_hoverAnimation.start();
}

void SidebarUpdateCard::paintEvent(QPaintEvent * /*event*/)
{
    const Appearance appearance = appearanceOf(palette());
    const SemanticColors colors = SemanticColors::forAppearance(appearance);
    const QRectF card = cardRect();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    paintShadow(painter, card, plainShadowOpacity + (hoveredShadowOpacity - plainShadowOpacity) * m_hoverProgress);
    painter.setPen(Qt::NoPen);
    painter.setBrush(mixed(colors.windowBackground, assetcolors::hoverColorBg().color(appearance), m_hoverProgress));
    painter.drawRoundedRect(card, cornerRadius, cornerRadius);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withOpacity(colors.primary, 0.06), 1));
    // A one pixel pen is centred on its path, so moving half a pixel inwards keeps the line within
    // the card's edge.
    painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);

    const QRectF row
        = card.adjusted(cardLeadingPadding, cardVerticalPadding, -cardTrailingPadding, -cardVerticalPadding);
    // On the narrowest card, 160 wide, the row runs from 14 to 156 within the card, the arrow
    // frame takes 128 to 156 and the text gets 114.
    const QRectF arrow(row.right() - arrowFrame, row.center().y() - arrowFrame / 2, arrowFrame, arrowFrame);
    const qreal textWidth = std::max<qreal>(0, arrow.left() - row.left());
    const QFont title = cardTitleFont(font());
    const QFont subtitle = subtitleFont(font());
    const QFontMetricsF titleMetrics(title);
    const QFontMetricsF subtitleMetrics(subtitle);
    qreal y = row.center().y() - textColumnHeight(font()) / 2;
    painter.setFont(title);
    painter.setPen(colors.label);
    painter.drawText(QRectF(row.left(), y, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
        titleMetrics.elidedText(titleText(), Qt::ElideRight, textWidth));
    y += titleMetrics.height() + textSpacing;
    painter.setFont(subtitle);
    painter.setPen(colors.secondaryLabel);
    painter.drawText(QRectF(row.left(), y, textWidth, subtitleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
        subtitleMetrics.elidedText(subtitleText(), Qt::ElideRight, textWidth));

    const qreal ratio = devicePixelRatioF();
    const QPixmap symbol = renderSymbol(u"arrow.right"_s, QSize(arrowSize, arrowSize), colors.secondaryLabel, ratio);
    painter.drawPixmap(QPointF(arrow.center().x() - arrowSize / 2.0, arrow.center().y() - arrowSize / 2.0), symbol);
    if (m_showsFocusRing && hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(withOpacity(colors.blue, 0.6), 2));
        painter.drawRoundedRect(card.adjusted(1, 1, -1, -1), cornerRadius, cornerRadius);
    }
}

void SidebarUpdateCard::enterEvent(QEnterEvent *event)
{
    setHovered(true);
    QWidget::enterEvent(event);
}

void SidebarUpdateCard::leaveEvent(QEvent *event)
{
    setHovered(false);
    QWidget::leaveEvent(event);
}

void SidebarUpdateCard::mousePressEvent(QMouseEvent *event)
{
    // The shadow margin belongs to the widget but not to the card, so presses there are ignored
    // and go on to the parent.
    event->setAccepted(event->button() == Qt::LeftButton && cardRect().contains(event->position()));
}

void SidebarUpdateCard::mouseReleaseEvent(QMouseEvent *event)
{
    // Checked again at release, so dragging off the card before letting go cancels the click.
    if (event->button() == Qt::LeftButton && cardRect().contains(event->position())) {
        performAction();
    }
}

void SidebarUpdateCard::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        performAction();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SidebarUpdateCard::focusInEvent(QFocusEvent *event)
{
    m_showsFocusRing = isKeyboardFocus(event->reason());
    QWidget::focusInEvent(event);
    update();
}

void SidebarUpdateCard::focusOutEvent(QFocusEvent *event)
{
    m_showsFocusRing = false;
    QWidget::focusOutEvent(event);
    update();
}

} // namespace kestrelune
