/*
 * Draws the small widgets the team pages share: a capsule button, a card background, an error line
 * and a team picture. The button computes its size and its painting from the same title, busy flag
 * and constants, so the two have to change together. Painted widgets look their colours up on
 * every paint, while the error line stores its red in a child label's palette and must renew it
 * when the palette changes. The picture is a child avatar, thrown away and rebuilt for a different
 * name or logo.
 */
#include "ui/settings/team/SettingsTeamControls.h"

#include "ui/DisplayFont.h"
#include "ui/MacCachedRemoteImage.h"
#include "ui/SemanticColors.h"
#include "ui/Spinner.h"
#include "ui/settings/SettingsComponents.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kestrelune {

SettingsTeamCapsuleButton::SettingsTeamCapsuleButton(const QString &title, Style style, QWidget *parent)
    : QAbstractButton(parent)
    , m_style(style)
    , m_spinner(new Spinner(this))
{
    setText(title);
    setAccessibleName(title);
    setFont(systemFont(13));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    trackKeyboardFocus(this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The indicator is painted by the button's own paintEvent, so a turn shows only if the button
    // repaints.
    connect(m_spinner, &Spinner::turned, this, qOverload<>(&QWidget::update));
}

void SettingsTeamCapsuleButton::setDimsWhenDisabled(bool dims)
{
    m_dimsWhenDisabled = dims;
    update();
}

void SettingsTeamCapsuleButton::setBusy(bool busy, const QString &busyTitle)
{
    // Comparing the busy title too lets a new one through while the button is already busy.
    if (busy == m_isBusy && busyTitle == m_busyTitle) {
        return;
    }
    m_isBusy = busy;
    m_busyTitle = busyTitle;
    m_spinner->setRunning(busy);
    setAccessibleName(shownTitle());
    // The shown title and the room for the indicator both changed, and the Fixed size policy takes
    // its size from sizeHint.
    updateGeometry();
    update();
}

void SettingsTeamCapsuleButton::setHorizontalPadding(int padding)
{
    m_horizontalPadding = padding;
    updateGeometry();
}

// The neutral style is decided first, so being disabled never changes it. A busy accent button
// skips the dimming and keeps its full fill even while disabled.
double SettingsTeamCapsuleButton::fillOpacity() const
{
    if (m_style == Style::neutral) {
        return isDown() ? 0.12 : 0.07;
    }
    if (!isEnabled() && m_dimsWhenDisabled && !m_isBusy) {
        return 0.45;
    }
    return isDown() ? 0.82 : 1.0;
}

QSize SettingsTeamCapsuleButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The indicator is 12 wide with a gap of 8, the same sum paintEvent uses. With a padding of
    // 14, a title 60 wide gives 88, or 108 while busy.
    const int indicator = m_isBusy ? 12 + 8 : 0;
    return { metrics.horizontalAdvance(shownTitle()) + indicator + 2 * m_horizontalPadding, metrics.height() + 16 };
}

void SettingsTeamCapsuleButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const SemanticColors colors = SemanticColors::of(*this);
    const QRectF shape = rect();
    const qreal radius = shape.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(m_style == Style::accent ? colors.blue : colors.primary, fillOpacity()));
    painter.drawRoundedRect(shape, radius, radius);
    if (showsFocusRing(*this)) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(withOpacity(colors.blue, 0.7), 2));
        // A pen 2 wide straddles its path, so the ring is drawn 1 inside the edge to avoid being
        // cut off. The radius shrinks by the same 1 to stay parallel to the capsule.
        painter.drawRoundedRect(shape.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }
    const QColor ink = m_style == Style::accent ? QColor(Qt::white) : colors.label;
    painter.setFont(font());
    const QFontMetrics metrics(font());
    const QString title = shownTitle();
    const int indicator = m_isBusy ? 12 + 8 : 0;
    const int contentWidth = indicator + metrics.horizontalAdvance(title);
    // Indicator and title are centred as one block. At width 108 with a content of 80, the
    // indicator starts at 14 and the title at 34.
    const int left = (width() - contentWidth) / 2;
    if (m_isBusy) {
        m_spinner->paint(painter, QRectF(left, (height() - 12) / 2.0, 12, 12), ink);
    }
    painter.setPen(ink);
    painter.drawText(
        QRect(left + indicator, 0, contentWidth - indicator + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, title);
}

void SettingsTeamCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), 16, 16);
    painter.fillPath(card, withOpacity(SemanticColors::of(*this).label, 0.05));
}

SettingsTeamErrorLabel::SettingsTeamErrorLabel(QWidget *parent)
    : QWidget(parent)
    , m_label(new QLabel(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_label);
    m_label->setFont(systemFont(12, QFont::Medium));
    m_label->setWordWrap(true);
    // A message may quote text from elsewhere; as plain text, any markup in it is shown literally.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setAccessibleName(u"Error"_s);
    setVisible(false);
    applyColor();
}

void SettingsTeamErrorLabel::setMessage(const QString &message)
{
    if (message != m_label->text()) {
        m_label->setText(message);
        setAccessibleDescription(message);
    }
    setVisible(!message.isEmpty());
}

QString SettingsTeamErrorLabel::message() const
{
    return m_label->text();
}

void SettingsTeamErrorLabel::changeEvent(QEvent *event)
{
    // The red was set explicitly on the label, so it does not follow the new palette by itself.
    // Setting the label's palette does not send this event to the parent, so there is no loop.
    if (event->type() == QEvent::PaletteChange) {
        applyColor();
    }
    QWidget::changeEvent(event);
}

void SettingsTeamErrorLabel::applyColor()
{
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, SemanticColors::of(*this).red);
    m_label->setPalette(palette);
}

SettingsTeamIcon::SettingsTeamIcon(std::shared_ptr<RemoteImageLoader> loader, const Team &team, QWidget *parent)
    : QWidget(parent)
    , m_loader(std::move(loader))
{
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setTeam(team);
}

void SettingsTeamIcon::setTeam(const Team &team)
{
    // The null test lets the constructor's call through even when the team's name and logo equal
    // the still empty fields.
    if (m_avatar != nullptr && team.name == m_name && team.icon == m_icon) {
        return;
    }
    m_name = team.name;
    m_icon = team.icon;
    delete m_avatar;
    // The product's initial stands in for a team without a name.
    m_avatar = new MacUserAvatar(m_loader, m_name, u"K"_s, m_icon, side, 8, QFont::DemiBold, this);
    // No layout manages the avatar, so it is placed by hand. A child created under a parent
    // already on screen stays hidden until it is shown.
    m_avatar->setGeometry(rect());
    m_avatar->show();
    setAccessibleName(m_name);
}

} // namespace kestrelune
