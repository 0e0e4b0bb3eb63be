#pragma once

#include <QWidget>

namespace kestrelune {

class Spinner;

// The small turning indicator beside the frozen meter while the final text is produced. Drawn in the
// dark scheme's primary colour whatever the desktop's look, as the pill it sits on is always dark.
class DictationFinalizingDotView : public QWidget {
    Q_OBJECT

public:
    // The small control size.
    static constexpr int side = 16;

    explicit DictationFinalizingDotView(QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override { return { side, side }; }

protected:
    void paintEvent(QPaintEvent *event) override;
    // Turns only while shown, so a hidden panel costs nothing.
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    Spinner *m_spinner;
};

} // namespace kestrelune
