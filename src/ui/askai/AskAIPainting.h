#pragma once

#include "ui/KeyboardFocus.h"
#include "ui/SemanticColors.h"

#include <QAbstractButton>
#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace kestrelune::askai {

// A capsule (a rounded rectangle whose corners take half the shorter side).
[[nodiscard]] QPainterPath capsulePath(const QRectF &rect);

using kestrelune::drawFocusRing;

// A button without bezel whose whole label is the button, painted by its subclass. It takes the
// focus from the keyboard only, and shows its focus ring only when it came from Tab or Backtab, not
// when its window got the focus on activation.
class PlainButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit PlainButton(QWidget *parent = nullptr);

protected:
    [[nodiscard]] bool showsFocusRing() const { return hasFocus() && m_focusFromTab; }

    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    bool m_focusFromTab = false;
};

} // namespace kestrelune::askai
