#pragma once

#include <QColor>
#include <QObject>
#include <QRectF>

class QPainter;
class QVariantAnimation;

namespace kestrelune {

// The small progress indicator of the buttons: a turning arc. The owner repaints on `turned`.
class Spinner : public QObject {
    Q_OBJECT

public:
    explicit Spinner(QObject *parent = nullptr);

    [[nodiscard]] bool isRunning() const;
    void setRunning(bool running);
    void paint(QPainter &painter, const QRectF &bounds, const QColor &color) const;

Q_SIGNALS:
    void turned();

private:
    QVariantAnimation *m_rotation;
};

} // namespace kestrelune
