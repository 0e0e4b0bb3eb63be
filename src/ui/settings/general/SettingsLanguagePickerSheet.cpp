/*
 * Draws the language sheet: a search field above a scrolling list of clickable rows, with the
 * current language marked. Search text, matches, saving state and the selection are read from the
 * tab, which also receives each edit, row click and close request. An edit goes to the tab first
 * and then runs refresh(), which rebuilds the rows from what the tab now answers. Rows are
 * throwaway widgets that keep no state beyond their hover flag and what they were built with, so a
 * change in the tab shows up here after the next refresh().
 */
#include "ui/settings/general/SettingsLanguagePickerSheet.h"

#include "settings/general/SettingsGeneralRules.h"
#include "ui/AuthTextField.h"
#include "ui/DisplayFont.h"
#include "ui/OverlayScrollerScrollView.h"
#include "ui/SemanticColors.h"
#include "ui/SemanticLabel.h"
#include "ui/SymbolImage.h"
#include "ui/settings/SettingsComponents.h"
#include "ui/settings/general/SettingsGeneralTab.h"
#include "ui/settings/general/SettingsGeneralViews.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

constexpr int rowInsetX = 14;
constexpr int rowInsetY = 9;
constexpr qreal listRadius = 12;

// The list's rounded, faintly filled ground; the rows lie on it.
class LanguageListGround final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The path is filled with antialiasing and without a clip, so the corners outside the radius
    // keep the sheet's own background.
    void paintEvent(QPaintEvent * /*event*/) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath ground;
        ground.addRoundedRect(QRectF(rect()), listRadius, listRadius);
        painter.fillPath(ground, withOpacity(SemanticColors::of(*this).primary, 0.05));
    }
};

} // namespace

// The parameter is moved into m_language first, so the body must read the member and not the
// emptied argument. The current mark and the divider are fixed for the row's life; the sheet
// replaces the row to change them.
SettingsLanguageRow::SettingsLanguageRow(SettingsLanguage language, bool isCurrent, bool showsDivider, QWidget *parent)
    : QAbstractButton(parent)
    , m_language(std::move(language))
    , m_isCurrent(isCurrent)
    , m_showsDivider(showsDivider)
{
    setText(m_language.name);
    setAccessibleName(m_language.name);
    setAccessibleDescription(isCurrent ? u"Selected"_s : QString());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    trackKeyboardFocus(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The class-qualified call makes plain that no subclass override can run from a constructor.
    // The fixed height keeps the list's layout from stretching the rows.
    setFixedHeight(SettingsLanguageRow::sizeHint().height());
}

// The height is the text or the 13-point check mark with some room, whichever is taller, plus both
// insets: a font 15 high gives max(15, 16) + 18 = 34.
QSize SettingsLanguageRow::sizeHint() const
{
    const QFontMetrics metrics(systemFont(13, QFont::Medium));
    return { metrics.horizontalAdvance(text()) + 2 * rowInsetX + 24, std::max(metrics.height(), 16) + 2 * rowInsetY };
}

void SettingsLanguageRow::enterEvent(QEnterEvent *event)
{
    m_isHovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SettingsLanguageRow::leaveEvent(QEvent *event)
{
    m_isHovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SettingsLanguageRow::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const SemanticColors colors = SemanticColors::of(*this);
    // Keyboard focus is shown with the same fill as hover. This is painted before the opacity
    // drops, so the fill keeps its full strength while the name and mark of a disabled row fade.
    if ((m_isHovered && isEnabled()) || showsFocusRing(*this)) {
        painter.fillRect(rect(), settingsSecondaryFill(*this));
    }
    if (!isEnabled()) {
        painter.setOpacity(0.5);
    }
    painter.setFont(systemFont(13, QFont::Medium));
    painter.setPen(colors.label);
    // The right side keeps 14 + 12 + 13 = 39 free for the inset, a gap and the check mark, also on
    // rows without a mark, so that all names have the same room.
    painter.drawText(
        rect().adjusted(rowInsetX, 0, -(rowInsetX + 12 + 13), 0), Qt::AlignLeft | Qt::AlignVCenter, m_language.name);
    if (m_isCurrent) {
        const QRect mark(width() - rowInsetX - 13, (height() - 13) / 2, 13, 13);
        painter.drawPixmap(mark, renderSymbol(u"checkmark"_s, mark.size(), colors.blue, devicePixelRatioF()));
    }
    if (m_showsDivider) {
        // Undoes the fading of a disabled row, so dividers look the same while a save runs. The
        // line is one device pixel thick, 0.5 at a pixel ratio of 2, and starts at the text's left
        // edge.
        painter.setOpacity(1);
        const qreal hairline = 1.0 / devicePixelRatioF();
        painter.fillRect(
            QRectF(rowInsetX, height() - hairline, width() - rowInsetX, hairline), withOpacity(colors.primary, 0.1));
    }
}

// The initialisers rely on the declaration order in the class: m_list has to exist before the
// layout that is installed on it.
SettingsLanguagePickerSheet::SettingsLanguagePickerSheet(SettingsGeneralTab &tab, QWidget *parent)
    : QDialog(parent)
    , m_tab(tab)
    , m_searchField(new AuthTextField(u"Search languages"_s, this))
    , m_list(new QWidget)
    , m_listLayout(new QVBoxLayout(m_list))
    , m_closeButton(new SettingsSheetCloseButton(28, 13, this))
{
    setWindowTitle(u"Language"_s);
    setWindowModality(Qt::WindowModal);
    setAccessibleName(u"Language"_s);
    setFixedWidth(sheetWidth);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    auto *top = new QHBoxLayout;
    top->setSpacing(4);
    auto *header = new QVBoxLayout;
    header->setSpacing(6);
    header->addWidget(
        SemanticLabel::plain(u"Language"_s, systemFont(15, QFont::DemiBold), SemanticLabel::Role::label, this));
    header->addWidget(SemanticLabel::plain(
        u"Select your preferred language."_s, systemFont(13), SemanticLabel::Role::secondaryLabel, this));
    top->addLayout(header, 1);
    top->addWidget(m_closeButton, 0, Qt::AlignTop);
    column->addLayout(top);

    m_searchField->setShowsBackground(false);
    m_searchField->setIsFocused(false);
    // The earlier search text is put in before the connection is made, so filling the field cannot
    // run the handler below.
    m_searchField->setText(m_tab.languageSearchText());
    connect(m_searchField, &AuthTextField::textEdited, this, [this](const QString &text) {
        // The tab must have the new text before refresh() asks it for the matching languages.
        m_tab.setLanguageSearchText(text);
        refresh();
    });
    column->addWidget(m_searchField);

    auto *ground = new LanguageListGround(this);
    // With a fixed list height the sheet keeps its size however many languages match; longer lists
    // scroll.
    ground->setFixedHeight(listHeight);
    auto *groundLayout = new QVBoxLayout(ground);
    groundLayout->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new OverlayScrollerScrollView(Qt::Vertical, false, m_list, ground);
    scroll->setAutoFillBackground(false);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(0);
    groundLayout->addWidget(scroll);
    column->addWidget(ground);

    connect(m_closeButton, &QAbstractButton::clicked, this, &SettingsLanguagePickerSheet::reject);
    refresh();
    adjustSize();
}

// Throws all rows away and builds new ones, so it can be called at any time after construction and
// as often as needed.
void SettingsLanguagePickerSheet::refresh()
{
    m_searchField->setIsDisabled(m_tab.isSavingLanguage());
    while (QLayoutItem *item = m_listLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            // Deletion waits for the event loop because a row may still be delivering its own
            // click when this runs. Hiding it at once keeps the old row from showing until then.
            // The stretch at the end has no widget, and its layout item is deleted below like the
            // others.
            widget->deleteLater();
        }
        delete item;
    }
    const QList<SettingsLanguage> languages = m_tab.filteredLanguages();
    const QString current = SettingsGeneralRules::currentLanguageCode(m_tab.effectiveUser());
    for (const SettingsLanguage &language : languages) {
        // Compared by code, so the last row goes without a divider. With no matches the loop body
        // does not run, and constLast() is not called on an empty list.
        const bool isLast = language.code == languages.constLast().code;
        auto *row = new SettingsLanguageRow(language, language.code == current, !isLast, m_list);
        row->setEnabled(!m_tab.isSavingLanguage());
        // The language is captured by value, since the list it comes from ends with this call.
        connect(row, &QAbstractButton::clicked, this, [this, language] { m_tab.selectLanguage(language); });
        m_listLayout->addWidget(row);
    }
    // Takes up the height left over, so a few matches stay at the top of the list.
    m_listLayout->addStretch(1);
}

// Reads the layout and not the child widgets, so rows that wait for deletion are left out; the
// cast drops the stretch.
QList<SettingsLanguageRow *> SettingsLanguagePickerSheet::rows() const
{
    QList<SettingsLanguageRow *> rows;
    for (int index = 0; index < m_listLayout->count(); ++index) {
        if (auto *row = qobject_cast<SettingsLanguageRow *>(m_listLayout->itemAt(index)->widget())) {
            rows.append(row);
        }
    }
    return rows;
}

// Does not call QDialog::reject(), so Escape and the close button only ask the tab to close the
// sheet; hiding it is left to the tab.
void SettingsLanguagePickerSheet::reject()
{
    m_tab.closeLanguagePicker();
}

void SettingsLanguagePickerSheet::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.fillRect(rect(), SemanticColors::of(*this).windowBackground);
}

} // namespace kestrelune
