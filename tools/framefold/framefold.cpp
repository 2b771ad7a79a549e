// framefold.cpp: turns raw movie frames into one-bit BMP images in place.
// A raw frame holds the screen top row first, leftmost pixel in bit 0 and 1
// for ink; a BMP with positive height holds the bottom row first, leftmost
// pixel in bit 7, and with our palette index 0 is black. So rows are written
// in reverse order and each byte bit-reversed and inverted: black ink on white.
#include "tools/framefold/framefold.h"

#include <getopt.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/signals.h"
#include "host/replace_file.h"
#include "shell/version.h"
#include "tools/common/host_file.h"

// File header, information header and the two-entry palette (black, white);
// all fields little-endian. Only the sizes differ between the two modes.
const unsigned char bmp_pt_hdr[BMP_HDR_SIZE] = {
    'B', 'M', 0x3E, 0x3F, 0x01, 0x00,  // file size 81,726
    0x00, 0x00, 0x00, 0x00,            // reserved
    0x3E, 0x00, 0x00, 0x00,            // pixel data at 62
    0x28, 0x00, 0x00, 0x00,            // information header size 40
    0xC0, 0x02, 0x00, 0x00,            // width 704
    0xA0, 0x03, 0x00, 0x00,            // height 928, bottom-up
    0x01, 0x00, 0x01, 0x00,            // one plane, one bit per pixel
    0x00, 0x00, 0x00, 0x00,            // no compression
    0x00, 0x3F, 0x01, 0x00,            // pixel data size 81,664
    0x13, 0x0B, 0x00, 0x00,            // 2,835 pixels per metre
    0x13, 0x0B, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00,            // colours used
    0x00, 0x00, 0x00, 0x00,            // important colours
    0x00, 0x00, 0x00, 0x00,            // index 0: black
    0xFF, 0xFF, 0xFF, 0x00,            // index 1: white
};

const unsigned char bmp_ls_hdr[BMP_HDR_SIZE] = {
    'B', 'M', 0x3E, 0xDE, 0x00, 0x00,  // file size 56,894
    0x00, 0x00, 0x00, 0x00,
    0x3E, 0x00, 0x00, 0x00,
    0x28, 0x00, 0x00, 0x00,
    0x00, 0x03, 0x00, 0x00,            // width 768
    0x50, 0x02, 0x00, 0x00,            // height 592, bottom-up
    0x01, 0x00, 0x01, 0x00,
    0x00, 0x00, 0x00, 0x00,
    0x00, 0xDE, 0x00, 0x00,            // pixel data size 56,832
    0x13, 0x0B, 0x00, 0x00,
    0x13, 0x0B, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00,
    0xFF, 0xFF, 0xFF, 0x00,
};

// Each byte with its bit order reversed (bit 0 <-> bit 7, bit 1 <-> bit 6, ...).
const unsigned char BitReverseTable[256] = {
    0x00, 0x80, 0x40, 0xC0, 0x20, 0xA0, 0x60, 0xE0, 0x10, 0x90, 0x50, 0xD0,
    0x30, 0xB0, 0x70, 0xF0, 0x08, 0x88, 0x48, 0xC8, 0x28, 0xA8, 0x68, 0xE8,
    0x18, 0x98, 0x58, 0xD8, 0x38, 0xB8, 0x78, 0xF8, 0x04, 0x84, 0x44, 0xC4,
    0x24, 0xA4, 0x64, 0xE4, 0x14, 0x94, 0x54, 0xD4, 0x34, 0xB4, 0x74, 0xF4,
    0x0C, 0x8C, 0x4C, 0xCC, 0x2C, 0xAC, 0x6C, 0xEC, 0x1C, 0x9C, 0x5C, 0xDC,
    0x3C, 0xBC, 0x7C, 0xFC, 0x02, 0x82, 0x42, 0xC2, 0x22, 0xA2, 0x62, 0xE2,
    0x12, 0x92, 0x52, 0xD2, 0x32, 0xB2, 0x72, 0xF2, 0x0A, 0x8A, 0x4A, 0xCA,
    0x2A, 0xAA, 0x6A, 0xEA, 0x1A, 0x9A, 0x5A, 0xDA, 0x3A, 0xBA, 0x7A, 0xFA,
    0x06, 0x86, 0x46, 0xC6, 0x26, 0xA6, 0x66, 0xE6, 0x16, 0x96, 0x56, 0xD6,
    0x36, 0xB6, 0x76, 0xF6, 0x0E, 0x8E, 0x4E, 0xCE, 0x2E, 0xAE, 0x6E, 0xEE,
    0x1E, 0x9E, 0x5E, 0xDE, 0x3E, 0xBE, 0x7E, 0xFE, 0x01, 0x81, 0x41, 0xC1,
    0x21, 0xA1, 0x61, 0xE1, 0x11, 0x91, 0x51, 0xD1, 0x31, 0xB1, 0x71, 0xF1,
    0x09, 0x89, 0x49, 0xC9, 0x29, 0xA9, 0x69, 0xE9, 0x19, 0x99, 0x59, 0xD9,
    0x39, 0xB9, 0x79, 0xF9, 0x05, 0x85, 0x45, 0xC5, 0x25, 0xA5, 0x65, 0xE5,
    0x15, 0x95, 0x55, 0xD5, 0x35, 0xB5, 0x75, 0xF5, 0x0D, 0x8D, 0x4D, 0xCD,
    0x2D, 0xAD, 0x6D, 0xED, 0x1D, 0x9D, 0x5D, 0xDD, 0x3D, 0xBD, 0x7D, 0xFD,
    0x03, 0x83, 0x43, 0xC3, 0x23, 0xA3, 0x63, 0xE3, 0x13, 0x93, 0x53, 0xD3,
    0x33, 0xB3, 0x73, 0xF3, 0x0B, 0x8B, 0x4B, 0xCB, 0x2B, 0xAB, 0x6B, 0xEB,
    0x1B, 0x9B, 0x5B, 0xDB, 0x3B, 0xBB, 0x7B, 0xFB, 0x07, 0x87, 0x47, 0xC7,
    0x27, 0xA7, 0x67, 0xE7, 0x17, 0x97, 0x57, 0xD7, 0x37, 0xB7, 0x77, 0xF7,
    0x0F, 0x8F, 0x4F, 0xCF, 0x2F, 0xAF, 0x6F, 0xEF, 0x1F, 0x9F, 0x5F, 0xDF,
    0x3F, 0xBF, 0x7F, 0xFF,
};

unsigned char bffr[PT_FRAME_SIZE];

// A failure to convert name, on standard error with the reason; the frame is
// left as it was.
static FoldResult not_converted(const char *name, const char *what, int err) {
  std::fflush(stdout);
  if (err)
    std::fprintf(stderr, "framefold: %s: %s (%s), left unchanged\n", name, what, std::strerror(err));
  else
    std::fprintf(stderr, "framefold: %s: %s, left unchanged\n", name, what);
  return FOLD_FAILED;
}

// Whether the file of a BMP's size starts with the header framefold writes:
// then an earlier run has converted it.
static bool is_converted(const char *name, const unsigned char *hdr) {
  unsigned char head[BMP_HDR_SIZE];
  std::FILE *f = std::fopen(name, "rb");
  if (!f) return false;
  bool same = std::fread(head, 1, sizeof head, f) == sizeof head && std::memcmp(head, hdr, sizeof head) == 0;
  std::fclose(f);
  return same;
}

FoldResult fold_frame(const char *name) {
  std::uint64_t size = 0;
  if (!host_file_size(name, size)) {
    int err = errno;
    std::fflush(stdout);
    std::fprintf(stderr, "framefold: %s: %s\n", name, std::strerror(err));
    return FOLD_FAILED;
  }

  const unsigned char *hdr;
  int row_bytes, rows;
  if (size == LS_FRAME_SIZE) {
    hdr = bmp_ls_hdr;
    row_bytes = LS_ROW_BYTES;
    rows = LS_ROWS;
  } else if (size == PT_FRAME_SIZE) {
    hdr = bmp_pt_hdr;
    row_bytes = PT_ROW_BYTES;
    rows = PT_ROWS;
  } else if ((size == LS_FRAME_SIZE + BMP_HDR_SIZE && is_converted(name, bmp_ls_hdr)) ||
             (size == PT_FRAME_SIZE + BMP_HDR_SIZE && is_converted(name, bmp_pt_hdr))) {
    std::printf("%s: already converted, left unchanged\n", name);
    return FOLD_ALREADY_BMP;
  } else {
    char what[64];
    std::snprintf(what, sizeof what, "%llu bytes is not a raw frame", static_cast<unsigned long long>(size));
    return not_converted(name, what, 0);
  }
  std::printf("%s w=%d h=%d\n", name, row_bytes * 8, rows);

  std::FILE *in = std::fopen(name, "rb");
  if (!in) return not_converted(name, "cannot open", errno);
  const std::size_t want = static_cast<std::size_t>(rows) * row_bytes;
  const std::size_t got = std::fread(bffr, 1, want, in);
  int read_err = std::ferror(in) ? errno : 0;
  std::fclose(in);
  if (got != want) return not_converted(name, "cannot read the whole frame", read_err);

  // The BMP is built beside the frame and renamed over it only when complete.
  std::string scratch;
  std::FILE *out = replace_open(name, scratch);
  if (!out) return not_converted(name, "cannot create a scratch file", errno);
  bool ok = std::fwrite(hdr, 1, BMP_HDR_SIZE, out) == BMP_HDR_SIZE;
  unsigned char row[LS_ROW_BYTES > PT_ROW_BYTES ? LS_ROW_BYTES : PT_ROW_BYTES];
  for (int r = rows - 1; ok && r >= 0; --r) {
    const unsigned char *src = bffr + static_cast<std::size_t>(r) * row_bytes;
    for (int i = 0; i < row_bytes; ++i) row[i] = static_cast<unsigned char>(255 - BitReverseTable[src[i]]);
    ok = std::fwrite(row, 1, row_bytes, out) == static_cast<std::size_t>(row_bytes);
  }
  if (!ok) {
    int err = errno;
    replace_abandon(out, scratch);
    return not_converted(name, "cannot write the BMP", err);
  }
  if (!replace_commit(out, scratch, name)) return not_converted(name, "cannot replace the frame", errno);
  return FOLD_CONVERTED;
}

static const char usage_text[] = "Usage: framefold [FRAME]...\n"
                                 "       framefold --help | --version\n";

int framefold_main(int argc, char **argv) {
  ignore_file_size_signal();
  static const option long_options[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  optind = 0; // the whole scan starts afresh on every call
  // getopt's own messages name the program, not the path it was started by.
  if (argc > 0) argv[0] = const_cast<char *>("framefold");
  int opt;
  while ((opt = getopt_long(argc, argv, "hV", long_options, nullptr)) != -1) {
    switch (opt) {
    case 'h':
      std::fputs(usage_text, stdout);
      std::fputs("\n"
                 "Converts raw movie frames of Vandrel (vid/li0001.bmp, ...) into one-bit BMP\n"
                 "images in place, under the same names: 56,832 bytes is a landscape frame\n"
                 "(768 x 592), 81,664 bytes a portrait frame (704 x 928). Frames converted\n"
                 "before are left as they are. At the end it suggests an encoder command.\n"
                 "\n"
                 "  -h, --help     this text\n"
                 "  -V, --version  the version\n"
                 "  --             every argument after it is a file name\n"
                 "\n"
                 "Exit status: 0 when every named file is a BMP now, 1 when one could not\n"
                 "be converted (it is left as it was), 2 for a wrong command line.\n",
                 stdout);
      return 0;
    case 'V':
      print_version("framefold");
      return 0;
    default:
      std::fputs(usage_text, stderr);
      std::fputs("Try 'framefold --help' for more information.\n", stderr);
      return 2;
    }
  }
  int status = 0;
  for (int i = optind; i < argc; ++i)
    if (fold_frame(argv[i]) == FOLD_FAILED) status = 1;
  std::printf("Postprocess with : ");
  std::printf(" ffmpeg -f image2  -r 20 -i vid/li%%4d.bmp ./demo.mpg \n");
  std::fflush(stdout);
  return status;
}
