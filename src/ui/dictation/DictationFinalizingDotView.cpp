/*
 * Paints a small spinner that lets mouse events through to whatever lies beneath. The Spinner
 * child keeps the turning state and signals each turn, which repaints the widget; paintEvent then
 * has the spinner draw itself.
 */
#include "ui/dictation/DictationFinalizingDotView.h"

#include "ui/SemanticColors.h"
#include "ui/Spinner.h"

#include <QPainter>

namespace kestrelune {

DictationFinalizingDotView::DictationFinalizingDotView(QWidget *parent)
    : QWidget(parent)
    , m_spinner(new Spinner(this))
{
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(m_spinner, &Spinner::turned, this, qOverload<>(&QWidget::update));
}

void DictationFinalizingDotView::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    // The one-pixel inset leaves a 14 by 14 area in the 16-pixel square.
    m_spinner->paint(
        painter, QRectF(rect()).adjusted(1, 1, -1, -1), SemanticColors::forAppearance(Appearance::dark).primary);
}

void DictationFinalizingDotView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_spinner->setRunning(true);
}

void DictationFinalizingDotView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_spinner->setRunning(false);
}

} // namespace kestrelune
