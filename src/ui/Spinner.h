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
// `turned`. Made with a widget as its parent, it turns only while that widget is on the screen:
// hidden, or in a minimized window, it holds still and costs no timer.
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

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateRotation();

    QVariantAnimation *m_rotation;
    bool m_isRunning = false;
    // Whether the parent widget is on the screen; always with no widget for a parent.
    bool m_isShown = true;
};

} // namespace kestrelune
