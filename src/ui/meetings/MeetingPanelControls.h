#pragma once

#include "ui/SemanticColors.h"
#include "ui/askai/AskAIPainting.h"

#include <QColor>
#include <QPainterPath>
#include <QString>
#include <QWidget>

#include <functional>

class QPainter;
class QVariantAnimation;

namespace kestrelune::meetingpanel {

// The colours of the widget's appearance.
[[nodiscard]] SemanticColors colorsOf(const QWidget &widget);

// A rounded rectangle whose corners may differ: top-left, top-right, bottom-right, bottom-left.
[[nodiscard]] QPainterPath unevenRoundedRect(
    const QRectF &rect, double topLeft, double topRight, double bottomRight, double bottomLeft);

// The panel's backdrop in a rounded rectangle: the floating-card surface with a faint light outline.
void paintSurface(QPainter &painter, const QRectF &rect, double cornerRadius, const SemanticColors &colors);

// The drag hint: two rows of three small dots, with its top-left corner at the origin.
void paintDotGrid(QPainter &painter, QPointF origin, const QColor &color);
inline constexpr QSizeF dotGridSize { 15, 9 };

// A round button showing one symbol: the send, pause, resume, stop, close and scroll buttons.
class RoundIconButton : public askai::PlainButton {
    Q_OBJECT

public:
    using ColorRole = std::function<QColor(const SemanticColors &, bool enabled)>;

    RoundIconButton(
        QString symbol, int diameter, int symbolSize, ColorRole symbolColor, ColorRole fill, QWidget *parent = nullptr);

    [[nodiscard]] const QString &symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    // Drawn at full opacity while enabled, at this one otherwise; the change eases out over 0.1 s.
    void setDisabledOpacity(double opacity);
    // Drawn on the panel surface with an outline instead of a flat fill.
    void setSurfaceStyle(bool surface) { m_surface = surface; }
    // How the button comes and goes: it grows from `startScale` about `anchor`, a point of its own
    // rectangle, as it fades in. At presence 1 it is drawn as it is, at 0 not at all.
    void setEntrance(qreal startScale, QPointF anchor);
    [[nodiscard]] qreal presence() const { return m_presence; }
    void setPresence(qreal presence);

    [[nodiscard]] QSize sizeHint() const override { return { m_diameter, m_diameter }; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QString m_symbol;
    int m_diameter;
    int m_symbolSize;
    ColorRole m_symbolColor;
    ColorRole m_fill;
    double m_disabledOpacity = 1.0;
    double m_opacity = 1.0;
    QVariantAnimation *m_opacityAnimation;
    bool m_surface = false;
    qreal m_entranceScale = 1.0;
    QPointF m_entranceAnchor;
    qreal m_presence = 1.0;
};

// A button of a symbol and a text on a capsule, stretching to the width it is given.
class CapsuleLabelButton : public askai::PlainButton {
    Q_OBJECT

public:
    CapsuleLabelButton(QString symbol, QString text, std::function<QColor(const SemanticColors &)> foreground,
        std::function<QColor(const SemanticColors &)> fill, QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    std::function<QColor(const SemanticColors &)> m_foreground;
    std::function<QColor(const SemanticColors &)> m_fill;
};

// A tab of a tab switch: its text on a pill while selected.
class TabButton : public askai::PlainButton {
    Q_OBJECT

public:
    explicit TabButton(const QString &text, QWidget *parent = nullptr);

    [[nodiscard]] bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_selected = false;
};

// The copy button of an answer: a symbol and "Copy", or "Copied" right after a copy.
class CopyButton : public askai::PlainButton {
    Q_OBJECT

public:
    explicit CopyButton(QWidget *parent = nullptr);

    void setCopied(bool copied);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace kestrelune::meetingpanel
