#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QWidget>

#include <optional>

namespace kestrelune {

// One of the application's own SVG icons (":/icons/<name>.svg") drawn at a size, either tinted with
// one colour or in its own colours. An unknown name draws nothing.
[[nodiscard]] QPixmap renderSymbol(
    const QString &name, QSize size, const std::optional<QColor> &tint, qreal devicePixelRatio);

// The icon of a context-menu entry: the symbol at 16 by 16, tinted.
[[nodiscard]] QIcon menuIcon(const QString &name, const QColor &tint, qreal devicePixelRatio);

// A fixed-size view of one icon whose tint follows the light or dark appearance.
class SymbolImage : public QWidget {
    Q_OBJECT

public:
    enum class Tint { original, label, secondaryLabel };

    SymbolImage(QString name, int size, Tint tint, QWidget *parent = nullptr);

    [[nodiscard]] const QString &name() const { return m_name; }
    void setName(const QString &name);
    [[nodiscard]] Tint tint() const { return m_tint; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_name;
    Tint m_tint;
};

} // namespace kestrelune
