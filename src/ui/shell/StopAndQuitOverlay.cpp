/*
 * Paints a dimmed layer with a spinner and a message over the parent widget for as long as it is
 * shown. Showing it fits it to the parent, puts it on top, takes the focus and starts the spinner;
 * hiding it stops the spinner. The spinner's turns trigger repaints, and paintEvent() works out
 * the layout anew each time.
 */
#include "ui/shell/StopAndQuitOverlay.h"

#include "ui/Spinner.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace kestrelune {
namespace {

constexpr double quitSpinnerSize = 20;
constexpr double spinnerTextSpacing = 14;
constexpr double messagePixelSize = 14;
constexpr double horizontalInset = 24;
constexpr double verticalInset = 20;
constexpr double overlayCardRadius = 12;

QFont messageFont(const QFont &base)
{
    QFont font = base;
    font.setPixelSize(int(messagePixelSize));
    return font;
}

} // namespace

StopAndQuitOverlay::StopAndQuitOverlay(QWidget *parent)
    : QWidget(parent)
    , m_spinner(new Spinner(this))
{
    setAttribute(Qt::WA_NoSystemBackground);
    // Swallows the clicks and keys meant for the content underneath.
    setFocusPolicy(Qt::StrongFocus);
    // The parent is dereferenced here and on each show, so it must not be null.
    setGeometry(parent->rect());
    parent->installEventFilter(this);
    connect(m_spinner, &Spinner::turned, this, qOverload<>(&QWidget::update));
}

bool StopAndQuitOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    // The resize is only observed: passing it on lets the parent handle it as well.
    return QWidget::eventFilter(watched, event);
}

void StopAndQuitOverlay::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    setGeometry(parentWidget()->rect());
    // Siblings created after the overlay would otherwise lie above it.
    raise();
    setFocus(Qt::OtherFocusReason);
    m_spinner->setRunning(true);
}

void StopAndQuitOverlay::hideEvent(QHideEvent *event)
{
    m_spinner->setRunning(false);
    QWidget::hideEvent(event);
}

void StopAndQuitOverlay::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(0, 0, 0, 77));

    const QFont font = messageFont(this->font());
    const QFontMetricsF metrics(font);
    const double textHeight = metrics.height();
    const double stackHeight = quitSpinnerSize + spinnerTextSpacing + textHeight;
    const QPointF centre = QRectF(rect()).center();
    // The spinner, gap and text are centred as one block: with a text height of 17 it is 20 + 14 +
    // 17 = 51 high and starts 25.5 above the centre.
    const double top = centre.y() - stackHeight / 2;
    // The stack stands on a card of the dark look, so that it reads over the light look's content too.
    const double stackWidth = std::max(quitSpinnerSize, metrics.horizontalAdvance(message.toString()));
    // The insets go around that block, so a text 300 wide gives a card of 348 by 91.
    const QRectF card(centre.x() - stackWidth / 2 - horizontalInset, top - verticalInset,
        stackWidth + 2 * horizontalInset, stackHeight + 2 * verticalInset);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(30, 30, 32, 235));
    painter.drawRoundedRect(card, overlayCardRadius, overlayCardRadius);
    // The primary colour of the dark look, at half strength.
    const QColor primary(255, 255, 255, 128);
    m_spinner->paint(painter, QRectF(centre.x() - quitSpinnerSize / 2, top, quitSpinnerSize, quitSpinnerSize), primary);
    painter.setFont(font);
    painter.setPen(primary);
    painter.drawText(QRectF(0, top + quitSpinnerSize + spinnerTextSpacing, width(), textHeight),
        Qt::AlignHCenter | Qt::AlignTop, message.toString());
}

} // namespace kestrelune
