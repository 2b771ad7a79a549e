// img_test_util.h: small helpers shared by the image-tool tests: big-endian
// words of the whole-disk buffers and a fixture that runs in a scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imgtools/img_cde.h"
#include "shell/host_fs.h"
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

// Runs each test in a fresh scratch directory, which is also the current
// directory (the tools read "ascii.def" and write their logs there).
class ImgTest : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedChdir cd{tmp.path()};
  void SetUp() override { rec_clear(); }
};
