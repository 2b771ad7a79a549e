// prom_images.cpp: reading the PROM image files of a microcode set: the five
// byte-wide microcode PROMs read in step (the most significant one decides the
// length), the three 4-bit jump-table PROMs, and the Mcode mnemonic list. The
// emulator's loaders and the microcode tools share this, so they agree on
// padding and on what they say about a damaged set.
#include "engine/proms.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/open.h"
#include "shell/sim_error.h"

const char *const mcode_image_names[5] = {"r13-2-05a.rom", "r13-2-04a.rom", "r13-2-03a.rom",
                                          "r13-2-02a.rom", "r13-2-01a.rom"};
const char *const jt_image_names[3] = {"jt_01.rom", "jt_02.rom", "jt_03.rom"};
const char *prom_report_program = nullptr;

namespace {

std::string image_path(const char *dir, const char *name) {
  std::string d = dir;
  if (d.empty() || d.back() != '/') d += '/';
  return d + "mcode/" + name;
}

// One image file read whole, as far as its PROM reaches.
struct Image {
  std::string path;
  bool opened = false;
  std::string why; // the reason of a failed open
  size_t size = 0; // bytes read, at most the PROM's size
};

// A directory or a device is no image: it cannot be opened, rather than read
// as an empty or endless one.
void read_image(Image &im, unsigned char *buf, size_t expected) {
  std::FILE *f = open_regular_file(im.path.c_str(), im.why);
  if (!f) return;
  im.opened = true;
  im.size = std::fread(buf, 1, expected, f);
  std::fclose(f);
}

// Missing when a file cannot be opened or every file is empty: nothing could
// run from such a set.
PromSetStatus set_status(const Image *im, int n) {
  bool any = false;
  for (int i = 0; i < n; ++i) {
    if (!im[i].opened) return PROM_SET_MISSING;
    any = any || im[i].size > 0;
  }
  return any ? PROM_SET_OK : PROM_SET_MISSING;
}

// One line on standard error in the emulator's form, or with a tool's name in front.
void say(const std::string &text) {
  if (prom_report_program)
    std::fprintf(stderr, "%s: %s\n", prom_report_program, text.c_str());
  else
    std::fprintf(stderr, "-- Vandrel : %s --\n", text.c_str());
  note_end_line(text.c_str());
}

// One line per file of the set that cannot be opened or is short. im[0] is
// the file whose end decides the length; of a set that loads, the line also
// says what the loader makes of the missing bytes.
void report(const Image *im, int n, size_t expected, PromSetStatus st, const char *rest_note,
            const char *pad_note) {
  for (int i = 0; i < n; ++i) {
    const Image &f = im[i];
    if (!f.opened) {
      say(f.path + " cannot be opened (" + f.why + "): expected " + std::to_string(expected) +
          " bytes, found none");
      continue;
    }
    if (f.size >= expected) continue;
    const char *note = "";
    if (st == PROM_SET_OK) {
      if (i == 0)
        note = rest_note;
      else if (f.size < im[0].size)
        note = pad_note;
    }
    say(f.path + " is " + (f.size ? "short" : "empty") + ": expected " + std::to_string(expected) +
        " bytes, found " + std::to_string(f.size) + note);
  }
}

} // namespace

PromSetStatus read_mcode_images(const char *dir, uint64_t words[MICRO_CODE_SIZE], int *count) {
  static unsigned char buf[5][MICRO_CODE_SIZE];
  Image im[5];
  for (int i = 0; i < 5; ++i) {
    im[i].path = image_path(dir, mcode_image_names[i]);
    read_image(im[i], buf[i], MICRO_CODE_SIZE);
  }
  PromSetStatus st = set_status(im, 5);
  report(im, 5, MICRO_CODE_SIZE, st, "; the rest of the store stays empty",
         "; padded with 0xFF");
  for (int n = 0; n < MICRO_CODE_SIZE; ++n) words[n] = 0;
  *count = 0;
  if (st != PROM_SET_OK) return st;
  const int length = static_cast<int>(im[0].size);
  for (int n = 0; n < length; ++n) {
    unsigned b[5];
    for (int i = 0; i < 5; ++i)
      b[i] = static_cast<size_t>(n) < im[i].size ? buf[i][n] : 0xFFu;
    words[n] = microword_from_bytes(b[0], b[1], b[2], b[3], b[4]);
  }
  *count = length;
  return PROM_SET_OK;
}

PromSetStatus read_jt_images(const char *dir, uint16_t entries[JUMP_TABLE_SIZE], int *count) {
  static unsigned char buf[3][JUMP_TABLE_SIZE];
  Image im[3];
  for (int i = 0; i < 3; ++i) {
    im[i].path = image_path(dir, jt_image_names[i]);
    read_image(im[i], buf[i], JUMP_TABLE_SIZE);
  }
  PromSetStatus st = set_status(im, 3);
  report(im, 3, JUMP_TABLE_SIZE, st, "; the rest of the table holds address 0",
         "; padded with nibble 15");
  for (int n = 0; n < JUMP_TABLE_SIZE; ++n) entries[n] = 0;
  *count = 0;
  if (st != PROM_SET_OK) return st;
  const int length = static_cast<int>(im[0].size);
  for (int n = 0; n < length; ++n) {
    unsigned nib[3];
    for (int i = 0; i < 3; ++i)
      nib[i] = (static_cast<size_t>(n) < im[i].size ? buf[i][n] : 15u) & 15u;
    entries[n] = static_cast<uint16_t>(nib[0] << 8 | nib[1] << 4 | nib[2]);
  }
  *count = length;
  return PROM_SET_OK;
}

int read_mnem_file(const char *dir, char names[JUMP_TABLE_SIZE][20]) {
  std::memset(names, 0, sizeof(char[JUMP_TABLE_SIZE][20]));
  const std::string path = image_path(dir, "mnemo.txt");
  std::string why;
  std::FILE *f = open_regular_file(path.c_str(), why);
  if (!f) {
    // A missing list is the caller's to report; anything else there is named.
    if (errno != ENOENT)
      say(path + " cannot be opened (" + why + ")");
    return -1;
  }
  int words = 0;
  int c = std::fgetc(f);
  while (words < JUMP_TABLE_SIZE) {
    while (c != EOF && std::isspace(static_cast<unsigned char>(c))) c = std::fgetc(f);
    if (c == EOF) break;
    // A word longer than a slot keeps its first 19 characters; the rest of it
    // is skipped so that it does not spill into the next slot.
    int len = 0;
    while (c != EOF && !std::isspace(static_cast<unsigned char>(c))) {
      if (len < 19) names[words][len++] = static_cast<char>(c);
      c = std::fgetc(f);
    }
    names[words][len] = '\0';
    ++words;
  }
  std::fclose(f);
  return words;
}
