// test_floppy_fixture.h: drives the virtual floppy server byte by byte as the
// Lilith's file-transfer program does, against a scratch floppy directory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "io/io_floppy.h"
#include "host/fs.h"
#include "shell/settings.h"
#include "support/host_ui_double.h"
#include "support/scratch.h"

class FloppyTest : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string dir; // the floppy directory
  char saved_floppy[SIM_NAME_LEN];

  void SetUp() override {
    std::memcpy(saved_floppy, SimFloppy, sizeof saved_floppy);
    tmp.mkdir("floppy");
    dir = tmp.file("floppy");
    set_floppy_dir(dir);
    floppy::reset_floppy();
    rec_clear();
  }
  void TearDown() override {
    floppy::reset_floppy();
    std::memcpy(SimFloppy, saved_floppy, sizeof saved_floppy);
    rec_clear();
  }

  static void set_floppy_dir(const std::string &d) {
    std::snprintf(SimFloppy, sizeof SimFloppy, "%s", d.c_str());
  }

  static void send(const std::string &bytes) {
    for (unsigned char c : bytes) UCSD_RCV(c);
  }
  // Everything the server has queued, read as the Lilith reads it.
  static std::string drain() {
    std::string out;
    while (V24_rxr) out += static_cast<char>(UCSD_XMIT());
    return out;
  }
  static std::string xchg(const std::string &bytes) {
    send(bytes);
    return drain();
  }
  static std::string xchg(unsigned char b) { return xchg(std::string(1, static_cast<char>(b))); }

  static void sync() {
    send(std::string(1, static_cast<char>(floppy::DC1)));
    ASSERT_EQ(floppy::state, 'C');
  }
  // 'F', the name, CR; returns the echo.
  static std::string name(const std::string &n) { return xchg("F" + n + "\r"); }

  static unsigned char sum(const std::string &data) {
    unsigned s = 0;
    for (unsigned char c : data) s += c;
    return static_cast<unsigned char>(s & 0xFF);
  }
  // A 512-byte block padded with zeros, followed by its checksum.
  static std::string block(std::string data) {
    data.resize(floppy::BLOCK_BYTES, '\0');
    return data + static_cast<char>(sum(data));
  }
  // The first block of a binary file: size header, then the file bytes.
  static std::string first_block(unsigned size, const std::string &bytes) {
    std::string h;
    h += static_cast<char>(size & 0xFF);
    h += static_cast<char>((size >> 8) & 0xFF);
    h += '\0';
    h += '\0';
    return block(h + bytes);
  }
  // 'W' and one block; returns what the server answered (W, then ACK or NAK).
  static std::string write_block(const std::string &blk, char cmd = 'W') {
    return xchg(std::string(1, cmd) + blk);
  }

  static std::string pattern(size_t n, unsigned seed = 11) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + seed) & 0xFF);
    return s;
  }

  static bool has_line(const std::string &line) {
    return std::find(rec_textbox.begin(), rec_textbox.end(), line) != rec_textbox.end();
  }
  static bool has_line_starting(const std::string &prefix) {
    for (const std::string &l : rec_textbox)
      if (l.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }
  // The message-box lines of a non-fatal error, as the Lilith's user sees them.
  static std::vector<std::string> error_lines(int code, const std::string &msg, int data) {
    std::vector<std::string> v = {"", "=== Simulation error === ",
                                  "Err Code =  " + std::to_string(code), "Err Msg  : ", msg};
    if (data) {
      char buf[40];
      std::snprintf(buf, sizeof buf, "Err data  = 0x%x", static_cast<unsigned>(data));
      v.push_back(buf);
    }
    return v;
  }
  static bool has_block(const std::vector<std::string> &want) {
    return std::search(rec_textbox.begin(), rec_textbox.end(), want.begin(), want.end()) !=
           rec_textbox.end();
  }
};
