// img_test_util.h: small helpers shared by the image-tool tests: big-endian
// words of the whole-disk buffers and a fixture that runs in a scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "imgtools/img_cde.h"
#include "host/fs.h"
#include "support/host_ui_double.h"
#include "support/scratch.h"

// Word w of logical sector s of DiskImage.
inline unsigned sector_word(int s, int w) { return get_word(DiskImage + static_cast<size_t>(s) * SECTOR_BYTES, w); }

// Page p of DiskImage as a string.
inline std::string page_bytes(int p, size_t n = PAGE_BYTES) {
  return std::string(reinterpret_cast<const char *>(DiskImage) + static_cast<size_t>(p) * PAGE_BYTES, n);
}

// Deterministic bytes that differ from file to file.
inline std::string pattern_bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

// Counts how often a line occurs in the recorded log.
inline int log_count(const std::string &line) {
  int n = 0;
  for (const std::string &l : rec_log) n += l == line;
  return n;
}

// Index of the first log line equal to line, or -1.
inline int log_index(const std::string &line) {
  for (size_t i = 0; i < rec_log.size(); ++i)
    if (rec_log[i] == line) return static_cast<int>(i);
  return -1;
}

// Starts an image made by hand: formatted, every entry empty, and the two
// directories' own descriptors at their fixed pages (what makes it Medos).
inline void begin_crafted_image() {
  format_image();
  std::time_t t0 = 0;
  for (int n = 0; n < FILE_COUNT; ++n) {
    dir_entry(n, 0, 0, &t0, &t0, false, true);
    name_entry(n, "", "", false, false, true);
  }
  dir_entry(0, FDIR_PAGE, FDIR_BYTES, &t0, &t0, true, true);
  dir_entry(2, NDIR_PAGE, NDIR_BYTES, &t0, &t0, true, true);
}

// File n of the crafted image: name (any bytes but NUL, at most 24) and data
// of at most one page, stored at page.
inline void crafted_file(int n, const std::string &name, const std::string &data, int page) {
  std::time_t t = 1356994740;
  dir_entry(n, 0, static_cast<int>(data.size()), &t, &t, false, false);
  put_word(fdir[n].b, 32, static_cast<unsigned>(page * PAGE_REF_FACTOR));
  std::memcpy(DiskImage + static_cast<size_t>(page) * PAGE_BYTES, data.data(), data.size());
  name_entry(n, name.c_str(), "", false, false, false);
}

// Puts the directories into the crafted image and writes it to path.
inline bool write_crafted_image(const std::string &path) {
  std::memcpy(DiskImage + static_cast<size_t>(FDIR_PAGE) * PAGE_BYTES, fdir, FDIR_BYTES);
  std::memcpy(DiskImage + static_cast<size_t>(NDIR_PAGE) * PAGE_BYTES, ndir, NDIR_BYTES);
  add_interleave();
  return write_image(path.c_str());
}

// Runs each test in a fresh scratch directory, which is also the current
// directory (the tools read "ascii.def" and write their logs there).
class ImgTest : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedChdir cd{tmp.path()};
  void SetUp() override { rec_clear(); }
};
