#pragma once

#include <QList>
#include <Qt>

#include <functional>
#include <optional>

class QPainter;
class QPainterPath;
class QWidget;

namespace kestrelune {

struct SemanticColors;

// From the application's start, Return and Enter press the focused button as Space does, for every
// button of the kit (a QPushButton keeps its own handling of the keys).

// Whether focus that arrived for the reason was given by the keyboard, the only focus a ring shows: Tab,
// Shift+Tab or a shortcut while a key is what the user last pressed. Qt hands the focus on as if by Tab
// when the focused widget is hidden, which a click often causes; that focus is no keyboard focus, nor is
// a click's or the window's activation. Main thread only.
[[nodiscard]] bool isKeyboardFocus(Qt::FocusReason reason);

// What focus arriving for the reason says of whether the keyboard works a control that keeps a current
// item: true or false for Tab, Shift+Tab, a shortcut or a click, nothing when the window came back or a
// popup, menu or alert closed, which leave the control as the user last worked it.
[[nodiscard]] std::optional<bool> keyboardWorksAfterFocus(Qt::FocusReason reason);

// The ring around a control that has the keyboard focus from the keyboard: the full system blue, which
// stands out at least 3:1 from the page and section backgrounds of either look, two wide, along the shape.
void drawFocusRing(QPainter &painter, const QPainterPath &shape, const SemanticColors &colors);

// Draws the keyboard-only ring for a control whose own edges touch what it shows (a borderless text field):
// `outset` outside the target's edges, on a layer over `host`, an ancestor of the target with that much room
// around it, its corners rounded by `radius`. With a `frame`, an ancestor of the target inside the host that
// draws the box the target sits in, the ring goes round that box instead. The layer lets the pointer
// through and lives as long as the target.
void ringOutside(QWidget &target, QWidget &host, int outset, qreal radius = 6, QWidget *frame = nullptr);

// Puts the Tab stops of a screen in reading order: those inside the first of `sections` (a widget or its
// descendants) first, then those of the next, each section keeping its own order, then the screen's other
// stops. Qt chains widgets in the order they were made, so a screen that builds controls as its content
// changes calls this after each change; a call that finds the order right changes nothing.
void orderTabStops(QWidget &screen, const QList<QWidget *> &sections);

// Gives the keyboard to what a screen, a sheet or a step of either that has just come in shows first: its
// first enabled text field, or its first Tab stop when it has no field, as a desktop user expects of a new
// screen; keys typed right after the change land there. An area not on screen yet takes it when it shows.
// When every field of the area is disabled for a moment (a request runs as the step comes in), the first
// field enabled again takes it, unless the user has put the focus somewhere meanwhile. The focus comes
// unasked, so the control it reaches shows no ring. Called again for the same area, the last call counts.
// Main thread only.
void focusFirstField(QWidget &area);

// Gives the keyboard to a control that takes it in the place of one that hid or closed, as Tab brings it:
// it rings while the user works the keyboard, and a field keeps its text unselected and its caret where
// it was. Main thread only.
void giveKeyboardTo(QWidget &place);

// When the part of a screen that holds the keyboard hides, or a control inside it that has it (a bar
// closed by its ×, a panel folded away, a button that hides itself), the keyboard goes to the place the
// part names for it, instead of on along Qt's Tab chain to a control of another part or an editor the user
// never chose. The nearest part around the control whose place is in view counts; a place of nothing
// passes on to the part around. The naming lives as long as the part. Main thread only.
void keepKeyboardOnHide(QWidget &part, std::function<QWidget *()> place);

// The arrow keys on a button of a row of controls (a toolbar, a tab bar) move the keyboard to the row's
// previous or next Tab stop, Left back and Right on, and stop at the row's ends; Up and Down do nothing
// there. Qt's own arrows walk on along the screen's Tab chain, out of the row and into an editor the user
// never chose. Main thread only.
void keepArrowsInRow(QWidget &row);

} // namespace kestrelune
