#include "support/AlertFit.h"

#include "ui/WarningAlert.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QtMath>

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

namespace kestrelune::test {
namespace {

// A frame draws its icon and three buttons beside the title.
constexpr int frameControls = 100;
// Rounding between the text's own measure and the label's whole pixels.
constexpr qreal slack = 2;

// Puts the label's text into the document in the label's font, read as rich or plain text as the
// label reads it.
void takeTextOf(const QLabel &label, QTextDocument &document)
{
    document.setDefaultFont(label.font());
    document.setDocumentMargin(0);
    if (label.textFormat() == Qt::RichText
        || (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()))) {
        document.setHtml(label.text());
    } else {
        document.setPlainText(label.text());
    }
}

// The width of each paragraph of the label's text on one line, in the label's font.
QList<qreal> paragraphWidths(const QLabel &label)
{
    QTextDocument document;
    takeTextOf(label, document);
    // Lays the whole document out; its blocks have no lines before.
    static_cast<void>(document.idealWidth());
    QList<qreal> widths;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout *layout = block.layout();
        if (layout != nullptr && layout->lineCount() > 0 && !block.text().isEmpty()) {
            widths.append(layout->lineAt(0).naturalTextWidth());
        }
    }
    return widths;
}

// The widest line of the label's text laid out in its column, as a word-wrapping label lays it out: a
// paragraph that may not break shows as one line wider than the column.
qreal widestLineIn(const QLabel &label, int column)
{
    QTextDocument document;
    takeTextOf(label, document);
    document.setTextWidth(column);
    qreal widest = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout *layout = block.layout();
        for (int line = 0; layout != nullptr && line < layout->lineCount(); ++line) {
            widest = std::max(widest, layout->lineAt(line).naturalTextWidth());
        }
    }
    return std::max(widest, document.idealWidth());
}

} // namespace

QStringList alertTextFaults(const QMessageBox &alert)
{
    QStringList faults;
    const QString frameTitle
        = alert.windowTitle().isEmpty() ? QGuiApplication::applicationDisplayName() : alert.windowTitle();
    QFont frameFont = alert.font();
    frameFont.setBold(true);
    const qreal frameNeeds = QFontMetricsF(frameFont).horizontalAdvance(frameTitle) + frameControls;
    if (alert.width() < frameNeeds) {
        faults.append(u"the frame is %1 wide; its title \"%2\" needs %3"_s.arg(alert.width())
                          .arg(frameTitle)
                          .arg(qCeil(frameNeeds)));
    }
    const auto *title = alert.findChild<QLabel *>(u"qt_msgbox_label"_s);
    const auto *message = alert.findChild<QLabel *>(u"qt_msgbox_informativelabel"_s);
    QList<qreal> messageWidths;
    int messageColumn = 0;
    // A text alone that is longer than the measure wraps where the box wraps it.
    bool loneText = false;
    if (title != nullptr && !title->text().isEmpty()) {
        const QList<qreal> widths = paragraphWidths(*title);
        const int column = title->contentsRect().width();
        // A title stands over the message in a label of its own, or as the first paragraph of one label
        // with it; a text alone is the question or the message.
        std::optional<qreal> titleWidth;
        if (message != nullptr && message->isVisible() && !message->text().isEmpty()) {
            titleWidth = widths.value(0);
            messageWidths = paragraphWidths(*message);
            messageColumn = message->contentsRect().width();
        } else if (widths.size() > 1) {
            titleWidth = widths.constFirst();
            messageWidths = widths.mid(1);
            messageColumn = column;
        } else {
            messageWidths = widths;
            messageColumn = column;
            loneText = true;
        }
        if (titleWidth && *titleWidth > column + slack) {
            faults.append(u"the title needs %1 but has %2, so it breaks"_s.arg(qCeil(*titleWidth)).arg(column));
        }
    }
    for (const QLabel *label : { title, message }) {
        if (label == nullptr || !label->isVisible() || label->text().isEmpty()) {
            continue;
        }
        if (label->mapTo(&alert, label->rect().bottomRight()).x() >= alert.width()) {
            faults.append(u"the text \"%1\" runs past the alert's edge"_s.arg(label->text().left(40)));
        }
        const QList<qreal> widths = paragraphWidths(*label);
        const qreal widest = widths.isEmpty() ? 0 : *std::max_element(widths.cbegin(), widths.cend());
        const int column = label->contentsRect().width();
        const bool cut = label->wordWrap()
            ? label->heightForWidth(label->width()) > label->height() || widestLineIn(*label, column) > column + slack
            : widest > column + slack;
        if (cut) {
            faults.append(u"the text \"%1\" is cut off"_s.arg(label->text().left(40)));
        }
    }
    for (const qreal width : std::as_const(messageWidths)) {
        const qreal wanted = std::min(width, qreal(alertMessageMeasure));
        if (messageColumn + slack < wanted && !(loneText && width > alertMessageMeasure)) {
            faults.append(width <= alertMessageMeasure
                    ? u"a message paragraph of %1 breaks in a column of %2 though it fits the measure of %3"_s
                          .arg(qCeil(width))
                          .arg(messageColumn)
                          .arg(alertMessageMeasure)
                    : u"a message paragraph of %1 breaks at %2, short of the measure of %3"_s.arg(qCeil(width))
                          .arg(messageColumn)
                          .arg(alertMessageMeasure));
        }
    }
    return faults;
}

} // namespace kestrelune::test
