// framefold.h: the movie frame converter. The emulator captures each screen
// refresh as a raw one-bit frame (top row first, leftmost pixel in bit 0, 1 =
// ink); framefold turns each such file, in place, into a one-bit BMP that a
// video encoder can read.
#pragma once

#include <cstddef>

// Raw frame geometry, recognised by the size of the file.
constexpr int LS_ROW_BYTES = 96, LS_ROWS = 592;   // landscape, 768 x 592
constexpr int PT_ROW_BYTES = 88, PT_ROWS = 928;   // portrait, 704 x 928
constexpr std::size_t LS_FRAME_SIZE = 56832;      // LS_ROW_BYTES * LS_ROWS
constexpr std::size_t PT_FRAME_SIZE = 81664;      // PT_ROW_BYTES * PT_ROWS
constexpr std::size_t BMP_HDR_SIZE = 62;

extern const unsigned char bmp_pt_hdr[BMP_HDR_SIZE];
extern const unsigned char bmp_ls_hdr[BMP_HDR_SIZE];
extern const unsigned char BitReverseTable[256];
extern unsigned char bffr[PT_FRAME_SIZE];

// Converts one frame file in place and prints what it did. Returns true when
// the file was replaced by a BMP; on any failure the file is left as it was.
bool fold_frame(const char *name);

// The whole program: converts every argument in order, then prints the
// encoder hint. Always returns 0, the program's exit status.
int framefold_main(int argc, char **argv);
