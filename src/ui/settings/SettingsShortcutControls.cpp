/*
 * Draws and runs one editable shortcut per row, and the card that stacks the rows. The row's
 * parameters hold its state, and rebuildDisplay() turns them into a fresh display when recording
 * or the menu's visibility changes, so caps are replaced rather than edited. A click on the caps
 * starts the recorder at once for a default shortcut; otherwise it toggles a popup menu whose
 * entries edit or restore it. Captured keys leave through onShortcutChange and are not written
 * back into the row here.
 */
#include "ui/settings/SettingsShortcutControls.h"

#include "ui/DisplayFont.h"
#include "ui/SemanticColors.h"
#include "ui/SemanticLabel.h"
#include "ui/SymbolImage.h"
#include "ui/settings/NativeShortcutCaptureRecorder.h"
#include "ui/settings/SettingsComponents.h"
#include "ui/settings/ShortcutKeyCaps.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

constexpr qreal keyCapRadius = 8;
constexpr int keyCapHeight = 28;
constexpr int messageHeight = 30;
constexpr int menuWidth = 184;

QFont keyCapFont()
{
    return systemFont(12, QFont::Medium);
}

// A one-line text of the display: "Press shortcut" or "Record Shortcut".
class DisplayMessage final : public QWidget {
public:
    DisplayMessage(QString text, bool accent, int inset, QWidget *parent)
        : QWidget(parent)
        , m_text(std::move(text))
        , m_accent(accent)
        , m_inset(inset)
    {
        // The inset counts on both sides: a text 90 wide with inset 14 gives 118. The font must
        // match the one paintEvent() sets, or the text no longer fits its measure.
        setFixedSize(QFontMetrics(systemFont(13)).horizontalAdvance(m_text) + 2 * m_inset, messageHeight);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const SemanticColors colors = SemanticColors::of(*this);
        painter.setFont(systemFont(13));
        painter.setPen(m_accent ? colors.blue : colors.secondaryLabel);
        painter.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
    bool m_accent;
    int m_inset;
};

// The key-caps button: the display it holds is its face.
class KeyCapsButton final : public QAbstractButton {
public:
    explicit KeyCapsButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        trackKeyboardFocus(this);
    }

    // The button paints no text, so its size is that of the layout holding the display; before a
    // layout is installed the size is invalid.
    [[nodiscard]] QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (showsFocusRing(*this)) {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(withOpacity(SemanticColors::of(*this).blue, 0.7), 2));
            // Moving the rectangle in by 1 keeps the whole 2-wide stroke inside the widget, where
            // it is not clipped.
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), keyCapRadius, keyCapRadius);
        }
    }
};

} // namespace

SettingsShortcutKeyCap::SettingsShortcutKeyCap(QString label, bool isActive, QWidget *parent)
    : QWidget(parent)
    , m_label(std::move(label))
    , m_isActive(isActive)
{
    // Clicks pass through the cap to the button underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(SettingsShortcutKeyCap::sizeHint());
}

bool SettingsShortcutKeyCap::isFn() const
{
    return m_label.compare(u"fn"_s, Qt::CaseInsensitive) == 0;
}

QSize SettingsShortcutKeyCap::sizeHint() const
{
    const QFontMetrics metrics(keyCapFont());
    // The fn cap is measured as a 10-wide globe, a gap of 2 and the text, the same sum
    // paintEvent() uses to centre them. With 20 of padding, a content width of 30 gives a cap of
    // 50, while a width of 5 gives 25 and is raised to 28, so short labels get a square cap.
    const int content
        = isFn() ? 10 + 2 + metrics.horizontalAdvance(u"fn"_s) : metrics.horizontalAdvance(keyCapVisibleText(m_label));
    // Room below for the shadow.
    return { std::max(keyCapHeight, content + 20), keyCapHeight + 2 };
}

void SettingsShortcutKeyCap::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const SemanticColors colors = SemanticColors::of(*this);
    const bool dark = appearanceOf(palette()) == Appearance::dark;
    // The half-pixel inset centres the 1-wide outline on a pixel row. At width 28 the cap runs
    // from 0.5 to 27.5, and its shadow, one lower, ends at 28.5, inside the widget's height of 30.
    const QRectF cap(0.5, 0.5, width() - 1.0, keyCapHeight - 1.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, int(255 * 0.12)));
    painter.drawRoundedRect(cap.translated(0, 1), keyCapRadius, keyCapRadius);
    // The background covers the shadow first, because outside the dark appearance the fill laid
    // over it is thinned to 0.65 and would let the shadow show through.
    painter.setBrush(colors.windowBackground);
    painter.drawRoundedRect(cap, keyCapRadius, keyCapRadius);
    painter.setBrush(withOpacity(settingsSecondaryFill(*this), dark ? 1.0 : 0.65));
    painter.setPen(QPen(m_isActive ? colors.blue : withOpacity(colors.primary, 0.08), 1));
    painter.drawRoundedRect(cap, keyCapRadius, keyCapRadius);

    painter.setFont(keyCapFont());
    painter.setPen(colors.label);
    const QRect textArea = cap.toRect();
    if (isFn()) {
        const QFontMetrics metrics(keyCapFont());
        const int glyph = 10;
        const int total = glyph + 2 + metrics.horizontalAdvance(u"fn"_s);
        // Globe and text are centred as one unit. With a text 14 wide the total is 26, so the
        // globe starts 12 left of the centre.
        const int left = textArea.center().x() - total / 2 + 1;
        const QRect globe(left, textArea.center().y() - glyph / 2 + 1, glyph, glyph);
        painter.drawPixmap(globe, renderSymbol(u"globe"_s, globe.size(), colors.label, devicePixelRatioF()));
        // QRect::right() is the last column inside the globe, at left + 9, so adding 3 starts the
        // text at left + 12: the glyph's 10 and the gap of 2. The rectangle is wider than the text
        // needs, which does no harm as the text is left-aligned.
        painter.drawText(QRect(globe.right() + 3, textArea.top(), total, textArea.height()),
            Qt::AlignLeft | Qt::AlignVCenter, u"fn"_s);
        return;
    }
    painter.drawText(textArea, Qt::AlignCenter, keyCapVisibleText(m_label));
}

SettingsShortcutDisplay::SettingsShortcutDisplay(
    const SavedShortcut &shortcut, bool isRecording, bool isActive, QWidget *parent)
    : QWidget(parent)
{
    // The display and its children let the mouse through, so the button that holds them gets every
    // click.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // Recording wins over stored caps, so the old shortcut is out of sight while a new one is
    // awaited.
    if (isRecording) {
        m_message = u"Press shortcut"_s;
        layout->addWidget(new DisplayMessage(*m_message, true, 6, this));
    } else if (!shortcut.keyCaps.isEmpty()) {
        for (const QString &label : shortcut.keyCaps) {
            auto *cap = new SettingsShortcutKeyCap(label, isActive, this);
            m_keyCaps.append(cap);
            layout->addWidget(cap);
        }
    } else {
        m_message = u"Record Shortcut"_s;
        layout->addWidget(new DisplayMessage(*m_message, false, 14, this));
    }
    QStringList spoken;
    for (const QString &label : shortcut.keyCaps) {
        spoken.append(keyCapVisibleText(label));
    }
    // A message is spoken as it stands; otherwise the visible cap texts are joined, so "A" and "B"
    // become "A B". The row passes this name on as its button's description.
    setAccessibleName(m_message.value_or(spoken.join(u" "_s)));
}

SettingsShortcutMenuItem::SettingsShortcutMenuItem(const QString &title, QString systemImage, QWidget *parent)
    : QAbstractButton(parent)
    , m_systemImage(std::move(systemImage))
{
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    trackKeyboardFocus(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SettingsShortcutMenuItem::sizeHint() const
{
    const QFontMetrics metrics(systemFont(13, QFont::Medium));
    // The widths are left padding, icon, gap, text and right padding: a text 30 wide gives 72. The
    // height is that of the icon or the text, whichever is taller, plus 7 above and below.
    // paintEvent() repeats these numbers, so change both together.
    return { 8 + 16 + 10 + metrics.horizontalAdvance(text()) + 8, 7 + std::max(16, metrics.height()) + 7 };
}

void SettingsShortcutMenuItem::enterEvent(QEnterEvent *event)
{
    m_isHovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SettingsShortcutMenuItem::leaveEvent(QEvent *event)
{
    m_isHovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SettingsShortcutMenuItem::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const SemanticColors colors = SemanticColors::of(*this);
    if (m_isHovered || isDown() || showsFocusRing(*this)) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(settingsSecondaryFill(*this));
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    const QRect icon(8, height() / 2 - 8, 16, 16);
    // The symbol is drawn 14 by 14, one in from each side of its 16 by 16 box.
    painter.drawPixmap(icon.adjusted(1, 1, -1, -1),
        renderSymbol(m_systemImage, icon.adjusted(1, 1, -1, -1).size(), colors.label, devicePixelRatioF()));
    painter.setFont(systemFont(13, QFont::Medium));
    painter.setPen(colors.label);
    painter.drawText(rect().adjusted(8 + 16 + 10, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// Adding a row to the layout makes it a child of the card. The list is kept as well because
// paintEvent() reads each row's position from it, so a listed row has to outlive the card's last
// repaint.
SettingsShortcutCard::SettingsShortcutCard(const QList<QWidget *> &rows, QWidget *parent)
    : QWidget(parent)
    , m_rows(rows)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (QWidget *row : rows) {
        layout->addWidget(row);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void SettingsShortcutCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const SemanticColors colors = SemanticColors::of(*this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(colors.label, 0.05));
    painter.drawRoundedRect(QRectF(rect()), 16, 16);
    // One device pixel: at a pixel ratio of 2 the line is 0.5 thick.
    const qreal hairline = 1.0 / devicePixelRatioF();
    // Starting at the second row puts dividers only between rows: three rows get two, one or none
    // get nothing. With no spacing in the layout, a row's top is also the boundary with the row
    // above.
    for (qsizetype index = 1; index < m_rows.size(); ++index) {
        const int y = m_rows.at(index)->geometry().top();
        painter.fillRect(QRectF(18, y - hairline / 2, width() - 18, hairline), withOpacity(colors.primary, 0.1));
    }
}

// The recorder is built from m_parameters, not from the argument already moved from, so
// m_parameters must stay declared before m_recorder.
SettingsShortcutRow::SettingsShortcutRow(Parameters parameters, QWidget *parent)
    : QWidget(parent)
    , m_parameters(std::move(parameters))
    , m_recorder(new NativeShortcutCaptureRecorder(m_parameters.displayName, this))
    , m_keyCapsButton(new KeyCapsButton(this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(6);
    auto *line = new QHBoxLayout;
    line->setSpacing(18);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = new SemanticLabel(m_parameters.title, SemanticLabel::Role::label, this);
    title->setFont(systemFont(13));
    auto *subtitle = new SemanticLabel(m_parameters.subtitle, SemanticLabel::Role::secondaryLabel, this);
    subtitle->setFont(systemFont(11));
    texts->addWidget(title);
    texts->addWidget(subtitle);
    line->addLayout(texts, 1);
    // Tops up the layout's spacing of 18 by 2, for a gap of 20 before the button.
    line->addSpacing(20 - line->spacing());
    m_keyCapsLayout = new QHBoxLayout(m_keyCapsButton);
    m_keyCapsLayout->setContentsMargins(0, 0, 0, 0);
    m_keyCapsButton->setAccessibleName(m_parameters.title);
    line->addWidget(m_keyCapsButton, 0, Qt::AlignVCenter);
    column->addLayout(line);
    m_errorLabel = new SemanticLabel(QString(), SemanticLabel::Role::secondaryLabel, this);
    m_errorLabel->setFont(systemFont(12, QFont::Medium));
    m_errorLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Plain text keeps any markup in a message from being interpreted.
    m_errorLabel->setTextFormat(Qt::PlainText);
    column->addWidget(m_errorLabel);
    // These two calls need the error label and the caps layout, so they come after both are built.
    setErrorMessage(m_parameters.errorMessage);
    rebuildDisplay();
    connect(m_keyCapsButton, &QAbstractButton::clicked, this, &SettingsShortcutRow::keyCapsClicked);
}

SettingsShortcutRow::~SettingsShortcutRow()
{
    m_recorder->stopRecording();
    // The menu goes first, without telling a row that is half gone.
    if (m_menu) {
        // Left to the QWidget destructor, the menu would go after this class's members, and its
        // destroyed handler would still call rebuildDisplay() on them.
        m_menu->disconnect(this);
        delete m_menu;
    }
}

void SettingsShortcutRow::setErrorMessage(const std::optional<QString> &message)
{
    m_parameters.errorMessage = message;
    const bool shown = message && !message->isEmpty();
    m_errorLabel->setText(shown ? *message : QString());
    // A hidden label takes no room in the column, so a row without an error is no taller for it.
    m_errorLabel->setVisible(shown);
}

std::optional<QString> SettingsShortcutRow::errorMessage() const
{
    // Asks whether the label would show within the row, so the answer also holds while the row
    // itself is off screen.
    return m_errorLabel->isVisibleTo(this) ? std::optional(m_errorLabel->text()) : std::nullopt;
}

// Turning true only changes the display; the capture itself is started by startRecorder(). An
// unchanged value returns early, so owner and row may both report the end of a recording.
void SettingsShortcutRow::setIsRecording(bool recording)
{
    if (m_parameters.isRecording == recording) {
        return;
    }
    m_parameters.isRecording = recording;
    if (!recording) {
        m_recorder->stopRecording();
    }
    rebuildDisplay();
}

void SettingsShortcutRow::rebuildDisplay()
{
    if (m_display != nullptr) {
        // Deletion waits for the event loop, so the old display is taken out of the layout at once
        // to keep it from counting in the new size.
        m_display->deleteLater();
        m_keyCapsLayout->removeWidget(m_display);
    }
    m_display = new SettingsShortcutDisplay(m_parameters.shortcut, m_parameters.isRecording,
        m_parameters.isRecording || isShowingShortcutMenu(), m_keyCapsButton);
    m_keyCapsLayout->addWidget(m_display);
    // A new child starts hidden and a layout treats hidden widgets as empty, so this must come
    // before the size hint is read below.
    m_display->show();
    m_keyCapsButton->setAccessibleDescription(m_display->accessibleName());
    m_keyCapsButton->setFixedSize(m_keyCapsLayout->sizeHint());
}

void SettingsShortcutRow::keyCapsClicked()
{
    if (m_parameters.isRecording) {
        return;
    }
    // Runs before either branch, even though this row is not recording at this point.
    if (m_parameters.onCancelRecording) {
        m_parameters.onCancelRecording();
    }
    if (m_parameters.isDefaultShortcut) {
        if (m_parameters.onEdit) {
            m_parameters.onEdit();
        }
        startRecorder();
    } else if (isShowingShortcutMenu()) {
        closeShortcutMenu();
    } else {
        showShortcutMenu();
    }
}

void SettingsShortcutRow::startRecorder()
{
    // The row may be replaced while the capture runs; the completion only reaches a living one.
    const QPointer<SettingsShortcutRow> self(this);
    // Only the guarded pointer is captured, so a late completion finds null instead of a deleted
    // row.
    m_recorder->startRecording([self](const SavedShortcut &shortcut) {
        if (self && self->m_parameters.onShortcutChange) {
            self->m_parameters.onShortcutChange(shortcut);
        }
    });
    // Without the keyboard nothing can be recorded: rather than wait on "Press shortcut" for keys
    // that never arrive, the row ends the recording and says why.
    if (!m_recorder->isRecording()) {
        // The reason is copied before the callback, which may delete the row and the recorder with
        // it; self is checked for the same case. The message is set last, so nothing the callback
        // does to the error line replaces it.
        const std::optional<QString> reason = m_recorder->failureReason();
        if (m_parameters.onCancelRecording) {
            m_parameters.onCancelRecording();
        }
        if (self) {
            setIsRecording(false);
            setErrorMessage(reason);
        }
    }
}

void SettingsShortcutRow::showShortcutMenu()
{
    auto *menu = new QFrame(this, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    // Closing in whatever way also deletes the menu, which leads to the destroyed handler below.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAccessibleName(m_parameters.title);
    auto *layout = new QVBoxLayout(menu);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(2);
    m_editItem = new SettingsShortcutMenuItem(u"Edit"_s, u"pencil"_s, menu);
    m_restoreItem = new SettingsShortcutMenuItem(u"Restore default"_s, u"arrow.counterclockwise"_s, menu);
    layout->addWidget(m_editItem);
    layout->addWidget(m_restoreItem);
    menu->setFixedWidth(menuWidth);
    menu->adjustSize();
    // The window background the menu floats on, outlined against the page.
    menu->installEventFilter(this);
    // close() hides the menu at once but defers its deletion, so the clicked entry survives its
    // own handler. The menu is gone from view before the capture begins.
    connect(m_editItem, &QAbstractButton::clicked, this, [this] {
        closeShortcutMenu();
        if (m_parameters.onEdit) {
            m_parameters.onEdit();
        }
        startRecorder();
    });
    connect(m_restoreItem, &QAbstractButton::clicked, this, [this] {
        closeShortcutMenu();
        if (m_parameters.onRestoreDefault) {
            m_parameters.onRestoreDefault();
        }
    });
    // The entries are children of the menu and die with it, so their pointers are cleared; the
    // rebuild then drops the caps' active outline.
    connect(menu, &QObject::destroyed, this, [this] {
        m_editItem = nullptr;
        m_restoreItem = nullptr;
        rebuildDisplay();
    });
    // The menu hangs 6 below the button with right edges aligned: a button ending at x 500 puts a
    // menu 184 wide at 316.
    const QPoint anchor = m_keyCapsButton->mapToGlobal(QPoint(m_keyCapsButton->width(), m_keyCapsButton->height() + 6));
    menu->move(anchor.x() - menu->width(), anchor.y());
    // Set before show(), since eventFilter() recognises the menu by this pointer. The rebuild
    // follows show() because the caps count as active only once the menu is visible.
    m_menu = menu;
    menu->show();
    rebuildDisplay();
}

void SettingsShortcutRow::closeShortcutMenu()
{
    if (m_menu) {
        m_menu->close();
    }
}

bool SettingsShortcutRow::eventFilter(QObject *watched, QEvent *event)
{
    // Paints ahead of the frame's own handling and lets the event continue, so the entries appear
    // on top. Pen width 0 draws a one-pixel line, and the rectangle is cut by 1 to keep its right
    // and bottom edges inside the menu.
    if (watched == m_menu && event->type() == QEvent::Paint) {
        QPainter painter(m_menu);
        const SemanticColors colors = SemanticColors::of(*m_menu);
        painter.fillRect(m_menu->rect(), colors.windowBackground);
        painter.setPen(QPen(withOpacity(colors.primary, 0.15), 0));
        painter.drawRect(m_menu->rect().adjusted(0, 0, -1, -1));
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace kestrelune
