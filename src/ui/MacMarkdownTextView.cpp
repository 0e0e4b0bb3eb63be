#include "ui/MacMarkdownTextView.h"

#include "foundation/AppPaths.h"
#include "foundation/ServiceAddressRule.h"
#include "ui/MarkdownDocument.h"
#include "ui/MarkdownStyler.h"
#include "ui/OverlayScrollerScrollView.h"

#include <QDesktopServices>
#include <QEvent>
#include <QLoggingCategory>
#include <QTextBlock>
#include <QTextCursor>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

Q_LOGGING_CATEGORY(markdownLinkLog, "kestrelune.ui.markdown")

// Every character takes the caller's colour; links then take the text view's standard link
// appearance, so they stay recognisable whatever the caller's colour.
void recolor(QTextDocument &document, const QColor &color, const QColor &linkColor)
{
    QTextCursor whole(&document);
    whole.select(QTextCursor::Document);
    QTextCharFormat foreground;
    foreground.setForeground(color);
    whole.mergeCharFormat(foreground);

    std::vector<std::pair<int, int>> links;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            if (fragment.fragment().charFormat().isAnchor()) {
                links.emplace_back(fragment.fragment().position(), fragment.fragment().length());
            }
        }
    }
    QTextCharFormat linkAppearance;
    linkAppearance.setForeground(linkColor);
    linkAppearance.setFontUnderline(true);
    for (const auto &[position, length] : links) {
        QTextCursor link(&document);
        link.setPosition(position);
        link.setPosition(position + length, QTextCursor::KeepAnchor);
        link.mergeCharFormat(linkAppearance);
    }
}

// Rendered text comes from the service, so its links open only under the application's address rule.
bool openServiceLink(const QUrl &url)
{
    if (!isAllowedServiceURL(url, AppPaths::standard())) {
        qCWarning(markdownLinkLog) << "Refused to open a link of scheme" << url.scheme();
        return false;
    }
    return QDesktopServices::openUrl(url);
}

} // namespace

SelectableBubbleTextView::SelectableBubbleTextView(QWidget *parent)
    : QTextBrowser(parent)
{
}

void SelectableBubbleTextView::wheelEvent(QWheelEvent *event)
{
    event->ignore();
}

MacMarkdownTextView::MacMarkdownTextView(
    const QString &text, const ColorResource &textColor, URLOpener opener, QWidget *parent)
    : QWidget(parent)
    , m_textView(new SelectableBubbleTextView(this))
    , m_opener(opener ? std::move(opener) : URLOpener(openServiceLink))
    , m_renderedColor(textColor)
{
    QSizePolicy policy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    configureBubbleTextView();
    connect(m_textView, &QTextBrowser::anchorClicked, this, [this](const QUrl &url) { m_opener(url); });
    renderIntoTextView(text, textColor);
}

ColorResource MacMarkdownTextView::labelColor()
{
    return ColorResource(u"labelColor"_s, SemanticColors::forAppearance(Appearance::light).label,
        SemanticColors::forAppearance(Appearance::dark).label);
}

void MacMarkdownTextView::setValue(const QString &text, const ColorResource &textColor)
{
    if (m_lastText == text) {
        return;
    }
    renderIntoTextView(text, textColor);
}

QSize MacMarkdownTextView::sizeForProposal(std::optional<int> proposedWidth) const
{
    const int width = std::min(proposedWidth.value_or(m_cachedNaturalWidth), m_cachedNaturalWidth);
    return { width, heightAt(width) };
}

QSize MacMarkdownTextView::sizeHint() const
{
    return sizeForProposal(std::nullopt);
}

bool MacMarkdownTextView::hasHeightForWidth() const
{
    return true;
}

int MacMarkdownTextView::heightForWidth(int width) const
{
    return sizeForProposal(width).height();
}

void MacMarkdownTextView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_textView->setGeometry(rect());
}

void MacMarkdownTextView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The colours are fixed in the document, so a change of appearance renders the text again.
    if (event->type() == QEvent::PaletteChange && m_lastText && appearanceOf(palette()) != m_renderedAppearance) {
        renderIntoTextView(*m_lastText, m_renderedColor);
    }
}

void MacMarkdownTextView::configureBubbleTextView()
{
    m_textView->setReadOnly(true);
    m_textView->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    m_textView->setOpenLinks(false);
    m_textView->setFrameShape(QFrame::NoFrame);
    m_textView->setAutoFillBackground(false);
    m_textView->viewport()->setAutoFillBackground(false);
    OverlayScrollerScrollView::configureScrollBars(*m_textView, Qt::Vertical, false);
    m_textView->setLineWrapMode(QTextEdit::WidgetWidth);
    // A text among others: it takes the focus when clicked, for copying, but is no stop of Tab.
    m_textView->setFocusPolicy(Qt::ClickFocus);
}

void MacMarkdownTextView::renderIntoTextView(const QString &text, const ColorResource &textColor)
{
    const Appearance appearance = appearanceOf(palette());
    const MarkdownDocument markdown(text);
    std::unique_ptr<QTextDocument> rendered
        = MarkdownStyler { .baseFontSize = baseFontSize, .appearance = appearance }.renderMarkdownDocument(
            markdown.root());
    recolor(*rendered, textColor.color(appearance), SemanticColors::forAppearance(appearance).blue);
    rendered->setDocumentMargin(0);
    // Every change of a document's text width lays the whole text out again, and the text view lays
    // out what it is given at its own width. A new document has no text width, so its natural width
    // is measured before the view takes it: two layouts for each rendering.
    m_cachedNaturalWidth
        = std::max(static_cast<int>(std::ceil(rendered->idealWidth())), static_cast<int>(minimumNaturalWidth));
    // The previous document is the text view's child, so setting the next one deletes it.
    rendered->setParent(m_textView);
    m_textView->setDocument(rendered.release());
    m_lastText = text;
    m_renderedColor = textColor;
    m_renderedAppearance = appearance;
    m_heights.clear();
    updateGeometry();
}

int MacMarkdownTextView::heightAt(int width) const
{
    if (const auto known = m_heights.constFind(width); known != m_heights.constEnd()) {
        return *known;
    }
    // Measured on the shown document, which then goes back to the width the text view has: a layout
    // asks about widths the view may never take. At the shown width the document is laid out already.
    QTextDocument *document = m_textView->document();
    const qreal shownWidth = document->textWidth();
    if (shownWidth != width) {
        document->setTextWidth(width);
    }
    const int height = static_cast<int>(std::ceil(document->size().height()));
    if (shownWidth != width) {
        document->setTextWidth(shownWidth);
    }
    m_heights.insert(width, height);
    return height;
}

} // namespace kestrelune
