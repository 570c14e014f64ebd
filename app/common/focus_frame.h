// focus_frame.h - a ring drawn around the control that has the keyboard's
// focus, for the controls whose own look does not change with it: a
// dialog's default button (the style draws it highlighted with or without
// the focus), a table with no current cell, a read-only text (no caret
// shows in it). Without it a person working
// with the keys cannot see where the next key goes. (A picture the window
// draws itself, the heat map, draws the style's focus frame itself.)
//
// FrameKeyboardFocus(window) gives each push button, table and text box of `window`
// (those there now: call it once the window is built, again after new
// ones came; a control is ringed once) a QFocusFrame, shown while the control has the focus from the keys
// (Tab, Shift+Tab, a shortcut), hidden when it leaves; the style draws the
// ring outside the control's edge. The frames belong to the controls.
#pragma once

class QWidget;

namespace quillet {

void FrameKeyboardFocus(QWidget* window);

}  // namespace quillet
