#pragma once

#include "dictation/DictationManager.h"

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

class QScreen;

namespace kestrelune {

class DictationRuntimeContentView;

// The dictation overlay: a small borderless window near the bottom of the screen that floats above
// every application, on every workspace, and never takes the keyboard focus from the application
// being dictated into. Its content is the overlay views; its size follows the manager's state.
// Made once and then only shown and hidden. Main thread.
class DictationOverlayPanel : public QWidget {
    Q_OBJECT

public:
    // Distance of the panel's bottom edge above the screen's bottom edge.
    static constexpr int bottomMargin = 80;

    explicit DictationOverlayPanel(DictationManager &manager);

    // A session without its microphone takes the failure card's size, to say so.
    [[nodiscard]] static QSize panelContentSize(DictationManager::State state, bool microphoneLost = false);
    // The panel's frame on a screen of this geometry (the full frame, not the work area): centred,
    // its bottom edge bottomMargin above the screen's.
    [[nodiscard]] static QRect panelFrame(const QRect &screenGeometry, const QSize &size);

    [[nodiscard]] DictationRuntimeContentView *contentView() const { return m_contentView; }

    // Sized for the state and placed on the screen of the application's focused window, else the
    // primary screen; a hidden panel is sized and placed too, without being shown.
    void updatePanelFrame();
    // Shown without being activated, whichever application is in front.
    void showPanel();
    void hidePanel();

private:
    [[nodiscard]] QScreen *targetScreen() const;
    void updateMask();

    QPointer<DictationManager> m_manager;
    DictationRuntimeContentView *m_contentView;
    bool m_compositing = false;
};

} // namespace kestrelune
