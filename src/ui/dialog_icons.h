#pragma once

namespace dialog_icons {

// Gives the message boxes (the question, the error) and their buttons sharp, current icons at every
// scale. Each comes from the desktop's icon theme where the theme has it at the size drawn (an image
// that large, or a scalable one), and otherwise from the program's own scalable icons, drawn in the
// text colour; Qt's own are bitmaps of 16, 32 and 128 pixels, stretched to other sizes. Installed as
// a thin layer over the desktop's style, which stays what it was. On Windows the system's icons stay.
// Call once the QApplication exists, before any box is made; calling again does nothing.
void install();

}  // namespace dialog_icons
