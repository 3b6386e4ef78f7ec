#pragma once

namespace focus_ring {

// Draws a ring around the control that the keyboard moved the focus to, in every window of the
// program: two pixels in the window's text colour, just outside the control. The styles' own focus
// marks are too faint to find (Fusion's is a one-pixel blue outline in place of the grey one) or
// missing. The ring follows the focus while the keyboard moves it (Tab, Shift+Tab, the arrows between
// a box's buttons) and goes away when a click moves it. Call once the QApplication exists; calling
// again does nothing.
void install();

}  // namespace focus_ring
