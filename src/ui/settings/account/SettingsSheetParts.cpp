/*
 * Draws the primary button shared by the account sheets and builds the frame around their content:
 * margins, header, labelled fields and the closing button row. A derived sheet fills the column
 * with the make and add helpers, then calls fitHeight() after each change of what is shown,
 * because the frame fixes its height instead of leaving it to the layout. Closing is only ever
 * requested through the onClose callback; nothing here hides or deletes the dialog.
 */
#include "ui/settings/account/SettingsSheetParts.h"

#include "ui/DisplayFont.h"
#include "ui/KeyboardFocus.h"
#include "ui/SemanticColors.h"
#include "ui/SemanticLabel.h"
#include "ui/Spinner.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

constexpr int sheetSpinnerSize = 14;

} // namespace

SettingsSheetPrimaryButton::SettingsSheetPrimaryButton(const QString &title, QWidget *parent)
    : SettingsScreenPillButton(title, Style::primary, parent)
    , m_spinner(new Spinner(this))
{
    // The arc is drawn in this button's paintEvent(), so each step of the spinner has to repaint
    // the button, or the arc would stand still.
    connect(m_spinner, &Spinner::turned, this, qOverload<>(&QWidget::update));
}

bool SettingsSheetPrimaryButton::isBusy() const
{
    // The running spinner is the busy state itself, so there is no second flag to keep in step.
    return m_spinner->isRunning();
}

void SettingsSheetPrimaryButton::setBusy(bool busy)
{
    m_spinner->setRunning(busy);
    // The title is not drawn while busy, so assistive technology gets the state in words; an empty
    // description takes it away again.
    setAccessibleDescription(busy ? u"In progress"_s : QString());
    update();
}

QSize SettingsSheetPrimaryButton::sizeHint() const
{
    // A little wider than the title needs, so the spinner's turn never changes the row.
    const QSize base = SettingsScreenPillButton::sizeHint();
    // A base width of 50 gives max(62, 72) = 72; one of 90 gives 102.
    return { std::max(base.width() + 12, 72), base.height() };
}

void SettingsSheetPrimaryButton::paintEvent(QPaintEvent * /*event*/)
{
    const SemanticColors colors = SemanticColors::of(*this);
    QPainter painter(this);
    // Set once for the whole painter, so capsule, ring, title and arc dim together.
    painter.setOpacity(drawnOpacity());
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = rect();
    const qreal radius = shape.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(colors.blue, fillOpacity()));
    painter.drawRoundedRect(shape, radius, radius);
    if (showsFocusRing(*this)) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(withOpacity(colors.label, 0.5), 2));
        // A pen 2 wide straddles its path, so the path moves in by 1 to keep the stroke inside the
        // button, and the radius shrinks by 1 to stay parallel to the edge.
        painter.drawRoundedRect(shape.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }
    if (isBusy()) {
        const QRectF arc((width() - sheetSpinnerSize) / 2.0, (height() - sheetSpinnerSize) / 2.0, sheetSpinnerSize,
            sheetSpinnerSize);
        m_spinner->paint(painter, arc, Qt::white);
        return;
    }
    painter.setFont(font());
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

SettingsAccountSheetFrame::SettingsAccountSheetFrame(
    std::function<void()> onClose, OpeningFocus openingFocus, QWidget *parent)
    : QDialog(parent)
    , m_onClose(std::move(onClose))
    , m_column(new QVBoxLayout(this))
    , m_focusSink(new QWidget(this))
    , m_openingFocus(openingFocus)
{
    // Holds the keyboard focus when a sheet whose fields must not start edited opens.
    m_focusSink->setFixedSize(0, 0);
    // Keeps the sink out of the Tab order and away from clicks; setFocus() from code still works
    // on it.
    m_focusSink->setFocusPolicy(Qt::NoFocus);
    m_focusSink->setAccessibleName(QString());
    setWindowModality(Qt::WindowModal);
    setFixedWidth(sheetWidth);
    m_column->setContentsMargins(20, 20, 20, 20);
    m_column->setSpacing(22);
}

void SettingsAccountSheetFrame::fitHeight()
{
    // Each shown block measured as it is now: the column's own measure keeps a block at its height from
    // before its text changed until the block's posted layout request has run, and the sheet would
    // cut the block off.
    const QMargins margins = m_column->contentsMargins();
    const int width = sheetWidth - margins.left() - margins.right();
    int height = margins.top() + margins.bottom();
    int shownBlocks = 0;
    for (int index = 0; index < m_column->count(); ++index) {
        QLayoutItem *item = m_column->itemAt(index);
        // A hidden block counts neither for its height nor for a gap.
        if (item->isEmpty()) {
            continue;
        }
        const QWidget *block = item->widget();
        // Wrapped text needs its height at this width. The button row is a nested layout without a
        // widget, so its size hint is used.
        height += block != nullptr && block->hasHeightForWidth() ? block->heightForWidth(width)
                                                                 : item->sizeHint().height();
        ++shownBlocks;
    }
    // Blocks of 40, 50 and 30 give 40 + 120 + 2 * 22 = 204; the max keeps an empty column from
    // subtracting a gap.
    height += m_column->spacing() * std::max(0, shownBlocks - 1);
    setFixedHeight(height);
}

void SettingsAccountSheetFrame::reject()
{
    // The base reject() is not called, so the dialog stays open until the presenter acts.
    if (!isBusy() && m_onClose) {
        m_onClose();
    }
}

void SettingsAccountSheetFrame::showEvent(QShowEvent *event)
{
    // The exchange yields false on the first show only, so showing the sheet again leaves the
    // focus alone.
    if (!std::exchange(m_didShow, true)) {
        if (m_openingFocus == OpeningFocus::firstField) {
            focusFirstField(*this);
        } else {
            m_focusSink->setFocus(Qt::OtherFocusReason);
        }
    }
    QDialog::showEvent(event);
}

void SettingsAccountSheetFrame::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.fillRect(rect(), SemanticColors::of(*this).windowBackground);
}

// Both labels start empty and are handed back through the references for the sheet to fill. The
// caller adds the returned header to the column itself.
QWidget *SettingsAccountSheetFrame::makeHeader(QLabel *&title, QLabel *&subtitle)
{
    auto *header = new QWidget(this);
    auto *layout = new QVBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    title = SemanticLabel::plain(QString(), systemFont(15, QFont::DemiBold), SemanticLabel::Role::label, header);
    subtitle = SemanticLabel::plain(QString(), systemFont(13), SemanticLabel::Role::secondaryLabel, header);
    subtitle->setWordWrap(true);
    layout->addWidget(title);
    layout->addWidget(subtitle);
    return header;
}

QWidget *SettingsAccountSheetFrame::makeLabelledField(const QString &label, QWidget *field, QWidget *parent)
{
    auto *block = new QWidget(parent);
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    QLabel *title = SemanticLabel::plain(label, systemFont(13), SemanticLabel::Role::label, block);
    title->setBuddy(field);
    layout->addWidget(title);
    // From here the block owns the field, whatever parent it was made with.
    field->setParent(block);
    layout->addWidget(field);
    return block;
}

// Call it after the other parts are in, as it appends to the column.
SettingsSheetPrimaryButton *SettingsAccountSheetFrame::addButtonRow(
    const QString &primaryTitle, SettingsScreenPillButton *&cancelButton)
{
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancelButton = new SettingsScreenPillButton(u"Cancel"_s, SettingsScreenPillButton::Style::neutral, this);
    connect(cancelButton, &QAbstractButton::clicked, this, [this] {
        if (m_onClose) {
            m_onClose();
        }
    });
    buttons->addWidget(cancelButton);
    auto *primary = new SettingsSheetPrimaryButton(primaryTitle, this);
    buttons->addWidget(primary);
    m_column->addLayout(buttons);
    return primary;
}

} // namespace kestrelune
