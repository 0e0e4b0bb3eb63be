#pragma once

#include <QPoint>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <optional>

namespace kestrelune::test {

// A click as the display delivers it: to the native window, at the widget's place in it (its centre
// unless told otherwise).
inline void clickThroughWindow(QWidget *widget, Qt::MouseButton button = Qt::LeftButton, std::optional<QPoint> at = {})
{
    QWidget *window = widget->window();
    const QPoint position = widget->mapTo(window, at.value_or(widget->rect().center()));
    QTest::mouseClick(window->windowHandle(), button, {}, position);
}

} // namespace kestrelune::test
