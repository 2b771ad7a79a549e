// window.h: the platform calls about the window that FLTK leaves to the
// program: the handle of the program's icon, in the form the host's window
// system takes it.
#pragma once

// On Windows the icon resource the program carries (windres, id 1), as an
// HICON; nullptr elsewhere (X11 desktops show the desktop entry's icon).
const void *host_window_icon();
