#pragma once

#include <QAbstractButton>

#include <functional>

class QPainter;

namespace kestrelune {

// A button drawn entirely by its owner's painter; the whole rectangle is clickable. A disabled button
// is drawn at 72 % opacity, one focused from the keyboard with a ring.
class PaintedButton : public QAbstractButton {
    Q_OBJECT

public:
    using Painter = std::function<void(QPainter &, const PaintedButton &)>;

    PaintedButton(QSize size, Painter painter, QWidget *parent = nullptr);

    // A link in a sentence: its text in the look's accent colour, underlined while the pointer is over it.
    [[nodiscard]] static PaintedButton *link(const QFont &font, QWidget *parent);
    // The link's text, also its accessible name; the link takes the text's size.
    void setLinkText(const QString &text);

    void setPreferredSize(QSize size);
    [[nodiscard]] QSize sizeHint() const override { return m_size; }
    [[nodiscard]] bool isHovered() const { return underMouse(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    QSize m_size;
    Painter m_painter;
    bool m_keyboardFocus = false;
};

// One of the application's icons drawn into the box in the colour, sharp at the widget's scale.
void drawSymbol(QPainter &painter, const QString &name, const QRectF &box, const QColor &color, const QWidget &widget);

} // namespace kestrelune
