/*
 * Runs one button with two faces, chosen by whether the auth view model has a current user.
 * Changes of the user or of the loading state go to sync, which updates the enabled state and the
 * spinner and asks for a new layout and repaint. The label, the size hints and the painting read
 * the view model afresh instead of keeping a copy. A click runs the given action or opens the
 * account sheet, whose sign-out comes back through logoutIfIdle.
 */
#include "ui/shell/SettingsButton.h"

#include "accounts/AuthViewModel.h"
#include "ui/DisplayFont.h"
#include "ui/KeyboardFocus.h"
#include "ui/SemanticColors.h"
#include "ui/Spinner.h"
#include "ui/SymbolImage.h"
#include "ui/settings/account/SettingsAccountSheetView.h"
#include "ui/shell/SignOutGuard.h"

#include <QEvent>
#include <QFocusEvent>
#include <QPainter>

using namespace Qt::Literals::StringLiterals;

namespace kestrelune {

namespace {

constexpr int contentHorizontalPadding = 12;
constexpr int signedOutVerticalPadding = 4;
constexpr int signedInVerticalPadding = 8;
constexpr int glyphSpacing = 8;
constexpr int glyphSize = 14;
constexpr qreal buttonCornerRadius = 4;

QFont labelFont()
{
    return systemFont(13);
}

} // namespace

SettingsButton::SettingsButton(
    AuthViewModel &authViewModel, RecordingViewModel &recordingViewModel, std::function<void()> action, QWidget *parent)
    : QAbstractButton(parent)
    , m_authViewModel(authViewModel)
    , m_recordingViewModel(recordingViewModel)
    , m_action(std::move(action))
    , m_spinner(new Spinner(this))
{
    // Asks Qt for the hover events that event() turns into m_isHovered.
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The spinner's picture is drawn in this button's paintEvent, so each turn has to repaint the
    // button.
    connect(m_spinner, &Spinner::turned, this, qOverload<>(&QWidget::update));
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (isSignedIn()) {
            showAccountSheet();
        } else {
            m_action();
        }
    });
    connect(&m_authViewModel, &AuthViewModel::currentUserChanged, this, &SettingsButton::sync);
    connect(&m_authViewModel, &AuthViewModel::isLoadingChanged, this, &SettingsButton::sync);
    // The signals report only later changes, so the first state is set here.
    sync();
}

SettingsButton::~SettingsButton()
{
    // The sheet's parent is the window, not this button, so it could outlive the button while its
    // callbacks still hold this pointer.
    closeAccountSheet();
}

bool SettingsButton::isSignedIn() const
{
    return m_authViewModel.currentUser().has_value();
}

QString SettingsButton::labelText() const
{
    if (const std::optional<User> user = m_authViewModel.currentUser()) {
        // A name that is present but empty stays empty: only a missing one gives way to the address.
        return user->name.value_or(user->email);
    }
    return m_authViewModel.isLoading() ? tr("Logging in...") : tr("Login");
}

void SettingsButton::sync()
{
    const bool signedIn = isSignedIn();
    // The signed-in branch, with its sheet, goes with the user.
    if (!signedIn) {
        closeAccountSheet();
    }
    // Loading counts as logging in only without a user; with one, the button stays enabled.
    const bool loggingIn = !signedIn && m_authViewModel.isLoading();
    setEnabled(!loggingIn);
    m_spinner->setRunning(loggingIn);
    setAccessibleName(labelText());
    updateGeometry();
    update();
}

QSize SettingsButton::sizeHint() const
{
    const QFontMetrics metrics(labelFont());
    const int verticalPadding = isSignedIn() ? signedInVerticalPadding : signedOutVerticalPadding;
    const int glyph = isSignedIn() ? 0 : glyphSize + glyphSpacing;
    // With a font 16 high, the height is 4 * 2 + 16 = 24 signed out and 8 * 2 + 16 = 32 signed in.
    return { contentHorizontalPadding * 2 + glyph + metrics.horizontalAdvance(labelText()),
        verticalPadding * 2 + std::max(metrics.height(), glyphSize) };
}

QSize SettingsButton::minimumSizeHint() const
{
    // Leaves no room for text, which paintEvent shortens to fit: 12 * 2 + 14 + 8 = 46 wide.
    return { contentHorizontalPadding * 2 + glyphSize + glyphSpacing, sizeHint().height() };
}

void SettingsButton::focusInEvent(QFocusEvent *event)
{
    // Only focus from the keyboard shows its ring.
    m_keyboardFocus = isKeyboardFocus(event->reason());
    QAbstractButton::focusInEvent(event);
}

bool SettingsButton::event(QEvent *event)
{
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) {
        m_isHovered = event->type() == QEvent::HoverEnter;
        update();
    }
    return QAbstractButton::event(event);
}

void SettingsButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const SemanticColors colors = SemanticColors::of(*this);
    const QRectF shape(rect());
    if (m_isHovered && isEnabled()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(colors.primary, isDown() ? 0.14 : 0.1));
        painter.drawRoundedRect(shape, buttonCornerRadius, buttonCornerRadius);
    }
    if (hasFocus() && m_keyboardFocus) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(withOpacity(colors.blue, 0.7), 2));
        // Moved in by half the pen's width of 2, so the stroke stays inside the widget.
        painter.drawRoundedRect(shape.adjusted(1, 1, -1, -1), buttonCornerRadius, buttonCornerRadius);
    }
    const QColor textColor = isEnabled() ? colors.label : colors.secondaryLabel;
    QRect content = rect().adjusted(contentHorizontalPadding, 0, -contentHorizontalPadding, 0);
    if (!isSignedIn()) {
        const QRect glyph(content.left(), (height() - glyphSize) / 2, glyphSize, glyphSize);
        if (m_spinner->isRunning()) {
            m_spinner->paint(painter, QRectF(glyph), colors.secondaryLabel);
        } else {
            painter.drawPixmap(glyph, renderSymbol(u"person.fill"_s, glyph.size(), textColor, devicePixelRatioF()));
        }
        // QRect::right() is one less than the true edge: a glyph at 12 gives 25, so the text
        // starts at 25 + 1 + 8 = 34.
        content.setLeft(glyph.right() + 1 + glyphSpacing);
    }
    painter.setFont(labelFont());
    painter.setPen(textColor);
    painter.drawText(content, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(labelFont()).elidedText(labelText(), Qt::ElideRight, content.width()));
}

void SettingsButton::showAccountSheet()
{
    const std::optional<User> user = m_authViewModel.currentUser();
    // An open sheet is kept, so a second call never stacks another over it.
    if (m_accountSheet != nullptr || !user) {
        return;
    }
    m_accountSheet = new SettingsAccountSheetView(
        *user, [this] { closeAccountSheet(); }, [this] { logoutIfIdle(); }, window());
    m_accountSheet->open();
}

void SettingsButton::closeAccountSheet()
{
    // The member is cleared first, so a nested call finds null and does nothing. The sheet is
    // deleted later because its own callback may be what led here and still be running.
    if (SettingsAccountSheetView *sheet = std::exchange(m_accountSheet, nullptr)) {
        sheet->disconnect(this);
        sheet->hide();
        sheet->deleteLater();
    }
}

void SettingsButton::logoutIfIdle()
{
    // The qualified name reaches the free function; unqualified, it would find this method.
    kestrelune::logoutIfIdle(m_authViewModel, m_recordingViewModel, this, [this] { closeAccountSheet(); });
}

} // namespace kestrelune
