#pragma once

#include <QScrollArea>

class QAbstractScrollArea;
class QScrollBar;
class QVariantAnimation;

namespace kestrelune {

// The kit's scroll view: thin overlay scroll bars that sit over the content and fade out when idle,
// shown only on the axes that scroll, and only when indicators are asked for. Along an axis that
// does not scroll the content takes the view's extent, so it can never move that way.
//
// An indicator shows while its content scrolls, while the pointer is over its edge of the view, while
// its knob is dragged, and when the view appears (or its content grows) with more than it holds; left
// alone it stays for indicatorHoldMs, then fades out over indicatorFadeMs. Faded out it lets the
// pointer through to the content beneath it. A control of the content that the keyboard reaches, from
// inside the view or from outside it, is scrolled into view with room for its ring.
class OverlayScrollerScrollView : public QScrollArea {
    Q_OBJECT

public:
    static constexpr int indicatorHoldMs = 500;
    static constexpr int indicatorFadeMs = 200;

    // Takes ownership of the content.
    OverlayScrollerScrollView(Qt::Orientations axes, bool showsIndicators, QWidget *content, QWidget *parent = nullptr);

    [[nodiscard]] Qt::Orientations axes() const { return m_axes; }
    void setAxes(Qt::Orientations axes);
    [[nodiscard]] bool showsIndicators() const { return m_showsIndicators; }
    void setShowsIndicators(bool showsIndicators);

    // The same scrollers for a scroll area that lays out its own content (a list that paints its
    // rows, a text view): its bars lie over the viewport, so showing one never narrows the content.
    static void configureScrollBars(QAbstractScrollArea &area, Qt::Orientations axes, bool showsIndicators);

    // The one run, from the moment the indicator of a bar configured here is left alone to the moment
    // it has faded out, for tests that step it; null for any other bar.
    [[nodiscard]] static QVariantAnimation *indicatorFade(const QScrollBar &bar);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void configureEnclosingScrollView();
    void layOutContent();

    Qt::Orientations m_axes;
    bool m_showsIndicators;
};

} // namespace kestrelune
