// window_posix.cpp: the window's platform calls on X11 hosts: the desktop
// entry names the icon, the window needs none of its own.
#include "host/window.h"

const void *host_window_icon() { return nullptr; }
