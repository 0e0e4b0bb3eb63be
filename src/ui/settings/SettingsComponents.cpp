/*
 * Supplies the widgets the settings pages are built from, and the focus handling they share.
 * Sections, rows and cards arrange the content, while the field, the pill button and the close
 * button paint themselves from the semantic colours. A text field and a SettingsFocusState steer
 * each other: the editor's focus events write the state, and the state's valueChanged moves the
 * editor's focus. The focus ring rests on a dynamic property, so trackKeyboardFocus has to be
 * called on a widget before showsFocusRing can answer true for it. The clearing monitor watches
 * the whole application for presses outside text inputs and empties that focus.
 */
#include "ui/settings/SettingsComponents.h"

#include "ui/DisplayFont.h"
#include "ui/KeyboardFocus.h"
#include "ui/OverlayScrollerScrollView.h"
#include "ui/SemanticColors.h"
#include "ui/SemanticLabel.h"
#include "ui/SymbolImage.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// Serves both as the margin around the editor and as the offset of the painted placeholder, so
// changing it moves the two together.
constexpr int fieldInset = 10;
constexpr qreal fieldRadius = 8;

// Climbs from the widget through its parents, because a hit test returns the innermost child: a
// click in a multi-line editor lands on its viewport, which is no text edit itself. A null widget
// gives false.
bool isTextInput(QWidget *widget)
{
    for (QWidget *candidate = widget; candidate != nullptr; candidate = candidate->parentWidget()) {
        if (qobject_cast<QLineEdit *>(candidate) || qobject_cast<QTextEdit *>(candidate)
            || qobject_cast<QPlainTextEdit *>(candidate)) {
            return true;
        }
    }
    return false;
}

// Replaces every tab of the document by a space in one undoable step; whether there was any.
bool replaceTabs(QTextDocument &document)
{
    QTextCursor found = document.find(u"\t"_s);
    if (found.isNull()) {
        return false;
    }
    // One edit block around all the replacements makes them a single undo step: "a, tab, b, tab,
    // c" becomes "a b c", and one undo brings both tabs back.
    QTextCursor edit(&document);
    edit.beginEditBlock();
    while (!found.isNull()) {
        // The found cursor has the tab selected, so inserting overwrites it. The next search
        // starts from this cursor, behind the new space, and the loop ends when find returns a
        // null cursor.
        found.insertText(u" "_s);
        found = document.find(u"\t"_s, found);
    }
    edit.endEditBlock();
    return true;
}

const char *const keyboardFocusProperty = "kestreluneKeyboardFocus";

// Notes the reason of each focus change on the widget it watches.
class KeyboardFocusTracker final : public QObject {
public:
    using QObject::QObject;

protected:
    // An event filter runs before the widget's own handler, so the property is already up to date
    // when the focus change leads to a repaint. Returning false lets the event carry on to the
    // widget.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::FocusIn) {
            watched->setProperty(keyboardFocusProperty, isKeyboardFocus(static_cast<QFocusEvent *>(event)->reason()));
        } else if (event->type() == QEvent::FocusOut) {
            watched->setProperty(keyboardFocusProperty, false);
        }
        return false;
    }
};

} // namespace

void trackKeyboardFocus(QWidget *widget)
{
    // The widget is the tracker's parent, so the tracker lives just as long as the widget it
    // watches.
    widget->installEventFilter(new KeyboardFocusTracker(widget));
}

bool showsFocusRing(const QWidget &widget)
{
    // A widget that was never tracked has no such property; the invalid variant reads as false and
    // no ring is drawn.
    return widget.hasFocus() && widget.property(keyboardFocusProperty).toBool();
}

void SettingsFocusState::setValue(std::optional<SettingsScreenFocusedInput> value)
{
    // Setting the value it already has signals nothing. This ends the loop between state and
    // field: the state focuses an editor, the editor's FocusIn sets the same value again, and
    // there it stops.
    if (m_value != value) {
        // The previous value is stored before the signal, since followFocusState compares against
        // it. Going from accountName to none and then to accountAbout leaves none as the previous
        // value, not accountName.
        m_previousValue = std::exchange(m_value, value);
        Q_EMIT valueChanged();
    }
}

SettingsScreenSection::SettingsScreenSection(const QString &title, QWidget *content, QWidget *parent)
    : QWidget(parent)
    , m_content(content)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(SemanticLabel::plain(title, systemFont(13, QFont::DemiBold), SemanticLabel::Role::label, this));
    // Adding the content to the layout makes the section its parent, so the section owns it from
    // here on.
    layout->addWidget(content);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

SettingsScreenRow::SettingsScreenRow(
    const QString &title, const std::optional<QString> &subtitle, QWidget *trailing, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(16);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(SemanticLabel::plain(title, systemFont(13), SemanticLabel::Role::label, this));
    if (subtitle) {
        m_subtitle = SemanticLabel::plain(*subtitle, systemFont(11), SemanticLabel::Role::secondaryLabel, this);
        texts->addWidget(m_subtitle);
    }
    // The texts take all the spare width, which pushes the control to the right edge.
    layout->addLayout(texts, 1);
    // The layout already puts its spacing of 16 between texts and control; the 4 added here make
    // the gap 20.
    layout->addSpacing(20 - layout->spacing());
    if (trailing != nullptr) {
        layout->addWidget(trailing, 0, Qt::AlignVCenter);
    }
}

SettingsScreenCard::SettingsScreenCard(QWidget *parent)
    : SettingsScreenCard(Shape {}, parent)
{
}

SettingsScreenCard::SettingsScreenCard(Shape shape, QWidget *parent)
    : QWidget(parent)
    , m_shape(shape)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void SettingsScreenCard::add(QWidget *child)
{
    // The cast holds because the constructor installs a QVBoxLayout; giving the card another kind
    // of layout would break it. The child becomes the card's own.
    static_cast<QVBoxLayout *>(layout())->addWidget(child);
}

void SettingsScreenCard::addDivider()
{
    // An empty row one high keeps the divider's place; the card draws it.
    auto *divider = new QWidget(this);
    divider->setFixedHeight(1);
    // paintEvent finds the dividers by this object name among the card's direct children, so a row
    // must not carry the same name.
    divider->setObjectName(u"divider"_s);
    add(divider);
}

void SettingsScreenCard::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const SemanticColors colors = SemanticColors::of(*this);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), m_shape.cornerRadius, m_shape.cornerRadius);
    painter.fillPath(card, withOpacity(colors.primary, 0.05));
    // One device pixel in logical units: at a ratio of 2 the line is 0.5 high.
    const qreal hairline = 1.0 / devicePixelRatioF();
    const int inset = m_shape.dividerInset;
    for (const QWidget *divider : findChildren<QWidget *>(u"divider"_s, Qt::FindDirectChildrenOnly)) {
        painter.fillRect(QRectF(inset, divider->y(), width() - inset, hairline), withOpacity(colors.primary, 0.1));
    }
}

SettingsScreenTextField::SettingsScreenTextField(Options options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(fieldInset, fieldInset, fieldInset, fieldInset);
    QWidget *editor = nullptr;
    if (m_options.axis == Axis::horizontal) {
        m_line = new QLineEdit(this);
        m_line->setFrame(false);
        // The repaint is for the placeholder, which this widget paints and the editor does not, so
        // it has to come and go as the text does.
        connect(m_line, &QLineEdit::textChanged, this, [this](const QString &text) {
            update();
            Q_EMIT textChanged(text);
        });
        editor = m_line;
    } else {
        m_lines = new QPlainTextEdit(this);
        m_lines->setFrameShape(QFrame::NoFrame);
        m_lines->document()->setDocumentMargin(0);
        OverlayScrollerScrollView::configureScrollBars(*m_lines, Qt::Vertical, true);
        // The frame draws the background, and the placeholder under the text.
        m_lines->viewport()->setAutoFillBackground(false);
        // The limits apply to the editor, without the frame's margins. With a line spacing of 16,
        // a limit of 3 to 6 lines gives heights from 48 to 96, and the frame adds 20 to each.
        if (m_options.lineLimit) {
            const int lineHeight = QFontMetrics(systemFont(13)).lineSpacing();
            m_lines->setMinimumHeight(lineHeight * m_options.lineLimit->first);
            m_lines->setMaximumHeight(lineHeight * m_options.lineLimit->second);
        }
        // Tab moves on, as in every field of the screen; a tab that arrives pasted or dropped would
        // join two words into one where the text is a list, so it becomes a space.
        m_lines->setTabChangesFocus(true);
        connect(m_lines, &QPlainTextEdit::textChanged, this, [this] {
            // Replacing the tabs changes the document, which signals textChanged again. That
            // nested run finds no tab and reports the text, so returning here keeps listeners from
            // hearing of one change twice.
            if (replaceTabs(*m_lines->document())) {
                return;
            }
            update();
            Q_EMIT textChanged(m_lines->toPlainText());
        });
        editor = m_lines;
    }
    editor->setFont(systemFont(13));
    editor->setAttribute(Qt::WA_TranslucentBackground);
    editor->setAutoFillBackground(false);
    // The placeholder is painted by the frame and is unknown to the editor, so it is passed on as
    // the accessible name.
    editor->setAccessibleName(m_options.placeholder);
    editor->installEventFilter(this);
    layout->addWidget(editor);
    // Both the state and the value are needed to join the screen's focus. With either one absent
    // the field still tracks its own focus for the border.
    if (m_options.focusedInput != nullptr && m_options.focusValue) {
        connect(m_options.focusedInput, &SettingsFocusState::valueChanged, this,
            &SettingsScreenTextField::followFocusState);
    }
}

QString SettingsScreenTextField::text() const
{
    // The constructor creates exactly one of the two editors, depending on the axis, and the rest
    // of the class tells them apart by whether m_line is null.
    return m_line != nullptr ? m_line->text() : m_lines->toPlainText();
}

void SettingsScreenTextField::setText(const QString &text)
{
    if (m_line != nullptr) {
        m_line->setText(text);
    } else {
        // Text set from code passes through the same textChanged handler as typed text, so its
        // tabs become spaces too.
        m_lines->setPlainText(text);
    }
}

void SettingsScreenTextField::setIsFocused(bool focused)
{
    if (m_isFocused != focused) {
        m_isFocused = focused;
        update();
    }
}

QWidget *SettingsScreenTextField::editor() const
{
    return m_line != nullptr ? static_cast<QWidget *>(m_line) : m_lines;
}

void SettingsScreenTextField::followFocusState()
{
    // Only a change away from this field takes its focus: the state also empties while the focus
    // passes from one field to the next, and the field that gains it must keep it.
    const SettingsFocusState &state = *m_options.focusedInput;
    if (state.value() == m_options.focusValue) {
        // When the change came from this editor's own FocusIn it has the focus already, and there
        // is nothing left to do.
        if (!editor()->hasFocus()) {
            editor()->setFocus(Qt::OtherFocusReason);
        }
    } else if (state.previousValue() == m_options.focusValue && editor()->hasFocus()) {
        editor()->clearFocus();
    }
}

// Turns the editor's focus events into the border's state and, for a field that has joined, into
// the shared value. The event is not consumed, so the editor still handles it.
bool SettingsScreenTextField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == editor() && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        setIsFocused(event->type() == QEvent::FocusIn);
    }
    if (watched == editor() && m_options.focusedInput != nullptr && m_options.focusValue) {
        if (event->type() == QEvent::FocusIn) {
            // Leaving empties the shared value only while it still names this field; if another
            // value was set first, that value stays.
            m_options.focusedInput->setValue(m_options.focusValue);
        } else if (event->type() == QEvent::FocusOut && m_options.focusedInput->value() == m_options.focusValue) {
            m_options.focusedInput->setValue(std::nullopt);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SettingsScreenTextField::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const SemanticColors colors = SemanticColors::of(*this);
    // Half a pixel in on each side, so that the border's pen of width 1 falls wholly inside the
    // widget.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(colors.windowBackground);
    painter.setPen(QPen(m_isFocused ? colors.blue : withOpacity(colors.primary, 0.12), 1));
    painter.drawRoundedRect(shape, fieldRadius, fieldRadius);
    if (text().isEmpty() && !m_options.placeholder.isEmpty()) {
        painter.setFont(systemFont(13));
        painter.setPen(withOpacity(colors.secondaryLabel, 0.75));
        // The placeholder starts 12 from the left and ends 10 from the right: in a field 200 wide
        // it has 178, and a longer text is cut with an ellipsis.
        const QRect area = rect().adjusted(fieldInset + 2, fieldInset, -fieldInset, -fieldInset);
        const Qt::Alignment flags
            = Qt::AlignLeft | (m_options.axis == Axis::horizontal ? Qt::AlignVCenter : Qt::AlignTop);
        painter.drawText(area, static_cast<int>(flags),
            QFontMetrics(painter.font()).elidedText(m_options.placeholder, Qt::ElideRight, area.width()));
    }
}

SettingsScreenPillButton::SettingsScreenPillButton(const QString &title, Style style, QWidget *parent)
    : QAbstractButton(parent)
    , m_style(style)
{
    setText(title);
    setAccessibleName(title);
    setFont(systemFont(13, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    trackKeyboardFocus(this);
}

QSize SettingsScreenPillButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Leaves 12 at either side and 6 above and below the title: a text of 40 by 16 asks for 64 by
    // 28.
    return { metrics.horizontalAdvance(text()) + 24, metrics.height() + 12 };
}

double SettingsScreenPillButton::fillOpacity() const
{
    // Pressing works in opposite directions: the primary fill gets fainter, from 1.0 to 0.82,
    // while the neutral one gets stronger, from 0.9 to 1.0 in the dark look and from 0.65 to 0.75
    // in the light one.
    if (m_style == Style::primary) {
        return isDown() ? 0.82 : 1.0;
    }
    const bool dark = appearanceOf(palette()) == Appearance::dark;
    if (dark) {
        return isDown() ? 1.0 : 0.9;
    }
    return isDown() ? 0.75 : 0.65;
}

void SettingsScreenPillButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const SemanticColors colors = SemanticColors::of(*this);
    const QRectF shape = rect();
    const qreal radius = shape.height() / 2;
    const QColor fill = m_style == Style::primary ? colors.blue : settingsSecondaryFill(*this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(fill, fillOpacity()));
    painter.drawRoundedRect(shape, radius, radius);
    if (showsFocusRing(*this)) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(withOpacity(colors.blue, 0.7), 2));
        // The ring's pen is 2 wide, so its path runs 1 inside the edge, with the radius 1 smaller
        // to stay parallel to the capsule.
        painter.drawRoundedRect(shape.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }
    painter.setFont(font());
    painter.setPen(m_style == Style::primary ? QColor(Qt::white) : colors.label);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

SettingsFocusClearingMonitor::SettingsFocusClearingMonitor(QWidget *host, std::function<void()> clearFocus)
    : QObject(host)
    , m_host(host)
    , m_clearFocus(std::move(clearFocus))
{
    qApp->installEventFilter(this);
}

SettingsFocusClearingMonitor::~SettingsFocusClearingMonitor()
{
    qApp->removeEventFilter(this);
}

bool SettingsFocusClearingMonitor::eventFilter(QObject *watched, QEvent *event)
{
    // The filter sits on the application and sees the events of all its widgets, so the cheap test
    // of the type comes first. A destroyed or hidden host ends the matter too.
    if (event->type() != QEvent::MouseButtonPress || m_host.isNull() || !m_host->isVisible()) {
        return false;
    }
    const auto *press = static_cast<QMouseEvent *>(event);
    QWidget *window = m_host->window();
    // A press reaches the native window before any widget, once: that delivery is the one looked at.
    if (watched != window->windowHandle()
        || (press->button() != Qt::LeftButton && press->button() != Qt::RightButton)) {
        return false;
    }
    // The event was delivered to the window, so its position is already in the window's
    // coordinates. Empty space gives null, which counts as outside the text inputs.
    QWidget *hit = window->childAt(press->position().toPoint());
    if (hit != nullptr && isTextInput(hit)) {
        return false;
    }
    // The callback goes first so that the shared focus value can empty and its field let go; the
    // second step then catches a focused widget that takes no part in that value.
    if (m_clearFocus) {
        m_clearFocus();
    }
    if (QWidget *focused = window->focusWidget()) {
        focused->clearFocus();
    }
    return false;
}

QColor settingsSecondaryFill(const QWidget &widget)
{
    return withOpacity(SemanticColors::of(widget).label, 0.08);
}

SettingsSheetCloseButton::SettingsSheetCloseButton(int diameter, int glyphSize, QWidget *parent)
    : QAbstractButton(parent)
    , m_glyphSize(glyphSize)
{
    setAccessibleName(u"Close"_s);
    setToolTip(u"Close"_s);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // Makes Qt repaint the button when the pointer enters or leaves, which the hover shade in
    // paintEvent depends on.
    setAttribute(Qt::WA_Hover);
    trackKeyboardFocus(this);
    setFixedSize(diameter, diameter);
}

void SettingsSheetCloseButton::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const SemanticColors colors = SemanticColors::of(*this);
    if (!isEnabled()) {
        // Set before anything is drawn, so circle, ring and glyph all fade together when the
        // button is disabled.
        painter.setOpacity(0.45);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(colors.primary, isDown() ? 0.14 : (underMouse() ? 0.1 : 0.06)));
    painter.drawEllipse(QRectF(rect()));
    if (showsFocusRing(*this)) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(withOpacity(colors.blue, 0.7), 2));
        painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    // The symbol is drawn 3 smaller than the glyph size: a size of 13 in a button of 30 gives a
    // square of 10 placed at 10, 10.
    const int size = m_glyphSize - 3;
    const QRect glyph((width() - size) / 2, (height() - size) / 2, size, size);
    painter.drawPixmap(glyph, renderSymbol(u"xmark"_s, glyph.size(), colors.label, devicePixelRatioF()));
}

} // namespace kestrelune
