#pragma once

#include <QColor>
#include <QObject>
#include <QRectF>

#include <chrono>

class QPainter;
class QVariantAnimation;

namespace kestrelune {

// A clockwise turn at constant speed, one every `period`, for as long as it runs: the small arc of
// the buttons paints itself with it, other turning indicators read `angle`. The owner repaints on
// `turned`.
class Spinner : public QObject {
    Q_OBJECT

public:
    explicit Spinner(QObject *parent = nullptr);
    explicit Spinner(std::chrono::milliseconds period, QObject *parent = nullptr);

    [[nodiscard]] bool isRunning() const;
    void setRunning(bool running);
    // Degrees clockwise from the start, 0 up to 360; 0 while stopped.
    [[nodiscard]] double angle() const;
    void paint(QPainter &painter, const QRectF &bounds, const QColor &color) const;

Q_SIGNALS:
    void turned();

private:
    QVariantAnimation *m_rotation;
};

} // namespace kestrelune
