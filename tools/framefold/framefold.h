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

enum FoldResult {
  FOLD_CONVERTED,   // the file is a BMP now
  FOLD_ALREADY_BMP, // an earlier run converted it: left as it is
  FOLD_FAILED,      // not a frame, or it could not be read or replaced: left as it was
};

// Converts one frame file in place; progress on standard output, failures
// with their reason on standard error.
FoldResult fold_frame(const char *name);

// The whole program: --help, --version, or converts every argument in order
// and prints the encoder hint. Returns the exit status: 0, 1 when a named
// file could not be converted, 2 for a wrong command line.
int framefold_main(int argc, char **argv);
