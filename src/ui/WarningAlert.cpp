#include "ui/WarningAlert.h"

#include "ui/SymbolImage.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// The label's text laid out in the label's font, each paragraph on one line.
void layOutUnwrapped(const QLabel &label, QTextDocument &document)
{
    document.setDefaultFont(label.font());
    document.setDocumentMargin(0);
    const bool rich = label.textFormat() == Qt::RichText
        || (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
    if (rich) {
        document.setHtml(label.text());
    } else {
        document.setPlainText(label.text());
    }
    // Lays the whole document out; its blocks have no lines before.
    static_cast<void>(document.idealWidth());
}

// The width of the first paragraph on one line: the title, where it stands in one label with the
// message.
qreal firstParagraphWidth(const QTextDocument &document)
{
    const QTextBlock first = document.firstBlock();
    const QTextLayout *layout = first.isValid() ? first.layout() : nullptr;
    return layout != nullptr && layout->lineCount() > 0 ? layout->lineAt(0).naturalTextWidth() : 0;
}

} // namespace

void styleAlert(QMessageBox &alert)
{
    auto *title = alert.findChild<QLabel *>(u"qt_msgbox_label"_s);
    auto *message = alert.findChild<QLabel *>(u"qt_msgbox_informativelabel"_s);
    if (title == nullptr) {
        return;
    }
    const bool separateMessage = message != nullptr && !message->text().isEmpty();
    QTextDocument titleText;
    layOutUnwrapped(*title, titleText);
    // A title of rich text carries its own emphasis, and its message with it.
    if (separateMessage && titleText.toPlainText() == title->text()) {
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        layOutUnwrapped(*title, titleText);
    }
    // The frame's title sits between the frame's icon and its three buttons.
    constexpr int frameControls = 100;
    QFont frameFont = alert.font();
    frameFont.setBold(true);
    const QString shownTitle
        = alert.windowTitle().isEmpty() ? QGuiApplication::applicationDisplayName() : alert.windowTitle();
    const qreal frameTitle = QFontMetricsF(frameFont).horizontalAdvance(shownTitle) + frameControls;
    const QMargins margins = alert.layout() != nullptr ? alert.layout()->contentsMargins() : QMargins();
    const int besideText = margins.left() + margins.right()
        + alert.iconPixmap().deviceIndependentSize().toSize().width()
        + alert.style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, &alert);
    // The label holds a title when a message follows it, in its own label or in this one; a text
    // alone is the question or the message.
    const bool holdsTitle = separateMessage || titleText.blockCount() > 1;
    qreal column = std::max({ frameTitle - besideText, holdsTitle ? firstParagraphWidth(titleText) : 0.0,
        std::min(titleText.idealWidth(), qreal(alertMessageMeasure)) });
    if (separateMessage) {
        QTextDocument messageText;
        layOutUnwrapped(*message, messageText);
        column = std::max(column, std::min(messageText.idealWidth(), qreal(alertMessageMeasure)));
    }
    const int width = static_cast<int>(std::ceil(column));
    // The message's label always wraps, within any width. The box wraps the other label only when it
    // is wider than the box likes to be, which a width set here would hide: that label gets the column
    // only when its text fits it on one line, and is otherwise left to the box.
    title->setMinimumWidth(titleText.idealWidth() <= width ? width : 0);
    if (separateMessage) {
        message->setMinimumWidth(width);
    }
    // The box measures itself when it is shown or one of its texts is set.
    if (alert.isVisible()) {
        alert.setText(alert.text());
    }
}

QMessageBox *makeWarningAlert(QWidget *parent, const QString &title, const QString &message)
{
    auto *alert = new QMessageBox(QMessageBox::Warning, title, {}, QMessageBox::NoButton, parent);
    alert->setTextFormat(Qt::RichText);
    setWarningAlertText(*alert, title, message);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    return alert;
}

void setWarningAlertText(QMessageBox &alert, const QString &title, const QString &message)
{
    alert.setText(u"<b>%1</b><p>%2</p>"_s.arg(title.toHtmlEscaped(), message.toHtmlEscaped()));
    styleAlert(alert);
}

QPushButton *addConfirmationButtons(QMessageBox &alert, const QString &destructiveTitle, const QString &safeTitle)
{
    QPushButton *safe = alert.addButton(safeTitle, QMessageBox::RejectRole);
    QPushButton *destructive = alert.addButton(destructiveTitle, QMessageBox::DestructiveRole);
    alert.setDefaultButton(safe);
    alert.setEscapeButton(safe);
    const int side = alert.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &alert);
    alert.setIconPixmap(renderSymbol(u"ic_app_logo"_s, QSize(side, side), std::nullopt, alert.devicePixelRatioF()));
    return destructive;
}

} // namespace kestrelune
