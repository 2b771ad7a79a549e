// icon_art.h: Vandrel's icon as RGBA pixels at any size (icon_art.cpp).
#pragma once

// The sizes installed under share/icons/hicolor (cmake/install.cmake draws
// each); the window sets six of them (gui/window_host.cpp).
constexpr int ICON_SIZES[] = {16, 22, 24, 32, 48, 64, 128, 256};

// Fills rgba (size x size pixels, 4 bytes each, rows top first) with the icon;
// what lies outside its shape is transparent.
void draw_icon(int size, unsigned char *rgba);
