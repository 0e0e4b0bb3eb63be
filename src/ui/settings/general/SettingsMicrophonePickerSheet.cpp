/*
 * Draws the dictation microphone sheet: one card for each listed device and one for auto-detect,
 * or a notice when there are no devices. refresh() reads the devices and the choice from the model
 * and rebuilds the cards, while clicks go back to the model, which holds the choice. Between
 * rebuilds, level changes travel from the monitor through showLevel() to the selected card and its
 * bars. A card's selection is set when it is built, so a new choice appears after the next
 * refresh().
 */
#include "ui/settings/general/SettingsMicrophonePickerSheet.h"

#include "recording/MicrophoneLevelMonitor.h"
#include "ui/DisplayFont.h"
#include "ui/SemanticColors.h"
#include "ui/SemanticLabel.h"
#include "ui/SymbolImage.h"
#include "ui/settings/SettingsComponents.h"
#include "ui/settings/general/SettingsGeneralViews.h"
#include "ui/settings/general/SettingsMicrophoneChoice.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

constexpr int cardInsetX = 14;
constexpr int cardInsetY = 16;
constexpr qreal microphoneCardRadius = 14;
constexpr int barWidth = 7;
constexpr int barHeight = 18;
constexpr int barSpacing = 10;
constexpr int titleSpacing = 7;
const QColor levelGreen(0x34, 0xc7, 0x59);
const QColor systemOrange(0xff, 0x95, 0x00);

// "No microphones found" in the place of the cards.
class NoMicrophonesView final : public QWidget {
public:
    explicit NoMicrophonesView(QWidget *parent)
        : QWidget(parent)
    {
        setMinimumHeight(92);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // The text is painted and not held in a label, so assistive tools get it from here.
        setAccessibleName(u"No microphones found"_s);
    }

protected:
    void paintEvent(QPaintEvent * /*event*/) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const SemanticColors colors = SemanticColors::of(*this);
        QPainterPath ground;
        ground.addRoundedRect(QRectF(rect()), microphoneCardRadius, microphoneCardRadius);
        painter.fillPath(ground, withOpacity(colors.primary, 0.035));
        painter.setFont(systemFont(15, QFont::Medium));
        painter.setPen(colors.secondaryLabel);
        painter.drawText(rect(), Qt::AlignCenter, u"No microphones found"_s);
    }
};

} // namespace

SettingsMicrophoneInputBars::SettingsMicrophoneInputBars(QWidget *parent)
    : QWidget(parent)
{
    // Fifteen bars and the fourteen gaps between them: 15 × 7 + 14 × 10 = 245 wide.
    setFixedSize(
        SettingsMicrophoneChoice::inputBarCount * barWidth + (SettingsMicrophoneChoice::inputBarCount - 1) * barSpacing,
        barHeight);
    // The bars lie on top of a card; letting the mouse through keeps a click on them a click on
    // the card.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(u"Input level"_s);
}

void SettingsMicrophoneInputBars::setLevel(double level)
{
    // Levels arrive as a stream, so an unchanged one costs no repaint.
    if (m_level != level) {
        m_level = level;
        update();
    }
}

int SettingsMicrophoneInputBars::activeBarCount() const
{
    return SettingsMicrophoneChoice::activeBarCount(m_level);
}

void SettingsMicrophoneInputBars::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const int lit = activeBarCount();
    const QColor unlit = withOpacity(SemanticColors::of(*this).primary, 0.08);
    for (int index = 0; index < SettingsMicrophoneChoice::inputBarCount; ++index) {
        painter.setBrush(index < lit ? levelGreen : unlit);
        // Bars start every 17 points: at 0, 17, 34 and so on up to 238. The corner radius of half
        // the width makes their ends round.
        const QRectF bar(index * (barWidth + barSpacing), 0, barWidth, barHeight);
        painter.drawRoundedRect(bar, barWidth / 2.0, barWidth / 2.0);
    }
}

// Bars are created here or not at all, and only for a selected card whose model asks for them. The
// height calculation, resizeEvent() and setLevel() all take m_bars being null as "no meter".
SettingsMicrophoneOptionCard::SettingsMicrophoneOptionCard(Model model, QWidget *parent)
    : QAbstractButton(parent)
    , m_model(std::move(model))
{
    setText(m_model.title);
    setAccessibleName(m_model.title);
    setAccessibleDescription(m_model.isSelected ? u"Selected"_s : QString());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    trackKeyboardFocus(this);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Without this flag layouts would not call heightForWidth(), and a wrapped subtitle would not
    // get the height it needs.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    if (m_model.showsInputBars && m_model.isSelected) {
        m_bars = new SettingsMicrophoneInputBars(this);
        m_bars->setLevel(m_model.level);
    }
}

// Asks for no repaint of the card, as its own painting does not use the level; the bars update
// themselves.
void SettingsMicrophoneOptionCard::setLevel(double level)
{
    m_model.level = level;
    if (m_bars != nullptr) {
        m_bars->setLevel(level);
    }
}

int SettingsMicrophoneOptionCard::subtitleHeight(int width) const
{
    if (!m_model.subtitle || m_model.subtitle->isEmpty()) {
        return 0;
    }
    const QFontMetrics metrics(systemFont(13));
    // The font, wrap flag and width match those used in paintEvent(), so the measured height fits
    // the painted text. The 10'000 is just a bound too tall to limit the wrapping.
    return metrics.boundingRect(QRect(0, 0, width - 2 * cardInsetX, 10'000), Qt::TextWordWrap, *m_model.subtitle)
        .height();
}

// Adds up the parts that paintEvent() and resizeEvent() place, so spacing changed in one must be
// changed in the others. With a title line of 16 and nothing else the card is 16 + 16 + 16 = 48
// high; a subtitle 32 high adds 4 + 32 and bars add 8 + 18, which makes 110.
int SettingsMicrophoneOptionCard::heightForWidth(int width) const
{
    const int titleHeight = std::max(QFontMetrics(systemFont(13, QFont::Medium)).height(), 16);
    int height = cardInsetY + titleHeight;
    if (const int subtitle = subtitleHeight(width); subtitle > 0) {
        height += 4 + subtitle;
    }
    if (m_bars != nullptr) {
        height += 8 + barHeight;
    }
    return height + cardInsetY;
}

QSize SettingsMicrophoneOptionCard::sizeHint() const
{
    // The sheet's width less its left and right margins of 20 each.
    const int width = SettingsMicrophonePickerSheet::sheetWidth - 40;
    return { width, heightForWidth(width) };
}

void SettingsMicrophoneOptionCard::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    if (m_bars != nullptr) {
        // Placed from the bottom edge, so the position needs no knowledge of how many lines the
        // subtitle takes. heightForWidth() has set this strip aside.
        m_bars->move(cardInsetX, height() - cardInsetY - barHeight);
    }
}

void SettingsMicrophoneOptionCard::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const SemanticColors colors = SemanticColors::of(*this);
    QPainterPath ground;
    ground.addRoundedRect(
        QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), microphoneCardRadius, microphoneCardRadius);
    painter.fillPath(ground, withOpacity(colors.primary, isDown() ? 0.06 : 0.035));
    // The selection outline takes precedence: a selected card with keyboard focus keeps its green
    // outline and gets no blue one.
    if (m_model.isSelected) {
        painter.strokePath(ground, QPen(levelGreen, 1.5));
    } else if (showsFocusRing(*this)) {
        painter.strokePath(ground, QPen(withOpacity(colors.blue, 0.7), 1.5));
    }

    const QFont titleFont = systemFont(13, QFont::Medium);
    const QFontMetrics titleMetrics(titleFont);
    const int lineHeight = std::max(titleMetrics.height(), 16);
    // The right limit for the title moves left past whatever stands there. On a selected card 380
    // wide it starts at 366, the mark begins at 350, and the title and warning must end by 340.
    int trailing = width() - cardInsetX;
    if (m_model.isSelected) {
        const QRect mark(trailing - 16, cardInsetY + (lineHeight - 16) / 2, 16, 16);
        painter.drawPixmap(
            mark, renderSymbol(u"checkmark.circle.fill"_s, mark.size(), levelGreen, devicePixelRatioF()));
        trailing = mark.left() - 10;
    } else {
        trailing -= 10;
    }
    const int warningWidth = m_model.showsWarning ? 14 + titleSpacing : 0;
    // The warning's 14 points and its gap of 7 are taken off before the title is shortened, so the
    // triangle still fits behind a long name. In the selected 380 example this leaves 340 - 14 -
    // 21 = 305 for the text.
    const QString title = titleMetrics.elidedText(m_model.title, Qt::ElideRight, trailing - cardInsetX - warningWidth);
    painter.setFont(titleFont);
    painter.setPen(colors.label);
    const QRect titleArea(cardInsetX, cardInsetY, titleMetrics.horizontalAdvance(title) + 1, lineHeight);
    painter.drawText(titleArea, Qt::AlignLeft | Qt::AlignVCenter, title);
    if (m_model.showsWarning) {
        // QRect::right() is one less than left plus width, which cancels the extra point in
        // titleArea; the triangle therefore starts exactly 7 after the measured text.
        const QRect triangle(titleArea.right() + titleSpacing, cardInsetY + (lineHeight - 14) / 2, 14, 14);
        painter.drawPixmap(
            triangle, renderSymbol(u"exclamationmark.triangle"_s, triangle.size(), systemOrange, devicePixelRatioF()));
    }
    if (const int subtitle = subtitleHeight(width()); subtitle > 0) {
        painter.setFont(systemFont(13));
        painter.setPen(colors.secondaryLabel);
        painter.drawText(QRect(cardInsetX, cardInsetY + lineHeight + 4, width() - 2 * cardInsetX, subtitle),
            Qt::AlignLeft | Qt::TextWordWrap, *m_model.subtitle);
    }
}

SettingsMicrophonePickerSheet::SettingsMicrophonePickerSheet(SettingsMicrophonePickerModel &model, QWidget *parent)
    : QDialog(parent)
    , m_model(model)
    , m_content(new QVBoxLayout)
    , m_closeButton(new SettingsSheetCloseButton(24, 11, this))
{
    setWindowTitle(u"Microphone for Dictation"_s);
    setWindowModality(Qt::WindowModal);
    setAccessibleName(u"Microphone for Dictation"_s);
    setFixedWidth(sheetWidth);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(20);
    // Ties the sheet's size to the layout's size hint, so it grows and shrinks when refresh() puts
    // in other cards.
    column->setSizeConstraint(QLayout::SetFixedSize);
    auto *top = new QHBoxLayout;
    top->setSpacing(4);
    auto *header = new QVBoxLayout;
    header->setSpacing(6);
    header->addWidget(SemanticLabel::plain(
        u"Microphone for Dictation"_s, systemFont(15, QFont::DemiBold), SemanticLabel::Role::label, this));
    QLabel *note = SemanticLabel::plain(
        u"Wireless mics may be slow to start and have more errors in dictation due to system limitations."_s,
        systemFont(13), SemanticLabel::Role::secondaryLabel, this);
    note->setWordWrap(true);
    // What is left beside the close button: the sheet's width less both margins, the 4 between
    // header and button, and the button itself. The fixed width lets the wrapped note settle its
    // height and makes the top row add up to sheetWidth.
    note->setFixedWidth(sheetWidth - 40 - 4 - m_closeButton->width());
    header->addWidget(note);
    top->addLayout(header, 1);
    // A point to the right and up, as the corner of the sheet draws the eye there.
    top->addWidget(m_closeButton, 0, Qt::AlignTop);
    m_closeButton->setContentsMargins(0, 0, 0, 0);
    column->addLayout(top);
    m_content->setSpacing(20);
    m_content->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_content);

    connect(m_closeButton, &QAbstractButton::clicked, this, &SettingsMicrophonePickerSheet::reject);
    // The sheet is the receiver, so Qt drops the connection when the sheet is destroyed.
    connect(&m_model.microphoneLevelMonitor(), &MicrophoneLevelMonitor::levelChanged, this,
        &SettingsMicrophonePickerSheet::showLevel);
    refresh();
}

// Rebuilds the cards from the model's present state. Call it after the devices or the choice have
// changed, as existing cards do not follow either.
void SettingsMicrophonePickerSheet::refresh()
{
    // Cleared first because the old card is about to be deleted, and the return for an empty
    // device list would otherwise leave a dangling pointer.
    m_autoDetectCard = nullptr;
    while (QLayoutItem *item = m_content->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            // Deferred because refresh() may run while one of these cards is still delivering its
            // click; hiding removes the card from view straight away.
            widget->deleteLater();
        }
        delete item;
    }
    const QList<AudioInputDevice> &devices = m_model.microphoneDevices();
    if (devices.isEmpty()) {
        m_content->addWidget(new NoMicrophonesView(this));
        return;
    }
    const std::optional<QString> effective = m_model.effectiveDictationMicrophoneUID();
    const double level = m_model.microphoneLevelMonitor().level();
    const auto addDevice = [&](const AudioInputDevice &device) {
        SettingsMicrophoneOptionCard::Model model;
        model.title = SettingsMicrophoneChoice::cardTitle(device);
        const bool wireless = SettingsMicrophoneChoice::isWirelessMicrophone(device);
        if (wireless) {
            model.subtitle = SettingsMicrophoneChoice::wirelessWarning(device);
        }
        // An empty optional equals no uid, so no device card is selected while the system default
        // is in use.
        model.isSelected = effective == device.uid;
        model.level = model.isSelected ? level : 0;
        // A built-in device gets no triangle even if its name sounds wireless, though the warning
        // sentence set above stays as its subtitle.
        model.showsWarning = !device.isBuiltIn && wireless;
        auto *card = new SettingsMicrophoneOptionCard(std::move(model), this);
        card->setObjectName(u"device-"_s + QString::number(device.id));
        // The device is copied into the handler, which runs long after this call's locals are
        // gone.
        connect(card, &QAbstractButton::clicked, this, [this, device] { m_model.selectMicrophone(device); });
        m_content->addWidget(card);
    };
    const QList<AudioInputDevice> sorted = SettingsMicrophoneChoice::sortedForPicker(devices);
    // Two passes over one sorted list let the auto-detect card stand between the groups: built-in
    // devices, auto-detect, then the others by name.
    for (const AudioInputDevice &device : sorted) {
        if (device.isBuiltIn) {
            addDevice(device);
        }
    }
    SettingsMicrophoneOptionCard::Model automatic;
    automatic.title = SettingsMicrophoneChoice::autoDetectTitle(devices);
    automatic.subtitle = u"Uses the System Default"_s;
    // Asked of the model separately, since an empty effective uid can also mean that a stored
    // device is missing and nothing replaces it.
    automatic.isSelected = m_model.isSystemDefaultMicrophoneSelected();
    automatic.level = automatic.isSelected ? level : 0;
    m_autoDetectCard = new SettingsMicrophoneOptionCard(std::move(automatic), this);
    connect(m_autoDetectCard, &QAbstractButton::clicked, this, [this] { m_model.selectSystemDefaultMicrophone(); });
    m_content->addWidget(m_autoDetectCard);
    for (const AudioInputDevice &device : sorted) {
        if (!device.isBuiltIn) {
            addDevice(device);
        }
    }
}

// Goes through the layout, so replaced cards that still wait for deletion are not returned. The
// cast passes over the "No microphones found" view, which gives an empty list.
QList<SettingsMicrophoneOptionCard *> SettingsMicrophonePickerSheet::cards() const
{
    QList<SettingsMicrophoneOptionCard *> cards;
    for (int index = 0; index < m_content->count(); ++index) {
        if (auto *card = qobject_cast<SettingsMicrophoneOptionCard *>(m_content->itemAt(index)->widget())) {
            cards.append(card);
        }
    }
    return cards;
}

void SettingsMicrophonePickerSheet::showLevel(double level)
{
    for (SettingsMicrophoneOptionCard *card : cards()) {
        // Cards that are not selected stay at the level 0 they were built with.
        if (card->model().isSelected) {
            card->setLevel(level);
        }
    }
}

// Leaves out QDialog::reject(), so closing is the model's decision and its picker state cannot
// fall out of step with a sheet that hid itself.
void SettingsMicrophonePickerSheet::reject()
{
    m_model.dismissDictationMicrophonePicker();
}

void SettingsMicrophonePickerSheet::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.fillRect(rect(), SemanticColors::of(*this).windowBackground);
}

} // namespace kestrelune
