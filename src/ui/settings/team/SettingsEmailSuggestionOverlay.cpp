/*
 * Shows a typed address as a clickable row that paints all its parts itself. A suggestion enters
 * through setSuggestion, which sets the enabled state, the spinner and the accessible texts and
 * asks for a repaint; painting and the click handler then read the stored copy. Painting reserves
 * the trailing end first, for the spinner or the error, and gives the address the width that is
 * left. While a check runs the button is disabled and the spinner's signal drives the repaints.
 */
#include "ui/settings/team/SettingsEmailSuggestionOverlay.h"

#include "ui/SemanticColors.h"
#include "ui/Spinner.h"
#include "ui/SymbolImage.h"

#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace kestrelune {

namespace {

constexpr int suggestionRowHeight = 24;
constexpr int suggestionHorizontalPadding = 8;
constexpr int suggestionSymbolFrame = 16;
constexpr int suggestionItemSpacing = 6;
constexpr int suggestionSpinnerSize = 12;

QFont sized(QFont font, int pixels, QFont::Weight weight)
{
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

} // namespace

SettingsEmailSuggestionOverlay::SettingsEmailSuggestionOverlay(QWidget *parent)
    : QAbstractButton(parent)
    , m_spinner(new Spinner(this))
{
    setFixedHeight(suggestionRowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The typing caret stays in the address field when the row is clicked.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint when the pointer enters or leaves, which the fill depends on because
    // paintEvent reads underMouse().
    setAttribute(Qt::WA_Hover);
    connect(m_spinner, &Spinner::turned, this, qOverload<>(&QWidget::update));
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Text that is not an address leaves the button enabled, so its clicks do arrive here and
        // have to be dropped. An unset action is skipped as well.
        if (m_suggestion.isValidEmail && !m_suggestion.isCheckingInvite && m_onSelect) {
            m_onSelect();
        }
    });
}

void SettingsEmailSuggestionOverlay::setSuggestion(const SettingsEmailSuggestion &suggestion)
{
    // An equal suggestion returns early, so the spinner is not told to run again and no repaint is
    // requested.
    if (m_suggestion == suggestion) {
        return;
    }
    m_suggestion = suggestion;
    setEnabled(!suggestion.isCheckingInvite);
    m_spinner->setRunning(suggestion.isCheckingInvite);
    setAccessibleName(suggestion.email);
    setAccessibleDescription(suggestion.errorMessage);
    update();
}

void SettingsEmailSuggestionOverlay::setOnSelect(SelectAction action)
{
    m_onSelect = std::move(action);
}

QString SettingsEmailSuggestionOverlay::symbolName() const
{
    return m_suggestion.isValidEmail ? u"person.crop.circle"_s : u"envelope"_s;
}

bool SettingsEmailSuggestionOverlay::showsSpinner() const
{
    return m_suggestion.isCheckingInvite;
}

bool SettingsEmailSuggestionOverlay::showsErrorMessage() const
{
    // A message that is still set while a new check runs stays hidden, so it and the spinner never
    // compete for the trailing end.
    return !m_suggestion.isCheckingInvite && !m_suggestion.errorMessage.isEmpty();
}

QSize SettingsEmailSuggestionOverlay::sizeHint() const
{
    // The font must match the one paintEvent uses for the address. The hint is 38 plus the text's
    // advance; spinner and message are not counted and take their room from the address instead.
    const QFontMetrics emailMetrics(sized(font(), 12, QFont::DemiBold));
    return { suggestionHorizontalPadding * 2 + suggestionSymbolFrame + suggestionItemSpacing
            + emailMetrics.horizontalAdvance(m_suggestion.email),
        suggestionRowHeight };
}

void SettingsEmailSuggestionOverlay::paintEvent(QPaintEvent *)
{
    const SemanticColors colors = SemanticColors::of(*this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    // Hover and press deepen the fill; a row that cannot add anything stays as it is.
    double fill = 0.08;
    if (isEnabled() && m_suggestion.isValidEmail) {
        if (isDown()) {
            fill = 0.16;
        } else if (underMouse()) {
            fill = 0.12;
        }
    }
    QPainterPath background;
    background.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(background, withOpacity(colors.primary, fill));

    const QRect content = rect().adjusted(suggestionHorizontalPadding, 0, -suggestionHorizontalPadding, 0);
    // QRect::right() is the last column inside, hence the 1. In a row 300 wide the content covers
    // 8 to 291 and trailing starts at 292; a spinner then takes 280 to 292 and moves trailing to
    // 274.
    int trailing = content.right() + 1;
    if (showsSpinner()) {
        const QRectF bounds(trailing - suggestionSpinnerSize, (height() - suggestionSpinnerSize) / 2.0,
            suggestionSpinnerSize, suggestionSpinnerSize);
        m_spinner->paint(painter, bounds, colors.secondaryLabel);
        trailing = static_cast<int>(bounds.left()) - suggestionItemSpacing;
    } else if (showsErrorMessage()) {
        // The message keeps its room; only what is left goes to the address.
        const QFont messageFont = sized(font(), 11, QFont::Medium);
        const QFont glyphFont = sized(font(), 10, QFont::DemiBold);
        const int glyph = QFontMetrics(glyphFont).height() - 2;
        // At a width of 300 this is 258 minus the glyph. A message that fills it puts the glyph at
        // 30, where the address would begin, and trailing at 24.
        const int room = std::max(0, content.width() - suggestionSymbolFrame - suggestionItemSpacing - glyph - 4);
        const QString message = QFontMetrics(messageFont).elidedText(m_suggestion.errorMessage, Qt::ElideRight, room);
        const int messageWidth = QFontMetrics(messageFont).horizontalAdvance(message);
        const QRect messageRect(trailing - messageWidth, 0, messageWidth, height());
        painter.setFont(messageFont);
        painter.setPen(colors.red);
        painter.drawText(messageRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextDontClip, message);
        const QPoint glyphOrigin(messageRect.left() - 4 - glyph, (height() - glyph) / 2);
        painter.drawPixmap(glyphOrigin,
            renderSymbol(u"exclamationmark.circle"_s, QSize(glyph, glyph), colors.red, devicePixelRatioF()));
        trailing = glyphOrigin.x() - suggestionItemSpacing;
    }

    // Dimmed while the check runs, as a disabled button's label is.
    painter.setOpacity(isEnabled() ? 1.0 : 0.5);
    constexpr int glyph = 13;
    // The halves are integer divisions: (16 - 13) / 2 gives 1, so the symbol lands at x 9 and y 5
    // in the 24-high row.
    const QPoint symbolOrigin(content.left() + (suggestionSymbolFrame - glyph) / 2,
        (height() - suggestionSymbolFrame) / 2 + (suggestionSymbolFrame - glyph) / 2);
    painter.drawPixmap(
        symbolOrigin, renderSymbol(symbolName(), QSize(glyph, glyph), colors.label, devicePixelRatioF()));
    const QFont emailFont = sized(font(), 12, QFont::DemiBold);
    const int emailLeft = content.left() + suggestionSymbolFrame + suggestionItemSpacing;
    // After a long message trailing can lie left of emailLeft, such as 24 against 30; the clamp
    // makes that an empty width instead of a negative one.
    const int emailRoom = std::max(0, trailing - emailLeft);
    painter.setFont(emailFont);
    painter.setPen(colors.label);
    painter.drawText(QRect(emailLeft, 0, emailRoom, height()), Qt::AlignVCenter | Qt::AlignLeft,
        QFontMetrics(emailFont).elidedText(m_suggestion.email, Qt::ElideRight, emailRoom));
}

} // namespace kestrelune
