#include "ui/ListNotice.h"

#include "ui/CapsuleButton.h"
#include "ui/DisplayFont.h"
#include "ui/KeyboardFocus.h"
#include "ui/SemanticColors.h"
#include "ui/Spinner.h"
#include "ui/SymbolImage.h"

#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

constexpr int padding = 14;
constexpr int symbolSize = 16;
constexpr int symbolGap = 10;
constexpr int buttonGap = 12;
constexpr int titleBelow = 2;
constexpr qreal cardRadius = 10;

QFont titleFont()
{
    return systemFont(13, QFont::DemiBold);
}

QFont detailFont()
{
    return systemFont(12);
}

// The light capsule of a retry, drawn as the notes list's failed rows draw theirs: the clockwise arrow
// and the title in the primary colour. While loading a spinner turns in the arrow's place.
class TryAgainButton final : public CapsuleButton {
public:
    TryAgainButton(std::function<void()> action, QWidget *parent)
        : CapsuleButton(u"Try again"_s, std::move(action), std::chrono::milliseconds(150), 0.0, parent)
    {
        setFont(systemFont(12, QFont::DemiBold));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // Return on it keeps the ring on it while the retry runs, and after a retry that fails again.
        setKeepsFocusWhileLoading(true);
    }

    [[nodiscard]] QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return { 12 + 12 + 8 + metrics.horizontalAdvance(text()) + 12, std::max(metrics.height(), 14) + 16 };
    }
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void focusInEvent(QFocusEvent *event) override
    {
        CapsuleButton::focusInEvent(event);
        m_keyboardFocus = isKeyboardFocus(event->reason());
        update();
    }

    void focusOutEvent(QFocusEvent *event) override
    {
        CapsuleButton::focusOutEvent(event);
        update();
    }

    void paintEvent(QPaintEvent *) override
    {
        const SemanticColors colors = SemanticColors::of(*this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(opacity());
        const QRectF bounds = QRectF(rect()).adjusted(1, 1, -1, -1);
        QPainterPath capsule;
        capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
        painter.fillPath(capsule, withOpacity(colors.label, 0.06 + 0.05 * highlight()));
        const QRectF symbol(bounds.left() + 11, bounds.center().y() - 6, 12, 12);
        if (isLoading()) {
            spinner().paint(painter, symbol, colors.primary);
        } else {
            painter.drawPixmap(symbol.toRect(),
                renderSymbol(u"arrow.clockwise"_s, QSize(12, 12), colors.primary, devicePixelRatioF()));
        }
        painter.setFont(font());
        painter.setPen(colors.primary);
        painter.drawText(bounds.adjusted(11 + 12 + 8, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
        if (hasFocus() && m_keyboardFocus) {
            painter.setOpacity(1);
            drawFocusRing(painter, capsule, colors);
        }
    }

private:
    bool m_keyboardFocus = false;
};

} // namespace

ListNotice::ListNotice(QWidget *parent)
    : QWidget(parent)
    , m_tryAgain(new TryAgainButton([this] { Q_EMIT tryAgainRequested(); }, this))
    , m_spinner(new Spinner(this))
{
    m_tryAgain->setObjectName(u"tryAgainButton"_s);
    m_tryAgain->installEventFilter(this);
    // Once the retry brought the list up to date, the keyboard on Try again goes to the list's rows.
    keepKeyboardOnHide(*this, [this] { return m_list.data(); });
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    connect(m_spinner, &Spinner::turned, this, qOverload<>(&QWidget::update));
    placeButton();
}

void ListNotice::setContent(Kind kind, const QString &title, const QString &detail)
{
    if (m_kind == kind && m_title == title && m_detail == detail) {
        return;
    }
    m_kind = kind;
    m_title = title;
    m_detail = detail;
    setAccessibleName(title);
    setAccessibleDescription(detail);
    m_tryAgain->setVisible(kind == Kind::failed);
    updateSpinner();
    updateGeometry();
    placeButton();
    update();
}

void ListNotice::setRetrying(bool retrying)
{
    m_tryAgain->setIsLoading(retrying);
}

QAbstractButton *ListNotice::tryAgainButton() const
{
    return m_tryAgain;
}

int ListNotice::textWidth(int width) const
{
    const int button = m_kind == Kind::failed ? m_tryAgain->sizeHint().width() + buttonGap : 0;
    return std::max(1, width - 2 * padding - symbolSize - symbolGap - button);
}

int ListNotice::heightForWidth(int width) const
{
    const int textColumn = textWidth(width);
    const int title
        = QFontMetrics(titleFont()).boundingRect(0, 0, textColumn, 10000, Qt::TextWordWrap, m_title).height();
    const int detail = m_detail.isEmpty() ? 0
                                          : titleBelow
            + QFontMetrics(detailFont()).boundingRect(0, 0, textColumn, 10000, Qt::TextWordWrap, m_detail).height();
    const int button = m_kind == Kind::failed ? m_tryAgain->sizeHint().height() : 0;
    return 2 * padding + std::max({ title + detail, symbolSize, button });
}

QSize ListNotice::sizeHint() const
{
    return { 480, heightForWidth(480) };
}

// Qt chains the button after its list, since the list was made first, so that Tab reached it only after
// every row; above the rows it goes right after the last control before the list instead.
void ListNotice::seatTryAgain(QAbstractScrollArea &list, bool aboveRows)
{
    if (!aboveRows) {
        QWidget::setTabOrder(&list, m_tryAgain);
        return;
    }
    QWidget *before = list.previousInFocusChain();
    while (before != &list && (before == m_tryAgain || before->focusPolicy() == Qt::NoFocus)) {
        before = before->previousInFocusChain();
    }
    if (before != &list) {
        QWidget::setTabOrder(before, m_tryAgain);
    }
}

bool ListNotice::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_tryAgain && event->type() == QEvent::FocusIn
        && isKeyboardFocus(static_cast<QFocusEvent *>(event)->reason())) {
        scrollIntoView();
    }
    return QWidget::eventFilter(watched, event);
}

// Tab may come to Try again from outside the list while the notice lies scrolled out of view.
void ListNotice::scrollIntoView()
{
    if (m_list == nullptr) {
        return;
    }
    const int room = m_list->viewport()->height();
    // Rows measured on their way into view may take other heights and move the notice: a second look
    // places it.
    for (int look = 0; look < 2; ++look) {
        int by = 0;
        if (y() < 0) {
            by = y();
        } else if (geometry().bottom() >= room) {
            by = std::min(y(), geometry().bottom() + 1 - room);
        }
        if (by == 0) {
            return;
        }
        m_list->verticalScrollBar()->setValue(m_list->verticalScrollBar()->value() + by);
    }
}

void ListNotice::placeButton()
{
    const QSize size = m_tryAgain->sizeHint();
    m_tryAgain->setGeometry(
        width() - padding - size.width(), (height() - size.height()) / 2, size.width(), size.height());
}

void ListNotice::updateSpinner()
{
    m_spinner->setRunning(isVisible() && m_kind == Kind::slow);
}

void ListNotice::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeButton();
}

void ListNotice::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        update();
    }
}

void ListNotice::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateSpinner();
}

void ListNotice::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    updateSpinner();
}

void ListNotice::paintEvent(QPaintEvent *)
{
    const SemanticColors colors = SemanticColors::of(*this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(withOpacity(colors.primary, 0.025));
    painter.setPen(QPen(withOpacity(colors.primary, 0.06), 1));
    painter.drawRoundedRect(card, cardRadius, cardRadius);

    const QRectF symbol(
        padding, padding + (QFontMetricsF(titleFont()).height() - symbolSize) / 2, symbolSize, symbolSize);
    if (m_kind == Kind::slow) {
        m_spinner->paint(painter, symbol.adjusted(1, 1, -1, -1), colors.secondaryLabel);
    } else {
        painter.drawPixmap(symbol.toRect(),
            renderSymbol(u"exclamationmark.circle"_s, QSize(symbolSize, symbolSize), colors.red, devicePixelRatioF()));
    }
    const int left = padding + symbolSize + symbolGap;
    const int column = textWidth(width());
    painter.setFont(titleFont());
    painter.setPen(colors.label);
    const QRect titleRect
        = painter.boundingRect(QRect(left, padding, column, 10000), Qt::AlignLeft | Qt::TextWordWrap, m_title);
    painter.drawText(titleRect, Qt::AlignLeft | Qt::TextWordWrap, m_title);
    if (!m_detail.isEmpty()) {
        painter.setFont(detailFont());
        painter.setPen(colors.secondaryLabel);
        painter.drawText(QRect(left, titleRect.bottom() + 1 + titleBelow, column, 10000),
            Qt::AlignLeft | Qt::TextWordWrap, m_detail);
    }
}

} // namespace kestrelune
