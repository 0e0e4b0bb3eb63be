#pragma once

#include <QWidget>

namespace kestrelune {

class Spinner;

// What covers the main window while a recording stops and uploads before the application quits: the
// content dimmed, a turning indicator and a line saying what is going on. Always in the dark look,
// over either appearance. It takes no input, so nothing underneath can be used meanwhile. Covers its
// parent and follows its size.
class StopAndQuitOverlay : public QWidget {
    Q_OBJECT

public:
    static constexpr QStringView message { u"Stopping recording and finishing upload..." };

    explicit StopAndQuitOverlay(QWidget *parent);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    Spinner *m_spinner;
};

} // namespace kestrelune
