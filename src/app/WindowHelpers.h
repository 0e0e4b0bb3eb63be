#pragma once

#include <QList>

class QWidget;

// The window operations the application type, the quit policy and the menus share. A normal-level
// window is an ordinary top-level window or dialog: not a floating panel, popup or tool window, and
// not kept above the others. "First" is in the order the windows were created. Main thread.
namespace kestrelune {

// The normal-level windows, first first.
[[nodiscard]] QList<QWidget *> normalLevelWindows();

// The first normal-level window; none when there is no such window.
[[nodiscard]] QWidget *firstNormalLevelWindow();

// Hides the first normal-level window; the process and its tray icon go on. Linux shows no Dock icon
// to take away.
void hideToMenuBar();

// Shows the first normal-level window in front with the keyboard focus, restoring it when minimised.
void bringMainWindowForward();

// The same, but a minimised window stays minimised.
void bringApplicationForward();

} // namespace kestrelune
