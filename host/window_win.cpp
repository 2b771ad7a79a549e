// window_win.cpp: the window's platform calls on Windows: the icon the
// program carries as its resource 1 (packaging/vandrel.rc).
#include "host/window.h"

#include <windows.h>

const void *host_window_icon() { return LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1)); }
