/*
 * Builds a fixed-size account dialog from hand-painted buttons, dividers and elided labels, and
 * passes its two actions on to callbacks. The constructor lays everything out once from the given
 * user; nothing is updated afterwards. A click on the cross goes through the overridden reject,
 * the same route QDialog uses for Escape and for closing the window, while a click on the logout
 * row calls its callback directly. Neither path hides the dialog here, so that is left to the
 * callbacks' owner.
 */
#include "ui/settings/account/SettingsAccountSheetView.h"

#include "ui/DisplayFont.h"
#include "ui/SemanticColors.h"
#include "ui/SemanticLabel.h"
#include "ui/SymbolImage.h"
#include "ui/settings/SettingsComponents.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

constexpr int sheetWidth = 360;
constexpr int sheetHeight = 240;
constexpr int logoutInset = 8;
// The width the name and the e-mail have.
constexpr int identityWidth = sheetWidth - 2 * 20;

// The round, filled cross in the sheet's corner.
class SheetCloseButton final : public QAbstractButton {
public:
    explicit SheetCloseButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setAccessibleName(u"Close"_s);
        setToolTip(u"Close"_s);
        setCursor(Qt::PointingHandCursor);
        // Tab reaches the button, but a mouse click leaves the keyboard focus where it was.
        setFocusPolicy(Qt::TabFocus);
        trackKeyboardFocus(this);
        // Makes Qt repaint when the pointer enters or leaves, which the tint chosen by underMouse
        // in paintEvent depends on.
        setAttribute(Qt::WA_Hover);
        setFixedSize(22, 22);
    }

protected:
    void paintEvent(QPaintEvent * /*event*/) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const SemanticColors colors = SemanticColors::of(*this);
        if (showsFocusRing(*this)) {
            painter.setPen(QPen(withOpacity(colors.blue, 0.7), 2));
            // The pen is 2 wide and centred on the outline, so an inset of 1 keeps the whole ring
            // inside the widget instead of clipping it at the edge.
            painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
        constexpr int glyph = 16;
        // isDown keeps the strong tint while the button is pressed from the keyboard, when the
        // pointer may be elsewhere.
        const QColor tint = underMouse() || isDown() ? colors.label : colors.secondaryLabel;
        // The glyph is centred: (22 - 16) / 2 leaves 3 on each side, which is where the focus ring
        // has its room.
        painter.drawPixmap((width() - glyph) / 2, (height() - glyph) / 2,
            renderSymbol(u"xmark.circle.fill"_s, QSize(glyph, glyph), tint, devicePixelRatioF()));
    }
};

// "Logout" across the sheet's width, in red, with the faint fill of a pressed or hovered row.
class LogoutRow final : public QAbstractButton {
public:
    explicit LogoutRow(QWidget *parent)
        : QAbstractButton(parent)
    {
        setText(u"Logout"_s);
        setAccessibleName(u"Logout"_s);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        trackKeyboardFocus(this);
        // Needed for the hover fill, which paintEvent draws only when a repaint follows the
        // pointer.
        setAttribute(Qt::WA_Hover);
        setFont(systemFont(13));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(28);
    }

protected:
    void paintEvent(QPaintEvent * /*event*/) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const SemanticColors colors = SemanticColors::of(*this);
        const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (isDown() || underMouse()) {
            painter.setPen(Qt::NoPen);
            // A press takes precedence over hovering: 0.16 while down, 0.08 while the pointer
            // merely rests on the row.
            painter.setBrush(withOpacity(colors.red, isDown() ? 0.16 : 0.08));
            painter.drawRoundedRect(shape, 6, 6);
        }
        if (showsFocusRing(*this)) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(withOpacity(colors.blue, 0.7), 2));
            // Drawn after the fill and before the title, so the ring stays visible on a hovered
            // row and never covers the text.
            painter.drawRoundedRect(shape.adjusted(1, 1, -1, -1), 6, 6);
        }
        painter.setFont(font());
        painter.setPen(colors.red);
        painter.drawText(rect().adjusted(logoutInset, 0, -logoutInset, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
};

// A hairline across the sheet.
class SheetDivider final : public QWidget {
public:
    explicit SheetDivider(QWidget *parent)
        : QWidget(parent)
    {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent * /*event*/) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), withOpacity(SemanticColors::of(*this).primary, 0.1));
    }
};

QLabel *plainLabel(const QString &text, const QFont &font, SemanticLabel::Role role, QWidget *parent)
{
    auto *label = new SemanticLabel(text, role, parent);
    label->setFont(font);
    // Names and addresses are shown literally; with automatic detection, text that looks like
    // markup would be rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Ignoring the text's own width keeps a long name or address from demanding more room than the
    // layout has.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

// A line of the identity block: elided at its end when longer than the sheet is wide, whole in its
// tooltip and for assistive technology.
QLabel *identityLabel(const QString &text, const QFont &font, SemanticLabel::Role role, QWidget *parent)
{
    // Elided once against a constant 360 - 2 * 20 = 320, because the label has no laid-out width
    // yet. That holds only while the sheet's size is fixed; a resizable sheet would have to elide
    // again.
    const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, identityWidth);
    QLabel *label = plainLabel(shown, font, role, parent);
    label->setAccessibleName(text);
    // elidedText returns the text unchanged when it fits, so a difference means that something was
    // cut off.
    if (shown != text) {
        label->setToolTip(text);
    }
    return label;
}

} // namespace

// The labels read m_user, not the moved-from parameter. This works because m_user is declared
// before them and members are initialized in declaration order, so it must stay first. Without a
// name, both lines show the e-mail.
SettingsAccountSheetView::SettingsAccountSheetView(
    User user, std::function<void()> onClose, std::function<void()> onLogout, QWidget *parent)
    : QDialog(parent)
    , m_user(std::move(user))
    , m_onClose(std::move(onClose))
    , m_closeButton(new SheetCloseButton(this))
    , m_logoutButton(new LogoutRow(this))
    , m_nameLabel(identityLabel(
          m_user.name.value_or(m_user.email), systemFont(13, QFont::DemiBold), SemanticLabel::Role::label, this))
    , m_emailLabel(identityLabel(m_user.email, systemFont(11), SemanticLabel::Role::secondaryLabel, this))
{
    setWindowTitle(u"Account"_s);
    setWindowModality(Qt::WindowModal);
    setFixedSize(sheetWidth, sheetHeight);

    // "Logout" reaches 8 further out than the texts, so its highlight has room around its title.
    auto *column = new QVBoxLayout(this);
    // The outer margin is 20 - 8 = 12, which makes the logout row 360 - 24 = 336 wide. The inner
    // layouts and the row's own text add the 8 back, so every text starts 20 from the sheet's
    // edge.
    column->setContentsMargins(20 - logoutInset, 20, 20 - logoutInset, 20);
    column->setSpacing(12);
    auto *top = new QHBoxLayout;
    top->setContentsMargins(logoutInset, 0, logoutInset, 0);
    top->addWidget(plainLabel(u"Account"_s, systemFont(13, QFont::DemiBold), SemanticLabel::Role::label, this), 1);
    top->addWidget(m_closeButton);
    column->addLayout(top);
    column->addWidget(new SheetDivider(this));
    auto *identity = new QVBoxLayout;
    identity->setContentsMargins(logoutInset, 0, logoutInset, 0);
    identity->setSpacing(2);
    identity->addWidget(m_nameLabel);
    identity->addWidget(m_emailLabel);
    column->addLayout(identity);
    column->addWidget(new SheetDivider(this));
    column->addWidget(m_logoutButton);
    column->addStretch(1);

    connect(m_closeButton, &QAbstractButton::clicked, this, &SettingsAccountSheetView::reject);
    connect(m_logoutButton, &QAbstractButton::clicked, this, std::move(onLogout));
}

void SettingsAccountSheetView::reject()
{
    // QDialog::reject is deliberately not called, so the dialog stays visible until the callback's
    // owner hides it. With an empty callback, closing does nothing.
    if (m_onClose) {
        m_onClose();
    }
}

void SettingsAccountSheetView::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.fillRect(rect(), SemanticColors::of(*this).windowBackground);
}

} // namespace kestrelune
